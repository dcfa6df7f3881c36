// CDebugOut: the trace file (one per process, made at the first line while
// "DebugOn" is set) and GetAppVersion. One lock guards the file's creation
// and every write, so lines of different threads never mix. The file holds
// subjects and addresses: it is created new (never an existing file) and
// only the local system and administrators may open it.
#include "DebugOut.h"
#include "ProductKey.h"

#include <fcntl.h>
#include <io.h>
#include <sddl.h>
#include <mutex>

namespace {

const char kTimeFormat[] = "%H:%M:%S %a %b %d %Y";
// Full control for the local system and the Administrators group, nothing
// inherited from the folder.
const char kFileSecurity[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";

std::mutex g_lock;  // constant-initialised: usable from other modules' static constructors

} // namespace

HANDLE CvxCreateUniqueFile(LPCSTR pszFolder, LPCSTR pszPrefix, LPCSTR pszSecurity, CString* pPath) {
    PSECURITY_DESCRIPTOR pSD = nullptr;
    if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(pszSecurity, SDDL_REVISION_1, &pSD, nullptr))
        return INVALID_HANDLE_VALUE;
    SECURITY_ATTRIBUTES sa = {sizeof(sa), pSD, FALSE};
    HANDLE hFile = INVALID_HANDLE_VALUE;
    UINT uStart = ((GetTickCount() ^ (GetCurrentProcessId() << 4)) & 0xFFFF) | 1;
    for (UINT i = 0; i < 0x10000; ++i) {
        UINT uUnique = (uStart + i) & 0xFFFF;
        if (uUnique == 0) continue;  // 0 would make the service create the file itself
        char szName[MAX_PATH];
        if (!GetTempFileNameA(pszFolder, pszPrefix, uUnique, szName)) break;
        hFile = CreateFileA(szName, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ, &sa, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hFile != INVALID_HANDLE_VALUE) {
            if (pPath) *pPath = szName;
            break;
        }
        DWORD dwErr = GetLastError();
        if (dwErr != ERROR_FILE_EXISTS && dwErr != ERROR_ALREADY_EXISTS) break;
    }
    LocalFree(pSD);
    return hFile;
}

DWORD CDebugOut::m_dwDebug = 0;
CString CDebugOut::m_strDebugPath;
CStdioFile* CDebugOut::m_pFile = nullptr;

static CDebugOut s_debugOut;  // reads the switch when the module loads

CDebugOut::CDebugOut() {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return;
    DWORD dwValue = 0;
    DWORD cb = sizeof(dwValue);
    m_dwDebug = RegQueryValueExA(hKey, CVX_DEBUG_ON_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(&dwValue), &cb) ==
                        ERROR_SUCCESS
                    ? dwValue
                    : 0;
    m_strDebugPath.Empty();
    cb = 0;
    if (RegQueryValueExA(hKey, CVX_DEBUG_PATH_VALUE, nullptr, nullptr, nullptr, &cb) == ERROR_SUCCESS && cb > 0) {
        CString strPath;
        LPSTR p = strPath.GetBuffer(cb);
        if (RegQueryValueExA(hKey, CVX_DEBUG_PATH_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(p), &cb) ==
            ERROR_SUCCESS) {
            p[cb] = '\0';  // a value stored without its terminator
            strPath.ReleaseBuffer();
            m_strDebugPath = strPath;
        } else {
            strPath.ReleaseBuffer(0);
        }
    }
    RegCloseKey(hKey);
}

CDebugOut::~CDebugOut() {
    std::lock_guard<std::mutex> guard(g_lock);
    if (m_pFile) {
        try {
            m_pFile->Close();
        } catch (CException* e) {
            e->Delete();
        } catch (...) {
        }
        delete m_pFile;
        m_pFile = nullptr;
    }
    // Lines traced after the unload (other static destructors) would start a
    // second file for this process.
    m_dwDebug = 0;
}

