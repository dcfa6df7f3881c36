// The scan DLLs are bound when the worker scans messages; until the scan
// side is in place the binding holds nothing, and start-up goes on.
#include "BodyScanInterface.h"

HRESULT CBodyScanInterface::Init() { return S_OK; }

void CBodyScanInterface::Term() {}
