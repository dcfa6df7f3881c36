// CvxPlug.dll: the management agent's plug-in. Seven exports; each runs from
// its START trace to its END trace inside one module-wide critical section
// (so calls from any agent thread run one after the other), makes one
// short-lived bridge object (CMARLOConfig or CMARLOTasks) in a COM
// multithreaded apartment of its own, and answers non-zero for success.
#include "MARLOConfig.h"
#include "MARLOTasks.h"

#include "ProductKey.h"

#include <afxwin.h>

#include <cstdlib>
#include <new>

namespace {

class CCvxPlugApp : public CWinApp {
public:
    BOOL InitInstance() override
    {
        InitializeCriticalSection(&m_cs);
        return CWinApp::InitInstance();
    }
    int ExitInstance() override
    {
        DeleteCriticalSection(&m_cs);
        return CWinApp::ExitInstance();
    }
    CRITICAL_SECTION m_cs;
};

CCvxPlugApp theApp;

// The module state and the critical section for one export's duration.
class ExportFrame {
public:
    explicit ExportFrame(LPCSTR pszName) : m_name(pszName)
    {
        AFX_MANAGE_STATE(AfxGetStaticModuleState());
        EnterCriticalSection(&theApp.m_cs);
        PluginTrace("<%s> START", m_name);
    }
    ~ExportFrame()
    {
        PluginTrace("<%s> END, return value 0x%08lx", m_name, hr);
        LeaveCriticalSection(&theApp.m_cs);
    }
    HRESULT hr = E_FAIL;

private:
    LPCSTR m_name;
};

// COM for the bridge object's life: multithreaded, undone only when it was done.
class ComScope {
public:
    ComScope() : m_hr(CoInitializeEx(nullptr, COINIT_MULTITHREADED)) {}
    ~ComScope()
    {
        if (SUCCEEDED(m_hr)) CoUninitialize();
    }
    bool ok() const { return SUCCEEDED(m_hr); }

private:
    HRESULT m_hr;
};

// Steps chain on hr; the first that fails ends the sequence, any success counts as S_OK.
HRESULT Chain(HRESULT hr) { return FAILED(hr) ? hr : S_OK; }

template <class T, class F>
HRESULT RunWith(F&& steps)
{
    T* p = new (std::nothrow) T();
    if (!p) return E_OUTOFMEMORY;
    HRESULT hr;
    {
        ComScope com;
        hr = com.ok() ? Chain(steps(*p)) : E_FAIL;
        delete p;  // before COM is undone: it holds the server's objects
    }
    return hr;
}

// The outbreak service's event, signalled while an outbreak is handled.
bool OutbreakInProgress()
{
    HANDLE h = OpenEventA(EVENT_ALL_ACCESS, FALSE, "Torvane_Outbreak_Inprogress");
    if (!h) return false;
    const bool signalled = WaitForSingleObject(h, 0) == WAIT_OBJECT_0;
    CloseHandle(h);
    return signalled;
}

// A dotted version of exactly four fields (more are ignored), as atol reads each.
bool ParseVersion(LPCSTR psz, unsigned long long* pull)
{
    unsigned long long v = 0;
    int nFields = 0;
    for (int i = 0; i < 4; ++i) {
        v <<= 16;
        if (!psz || !*psz) break;
        v |= static_cast<unsigned long long>(static_cast<long long>(atol(psz)));
        const char* dot = strchr(psz, '.');
        psz = dot ? dot + 1 : nullptr;
        ++nFields;
    }
    *pull = v;
    return nFields == 4;
}

}  // namespace

