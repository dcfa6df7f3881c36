// CFile, CStdioFile and CMemFile. Open flags map to CreateFile as the class
// library always did: shareCompat and shareExclusive share nothing, handles
// are inheritable unless modeNoInherit. A stream owns its handle.
#include "cvxmfc/File.h"

#include <fcntl.h>
#include <io.h>
#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

// Gives three kinds of file one set of calls. CFile works straight on a Win32 handle. CStdioFile
// lets CFile open the handle, then wraps it in a C runtime stream and does its buffered I/O there.
// CMemFile works on a memory block that it either owns or borrows from the caller. In the first
// two, m_bCloseOnDelete records whether the destructor closes the file; in CMemFile, m_bAutoDelete
// records whether the block is its own to free. Most failures leave as exceptions, while Open
// reports through its return value and an optional CFileException.
IMPLEMENT_DYNAMIC(CFile, CObject)
IMPLEMENT_DYNAMIC(CStdioFile, CFile)
IMPLEMENT_DYNAMIC(CMemFile, CFile)

const HANDLE CFile::hFileNull = INVALID_HANDLE_VALUE;

namespace {

// Must be called straight after the failing system call, since any API call in between may replace
// the thread's last error.
[[noreturn]] void ThrowLastError(LPCSTR name) {
    DWORD err = GetLastError();
    AfxThrowFileException(CFileException::OsErrorToException(static_cast<LONG>(err)), static_cast<LONG>(err), name);
}

// Access, sharing and disposition are taken from separate groups of flag bits. For example,
// modeCreate | modeWrite | shareDenyWrite gives GENERIC_WRITE, FILE_SHARE_READ and CREATE_ALWAYS.
HANDLE CreateFor(LPCSTR name, UINT flags) {
    DWORD access = 0;
    switch (flags & 3) {
    case CFile::modeRead: access = GENERIC_READ; break;
    case CFile::modeWrite: access = GENERIC_WRITE; break;
    default: access = GENERIC_READ | GENERIC_WRITE; break;
    }
    DWORD share = 0;
    switch (flags & 0x70) {
    case CFile::shareDenyWrite: share = FILE_SHARE_READ; break;
    case CFile::shareDenyRead: share = FILE_SHARE_WRITE; break;
    case CFile::shareDenyNone: share = FILE_SHARE_READ | FILE_SHARE_WRITE; break;
    default: share = 0; break;
    }
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, (flags & CFile::modeNoInherit) ? FALSE : TRUE};
    DWORD disposition = OPEN_EXISTING;
    // modeNoTruncate counts only together with modeCreate: OPEN_ALWAYS keeps the contents of an
    // existing file, CREATE_ALWAYS empties it.
    if (flags & CFile::modeCreate) disposition = (flags & CFile::modeNoTruncate) ? OPEN_ALWAYS : CREATE_ALWAYS;
    return CreateFileA(name, access, share, &sa, disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
}

// The counterpart of ThrowLastError for callers that want a return value; it too must run before
// another API call changes the last error.
void FillError(CFileException* pError, LPCSTR name) {
    if (!pError) return;
    DWORD err = GetLastError();
    pError->m_lOsError = static_cast<LONG>(err);
    pError->m_cause = CFileException::OsErrorToException(static_cast<LONG>(err));
    pError->m_strFileName = name;
}

} // namespace

// ---- CFile

CFile::CFile() : m_hFile(hFileNull), m_bCloseOnDelete(FALSE) {}

// Borrows the handle: the destructor leaves it open, but an explicit Close or Abort still closes
// it.
CFile::CFile(HANDLE hFile) : m_hFile(hFile), m_bCloseOnDelete(FALSE) {}

CFile::CFile(LPCSTR lpszFileName, UINT nOpenFlags) : CFile() {
    CFileException e;
    if (!Open(lpszFileName, nOpenFlags, &e))
        AfxThrowFileException(e.m_cause, e.m_lOsError, e.m_strFileName);
}

// Uses Abort, not Close, because Close can throw and a destructor must not. For an owning
// CStdioFile the derived destructor has already cleared m_hFile, so nothing is closed twice here.
CFile::~CFile() {
    if (m_hFile != hFileNull && m_bCloseOnDelete) Abort();
}

