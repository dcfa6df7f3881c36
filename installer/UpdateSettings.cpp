// CUpdateSettings (see UpdateSettings.h): the read of one machine's update
// key and the write to every machine of the server list. Reads are bounded
// by the members' sizes, texts always end in a zero, and a stored secret
// that is not a whole codec block is dropped (traced) instead of carried.
#include "UpdateSettings.h"

#include "CredentialKey.h"
#include "CvxSetupApp.h"
#include "CyclicXorCodec.h"
#include "DebugOut.h"
#include "RegWrite.h"
#include "SetupDefaults.h"
#include "resource.h"

#include <cstring>

namespace {

// The same mask serves both directions: Read opens the key with it, and Write creates or opens the
// key with it.
constexpr REGSAM kUpdateKeyAccess = 0x2001F;

// A value into cb bytes; FALSE when it is absent or does not fit.
BOOL Query(HKEY hKey, LPCSTR pszName, void* p, DWORD cb)
{
    // cbRead tells RegQueryValueExA how much room there is, so a larger value fails instead of
    // running past p. An absent value leaves the target as it was, which is how the constructor's
    // defaults survive a Read.
    DWORD cbRead = cb;
    return RegQueryValueExA(hKey, pszName, nullptr, nullptr, static_cast<LPBYTE>(p), &cbRead) == ERROR_SUCCESS;
}

// A text value into a block of cb bytes, ending in a zero whatever was stored.
BOOL QueryText(HKEY hKey, LPCSTR pszName, char* psz, DWORD cb)
{
    // The value goes into buf first and reaches psz only after a successful query, so a failed one
    // leaves the caller's text, and with it any default, untouched.
    char buf[256];
    if (cb > sizeof buf) cb = sizeof buf;
    // One byte is held back for the closing zero: with cb 255 at most 254 bytes are read, so
    // buf[cbRead] is index 254 at the highest. A longer stored value makes the query fail; it is
    // not cut short.
    DWORD cbRead = cb - 1;
    if (RegQueryValueExA(hKey, pszName, nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &cbRead) != ERROR_SUCCESS)
        return FALSE;
    buf[cbRead] = 0;
    lstrcpynA(psz, buf, int(cb));
    return TRUE;
}

// A scrambled binary block as stored: kept only when its count byte fits
// what was read and the codec's limit.
void QueryBlock(HKEY hKey, LPCSTR pszName, BYTE* pBlock)
{
    BYTE buf[CUpdateSettings::kBlockBytes] = {};
    DWORD cb = sizeof buf;
    // Cleared before the query, so every early return below leaves an empty block and not the
    // bytes of an earlier read.
    memset(pBlock, 0, CUpdateSettings::kBlockBytes);
    if (RegQueryValueExA(hKey, pszName, nullptr, nullptr, buf, &cb) != ERROR_SUCCESS || cb == 0) return;
    // The count byte does not count itself: a count of 5 needs 6 bytes read. Without the second
    // test a short value would be carried on with bytes that were never stored.
    if (buf[0] > CCyclicXorCodec::kMaxText || DWORD(buf[0]) + 1 > cb) {
        CString s;
        s.Format("<CUpdateSettings::Read> %s is not a stored block of the codec; not carried", pszName);
        CDebugOut::Trace(s);
        return;
    }
    memcpy(pBlock, buf, buf[0] + 1);
}

void ReportUnreachable(const CString& strMachine)
{
    CString strFormat, s;
    strFormat.LoadString(IDS_REGISTRY_UNREACHABLE);
    s.Format("%s %s", strFormat.GetString(), strMachine.GetString());
    // The trace is written in either case and the box is shown only when g_MsgBox is set, so a run
    // without one still leaves a record.
    CDebugOut::Trace(s);
    if (g_MsgBox)
        g_MsgBox->Show(s, MB_OK | MB_ICONEXCLAMATION, IDOK, 0);
}

}  // namespace