extern "C" {

BOOL MRPLUGIN_GetProperties(ULONG ulContext, AgentPropertyCallback pfn)
{
    ExportFrame frame("MRPLUGIN_GetProperties");
    frame.hr = RunWith<CMARLOConfig>([&](CMARLOConfig& cfg) {
        HRESULT (CMARLOConfig::*const kSteps[])(ULONG, AgentPropertyCallback) = {
            &CMARLOConfig::ReadGeneralProperties,    &CMARLOConfig::ReadAdminProperties,
            &CMARLOConfig::ReadNotificationProperties, &CMARLOConfig::ReadOnAccessProperties,
            &CMARLOConfig::ReadOnDemandProperties,   &CMARLOConfig::ReadUpdatingProperties,
            &CMARLOConfig::ReadEncryptionProperties, &CMARLOConfig::ReadLoggingProperties,
            &CMARLOConfig::ReadAlertingProperties,   &CMARLOConfig::ReadVersionProperties};
        HRESULT hr = cfg.Init();
        for (auto step : kSteps)
            if (SUCCEEDED(hr)) hr = (cfg.*step)(ulContext, pfn);
        return hr;
    });
    return frame.hr >= 0;
}

BOOL MRPLUGIN_EnforcePolicy(ULONG ulContext, AgentPropertyCallback pfn)
{
    ExportFrame frame("MRPLUGIN_EnforcePolicy");
    if (OutbreakInProgress()) {
        // Nothing is applied while the outbreak service works; the agent may send it again.
        PluginTrace("<MRPLUGIN_EnforcePolicy> an outbreak is in progress: the policy is not applied");
        frame.hr = S_OK;
        return TRUE;
    }
    frame.hr = RunWith<CMARLOConfig>([&](CMARLOConfig& cfg) {
        HRESULT hr = cfg.Init();
        // A policy the agent cannot give whole changes nothing.
        if (SUCCEEDED(hr)) hr = cfg.RehearsePolicy(ulContext, pfn);
        if (SUCCEEDED(hr)) hr = cfg.WritePolicySections(ulContext, pfn);
        if (SUCCEEDED(hr)) hr = cfg.SaveConfig();
        return hr;
    });
    return frame.hr >= 0;
}

BOOL MRPLUGIN_EnforceTask(ULONG ulContext1, ULONG ulContext2, AgentTaskCallback pfn, DWORD* pdwCookie)
{
    ExportFrame frame("MRPLUGIN_EnforceTask");
    frame.hr = RunWith<CMARLOTasks>([&](CMARLOTasks& tasks) {
        HRESULT hr = tasks.Init(0);
        CString strType;
        if (SUCCEEDED(hr)) hr = tasks.GetMARLOStringProperty(ulContext1, ulContext2, pfn, "Task", "TaskType", strType);
        if (FAILED(hr)) return hr;
        if (strcmp(strType, "AutoUpdate") == 0) return tasks.DoDATTask(ulContext1, ulContext2, pfn, pdwCookie);
        if (strcmp(strType, "OnDemandScan") == 0) return tasks.DoOnDemandTask(ulContext1, ulContext2, pfn, pdwCookie);
        return E_INVALIDARG;
    });
    return frame.hr >= 0;
}

BOOL MRPLUGIN_FreeCookie(DWORD dwCookie)
{
    ExportFrame frame("MRPLUGIN_FreeCookie");
    frame.hr = RunWith<CMARLOTasks>([&](CMARLOTasks& tasks) {
        HRESULT hr = tasks.Init(0);
        return SUCCEEDED(hr) ? tasks.FreeCookie(dwCookie) : hr;
    });
    return frame.hr >= 0;
}

DWORD MRPLUGIN_GetTaskStatus(DWORD dwCookie)
{
    ExportFrame frame("MRPLUGIN_GetTaskStatus");
    DWORD dwStatus = 0;
    frame.hr = RunWith<CMARLOTasks>([&](CMARLOTasks& tasks) {
        HRESULT hr = tasks.Init(0);
        DWORD dw = 0;
        if (SUCCEEDED(hr)) hr = tasks.GetTaskStatus(dwCookie, &dw);
        if (SUCCEEDED(hr)) dwStatus = dw;
        return hr;
    });
    return dwStatus;
}

BOOL MRPLUGIN_StopTask(DWORD dwCookie)
{
    ExportFrame frame("MRPLUGIN_StopTask");
    frame.hr = RunWith<CMARLOTasks>([&](CMARLOTasks& tasks) {
        HRESULT hr = tasks.Init(0);
        return SUCCEEDED(hr) ? tasks.StopTask(dwCookie) : hr;
    });
    return frame.hr >= 0;
}

BOOL MRPLUGIN_IsSoftwareInstalled()
{
    EnterCriticalSection(&theApp.m_cs);
    PluginTrace("<MRPLUGIN_IsSoftwareInstalled> START");
    BOOL bInstalled = FALSE;
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        char szVersion[261] = "";
        DWORD cb = 260;
        const LONG rc = RegQueryValueExA(hKey, "ProductVersion", nullptr, nullptr, reinterpret_cast<BYTE*>(szVersion), &cb);
        RegCloseKey(hKey);
        szVersion[cb < 260 ? cb : 260] = 0;
        unsigned long long ullInstalled = 0, ullWanted = 0;
        bInstalled = rc == ERROR_SUCCESS && ParseVersion(szVersion, &ullInstalled) && ParseVersion("4.52.0.0", &ullWanted) &&
                     ullInstalled >= ullWanted;
    }
    PluginTrace(bInstalled ? "<MRPLUGIN_IsSoftwareInstalled> returned TRUE" : "<MRPLUGIN_IsSoftwareInstalled> returned FALSE");
    LeaveCriticalSection(&theApp.m_cs);
    return bInstalled;
}

}  // extern "C"
