// What the worker's program defines and the queue code reaches, for tests and
// benchmarks that run the queue code in their own process without the
// worker's application and window.
#include "Tendo32.h"

#include <string_view>

CTendo32App* TendoApp() { return nullptr; }
volatile BYTE g_bSuspendNotifications = 0;
volatile BYTE g_bStopScanQueues = 0;
TraceDestination* g_pDBLogger = nullptr;
BOOL CTendo32Dlg::WritePipe(std::string_view) { return FALSE; }