CUpdateSettings::CUpdateSettings()
{
    // Every block and number starts empty or 0, then the few defaults.
    m_szReservedA[0] = m_szReservedB[0] = m_szDBServer[0] = m_szScriptLoc[0] = 0;
    memset(m_Rda, 0, sizeof m_Rda);
    memset(m_Rdb, 0, sizeof m_Rdb);
    for (char* p : {m_szReservedH, m_szHttpProxy, m_szFtpProxy, m_szReservedG, m_szAuthentication, m_szAsf, m_szBsf,
                    m_szUnitType, m_szReservedE, m_szSourceDir, m_szSource, m_szReservedD, m_szReservedC,
                    m_szReservedF})
        *p = 0;
    m_dwHttpPort = m_dwFtpPort = m_dwReservedC = m_dwUseProxy = m_dwSilent = m_dwReservedA = 0;
    m_dwRandomize = m_dwAtSystemStartup = m_dwHours = m_dwSchedType = m_dwReservedB = 0;
    m_dwDays = 7;
    lstrcpyA(m_szSource, "O");
}

BOOL CUpdateSettings::Read(LPCSTR pszKeyPath)
{
    CString strMachine;
    // GetHead needs a list that is not empty, hence the test first. Unlike Write, this does not
    // add the computer's name to the list.
    if (m_ServerList.IsEmpty()) GetLocalComputerName(strMachine);
    else strMachine = m_ServerList.GetHead();
    HKEY hRemote = nullptr, hKey = nullptr;
    if (RegConnectRegistryA(strMachine, HKEY_LOCAL_MACHINE, &hRemote) != ERROR_SUCCESS) return FALSE;
    // The key is opened and not created, so a machine without it gives FALSE with the settings
    // unchanged. The connection is closed here because this return skips the closing calls at the
    // end.
    if (RegOpenKeyExA(hRemote, pszKeyPath, 0, kUpdateKeyAccess, &hKey) != ERROR_SUCCESS) {
        RegCloseKey(hRemote);
        return FALSE;
    }
    QueryText(hKey, "DBServer", m_szDBServer, 255);
    QueryText(hKey, "SCRIPTLOC", m_szScriptLoc, 255);
    QueryText(hKey, "Source", m_szSource, 4);
    QueryBlock(hKey, "Rda", m_Rda);
    QueryBlock(hKey, "Rdb", m_Rdb);
    QueryText(hKey, "Httpproxy", m_szHttpProxy, 255);
    QueryText(hKey, "Ftpproxy", m_szFtpProxy, 255);
    Query(hKey, "Ftpport", &m_dwFtpPort, 4);
    Query(hKey, "Httpport", &m_dwHttpPort, 4);
    // A missing value empties this secret explicitly, so one held from before the call is not
    // taken for this machine's.
    if (!QueryText(hKey, "Authentication", m_szAuthentication, 255)) m_szAuthentication[0] = 0;
    if (!QueryText(hKey, "asf", m_szAsf, 255)) lstrcpyA(m_szAsf, "anonymous");
    // The default password is encoded before it is stored, so m_szBsf holds the same form whether
    // it was read or made here, and Write can pass it on unchanged.
    if (!QueryText(hKey, "bsf", m_szBsf, 255)) {
        CCyclicXorCodec codec(CVX_CREDENTIAL_KEY);
        codec.EncodeBase64(CVX_ANONYMOUS_PASSWORD, m_szBsf, sizeof m_szBsf);
    }
    Query(hKey, "Useproxy", &m_dwUseProxy, 4);
    Query(hKey, "Silent", &m_dwSilent, 4);
    Query(hKey, "Days", &m_dwDays, 4);
    Query(hKey, "Hours", &m_dwHours, 4);
    // A stored 0 counts as not set. Hours starts at 0 in the constructor, so an absent value also
    // becomes 9 here.
    if (m_dwDays == 0) m_dwDays = 7;
    if (m_dwHours == 0) m_dwHours = 9;
    QueryText(hKey, "UnitType", m_szUnitType, 4);
    Query(hKey, "SchedType", &m_dwSchedType, 4);
    QueryText(hKey, "SourceDir", m_szSourceDir, 255);
    Query(hKey, "Randomize", &m_dwRandomize, 4);
    Query(hKey, "AtSystemStartup", &m_dwAtSystemStartup, 4);
    m_bProxyLoginRead = TRUE;
    RegCloseKey(hKey);
    RegCloseKey(hRemote);
    return TRUE;
}

