// The scanning-method switch (see ScanMethodSwitch.h).
//   1. methods, names and the server's "Mode"
//   2. service checks
//   3. the worker: steady services, "Mode", stop, the shim's services,
//      start, the waits; after a failure past the stop, the old "Mode" and
//      a new start, so the server scans by its previous method where it can
//   4. the owner's side: progress window, running total, cancel, join
// The worker touches no window: it reports through a CProgressReport, and
// its message is shown by the owner once it has been joined.
#include "ScanMethodSwitch.h"

#include "OnAccessBlock.h"
#include "../platform/exchange/ExchangeNames.h"
#include "PageHelpers.h"
#include "ProductKey.h"
#include "ProgressDlg.h"
#include "ServiceNames.h"
#include "StoreControl.h"
#include "SystemLogging.h"
#include "TraceLib.h"
#include "WaitTimes.h"
#include "resource.h"

#include <atomic>

namespace {

using exchange::kPestscanKey;
constexpr UINT kAnimation = 178;
// The number of polls Run makes for the ESE value, with a sleep of CvxWaitMs(1000) between them.
constexpr int kEseWaits = 60;

CString Str(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

// The text behind nId serves as the format and gets one string argument, so it may hold a single
// %s and no other conversion.
CString Format1(UINT nId, const CString& strInsert) {
    CString s;
    s.Format(Str(nId), static_cast<LPCSTR>(strInsert));
    return s;
}

// A DWORD of a key on the server: 1 read, 0 key missing, -1 key there but
// the value unreadable.
int ReadDword(const CString& strServer, LPCSTR pszKey, LPCSTR pszValue, DWORD& dw) {
    HKEY h = OpenServerKey(strServer, pszKey, KEY_READ);
    if (!h) return 0;
    DWORD cb = sizeof dw, type = 0;
    LONG rc = ::RegQueryValueExA(h, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(&dw), &cb);
    ::RegCloseKey(h);
    // A value of another type counts as unreadable, yet dw may already have been overwritten.
    // Callers must look at the result before they use dw.
    return rc == ERROR_SUCCESS && type == REG_DWORD ? 1 : -1;
}

bool WriteDword(const CString& strServer, LPCSTR pszKey, LPCSTR pszValue, DWORD dw) {
    HKEY h = OpenServerKey(strServer, pszKey, KEY_WRITE);
    if (!h) return false;
    LONG rc = ::RegSetValueExA(h, pszValue, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&dw), sizeof dw);
    ::RegCloseKey(h);
    return rc == ERROR_SUCCESS;
}

// An empty name and "." also mean this computer. Run and Restore ask this before they remove the
// ESE services, a step that takes no server.
bool IsLocal(const CString& strServer) {
    char local[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD n = sizeof local;
    ::GetComputerNameA(local, &n);
    return strServer.IsEmpty() || strServer == "." || strServer.CompareNoCase(local) == 0;
}

// The text of a store-control failure.
CString Reason(HRESULT hr) {
    // HRESULT is signed while constants such as 0x80070005 are unsigned, so the cast lets the
    // labels match. Codes not listed share one general text.
    switch (static_cast<unsigned long>(hr)) {
    case 0x80070005: return Str(IDS_SW_ACCESS_DENIED);
    case 0x80040004: return Str(IDS_SW_UNREACHABLE);
    case 0x8000401C: return Str(IDS_SW_NOT_ANSWERING);
    case 0x8001011F: return Str(IDS_SW_CANCELLED);
    case 0x8007000E: return Str(IDS_SW_NO_MEMORY);
    default: return Str(IDS_SW_OTHER);
    }
}

// The progress that the owner's loop shows: a running total of 1000 and a
// shrinking step, set back by the worker before it starts the store.
std::atomic<int> g_nTotal{0};
// Atomic because the owner's tick advances both values while the worker may be resetting them.
std::atomic<double> g_dStep{10.0};
// The report of the running switch, for the store control's progress calls.
std::atomic<CProgressReport*> g_pReport{nullptr};

// Called by the owner before the worker starts and by the worker before it starts the store, so
// the bar runs once for the stop and again for the start.
void ResetProgress() {
    g_nTotal = 0;
    g_dStep = 10.0;
}

// The store control's callback carries no context of its own, which is why the report is found
// through g_pReport. Calls that arrive while no switch is running are ignored.
void ReportServiceProgress(LPCSTR pszName, DWORD dwStopping) {
    if (CProgressReport* r = g_pReport.load())
        r->SetStatusText(Format1(dwStopping ? IDS_SW_STOPPING : IDS_SW_STARTING, pszName ? pszName : ""));
}

}  // namespace

// ---- 1. methods, names and the server's "Mode"

DWORD ScanMethodBits(DWORD dwMethod) {
    // A method without a bit of its own gives 0. ScanMethodNameId names that case with
    // IDS_METHOD_STORE.
    switch (dwMethod) {
    case VSMETHOD_AVAPI: return CVX_MODE_VSAPI;
    case VSMETHOD_ESE: return CVX_MODE_ESE;
    case VSMETHOD_MAPI: return CVX_MODE_BODYSCAN;
    default: return 0;
    }
}

UINT ScanMethodNameId(DWORD dwMethod) {
    switch (dwMethod) {
    case VSMETHOD_AVAPI: return IDS_METHOD_HOTFIX;
    case VSMETHOD_ESE: return IDS_METHOD_ESE;
    case VSMETHOD_MAPI: return IDS_METHOD_MAPI;
    default: return IDS_METHOD_STORE;
    }
}

// An unreachable server also returns true, with bReachable left unset, so a caller has to check
// both. False means that a key is there but its value could not be read.
bool ReadServerMode(const CString& strServer, CServerMode& mode) {
    mode = CServerMode();
    HKEY hRemote = nullptr;
    if (::RegConnectRegistryA("\\\\" + strServer, HKEY_LOCAL_MACHINE, &hRemote) != ERROR_SUCCESS)
        return true;
    ::RegCloseKey(hRemote);
    mode.bReachable = true;
    DWORD dw = 0;
    int got = ReadDword(strServer, CVX_PRODUCT_KEY, CVX_MODE_VALUE, dw);
    if (got < 0) return false;
    // A missing key is no error: the mode keeps the value of a fresh CServerMode.
    if (got > 0) mode.dwMode = dw;
    DWORD ese = 0;
    // Only whether the value can be read matters here. A missing key gives 0 and passes, and the
    // number itself is dropped.
    return ReadDword(strServer, CVX_ESE_KEY, CVX_ESE_VALUE, ese) >= 0;
}

void WriteServerMode(const CString& strServer, DWORD dwMode) {
    // A failed write is traced and not returned, so Run and Restore carry on as if it had worked.
    if (!WriteDword(strServer, CVX_PRODUCT_KEY, CVX_MODE_VALUE, dwMode))
        MTRACE("WriteServerMode - Mode %lu could not be written", static_cast<unsigned long>(dwMode));
}

void LogScanMethods(DWORD dwAttMethod, DWORD dwMsgMethod) {
    GeneralLogData items;
    const CString title = Str(IDS_LOG_OA_SUMMARY);
    CSystemLogging::glSysLog(103, 0, 0, title, Format1(IDS_SW_LOG_ATT, Str(ScanMethodNameId(dwAttMethod))), items);
    CSystemLogging::glSysLog(103, 0, 0, title, Format1(IDS_SW_LOG_MSG, Str(ScanMethodNameId(dwMsgMethod))), items);
}

// ---- 2. service checks

BOOL IsServiceSteady(LPCSTR pszServer, LPCSTR pszService) {
    // FALSE covers a service in a pending or paused state as well as one that is missing or cannot
    // be queried. Run then refuses before it has changed anything.
    SC_HANDLE scm = ::OpenSCManagerA(pszServer, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return FALSE;
    BOOL steady = FALSE;
    if (SC_HANDLE svc = ::OpenServiceA(scm, pszService, SERVICE_QUERY_STATUS)) {
        SERVICE_STATUS st{};
        if (::QueryServiceStatus(svc, &st))
            steady = st.dwCurrentState == SERVICE_RUNNING || st.dwCurrentState == SERVICE_STOPPED;
        ::CloseServiceHandle(svc);
    }
    ::CloseServiceHandle(scm);
    return steady;
}

// Returns 0 once the service runs, otherwise a Win32 error. It does not start the service, it only
// watches it. An empty cancelled function is allowed and means the wait cannot be cancelled.
DWORD WaitForServiceRunning(LPCSTR pszServer, LPCSTR pszService, const std::function<bool()>& cancelled) {
    SC_HANDLE scm = ::OpenSCManagerA(pszServer, nullptr, SC_MANAGER_CONNECT);
    if (!scm) return ::GetLastError();
    SC_HANDLE svc = ::OpenServiceA(scm, pszService, SERVICE_QUERY_STATUS);
    if (!svc) {
        DWORD e = ::GetLastError();
        ::CloseServiceHandle(scm);
        return e;
    }
    DWORD result = ERROR_TIMEOUT;
    SERVICE_STATUS st{};
    if (!::QueryServiceStatus(svc, &st)) {
        result = ::GetLastError();
    } else if (st.dwCurrentState == SERVICE_RUNNING) {
        result = 0;
    } else {
        // Counts only the periods in which the checkpoint stood still. A service that keeps
        // advancing it gets more time, and after ten quiet periods the preset ERROR_TIMEOUT
        // remains.
        for (int periods = 0; periods < 10;) {
            const DWORD check = st.dwCheckPoint;
            // The service's own hint counts only above 30 seconds: a hint of 45000 is used as it
            // is, one of 2000 becomes 30000, before CvxWaitMs has its say.
            const DWORD period = CvxWaitMs(st.dwWaitHint > 30000 ? st.dwWaitHint : 30000);
            const DWORD start = ::GetTickCount();
            bool running = false;
            // The unsigned difference stays right when the tick count wraps: from 0xFFFFFF00 to
            // 0x100 it gives 0x200, or 512 ms.
            while (::GetTickCount() - start < period) {
                if (cancelled && cancelled()) break;
                ::Sleep(CvxWaitMs(1000));
                // A failed poll is passed over here. The query after the loop decides whether the
                // failure lasts and which error is returned.
                SERVICE_STATUS poll{};
                if (::QueryServiceStatus(svc, &poll) && poll.dwCurrentState == SERVICE_RUNNING) {
                    running = true;
                    break;
                }
            }
            // The break above leaves only the inner loop, so the cancel is asked for again to end
            // the outer one.
            if (cancelled && cancelled()) {
                result = ERROR_CANCELLED;
                break;
            }
            if (!::QueryServiceStatus(svc, &st)) {
                result = ::GetLastError();
                break;
            }
            // Having been seen running once is enough, even if the later query shows another
            // state.
            if (running || st.dwCurrentState == SERVICE_RUNNING) {
                result = 0;
                break;
            }
            // A checkpoint that stands still uses up one of the ten periods. One that falls back,
            // say from 5 to 0, means the start was given up, and the service's exit code is
            // returned, or ERROR_TIMEOUT if that is 0.
            if (st.dwCheckPoint == check) {
                ++periods;
            } else if (st.dwCheckPoint < check) {
                result = st.dwWin32ExitCode ? st.dwWin32ExitCode : ERROR_TIMEOUT;
                break;
            }
        }
    }
    ::CloseServiceHandle(svc);
    ::CloseServiceHandle(scm);
    return result;
}

// ---- 3. the worker

CScanMethodSwitchSteps CScanMethodSwitchSteps::StoreControl() {
    // Bundles the real operations as replaceable functions, so the worker's order and rollback do
    // not depend on the store control itself. The removal ignores its server argument.
    CScanMethodSwitchSteps s;
    s.isSteady = IsServiceSteady;
    s.stopStore = [](LPCSTR server) { return AvVersions_StopStoreService(server, &ReportServiceProgress); };
    s.startStore = [](LPCSTR server) { return AvVersions_StartStoreService(server, &ReportServiceProgress, 0, nullptr); };
    s.installEse = [](LPCSTR server) { return AvVersions_InstallEseControlServices(server); };
    s.removeEse = [](LPCSTR) { return AvVersions_RemoveEseControlServices(); };
    return s;
}

namespace {

// Carries one switch. The flags record how far Run got, and Restore undoes just that much. Report
// and steps are held by reference and must outlive the object.
class CSwitchWorker {
public:
    CSwitchWorker(const CString& strServer, DWORD dwNewBits, DWORD dwOldBits, CProgressReport& report,
                  const CScanMethodSwitchSteps& steps)
        : m_server(strServer), m_new(dwNewBits), m_old(dwOldBits), m_report(report), m_steps(steps) {}

    CScanMethodSwitchOutcome Run();
    // After an exception in Run: the same rollback, and a message that says so.
    CScanMethodSwitchOutcome Abandon();

private:
    bool Cancelled() const { return m_report.Cancelled(); }
    LPCSTR Server() const { return m_server; }
    // The old "Mode", the swap services as they were and the store started
    // again; the state it left the server in, as a text to put under the
    // failure.
    CString Restore();
    CScanMethodSwitchOutcome Fail(const CString& strText, bool bChanged = true);

    CString m_server;
    DWORD m_new, m_old;
    CProgressReport& m_report;
    const CScanMethodSwitchSteps& m_steps;
    bool m_bChanged = false;       // "Mode" was written
    bool m_bStoreStopped = false;  // by this switch, and not started again
    bool m_bInstalledShim = false;
    bool m_bRemovedShim = false;   // or its removal was tried
};

CString CSwitchWorker::Restore() {
    // "Mode" goes back first, then the ESE services, and the store starts last, so that it comes
    // up with both already in place.
    WriteServerMode(m_server, m_old);
    bool shimBack = true;
    if (m_bInstalledShim && IsLocal(m_server)) m_steps.removeEse(Server());
    if (m_bRemovedShim) {
        // The store must not start again without the layer its method needs.
        const HRESULT hr = m_steps.installEse(Server());
        if (FAILED(hr)) {
            MTRACE("ScanMethodSwitchThread - the ESE services could not be put back <%x>", static_cast<unsigned>(hr));
            shimBack = false;
        }
    }
    // Also the way out when the store was started but a later wait failed: it is left running and
    // not started a second time.
    if (!m_bStoreStopped) return Str(shimBack ? IDS_SW_STATE_RUNNING : IDS_SW_STATE_NO_SHIM);
    // A cancel that ended the switch must not end the start that undoes it.
    AvVersions_ResetCancel();
    m_report.SetStatusText(Str(IDS_SW_STATUS_STARTING));
    const HRESULT hr = m_steps.startStore(Server());
    // The flag stays set, because the store is still down as far as this switch knows.
    if (FAILED(hr)) return Str(IDS_SW_STATE_STOPPED);
    m_bStoreStopped = false;
    return Str(shimBack ? IDS_SW_STATE_RESTARTED : IDS_SW_STATE_NO_SHIM);
}

CScanMethodSwitchOutcome CSwitchWorker::Fail(const CString& strText, bool bChanged) {
    // Failures from before "Mode" is written pass false, so the message stands alone. All others
    // run the rollback and put the state it reached below the reason.
    CScanMethodSwitchOutcome out;
    out.strMessage = strText;
    if (bChanged) out.strMessage += "\n\n" + Restore();
    MTRACE("ScanMethodSwitchThread - failed: %s", static_cast<LPCSTR>(out.strMessage));
    return out;
}

CScanMethodSwitchOutcome CSwitchWorker::Abandon() {
    MTRACE("ScanMethodSwitchThread - an exception ended the switch");
    try {
        // m_bChanged decides whether there is anything to undo. Should the rollback throw as well,
        // the handler below settles for a fixed text and tries nothing more.
        return Fail(Format1(IDS_SW_START_FAILED, Str(IDS_SW_OTHER)), m_bChanged);
    } catch (...) {
        CScanMethodSwitchOutcome out;
        out.strMessage = Str(IDS_SW_STATE_STOPPED);
        return out;
    }
}

CScanMethodSwitchOutcome CSwitchWorker::Run() {
    // All three services must be at rest before the first change. Up to the write of "Mode" a
    // failure or a cancel leaves the server as it was.
    for (LPCSTR service : {CVX_SCAN_SERVICE, CVX_BODYSCAN_SERVICE, CVX_UPDATE_SERVICE})
        if (!m_steps.isSteady(Server(), service)) return Fail(Str(IDS_SW_NOT_STEADY), false);
    if (Cancelled()) return Fail(Reason(AVV_E_TIMEOUT), false);

    // Set before the write, so that an exception during it still makes Abandon put the old "Mode"
    // back.
    m_bChanged = true;
    WriteServerMode(m_server, m_new);
    // Restore does not touch this value; it puts back only "Mode", the ESE services and the store.
    if (m_new & CVX_MODE_VSAPI) WriteDword(m_server, kPestscanKey, "Enabled", 1);

    HRESULT hr = m_steps.stopStore(Server());
    if (FAILED(hr)) {
        m_bStoreStopped = true;  // as far as anyone knows: it is started again
        return Fail(Format1(IDS_SW_STOP_FAILED, Reason(hr)));
    }
    m_bStoreStopped = true;

    if (m_new & CVX_MODE_ESE) {
        hr = m_steps.installEse(Server());
        if (FAILED(hr)) return Fail(Format1(IDS_SW_SHIM_FAILED, Reason(hr)));
        // True only when the old method had no ESE services. When both methods use ESE, a rollback
        // must leave them installed.
        m_bInstalledShim = !(m_old & CVX_MODE_ESE);
    } else if ((m_old & CVX_MODE_ESE) && IsLocal(m_server)) {
        // Without the ESE method the pre service would only start the store.
        m_bRemovedShim = true;
        // The flag above is set before the call, so a removal that fails halfway or throws is
        // still answered by a new install in Restore. The failure itself does not end the switch.
        hr = m_steps.removeEse(Server());
        if (FAILED(hr)) MTRACE("ScanMethodSwitchThread - the ESE services stay <%x>", static_cast<unsigned>(hr));
    }
    // The last look at Cancel before the start. The store is down at this point, so Fail has to
    // start it again with the old method.
    if (Cancelled()) return Fail(Format1(IDS_SW_START_FAILED, Reason(AVV_E_TIMEOUT)));

    ResetProgress();
    m_report.SetStatusText(Str(IDS_SW_STATUS_STARTING));
    hr = m_steps.startStore(Server());
    if (FAILED(hr)) return Fail(Format1(IDS_SW_START_FAILED, Reason(hr)));
    m_bStoreStopped = false;

    if (m_new & CVX_MODE_BODYSCAN) {
        m_report.SetStatusText(Str(IDS_SW_STATUS_BODYSCAN));
        DWORD rc = WaitForServiceRunning(Server(), CVX_BODYSCAN_SERVICE, [this] { return Cancelled(); });
        // The wait returns a Win32 error, and Reason expects an HRESULT: 5 becomes 0x80070005 and
        // gets the access-denied text.
        if (rc) return Fail(Format1(IDS_SW_BODYSCAN_FAILED, Reason(HRESULT_FROM_WIN32(rc))));
    }
    if (m_new & CVX_MODE_ESE) {
        m_report.SetStatusText(Str(IDS_SW_STATUS_ESE));
        DWORD ese = 0;
        // Ends at the first non-zero value, after kEseWaits polls or on a cancel. The last two
        // leave ese at 0 and share the failure below.
        for (int i = 0; i < kEseWaits && !Cancelled(); ++i) {
            // A failed read may leave something in ese, which must not pass for a sign of life.
            if (ReadDword(m_server, CVX_ESE_KEY, CVX_ESE_VALUE, ese) <= 0) ese = 0;
            if (ese) break;
            ::Sleep(CvxWaitMs(1000));
        }
        if (!ese) return Fail(Format1(IDS_SW_SHIM_FAILED, Str(IDS_SW_SHIM_SILENT)));
    }
    CScanMethodSwitchOutcome out;
    out.bOk = TRUE;
    return out;
}

}  // namespace

CScanMethodSwitchOutcome RunScanMethodSwitchWorker(const CString& strServer, DWORD dwNewBits, DWORD dwOldBits,
                                                   CProgressReport& report, const CScanMethodSwitchSteps& steps) {
    // Made outside the try, so its flags survive an exception and Abandon can tell what to undo.
    CSwitchWorker worker(strServer, dwNewBits, dwOldBits, report, steps);
    try {
        return worker.Run();
    } catch (CException* e) {
        // MFC throws its exceptions by pointer, and whoever catches one must delete it. Nothing
        // may escape from here, since an exception leaving a thread's function ends the process.
        e->Delete();
    } catch (...) {
    }
    return worker.Abandon();
}

// ---- 4. the owner's side

BOOL RunScanMethodSwitch(CWnd* pPage, const CString& strServer, DWORD dwNewBits, DWORD dwOldBits) {
    // The window lives on this thread. The worker gets only a report, and outcome is shared
    // without a lock because it is read after RunWorker has joined the worker.
    CProgressDlg dlg(pPage);
    if (!dlg.Open(pPage)) return FALSE;
    dlg.SetStatusText(Str(IDS_SW_STATUS_CHECKING));
    dlg.ShowDelayed(0);
    dlg.PlayAnimation(kAnimation);
    dlg.m_bNoEstimate = TRUE;

    CScanMethodSwitchOutcome outcome;
    // Asked before any worker exists, so a failure here shows its message with nothing changed on
    // the server.
    HRESULT hr = AvVersions_CheckStoreService(strServer);
    if (FAILED(hr)) {
        outcome.strMessage = Format1(IDS_SW_STOP_FAILED, Str(IDS_SW_OTHER));
    } else {
        // The values are global and still hold the end of an earlier switch.
        ResetProgress();
        bool cancelSent = false;
        DWORD last = ::GetTickCount();
        auto tick = [&] {
            // The tick runs before each pump, so the confirmed cancel is noticed here, and
            // cancelSent passes it to the store control just once.
            if (dlg.m_bCancelled && !cancelSent) {
                AvVersions_CancelOperation();
                cancelSent = true;
            }
            // Keeps the bar's pace tied to time, however often the tick is called.
            if (::GetTickCount() - last < 100) return;
            last = ::GetTickCount();
            dlg.SetPosition(g_nTotal);
            const double step = g_dStep;
            // The bar shows elapsed time, not measured work: 10, 19, 28 and so on, as the step
            // shrinks from 10 to 9.90 to 9.80 and loses its fraction. It is held at 950, so only
            // the end of the switch fills it.
            int total = g_nTotal + static_cast<int>(step);
            g_nTotal = total > 950 ? 950 : total;
            g_dStep = step * 0.9900990099009901;
        };
        dlg.RunWorker(
            [&](CProgressReport& report) {
                // Valid only while the worker runs. It is cleared before the report goes, so that
                // a late progress call finds null.
                g_pReport = &report;
                outcome = RunScanMethodSwitchWorker(strServer, dwNewBits, dwOldBits, report,
                                                    CScanMethodSwitchSteps::StoreControl());
                g_pReport = nullptr;
            },
            100, tick);
    }
    // An empty message means there is nothing to tell. The box appears while the progress window
    // is still open.
    if (!outcome.strMessage.IsEmpty()) AfxMessageBox(outcome.strMessage, MB_ICONSTOP);
    // The bar is filled after a failure too. The pump lets it be drawn before the short pause and
    // the close.
    dlg.SetPosition(1000);
    dlg.PumpPending();
    ::Sleep(300);
    dlg.Close();
    return outcome.bOk;
}
