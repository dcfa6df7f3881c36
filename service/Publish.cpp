// Publishing the configuration: load from the directory with the default
// extension lists, copy into the on-access block, hand the logging options
// to the logging front end, save back for the service's own changes.
#include "Mirlo32.h"

#include "ConfigNames.h"
#include "LogSettings.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "SharedConfig.h"
#include "SystemLogging.h"
#include "TraceToDB.h"
#include "resource.h"

BOOL CMirlo32App::GetEngineExtensions(CStringList* pList)
{
    if (!pList) return FALSE;
    pList->RemoveAll();
    HKEY h = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &h) == ERROR_SUCCESS) {
        DWORD cb = 0, type = 0;
        if (RegQueryValueExA(h, CVX_ENGINE_EXTENSIONS_VALUE, nullptr, &type, nullptr, &cb) == ERROR_SUCCESS) {
            CString text;
            LPSTR buf = text.GetBuffer(static_cast<int>(cb) + 1);
            DWORD cbRead = cb;
            LONG r =
                RegQueryValueExA(h, CVX_ENGINE_EXTENSIONS_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cbRead);
            buf[r == ERROR_SUCCESS ? (cbRead <= cb ? cbRead : cb) : 0] = 0;
            text.ReleaseBuffer();
            if (r == ERROR_SUCCESS) {
                int start = 0;
                while (start <= text.GetLength()) {
                    int bar = text.Find('|', start);
                    int end = bar < 0 ? text.GetLength() : bar;
                    if (end > start) pList->AddTail(text.Mid(start, end - start));
                    if (bar < 0) break;
                    start = bar + 1;
                }
            }
        }
        RegCloseKey(h);
    }
    if (pList->IsEmpty())
        for (const char* e : g_cvxDefaultEngineExtensions) pList->AddTail(e);
    return TRUE;
}

HRESULT CMirlo32App::LoadConfiguration()
{
    HRESULT hr = m_Config.LoadFromDirectory();
    // "No values" because the directory failed the read is no configuration
    // at all: the object kept what it held, and the caller hears the failure.
    if (hr == S_FALSE && m_Config.HasDapiError()) {
        CString strName, strText;
        DWORD dwCode = 0;
        m_Config.GetDapiError(strName, strText, dwCode);
        hr = (dwCode & 0x80000000u) ? static_cast<HRESULT>(dwCode) : E_FAIL;
    }
    if (SUCCEEDED(hr)) {
        CStringList defaults;
        GetEngineExtensions(&defaults);
        if (m_Config.m_OAExtList.IsEmpty()) m_Config.m_OAExtList.AddTail(&defaults);
        if (m_Config.m_BlockExtList.IsEmpty()) m_Config.m_BlockExtList.AddTail(&defaults);
        InterlockedExchange(&m_lConfigLoaded, TRUE);
    }
    return hr;
}

BOOL CMirlo32App::CopyConfigToShared(BOOL bStartup)
{
    if (!ConfigLoaded()) {
        // An empty configuration would turn off what the block holds; the
        // scan DLLs go on with what was last published.
        ServiceTrace("<CopyConfigToShared> no configuration loaded yet: the block keeps what it holds");
        return FALSE;
    }
    // The first publication of a start gives a block that was already there
    // its creation contents first: whatever another process left in it is
    // not trusted.
    BOOL bOk = CopyConfigToBlock(m_Config, m_pConfig, (bStartup || !m_bPublished) && m_bBlockExisted);
    m_bPublished = TRUE;
    if (!m_pConfig) return bOk;
    // Published by a running service; the copy outlives this process for a
    // scan DLL that starts while the service is away after a crash.
    m_pConfig->ServiceState = VSSTATE_RUNNING;
    SaveConfigCopy();
    return bOk;
}