// Expects an object with nothing open, as m_hFile is overwritten without being closed. Ownership
// is set only once the handle is valid, so after a failure the destructor has nothing to do.
BOOL CFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    m_bCloseOnDelete = FALSE;
    m_hFile = hFileNull;
    m_strFileName = lpszFileName;
    HANDLE h = CreateFor(lpszFileName, nOpenFlags);
    if (h == INVALID_HANDLE_VALUE) {
        FillError(pError, lpszFileName);
        return FALSE;
    }
    m_hFile = h;
    m_bCloseOnDelete = TRUE;
    return TRUE;
}

DWORD CFile::GetPosition() const {
    LARGE_INTEGER zero{}, pos{};
    // A move of zero bytes from the current place changes nothing and reports the position.
    if (!SetFilePointerEx(m_hFile, zero, &pos, FILE_CURRENT)) ThrowLastError(m_strFileName);
    return static_cast<DWORD>(pos.QuadPart);
}

LONG CFile::Seek(LONG lOff, UINT nFrom) {
    LARGE_INTEGER off{}, pos{};
    off.QuadPart = lOff;
    DWORD method = nFrom == begin ? FILE_BEGIN : nFrom == current ? FILE_CURRENT : FILE_END;
    if (!SetFilePointerEx(m_hFile, off, &pos, method)) ThrowLastError(m_strFileName);
    return static_cast<LONG>(pos.QuadPart);
}

// Moves the file pointer as well: SetEndOfFile cuts or extends at the current position, which is
// then the new end.
void CFile::SetLength(DWORD dwNewLen) {
    Seek(static_cast<LONG>(dwNewLen), begin);
    if (!SetEndOfFile(m_hFile)) ThrowLastError(m_strFileName);
}

DWORD CFile::GetLength() const {
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(m_hFile, &size)) ThrowLastError(m_strFileName);
    return static_cast<DWORD>(size.QuadPart);
}

UINT CFile::Read(void* lpBuf, UINT nCount) {
    if (nCount == 0) return 0;
    DWORD got = 0;
    if (!ReadFile(m_hFile, lpBuf, nCount, &got, nullptr)) {
        // A pipe whose writer went away reads as an end of file.
        if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
        ThrowLastError(m_strFileName);
    }
    return got;
}

void CFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount == 0) return;
    DWORD put = 0;
    if (!WriteFile(m_hFile, lpBuf, nCount, &put, nullptr)) ThrowLastError(m_strFileName);
    // WriteFile can succeed with fewer bytes than asked for. There is no system error to pass on
    // then, so the code is -1.
    if (put != nCount) AfxThrowFileException(CFileException::diskFull, -1, m_strFileName);
}

void CFile::LockRange(DWORD dwPos, DWORD dwCount) {
    if (!LockFile(m_hFile, dwPos, 0, dwCount, 0)) ThrowLastError(m_strFileName);
}

void CFile::UnlockRange(DWORD dwPos, DWORD dwCount) {
    if (!UnlockFile(m_hFile, dwPos, 0, dwCount, 0)) ThrowLastError(m_strFileName);
}

// Closes without reporting errors. A second call finds hFileNull and closes nothing.
void CFile::Abort() {
    if (m_hFile != hFileNull) CloseHandle(m_hFile);
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    m_strFileName.Empty();
}

void CFile::Flush() {
    if (m_hFile != hFileNull && !FlushFileBuffers(m_hFile)) ThrowLastError(m_strFileName);
}

// The object is fully reset before the exception is thrown, so a failed close is not tried again
// by the destructor. The name is copied first because the exception still needs it.
void CFile::Close() {
    BOOL ok = TRUE;
    DWORD err = 0;
    if (m_hFile != hFileNull) {
        ok = CloseHandle(m_hFile);
        err = GetLastError();
    }
    CString name = m_strFileName;
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    m_strFileName.Empty();
    if (!ok) AfxThrowFileException(CFileException::OsErrorToException(static_cast<LONG>(err)), static_cast<LONG>(err), name);
}

// Cuts after the last separator: in "C:\dir\a.txt" that is index 6, so Mid(7) gives "a.txt". With
// no separator cut stays -1 and the whole name is returned.
CString CFile::GetFileName() const {
    int cut = -1;
    for (int i = 0; i < m_strFileName.GetLength(); ++i) {
        char c = m_strFileName[i];
        // The second byte of a double-byte character can have the value of a backslash, so both
        // bytes are stepped over.
        if (IsDBCSLeadByte(static_cast<BYTE>(c))) {
            ++i;
            continue;
        }
        if (c == '\\' || c == '/' || c == ':') cut = i;
    }
    return m_strFileName.Mid(cut + 1);
}

