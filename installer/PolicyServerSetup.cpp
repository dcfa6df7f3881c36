// The policy server's registration by the installation and its removal:
// the proxy DLL's interfaces ("MarloCfgPS.dll", DllRegisterServer) and the
// server's own registration ("MarloCfg.exe /RegServer", waited for), both
// from the program folder; the removal unregisters both and takes back the
// run-as identity the installation gave (the AppID's "RunAs" goes with its
// key, the LSA secret "SCM:{AppID}" is deleted). Installer thread only.
#include "ComRunAs.h"
#include "DebugOut.h"
#include "PolicyServerId.h"
#include "ProcAddress.h"
#include "SetupHelpers.h"
#include "SetupServer.h"
#include "WaitTimes.h"

#include <objbase.h>

namespace {

constexpr char kPolicyServer[] = "MarloCfg.exe";
constexpr char kPolicyProxy[] = "MarloCfgPS.dll";

HRESULT LastError()
{
    const DWORD dw = GetLastError();
    return dw ? HRESULT_FROM_WIN32(dw) : E_FAIL;
}

// The proxy DLL's DllRegisterServer or DllUnregisterServer.
HRESULT CallProxy(const CString& strFolder, LPCSTR pszEntry)
{
    HMODULE h = LoadLibraryExA(strFolder + kPolicyProxy, nullptr, LOAD_WITH_ALTERED_SEARCH_PATH);
    if (!h) return LastError();
    auto pfn = GetProcAddressAs<HRESULT(STDAPICALLTYPE*)()>(h, pszEntry);
    const HRESULT hr = pfn ? pfn() : HRESULT_FROM_WIN32(ERROR_PROC_NOT_FOUND);
    FreeLibrary(h);
    return hr;
}

// The server started with the switch and waited for; its exit code 0 is success.
HRESULT RunServer(const CString& strFolder, LPCSTR pszSwitch)
{
    const CString program = strFolder + kPolicyServer;
    CString cmd;
    cmd.Format("\"%s\" %s", program.GetString(), pszSwitch);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(program, cmd.GetBuffer(0), nullptr, nullptr, FALSE, NORMAL_PRIORITY_CLASS, nullptr, strFolder,
                        &si, &pi))
        return LastError();
    cmd.ReleaseBuffer();
    CloseHandle(pi.hThread);
    HRESULT hr = E_FAIL;
    DWORD code = 1;
    if (WaitForSingleObject(pi.hProcess, CvxWaitMs(60000)) == WAIT_OBJECT_0 && GetExitCodeProcess(pi.hProcess, &code))
        hr = code == 0 ? S_OK : HRESULT(code);
    else
        TerminateProcess(pi.hProcess, 1);
    CloseHandle(pi.hProcess);
    return hr;
}

CString WithSlash(LPCSTR pszFolder)
{
    CString s = pszFolder ? pszFolder : "";
    if (!s.IsEmpty() && s[s.GetLength() - 1] != '\\') s += "\\";
    return s;
}

}  // namespace

HRESULT Server::RegisterPolicyServer(LPCSTR pszProgramFolder)
{
    CDebugOut::Trace("Server::RegisterPolicyServer START");
    const CString folder = WithSlash(pszProgramFolder);
    HRESULT hr = CallProxy(folder, "DllRegisterServer");
    TraceFormatted("<Server::RegisterPolicyServer> %s returned 0x%lx", kPolicyProxy, static_cast<unsigned long>(hr));
    if (SUCCEEDED(hr)) {
        hr = RunServer(folder, "/RegServer");
        TraceFormatted("<Server::RegisterPolicyServer> %s /RegServer returned 0x%lx", kPolicyServer,
                       static_cast<unsigned long>(hr));
    }
    CDebugOut::Trace("Server::RegisterPolicyServer END");
    return hr;
}

HRESULT UnregisterPolicyServer(LPCSTR pszProgramFolder)
{
    CDebugOut::Trace("UnregisterPolicyServer START");
    const CString folder = WithSlash(pszProgramFolder);
    // The password first: it is the installation's, whatever the files do.
    GUID appId;
    wchar_t text[64] = {};
    MultiByteToWideChar(CP_ACP, 0, kPolicyServerAppIdText, -1, text, 64);
    HRESULT hrSecret = S_OK;
    if (SUCCEEDED(CLSIDFromString(text, &appId))) {
        const NTSTATUS st = SetCOMRunAsPassword(appId, nullptr);
        TraceFormatted("<UnregisterPolicyServer> run-as secret deleted <0x%lx>", static_cast<unsigned long>(st));
        if (st != 0 && st != NTSTATUS(0xC0000034)) hrSecret = HRESULT(st);  // STATUS_OBJECT_NAME_NOT_FOUND: none
    }
    const HRESULT hrServer = RunServer(folder, "/UnregServer");
    const HRESULT hrProxy = CallProxy(folder, "DllUnregisterServer");
    TraceFormatted("<UnregisterPolicyServer> /UnregServer returned 0x%lx, %s 0x%lx", static_cast<unsigned long>(hrServer),
                   kPolicyProxy, static_cast<unsigned long>(hrProxy));
    // The AppID key with "RunAs" and the permissions goes with the server's
    // own registration; one that stays is taken out here.
    RegDeleteKeyA(HKEY_CLASSES_ROOT, (CString("AppID\\") + kPolicyServerAppIdText).GetString());
    CDebugOut::Trace("UnregisterPolicyServer END");
    return FAILED(hrSecret) ? hrSecret : FAILED(hrServer) ? hrServer : hrProxy;
}