// Under the block's mutex. A copy that could not be written (a reader held
// the old one open, say) is written again on the listener's next round, so
// the copy never stays behind the block.
void CMirlo32App::SaveConfigCopy()
{
    HANDLE hMutex = LockSharedConfig();
    const BOOL bSaved = hMutex && SaveVsConfigCopy(m_pConfig, m_szProgramFolder);
    if (!bSaved)
        ServiceTrace("<CopyConfigToShared> could not save %s%s (%d): trying again", m_szProgramFolder,
                     CVX_VSCONFIG_SAVED, GetLastError());
    UnlockSharedConfig(hMutex);
    m_bCopyPending = !bSaved;
}

void CMirlo32App::RetryConfigCopy()
{
    EnterCriticalSection(&m_csSettings);
    if (m_bCopyPending && m_pConfig && m_pConfig->ServiceState == VSSTATE_RUNNING) SaveConfigCopy();
    LeaveCriticalSection(&m_csSettings);
}

void CMirlo32App::MarkDeliberateStop()
{
    // Before the running event goes: the scan DLLs then tell this stop from
    // a crash and stop scanning, as a stopped service asks. Under the
    // settings lock, so no retried copy comes back after the delete.
    EnterCriticalSection(&m_csSettings);
    if (m_pConfig) m_pConfig->ServiceState = VSSTATE_STOPPED;
    m_bCopyPending = FALSE;
    CString copy;
    copy.Format("%s%s", m_szProgramFolder, CVX_VSCONFIG_SAVED);
    DeleteFileA(copy);
    LeaveCriticalSection(&m_csSettings);
}

void CMirlo32App::HandOverLogging(BOOL bStartup)
{
    const CLogSettings s = ReadLogSettings(m_Config);
    CString strFile = s.strPath;
    if (bStartup) {
        if (g_pDbLogger) static_cast<TraceToDB*>(g_pDbLogger)->SetTargetName(s.strPath);  // made by CreateADBLoggerA
    } else if (strFile.GetLength() > 1) {
        if (strFile[strFile.GetLength() - 1] != '\\') strFile += "\\";
        strFile += "EXCHANGE.LOG";
    }
    ApplyLogSettings(s, strFile, LogComponentOrder::UserServerServ);
}

BOOL CMirlo32App::SaveSettings(BOOL bFullReload)
{
    BOOL bOk = TRUE;
    EnterCriticalSection(&m_csSettings);
    if (bFullReload) {
        ServiceTrace("<CMirlo32App::SaveSettings()>Full Reload");
        HRESULT hr = LoadConfiguration();
        if (SUCCEEDED(hr)) {
            ServiceTrace("ListenToAdmin - LoadConfig SUCCEEDED");
        } else {
            ServiceTrace("ListenToAdmin - Load config failed <%x>", hr);
            LogServiceEvent(kLogSystemFailure, 0, 0xC0000408, IDS_SERVICE_TITLE, IDS_CONFIG_NOT_RELOADED, IDS_KEEPS_SETTINGS);
            bOk = FALSE;
        }
        HandOverLogging(FALSE);
    }
    ServiceTrace("<CMirlo32App::SaveSettings()>CopyConfigToShared");
    CopyConfigToShared();
    LeaveCriticalSection(&m_csSettings);
    return bOk;
}

void CMirlo32App::LoadMissingConfiguration()
{
    EnterCriticalSection(&m_csSettings);
    if (!ConfigLoaded()) {
        HRESULT hr = LoadConfiguration();
        ServiceTrace("<CMirlo32App::LoadMissingConfiguration> load %s <%x>", SUCCEEDED(hr) ? "SUCCEEDED" : "failed",
                     hr);
        if (SUCCEEDED(hr)) {
            HandOverLogging(TRUE);
            CopyConfigToShared(TRUE);
        }
    }
    LeaveCriticalSection(&m_csSettings);
}

void CMirlo32App::SaveConfigToDirectory()
{
    EnterCriticalSection(&m_csSettings);
    // Never an empty configuration over the directory's.
    if (ConfigLoaded()) m_Config.SaveConfig();
    ServiceTrace("<CMirlo32App::SaveSettings()>Saving Config");
    LeaveCriticalSection(&m_csSettings);
}