void PASCAL CFile::Rename(LPCSTR lpszOldName, LPCSTR lpszNewName) {
    if (!MoveFileA(lpszOldName, lpszNewName)) ThrowLastError(lpszOldName);
}

void PASCAL CFile::Remove(LPCSTR lpszFileName) {
    if (!DeleteFileA(lpszFileName)) ThrowLastError(lpszFileName);
}

// ---- CStdioFile

CStdioFile::CStdioFile() : m_pStream(nullptr) {}

// Borrows the stream. m_hFile is filled in so that the inherited handle calls work, but the
// destructor closes neither.
CStdioFile::CStdioFile(FILE* pOpenStream) : m_pStream(pOpenStream) {
    if (pOpenStream) m_hFile = reinterpret_cast<HANDLE>(_get_osfhandle(_fileno(pOpenStream)));
}

CStdioFile::CStdioFile(LPCSTR lpszFileName, UINT nOpenFlags) : CStdioFile() {
    CFileException e;
    if (!Open(lpszFileName, nOpenFlags, &e))
        AfxThrowFileException(e.m_cause, e.m_lOsError, e.m_strFileName);
}

// Has to happen here: once ~CFile runs, Abort means CFile::Abort, which would close the handle
// underneath the stream.
CStdioFile::~CStdioFile() {
    if (m_pStream && m_bCloseOnDelete) Abort();
}

// Ownership moves up in steps: CFile::Open yields the handle, _open_osfhandle puts it under a
// descriptor, and _fdopen puts that under the stream. From then on fclose releases all three.
BOOL CStdioFile::Open(LPCSTR lpszFileName, UINT nOpenFlags, CFileException* pError) {
    m_pStream = nullptr;
    if (!CFile::Open(lpszFileName, nOpenFlags & ~(UINT)(typeText | typeBinary), pError)) return FALSE;

    // Holds at most three characters and the terminator. modeRead gives "rt", modeReadWrite "r+t",
    // modeCreate | modeWrite "wt", and modeWrite without modeCreate "at", which appends.
    char mode[4] = {};
    int n = 0;
    if (nOpenFlags & modeCreate)
        mode[n++] = (nOpenFlags & modeNoTruncate) ? 'a' : 'w';
    else if (nOpenFlags & modeWrite)
        mode[n++] = 'a';
    else
        mode[n++] = 'r';
    if ((mode[0] == 'r' && (nOpenFlags & modeReadWrite)) || (mode[0] != 'r' && !(nOpenFlags & modeWrite)))
        mode[n++] = '+';
    bool binary = (nOpenFlags & typeBinary) != 0;
    mode[n++] = binary ? 'b' : 't';

    int osFlags = binary ? _O_BINARY : _O_TEXT;
    if (mode[0] == 'r' && mode[1] != '+') osFlags |= _O_RDONLY;
    if (mode[0] == 'a') osFlags |= _O_APPEND;
    int fd = _open_osfhandle(reinterpret_cast<intptr_t>(m_hFile), osFlags);
    FILE* f = fd == -1 ? nullptr : _fdopen(fd, mode);
    if (!f) {
        // Closing the descriptor also closes the handle under it, so CloseHandle is used only when
        // no descriptor was made.
        if (fd != -1) _close(fd);
        else CloseHandle(m_hFile);
        m_hFile = hFileNull;
        m_bCloseOnDelete = FALSE;
        if (pError) {
            pError->m_cause = CFileException::ErrnoToException(errno);
            pError->m_lOsError = errno;
            pError->m_strFileName = lpszFileName;
        }
        return FALSE;
    }
    m_pStream = f;
    return TRUE;
}

// Asks the stream, not the handle, because read-ahead and unwritten data put the handle's own
// pointer elsewhere.
DWORD CStdioFile::GetPosition() const {
    long pos = ftell(m_pStream);
    if (pos == -1) CFileException::ThrowErrno(errno, m_strFileName);
    return static_cast<DWORD>(pos);
}

LONG CStdioFile::Seek(LONG lOff, UINT nFrom) {
    int whence = nFrom == begin ? SEEK_SET : nFrom == current ? SEEK_CUR : SEEK_END;
    if (fseek(m_pStream, lOff, whence) != 0)
        AfxThrowFileException(CFileException::badSeek, errno, m_strFileName);
    return static_cast<LONG>(ftell(m_pStream));
}