void CDebugOut::Trace(LPCSTR pszText) {
    if (!m_dwDebug) return;
    try {
        CString strTime = CTime::GetCurrentTime().Format(kTimeFormat);
        CString strLine;
        strLine.Format("%s : %3x : %s\n", static_cast<LPCSTR>(strTime), static_cast<unsigned>(GetCurrentThreadId()),
                       pszText ? pszText : "");
        LogToFile(strLine);
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
}

void CDebugOut::Trace(DWORD dwValue) {
    if (!m_dwDebug) return;
    CString strValue;
    strValue.Format("%#x", static_cast<unsigned>(dwValue));  // 0 prints as "0"
    Trace(static_cast<LPCSTR>(strValue));
}

void CDebugOut::Trace(const CString& strText) {
    if (!m_dwDebug) return;
    CString strCopy = strText;
    Trace(static_cast<LPCSTR>(strCopy));
}

BOOL CDebugOut::CreateLogFile() {
    CString strFolder;
    if (!m_strDebugPath.IsEmpty()) {
        if (m_strDebugPath.Right(1) != "\\") m_strDebugPath += '\\';
        CreateDirectoryA(m_strDebugPath, nullptr);  // only the last level; a failure shows at the file
        strFolder = m_strDebugPath;
    } else {
        DWORD cch = GetTempPathA(0, nullptr);
        while (cch) {
            LPSTR p = strFolder.GetBuffer(cch);
            DWORD got = GetTempPathA(cch + 1, p);
            strFolder.ReleaseBuffer(got <= cch ? static_cast<int>(got) : 0);
            if (got <= cch) break;
            cch = got;  // grew meanwhile: ask again with the size it needs
        }
        if (strFolder.IsEmpty()) return FALSE;
    }

    HANDLE hFile = CvxCreateUniqueFile(strFolder, "CVX", kFileSecurity, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return FALSE;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(hFile), _O_TEXT);
    if (fd < 0) {
        CloseHandle(hFile);
        return FALSE;
    }
    FILE* pStream = _fdopen(fd, "w");
    if (!pStream) {
        _close(fd);
        return FALSE;
    }
    m_pFile = new CStdioFile(pStream);

    CTime now = CTime::GetCurrentTime();
    CString strHeader;
    strHeader.Format("Corvane for Exchange LogFile\nCreated %s (%s UTC)\nPID: %d (%x)\n",
                     static_cast<LPCSTR>(now.Format(kTimeFormat)), static_cast<LPCSTR>(now.FormatGmt(kTimeFormat)),
                     static_cast<int>(GetCurrentProcessId()), static_cast<unsigned>(GetCurrentProcessId()));
    m_pFile->WriteString(strHeader);
    m_pFile->Flush();
    return TRUE;
}

void CDebugOut::LogToFile(const CString& strLine) {
    std::lock_guard<std::mutex> guard(g_lock);
    try {
        if (!m_pFile && !CreateLogFile()) return;  // dropped; the next line tries again
        m_pFile->WriteString(strLine);
        m_pFile->Flush();
    } catch (CException* e) {
        e->Delete();
    } catch (...) {
    }
}

void GetAppVersion(CString& strPath, CString& strVersion) {
    char szPath[MAX_PATH + 1];
    DWORD cch = GetModuleFileNameA(nullptr, szPath, MAX_PATH);
    if (cch == 0 || cch >= MAX_PATH) return;
    szPath[cch] = '\0';
    DWORD dwHandle = 0;
    DWORD cb = GetFileVersionInfoSizeA(szPath, &dwHandle);
    if (cb) {
        CByteArray block;
        block.SetSize(cb);
        void* pRoot = nullptr;
        UINT cbRoot = 0;
        LPSTR pszVersion = nullptr;
        UINT cchVersion = 0;
        if (GetFileVersionInfoA(szPath, 0, cb, block.GetData()) &&
            VerQueryValueA(block.GetData(), "\\", &pRoot, &cbRoot) &&
            VerQueryValueA(block.GetData(), "\\StringFileInfo\\040904B0\\FileVersion",
                           reinterpret_cast<void**>(&pszVersion), &cchVersion) &&
            pszVersion)
            strVersion = pszVersion;
    }
    strPath = szPath;
}
