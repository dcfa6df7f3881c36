// The scanning mode of an installation: the mode corrected for what the
// server supports (store version and service pack, the store fix pack, an
// ESE shim for the store's ESE library), the configuration's two on-access
// scan methods made to agree with it, and the server list without repeats.
#include "SetupServer.h"

#include "DebugOut.h"
#include "SetupHelpers.h"
#include "ProductKey.h"
#include "StoreControl.h"

#include <mbstring.h>

namespace {

// Scan method values of the configuration and the mode bit of each.
enum : DWORD { kMethodNone = 0, kMethodVsapi = 1, kMethodEse = 2, kMethodMapi = 3 };

DWORD ModeBitOf(DWORD dwMethod)
{
    switch (dwMethod) {
    case kMethodVsapi: return CVX_MODE_VSAPI;
    case kMethodEse: return CVX_MODE_ESE;
    case kMethodMapi: return CVX_MODE_BODYSCAN;
    default: return 0;
    }
}

}  // namespace

void Server::CheckScanningMode(DWORD* pdwMode)
{
    if (!pdwMode) return;
    TraceFormatted("<Server::CheckScanningMode> Current scanning mode=%d", int(*pdwMode));
    DWORD version[2] = {0, 0}, dwServicePack = 0;
    BOOL bFixPack = FALSE, bEse = FALSE;
    if (SUCCEEDED(AvVersions_GetExchangeVersion(nullptr, version, &dwServicePack))) {
        bFixPack = version[1] == 0x00050005 && dwServicePack == 3 && AvVersions_CheckHotfixFiles(nullptr, 1) >= 0;
        bEse = AvVersions_FindMatchingEseShim(nullptr) == S_OK;
    } else {
        dwServicePack = 0;
    }
    TraceFormatted("<Server::CheckScanningMode> FixPackInstalled=%d, ESESupported=%d, ServicePack=%d", bFixPack, bEse,
           int(dwServicePack));
    DWORD m = *pdwMode;
    const DWORD kDefault = CVX_MODE_BODYSCAN | CVX_MODE_VSAPI;
    if (m == 0) m = kDefault;
    if ((m & CVX_MODE_ESE) && !bEse) m = kDefault;
    if ((m & CVX_MODE_VSAPI) && !bFixPack && dwServicePack <= 3) m = CVX_MODE_BODYSCAN;
    *pdwMode = m;
    TraceFormatted("<Server::CheckScanningMode> New scanning mode=%d", int(m));
}

void Server::ReconcileScanMethods(DWORD* pdwAttachment, DWORD* pdwMessage)
{
    if (!pdwAttachment || !pdwMessage) return;
    DWORD m = ModeBitOf(*pdwAttachment) | ModeBitOf(*pdwMessage);
    CheckScanningMode(&m);
    if (m & CVX_MODE_VSAPI) *pdwAttachment = kMethodVsapi;
    else if (m & CVX_MODE_BODYSCAN) *pdwAttachment = kMethodMapi;
    else if (m & CVX_MODE_ESE) *pdwAttachment = kMethodEse;
    *pdwMessage = (m & CVX_MODE_BODYSCAN) ? kMethodMapi : (m & CVX_MODE_ESE) ? kMethodEse : kMethodNone;
}

void Server::RemoveDuplicateEntries(CStringList* pList)
{
    if (!pList) return;
    CStringList seen;
    for (POSITION pos = pList->GetHeadPosition(); pos;) {
        POSITION here = pos;
        const CString& s = pList->GetNext(pos);
        bool repeat = false;
        for (POSITION p = seen.GetHeadPosition(); p && !repeat;)
            repeat = _mbsicmp(reinterpret_cast<const unsigned char*>(seen.GetNext(p).GetString()),
                              reinterpret_cast<const unsigned char*>(s.GetString())) == 0;
        if (repeat) pList->RemoveAt(here);
        else seen.AddTail(s);
    }
}