DWORD CStdioFile::GetLength() const {
    // Bytes still in the stream's buffer are not yet part of the size the system reports.
    fflush(m_pStream);
    return CFile::GetLength();
}

UINT CStdioFile::Read(void* lpBuf, UINT nCount) {
    if (nCount == 0) return 0;
    size_t got = fread(lpBuf, 1, nCount, m_pStream);
    // A partial read is returned as a short count. Only an error with no bytes at all throws,
    // after clearerr so that a later call does not see the old error.
    if (got == 0 && ferror(m_pStream)) {
        clearerr(m_pStream);
        CFileException::ThrowErrno(errno ? errno : EIO, m_strFileName);
    }
    return static_cast<UINT>(got);
}

void CStdioFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount && fwrite(lpBuf, 1, nCount, m_pStream) != nCount)
        CFileException::ThrowErrno(errno ? errno : ENOSPC, m_strFileName);
}

void CStdioFile::WriteString(LPCSTR lpsz) {
    if (lpsz && fputs(lpsz, m_pStream) == EOF)
        AfxThrowFileException(CFileException::diskFull, errno, m_strFileName);
}

// Keeps the newline, as fgets does, and counts the terminator in nMax. Returns null at the end of
// the file; the clamp keeps a large nMax from turning negative as an int.
LPSTR CStdioFile::ReadString(LPSTR lpsz, UINT nMax) {
    if (!lpsz || nMax == 0) return nullptr;
    LPSTR p = fgets(lpsz, nMax > INT_MAX ? INT_MAX : static_cast<int>(nMax), m_pStream);
    if (!p && ferror(m_pStream)) {
        clearerr(m_pStream);
        CFileException::ThrowErrno(errno ? errno : EIO, m_strFileName);
    }
    return p;
}

// Joins chunks until a newline, which is dropped. A line of 300 characters arrives as 255, then 45
// and the newline. An empty line returns TRUE with an empty string; FALSE means that nothing was
// left to read.
BOOL CStdioFile::ReadString(CString& rString) {
    rString.Empty();
    char chunk[256];
    bool any = false;
    for (;;) {
        if (!ReadString(chunk, sizeof chunk)) break;
        any = true;
        size_t len = strlen(chunk);
        if (len && chunk[len - 1] == '\n') {
            chunk[len - 1] = '\0';
            rString += chunk;
            break;
        }
        rString += chunk;
    }
    return any;
}

// Does not call CFile::Abort, since fclose already closes the handle. A borrowed stream is only
// let go, whereas Close closes it too.
void CStdioFile::Abort() {
    if (m_pStream && m_bCloseOnDelete) fclose(m_pStream);
    m_pStream = nullptr;
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    m_strFileName.Empty();
}

void CStdioFile::Flush() {
    if (m_pStream && fflush(m_pStream) != 0) CFileException::ThrowErrno(errno, m_strFileName);
}

void CStdioFile::Close() {
    int rc = 0;
    if (m_pStream) rc = fclose(m_pStream);
    CString name = m_strFileName;
    m_pStream = nullptr;
    m_hFile = hFileNull;
    m_bCloseOnDelete = FALSE;
    m_strFileName.Empty();
    if (rc != 0) AfxThrowFileException(CFileException::diskFull, errno, name);
}

// ---- CMemFile

CMemFile::CMemFile(UINT nGrowBytes) : m_nGrowBytes(nGrowBytes) {}

CMemFile::CMemFile(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes) : m_nGrowBytes(nGrowBytes) {
    Attach(lpBuffer, nBufferSize, nGrowBytes);
}

CMemFile::~CMemFile() { Close(); }

// The buffer stays the caller's and must outlive its use here. Close comes first because it frees
// an owned block and clears the fields set below.
void CMemFile::Attach(BYTE* lpBuffer, UINT nBufferSize, UINT nGrowBytes) {
    Close();
    m_lpBuffer = lpBuffer;
    m_nBufferSize = nBufferSize;
    m_nGrowBytes = nGrowBytes;
    // A growing attached buffer starts empty; a fixed one holds its bytes.
    m_nFileSize = nGrowBytes == 0 ? nBufferSize : 0;
    m_nPosition = 0;
    m_bAutoDelete = FALSE;
}

// Hands the block to the caller. One that this class allocated must be released with free. The
// object is left empty and able to allocate again.
BYTE* CMemFile::Detach() {
    BYTE* p = m_lpBuffer;
    m_lpBuffer = nullptr;
    m_nBufferSize = m_nFileSize = m_nPosition = 0;
    m_bAutoDelete = TRUE;
    return p;
}

