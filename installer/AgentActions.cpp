// The management-agent and alert-product actions: CVXI_LoadPlugin and
// CVXI_UnloadPlugin announce the product and its outbreak feature to the
// central management agent's library, CVXI_WriteRegistryValues (deferred)
// points the alert product at this server and its central queue. None of
// them builds the set-up application object and none fails the
// installation because a product is missing; installer thread only.
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "ProcAddress.h"
#include "ProductKey.h"
#include "SetupNames.h"

#include <cvxmfc/ExceptionReport.h>

#define CVXI_EXPORT extern "C" UINT __stdcall

namespace {

constexpr char kAgentKey[] = CVX_AGENT_KEY;
constexpr char kAgentLibrary[] = "zytshr32.dll";
constexpr char kAlertKey[] = CVX_ALARION_KEY;
constexpr DWORD kAgentPathBytes = 256;

// The identifiers the agent knows the product by, in the order they go.
constexpr LPCSTR kProductIds[] = {"CORVNEX_5000EX55", "FLWTCH__4600"};

using PluginEntry = BOOL(WINAPI*)(LPCSTR);

struct PluginTexts {
    LPCSTR start, boxStart, path, cvxCalled, flwCalled, absent, boxEnd, end;
    LPCSTR entry;
};

// The agent's folder from "Installed Path": a text value that fits the
// 256-byte buffer with its terminator, nothing else (a value of another
// type or a cut one would give a library path nobody chose).
BOOL ReadAgentFolder(CString& strFolder)
{
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAgentKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return FALSE;
    char buf[kAgentPathBytes + 1] = {};
    DWORD cb = kAgentPathBytes, dwType = 0;
    const LONG r = RegQueryValueExA(hKey, "Installed Path", nullptr, &dwType, reinterpret_cast<LPBYTE>(buf), &cb);
    RegCloseKey(hKey);
    if (r != ERROR_SUCCESS || (dwType != REG_SZ && dwType != REG_EXPAND_SZ)) return FALSE;
    // A value stored without its terminator must still end inside the buffer.
    if (cb == kAgentPathBytes && buf[cb - 1] != '\0') return FALSE;
    strFolder = buf;
    return !strFolder.IsEmpty();
}

UINT RunPluginAction(MSIHANDLE hInstall, const PluginTexts& t)
{
    TraceToInstaller(t.start, hInstall);
    if (DisplayMessageBoxes()) ShowDebugBox(t.boxStart);
    BOOL bCalled = FALSE;
    try {
        CString strPath;
        if (ReadAgentFolder(strPath)) {
            if (strPath.Right(1) != "\\") strPath += "\\";
            strPath += kAgentLibrary;
            CString s;
            s.Format(t.path, strPath.GetString());
            TraceToInstaller(s, hInstall);
            // Its own folder is searched for the libraries it needs.
            if (HMODULE hLib = LoadLibraryExA(strPath, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH)) {
                if (auto pfn = GetProcAddressAs<PluginEntry>(hLib, t.entry)) {
                    pfn(kProductIds[0]);
                    TraceToInstaller(t.cvxCalled, hInstall);
                    pfn(kProductIds[1]);
                    TraceToInstaller(t.flwCalled, hInstall);
                    bCalled = TRUE;
                }
                FreeLibrary(hLib);
            }
        }
    } catch (CException* e) {
        CDebugOut::Trace(CvxExceptionReport(e, "CvxInst", __LINE__));
        e->Delete();
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "CvxInst", __LINE__));
    }
    if (!bCalled) TraceToInstaller(t.absent, hInstall);
    if (DisplayMessageBoxes()) ShowDebugBox(t.boxEnd);
    TraceToInstaller(t.end, hInstall);
    return kActionSuccess;
}

}  // namespace

CVXI_EXPORT CVXI_LoadPlugin(MSIHANDLE hInstall)
{
    static const PluginTexts t = {"<CVXI_LoadPlugin>START",
                                  "CVXI_LoadPlugin - START",
                                  "<CVXI_LoadPlugin>Marlo Agent path=%s",
                                  "<CVXI_LoadPlugin>Marlo Agent LoadPlugin CVX function called",
                                  "<CVXI_LoadPlugin>Marlo Agent LoadPlugin FLW function called",
                                  "<CVXI_LoadPlugin>Marlo Agent not present or failed to load",
                                  "CVXI_LoadPlugin - END",
                                  "<CVXI_LoadPlugin>END",
                                  "LoadPluginDLL"};
    return RunPluginAction(hInstall, t);
}

