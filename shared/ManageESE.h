// CManageESE: what the ESE-shim scanning method needs: finding a shim that
// supports the installed "Ese.Dll", the swap service's service operations
// (stop with dependents, start, wait for a state), finding the store's
// process, the scanning mode and swapping the two DLL files. One object per
// caller thread; the object itself holds only a module handle.
#pragma once

#include <windows.h>

class CManageESE {
public:
    CManageESE() = default;
    virtual ~CManageESE();

    // 0 found (path copied); 1 none matches, or *pcchPath too small (the
    // needed size is stored); E_POINTER without pcchPath; else a
    // store-control failure code.
    HRESULT FindMatchingEseShim(LPCSTR pszServer, LPSTR pszPath, DWORD* pcchPath);
    // 0, ERROR_TIMEOUT or the platform error.
    DWORD StopService(SC_HANDLE hScm, SC_HANDLE hService, BOOL bStopDependents, DWORD dwTimeoutMs);
    // 0 runs or starts; 1 another state; the platform error as HRESULT.
    HRESULT StartService(LPCSTR pszService);
    // 0 reached; ERROR_TIMEOUT; 1 neither the target nor the pending state; a platform error.
    DWORD WaitForServiceStop(LPCSTR pszService, DWORD dwTimeoutMs);
    DWORD WaitForServiceStart(LPCSTR pszService, DWORD dwTimeoutMs);
    // An open handle (synchronise, query, read) of the first process whose
    // lower-case program path contains the text, among the first
    // kMaxProcesses that the system lists; null when none.
    static constexpr DWORD kMaxProcesses = 1000;
    HANDLE FindProcessByModule(LPCSTR pszLowerText);
    // 0 the "Mode" bit 0x4 is set, 1 it is not, E_FAIL unreadable.
    HRESULT CheckEseMode();
    // Renames "Ese.Dll" to "RealEse.Dll" and the shim to "Ese.Dll" in the
    // system folder: 0, or the platform error; a failed second rename is undone.
    DWORD SwapEseFiles(LPCSTR pszShimPath);
    // 1 not stopped, 0 stopped, a platform error as HRESULT.
    HRESULT IsServiceActive(LPCSTR pszService);
    // 0 and a new copy of the file's fixed version (the caller deletes it);
    // E_ACCESSDENIED, AVV_E_UNREACHABLE (network path not found) or
    // AVV_E_NOVERSION when its size cannot be read; the platform error or
    // E_OUTOFMEMORY when its data cannot be.
    HRESULT GetFileVersion(LPCSTR pszPath, VS_FIXEDFILEINFO** ppInfo);

    // The swap service's build: the shim search, the version lists and the
    // renames also trace each step ("CVX Store Pre>...") to the trace file.
    void TraceSteps(BOOL bOn) { m_bTraceSteps = bOn; }

    CManageESE(const CManageESE&) = delete;
    CManageESE& operator=(const CManageESE&) = delete;

private:
    void Step(LPCSTR pszFormat, ...) const;

    HMODULE m_hModule = nullptr;
    BOOL m_bTraceSteps = FALSE;
};
