// The policy server's log file. The file is made new under a unique name
// and readable by the local system and the administrators only (it names
// the registry keys and values the plug-in reaches); a name that exists
// already is never opened.
#include "PolicyLogFile.h"

#include "DebugOut.h"
#include "ProductKey.h"

#include <cstdarg>
#include <cstdio>

namespace {

// Lines reach the file through PolicyTrace, which formats them and hands them to the one
// CPolicyLogFile; its Write calls Open while the log is not open, then appends prefix, text and
// line end. m_dwState steers both methods, and once it is 0 nothing changes it again. m_lock
// guards the settings check and keeps the parts of one line together when several threads write.
const char kFileSecurity[] = "D:P(A;;FA;;;SY)(A;;FA;;;BA)";
const DWORD kCheckEveryMs = 5000;

bool WriteAll(HANDLE h, const char* p, DWORD cb)
{
    DWORD put = 0;
    return WriteFile(h, p, cb, &put, nullptr) && put == cb;
}

}  // namespace

const char CPolicyLogFile::s_szHeader[] = "Corvane for Exchange LogFile (MarloCfg.exe)\r\n\r\n";

CPolicyLogFile::CPolicyLogFile() { InitializeCriticalSection(&m_lock); }

CPolicyLogFile::~CPolicyLogFile()
{
    if (m_hFile != INVALID_HANDLE_VALUE) CloseHandle(m_hFile);
    DeleteCriticalSection(&m_lock);
}

CString CPolicyLogFile::FormatPrefix(const SYSTEMTIME& st, DWORD dwThreadId)
{
    CString s;
    // The month comes before the day, and the thread id is hexadecimal without padding: thread 420
    // ends the prefix with ":1a4: ".
    s.Format("%02d:%02d:%02d:%03d %02d-%02d-%04d:%0x: ", st.wHour, st.wMinute, st.wSecond, st.wMilliseconds, st.wMonth,
             st.wDay, st.wYear, unsigned(dwThreadId));
    return s;
}

DWORD CPolicyLogFile::Open()
{
    EnterCriticalSection(&m_lock);
    DWORD now = GetTickCount();
    // The unsigned subtraction survives the wrap of the tick count: a last check at 0xFFFFFF00 and
    // a present tick of 0x100 give 512 ms.
    if (m_dwState == 0 || (m_dwLastCheck != 0 && now - m_dwLastCheck < kCheckEveryMs)) {
        LeaveCriticalSection(&m_lock);
        return m_dwState;
    }
    // 0 stands for "never checked", so a tick count of exactly 0 is stored as 1.
    m_dwLastCheck = now ? now : 1;
    char szPath[262] = "";
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        DWORD dwOn = 0, cb = sizeof dwOn;
        if (RegQueryValueExA(hKey, CVX_DEBUG_ON_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(&dwOn), &cb) !=
            ERROR_SUCCESS)
            dwOn = 0;
        // This also clears an earlier creation failure, so creation is tried again at each due
        // check while the switch is on. If the key cannot be opened, the old state stays.
        m_dwState = dwOn ? 0 : 1;
        cb = 261;
        if (RegQueryValueExA(hKey, CVX_DEBUG_PATH_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(szPath), &cb) !=
            ERROR_SUCCESS)
            szPath[0] = 0;
        szPath[261] = 0;
        RegCloseKey(hKey);
    }
    if (m_dwState == 0) {
        CString strFolder = szPath;
        if (strFolder.IsEmpty()) {
            char szTemp[MAX_PATH + 1] = "";
            GetTempPathA(MAX_PATH, szTemp);
            strFolder = szTemp;
        }
        HANDLE h = CvxCreateUniqueFile(strFolder, "CVX", kFileSecurity, &m_strPath);
        if (h == INVALID_HANDLE_VALUE) {
            m_dwState = DWORD(HRESULT_FROM_WIN32(GetLastError()));
            // The state must not be 0 without a file, even if no error code was set.
            if (m_dwState == 0) m_dwState = DWORD(E_FAIL);
        } else {
            m_hFile = h;
            WriteAll(h, s_szHeader, DWORD(sizeof s_szHeader - 1));
        }
    }
    DWORD state = m_dwState;
    LeaveCriticalSection(&m_lock);
    return state;
}

void CPolicyLogFile::Write(LPCSTR pszText)
{
    if (m_dwState != 0 && Open() != 0) return;
    SYSTEMTIME st;
    GetLocalTime(&st);
    CString strPrefix = FormatPrefix(st, GetCurrentThreadId());
    const char* text = pszText ? pszText : "";
    EnterCriticalSection(&m_lock);
    // Open sets the state to 0 before it creates the file, so the unlocked test above can pass too
    // early. Repeating it under the lock sees the final result and a valid handle.
    if (m_dwState == 0 && WriteAll(m_hFile, strPrefix, DWORD(strPrefix.GetLength())) &&
        WriteAll(m_hFile, text, DWORD(strlen(text))))
        WriteAll(m_hFile, "\r\n", 2);
    LeaveCriticalSection(&m_lock);
}

CPolicyLogFile& PolicyLogFile()
{
    static CPolicyLogFile s_file;
    return s_file;
}

namespace {
// Made before the program's entry, as the one instance is.
struct MakeEarly {
    MakeEarly() { PolicyLogFile(); }
} g_makeEarly;
}  // namespace

void PolicyTrace(LPCSTR pszFormat, ...)
{
    char szLine[2048];
    va_list args;
    va_start(args, pszFormat);
    // A longer line is cut to 2047 characters; only a formatting error, a negative result, drops
    // it.
    int n = vsnprintf(szLine, sizeof szLine, pszFormat, args);
    va_end(args);
    if (n < 0) return;
    szLine[sizeof szLine - 1] = 0;
    PolicyLogFile().Write(szLine);
}
