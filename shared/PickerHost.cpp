// CConfigWinApp lookup, FreeSRowSet, MBObject and the shared dialogs'
// exception report (see PickerHost.h).
#include "PickerHost.h"

#include "ConfigTrace.h"
#include "MapiInit.h"

#include <atomic>

namespace {
std::atomic<BOOL> g_showBox{FALSE};
const char kHostModule[] = "FreeSRowSet";
}  // namespace

// Null when there is no application object or it is of another class, so callers must check.
CConfigWinApp* CvxGetConfigWinApp() { return dynamic_cast<CConfigWinApp*>(AfxGetApp()); }

void FreeSRowSet(LPSRowSet pRows) {
    CFGTRACE("FreeSRowSet START");
    try {
        if (pRows) {
            // Each row's property array is freed before the set, because the set holds the
            // pointers to them.
            for (ULONG i = 0; i < pRows->cRows; ++i) CvxMAPIFreeBuffer(pRows->aRow[i].lpProps);
            CvxMAPIFreeBuffer(pRows);
        }
    }
    CVX_SHARED_CATCH(kHostModule, return)
    CFGTRACE("FreeSRowSet END");
}

MBObject::~MBObject() {
    // m_pEntryID must come from new[] or be null.
    delete[] m_pEntryID;
    m_pEntryID = nullptr;
}

void CvxSetExceptionReportBox(BOOL bShow) { g_showBox = bShow; }
BOOL CvxGetExceptionReportBox() { return g_showBox; }

// A null e is reported as "Unknown". The exception is not deleted here, so that remains with the
// caller. The trace is written every time; the message box needs bAlwaysShow or the process-wide
// flag.
void CvxReportSharedException(CException* e, LPCSTR pszModule, int nLine, BOOL bAlwaysShow) {
    CString report = e ? CvxExceptionReport(e, pszModule, nLine) : CvxExceptionReport("Unknown", pszModule, nLine);
    CvxConfigTrace(pszModule, nLine, "%s", static_cast<LPCSTR>(report));
    if (bAlwaysShow || g_showBox) AfxMessageBox(report, MB_OK | MB_ICONEXCLAMATION);
}
