// The policy server's module: the shutdown monitor and the error event.
#include "ExeModule.h"

#include "PolicyLogFile.h"
#include "PolicyServerId.h"

#include <objbase.h>

const GUID APPID_MarloCfg = kPolicyServerAppId;

LONG CExeModule::Unlock()
{
    LONG n = cvxatl::Module::Unlock();
    if (n == 0) {
        m_bActivity = true;
        if (m_hEventShutdown) SetEvent(m_hEventShutdown);
    }
    return n;
}

void CExeModule::MonitorShutdown()
{
    for (;;) {
        WaitForSingleObject(m_hEventShutdown, INFINITE);
        DWORD dwWait;
        do {
            m_bActivity = false;
            dwWait = WaitForSingleObject(m_hEventShutdown, m_dwTimeOut);
        } while (dwWait == WAIT_OBJECT_0);
        // Timed out: leave only when nothing came meanwhile.
        if (!m_bActivity && GetLockCount() == 0) break;
    }
    // The main thread takes the final decision (ServeUntilIdle).
    PostThreadMessageA(m_dwThreadID, WM_QUIT, 0, 0);
}

namespace {
DWORD WINAPI MonitorProc(LPVOID pv)
{
    static_cast<CExeModule*>(pv)->MonitorShutdown();
    return 0;
}
}  // namespace

bool CExeModule::StartMonitor()
{
    if (!m_hEventShutdown) m_hEventShutdown = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    if (!m_hEventShutdown) return false;
    DWORD id = 0;
    HANDLE h = CreateThread(nullptr, 0, MonitorProc, this, 0, &id);
    if (!h) return false;
    CloseHandle(h);
    return true;
}

namespace {
// Serves what reaches the apartment until it has been quiet for dwQuiet ms.
void PumpUntilQuiet(DWORD dwQuiet)
{
    while (MsgWaitForMultipleObjects(0, nullptr, FALSE, dwQuiet, QS_ALLINPUT) == WAIT_OBJECT_0) {
        MSG msg;
        while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE))
            if (msg.message != WM_QUIT) DispatchMessageA(&msg);
    }
}
}  // namespace

HRESULT CExeModule::ServeUntilIdle()
{
    for (;;) {
        HRESULT hr = RegisterClassObjects(CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE);
        if (FAILED(hr)) return hr;
        if (!StartMonitor()) {
            hr = HRESULT_FROM_WIN32(GetLastError());
            RevokeClassObjects();
            return hr;
        }
        MSG msg;
        while (GetMessageA(&msg, nullptr, 0, 0) > 0) DispatchMessageA(&msg);
        // Idle: new activations start another server from now on; a client
        // that found the class objects before is served here, and an object
        // made meanwhile keeps this one on.
        RevokeClassObjects();
        PumpUntilQuiet(m_dwLeaveQuiet);
        if (GetLockCount() == 0) return S_OK;
        PolicyTrace("<CExeModule::ServeUntilIdle> An object was created while leaving: serving on");
    }
}

void CExeModule::ReportErrorEvent(LPCSTR pszName, LPCSTR pszText, DWORD dwCode)
{
    HANDLE hSource = RegisterEventSourceA(nullptr, MARLOCFG_EVENT_SOURCE);
    if (!hSource) return;
    CString strCode;
    strCode.Format("0x%lx", static_cast<unsigned long>(dwCode));
    // The account the server runs as, from its AppID.
    char szRunAs[512] = "";
    CString strKey = "AppID\\" + CString(cvxatl::GuidText(APPID_MarloCfg).c_str());
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, strKey, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        DWORD cb = sizeof szRunAs - 1;
        if (RegQueryValueExA(hKey, "RunAs", nullptr, nullptr, reinterpret_cast<BYTE*>(szRunAs), &cb) != ERROR_SUCCESS)
            szRunAs[0] = 0;
        szRunAs[sizeof szRunAs - 1] = 0;
        RegCloseKey(hKey);
    }
    LPCSTR strings[4] = {pszName ? pszName : "", pszText ? pszText : "", strCode, szRunAs};
    if (!ReportEventA(hSource, EVENTLOG_ERROR_TYPE, 0, MARLOCFG_ERROR_EVENT_ID, nullptr, 4, 0, strings, nullptr))
        PolicyTrace("<CExeModule::ReportErrorEvent> ReportEvent failed (%lu)", GetLastError());
    DeregisterEventSource(hSource);
}
