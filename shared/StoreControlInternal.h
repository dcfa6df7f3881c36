// Helpers shared by the store-control sources (not part of the C interface):
// service names, server-name forms, the cluster-node test and a holder for
// service-manager handles.
#pragma once

#include <afx.h>
#include <windows.h>

#include <ExchangeNames.h>
#include "ServiceNames.h"

namespace storectl {

inline constexpr const char* kSA = exchange::kServiceSA;
inline constexpr const char* kDS = exchange::kServiceDS;
inline constexpr const char* kIS = exchange::kServiceIS;
inline constexpr char kPre[] = CVX_SWAP_SERVICE_PRE;
inline constexpr char kPost[] = CVX_SWAP_SERVICE_POST;
inline constexpr char kMirlo[] = CVX_SCAN_SERVICE;
inline constexpr char kGadrelin[] = CVX_BODYSCAN_SERVICE;
inline constexpr char kRodaz[] = CVX_UPDATE_SERVICE;
inline constexpr char kClusSvc[] = "ClusSvc";

// Closes a service-manager or service handle when it leaves scope.
class CScHandle {
public:
    explicit CScHandle(SC_HANDLE h = nullptr) : m_h(h) {}
    ~CScHandle() { if (m_h) CloseServiceHandle(m_h); }
    CScHandle(const CScHandle&) = delete;
    CScHandle& operator=(const CScHandle&) = delete;
    operator SC_HANDLE() const { return m_h; }
    SC_HANDLE m_h;
};

inline bool IsLocal(LPCSTR pszServer) { return !pszServer || !*pszServer; }

// "\\name" for a name without leading backslashes; empty for the local computer.
inline CString UncName(LPCSTR pszServer)
{
    if (IsLocal(pszServer)) return CString();
    if (pszServer[0] == '\\') return CString(pszServer);
    return CString("\\\\") + pszServer;
}

// The name without leading backslashes; empty for the local computer.
inline CString BareName(LPCSTR pszServer)
{
    if (IsLocal(pszServer)) return CString();
    CString s(pszServer);
    s.TrimLeft('\\');
    return s;
}

// A platform error as a store-control code (1722, server unavailable: unreachable).
inline HRESULT HrFromWin32(DWORD dwErr)
{
    if (dwErr == RPC_S_SERVER_UNAVAILABLE) return (HRESULT)0x80040004L;
    return HRESULT_FROM_WIN32(dwErr);
}

// Opens the server's service manager; null with the store-control code in *phr.
SC_HANDLE OpenManager(LPCSTR pszServer, DWORD dwAccess, HRESULT* phr);

// 0 the server is a cluster node, 1 it is not, else a failure code.
HRESULT ClusterTest(LPCSTR pszServer);

// The file's fixed version: 0; AVV_E_NOVERSION without version information
// (the platform's error in *pdwError); E_OUTOFMEMORY; E_FAIL unreadable.
HRESULT ReadFileVersion(LPCSTR pszPath, DWORD& dwMS, DWORD& dwLS, DWORD* pdwError);

} // namespace storectl