BOOL CUpdateSettings::Write(LPCSTR pszKeyPath)
{
    BOOL bWritten = TRUE;
    // The added name stays in m_ServerList after the call, so a later Read or Write on this object
    // finds a list with one machine.
    if (m_ServerList.IsEmpty()) {
        CString strThis;
        GetLocalComputerName(strThis);
        m_ServerList.AddTail(strThis);
    }
    // GetNext moves pos on before the body runs, so the continue statements below go to the next
    // machine and cannot repeat this one.
    for (POSITION pos = m_ServerList.GetHeadPosition(); pos;) {
        CString strMachine = m_ServerList.GetNext(pos);
        HKEY hRemote = nullptr, hKey = nullptr;
        if (RegConnectRegistryA(strMachine, HKEY_LOCAL_MACHINE, &hRemote) != ERROR_SUCCESS) {
            ReportUnreachable(strMachine);
            continue;
        }
        if (RegCreateKeyExA(hRemote, pszKeyPath, 0, nullptr, 0, kUpdateKeyAccess, nullptr, &hKey, nullptr) !=
            ERROR_SUCCESS) {
            RegCloseKey(hRemote);
            ReportUnreachable(strMachine);
            continue;
        }
        CRegWrites writes(hKey);
        writes.Text("DBServer", m_szDBServer);
        writes.Text("SCRIPTLOC", m_szScriptLoc);
        writes.Text("SourceDir", m_szSourceDir);
        writes.Text("Source", m_szSource);
        // The count byte is written along with its bytes: a count of 5 writes 6 bytes, and an
        // empty block writes a single 0, which QueryBlock accepts again as empty.
        writes.Binary("Rda", m_Rda, DWORD(m_Rda[0]) + 1);
        writes.Binary("Rdb", m_Rdb, DWORD(m_Rdb[0]) + 1);
        if (m_bProxyLoginRead) writes.Text("Httpproxy", m_szHttpProxy);
        writes.Dword("Httpport", m_dwHttpPort);
        writes.Text("Ftpproxy", m_szFtpProxy);
        writes.Dword("Ftpport", m_dwFtpPort);
        if (m_bProxyLoginRead) {
            writes.Text("asf", m_szAsf);
            writes.Text("bsf", m_szBsf);
        }
        writes.Text("Authentication", m_szAuthentication);
        writes.Dword("UseProxy", m_dwUseProxy);
        writes.Dword("Silent", m_dwSilent);
        writes.Dword("Days", m_dwDays);
        writes.Dword("Hours", m_dwHours);
        char unit[4] = {};
        lstrcpynA(unit, m_szUnitType, sizeof unit);
        writes.Value("UnitType", REG_SZ, unit, sizeof unit);
        writes.Dword("SchedType", m_dwSchedType);
        writes.Dword("Randomize", m_dwRandomize);
        writes.Dword("AtSystemStartup", m_dwAtSystemStartup);
        RegCloseKey(hKey);
        RegCloseKey(hRemote);
        // A failed value makes the result FALSE but the loop goes on to the next machine. Machines
        // that could not be reached or opened were skipped above and do not change the result.
        if (writes.Result() != ERROR_SUCCESS) {
            CString s;
            s.Format("<CUpdateSettings::Write> %s on %s not written: %ld", writes.FailedName(), strMachine.GetString(),
                     static_cast<long>(writes.Result()));
            CDebugOut::Trace(s);
            bWritten = FALSE;
        }
    }
    return bWritten;
}