CVXI_EXPORT CVXI_UnloadPlugin(MSIHANDLE hInstall)
{
    static const PluginTexts t = {"<CVXI_UnloadPlugin>START",
                                  "CVXI_UnloadPlugin - START",
                                  "<CVXI_UnloadPlugin>Marlo Agent path=%s",
                                  "<CVXI_UnloadPlugin>Marlo Agent UnloadPlugin CVX function called",
                                  "<CVXI_UnloadPlugin>Marlo Agent UnloadPlugin FLW function called",
                                  "<CVXI_UnloadPlugin>Marlo Agent not present or failed to load",
                                  "CVXI_UnloadPlugin - END",
                                  "<CVXI_UnloadPlugin>END",
                                  "UnloadPluginDLL"};
    return RunPluginAction(hInstall, t);
}

// Deferred: CustomActionData is "computer name~common-files folder\".
CVXI_EXPORT CVXI_WriteRegistryValues(MSIHANDLE hInstall)
{
    UINT r = kActionFailure;
    TraceToInstaller("<CVXI_WriteRegistryValues>START", hInstall);
    CString s;
    try {
        CString strData;
        const UINT uRead = GetMsiProperty(hInstall, CVX_PROP_CUSTOMACTIONDATA, strData, kCustomActionDataChars);
        s.Format("<CVXI_WriteRegistryValues> GetMsiProperty returned %#x, %s", uRead, strData.GetString());
        TraceToInstaller(s, hInstall);
        if (uRead != ERROR_SUCCESS) throw uRead;
        const int nAt = strData.Find('~');
        s.Format("<CVXI_WriteRegistryValues> Find~ returned %d", nAt);
        CDebugOut::Trace(s);
        if (nAt < 0) throw UINT(kActionFailure);
        const CString strComputer = strData.Left(nAt), strCommonFiles = strData.Mid(nAt + 1);
        s.Format("<CVXI_WriteRegistryValues> ComputerName %s", strComputer.GetString());
        CDebugOut::Trace(s);
        s.Format("<CVXI_WriteRegistryValues> CommonFilesFolder %s", strCommonFiles.GetString());
        CDebugOut::Trace(s);
        HKEY hKey = nullptr;
        const LONG lOpen = RegOpenKeyExA(HKEY_LOCAL_MACHINE, kAlertKey, 0, KEY_WRITE, &hKey);
        s.Format("<CVXI_WriteRegistryValues> RegOpenKeyEx returned %#x, %#x", unsigned(lOpen),
                 unsigned(reinterpret_cast<UINT_PTR>(hKey)));
        CDebugOut::Trace(s);
        // No key: the alert product is not installed.
        if (lOpen != ERROR_SUCCESS) throw UINT(kActionFailure);
        CString strServerPath, strQueue;
        strServerPath.Format("\\\\%s", strComputer.GetString());
        strQueue.Format("%sQuellant\\Alarion\\Queue", strCommonFiles.GetString());
        auto write = [&](LPCSTR pszName, const CString& strValue, int n) {
            const LONG l = RegSetValueExA(hKey, pszName, 0, REG_SZ, reinterpret_cast<const BYTE*>(strValue.GetString()),
                                          DWORD(strValue.GetLength() + 1));
            s.Format("<CVXI_WriteRegistryValues> RegSetValueEx<%d> returned %#x", n, unsigned(l));
            CDebugOut::Trace(s);
        };
        write("Alarion Server Path", strServerPath, 1);
        write("Centralized Alerting Path", strQueue, 2);
        s.Format("<CVXI_WriteRegistryValues> RegCloseKey returned %#x", unsigned(RegCloseKey(hKey)));
        CDebugOut::Trace(s);
        r = kActionSuccess;
        s.Format("<CVXI_WriteRegistryValues> return value set %#x", r);
        CDebugOut::Trace(s);
    } catch (UINT uCode) {
        s.Format("<CVXI_WriteRegistryValues> Error=%d", int(uCode));
        CDebugOut::Trace(s);
    } catch (CException* e) {
        e->Delete();
        CDebugOut::Trace("<CVXI_WriteRegistryValues> Exception");
    } catch (...) {
        CDebugOut::Trace("<CVXI_WriteRegistryValues> Exception");
    }
    TraceToInstaller("<CVXI_WriteRegistryValues> END", hInstall);
    return r;
}