void CMemFile::GrowFile(DWORD dwNewLen) {
    if (dwNewLen <= m_nBufferSize) return;
    // A step of zero marks a buffer of fixed size; this check also keeps the division below from
    // dividing by zero.
    if (m_nGrowBytes == 0) AfxThrowMemoryException();
    // Grow in whole steps, as peers size their reads by the step.
    ULONGLONG want = (static_cast<ULONGLONG>(dwNewLen) + m_nGrowBytes - 1) / m_nGrowBytes * m_nGrowBytes;
    if (want > 0xFFFFFFFFull) AfxThrowMemoryException();
    BYTE* p;
    if (m_bAutoDelete) {
        // The result goes to p first, so if realloc fails m_lpBuffer still holds the old block and
        // its contents.
        p = static_cast<BYTE*>(realloc(m_lpBuffer, static_cast<size_t>(want)));
        if (!p) AfxThrowMemoryException();
    } else {
        // An attached buffer is the caller's: move into our own.
        p = static_cast<BYTE*>(malloc(static_cast<size_t>(want)));
        if (!p) AfxThrowMemoryException();
        if (m_lpBuffer && m_nFileSize) memcpy(p, m_lpBuffer, m_nFileSize);
        m_bAutoDelete = TRUE;
    }
    m_lpBuffer = p;
    m_nBufferSize = static_cast<DWORD>(want);
}

// May move past the end without growing anything; Write fills the gap later. With a size of 10,
// Seek(-4, end) gives 6.
LONG CMemFile::Seek(LONG lOff, UINT nFrom) {
    LONGLONG base = nFrom == begin ? 0 : nFrom == current ? m_nPosition : m_nFileSize;
    LONGLONG pos = base + lOff;
    if (pos < 0 || pos > LONG_MAX) AfxThrowFileException(CFileException::badSeek);
    m_nPosition = static_cast<DWORD>(pos);
    return static_cast<LONG>(pos);
}

// Added bytes are zeroed, as the buffer may hold old data there. Shrinking keeps the buffer and
// pulls the position back to the new end.
void CMemFile::SetLength(DWORD dwNewLen) {
    if (dwNewLen > m_nBufferSize) GrowFile(dwNewLen);
    if (dwNewLen > m_nFileSize) memset(m_lpBuffer + m_nFileSize, 0, dwNewLen - m_nFileSize);
    if (dwNewLen < m_nPosition) m_nPosition = dwNewLen;
    m_nFileSize = dwNewLen;
}

UINT CMemFile::Read(void* lpBuf, UINT nCount) {
    if (nCount == 0 || m_nPosition >= m_nFileSize) return 0;
    UINT n = nCount;
    // The test above ensures m_nPosition is below m_nFileSize, so this unsigned subtraction cannot
    // wrap.
    if (n > m_nFileSize - m_nPosition) n = m_nFileSize - m_nPosition;
    memcpy(lpBuf, m_lpBuffer + m_nPosition, n);
    m_nPosition += n;
    return n;
}

// Growth comes before any change, so a failed allocation leaves contents and position as they
// were. With size 10 and position 15, writing 5 bytes zeroes 10 to 14 and makes the size 20.
void CMemFile::Write(const void* lpBuf, UINT nCount) {
    if (nCount == 0) return;
    ULONGLONG end = static_cast<ULONGLONG>(m_nPosition) + nCount;
    if (end > 0xFFFFFFFFull) AfxThrowMemoryException();
    if (end > m_nBufferSize) GrowFile(static_cast<DWORD>(end));
    // A seek past the end leaves a gap that reads as zeros.
    if (m_nPosition > m_nFileSize) memset(m_lpBuffer + m_nFileSize, 0, m_nPosition - m_nFileSize);
    memcpy(m_lpBuffer + m_nPosition, lpBuf, nCount);
    m_nPosition = static_cast<DWORD>(end);
    if (m_nPosition > m_nFileSize) m_nFileSize = m_nPosition;
}

// Discards an owned block, so call Detach first to keep the data. Setting m_bAutoDelete with a
// null buffer lets a later Write allocate afresh through realloc.
void CMemFile::Close() {
    if (m_bAutoDelete) free(m_lpBuffer);
    m_lpBuffer = nullptr;
    m_nBufferSize = m_nFileSize = m_nPosition = 0;
    m_bAutoDelete = TRUE;
}
