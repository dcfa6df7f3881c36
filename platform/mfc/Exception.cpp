// The class library's exceptions, their message texts, the CATCH guard and
// the fixed exception report. The guard chain is per thread.
#include "cvxmfc/ExceptionReport.h"

#include <stdio.h>
#include <string.h>
#include <new>

// Throws, describes and frees the library's exception objects, which travel by pointer and are
// released through Delete. Inside a guarded block Delete only leaves a mark on the guard, whose
// destructor does the freeing when the block ends. ReportError asks the virtual GetErrorMessage
// for a text and shows it, with a fixed sentence as the last resort. File errors start as Windows
// or errno codes and are mapped to a cause number, which later picks the message text.
int AFXAPI AfxMessageBox(LPCSTR lpszText, UINT nType, UINT nIdHelp);

IMPLEMENT_DYNAMIC(CException, CObject)
IMPLEMENT_DYNAMIC(CMemoryException, CException)
IMPLEMENT_DYNAMIC(CNotSupportedException, CException)
IMPLEMENT_DYNAMIC(CResourceException, CException)
IMPLEMENT_DYNAMIC(CUserException, CException)
IMPLEMENT_DYNAMIC(CFileException, CException)
IMPLEMENT_DYNAMIC(CArchiveException, CException)

namespace {

// Points to the innermost guard. Guards must be destroyed in the reverse order of their creation,
// which stack objects do by themselves.
thread_local CAfxExceptionGuard* t_pGuards = nullptr;

BOOL CopyMessage(LPSTR lpszError, UINT nMaxError, const CString& text) {
    if (!lpszError || nMaxError == 0) return FALSE;
    // lstrcpynA cuts a long text to nMaxError - 1 characters and still ends it with NUL.
    lstrcpynA(lpszError, text, static_cast<int>(nMaxError));
    return TRUE;
}

} // namespace

CAfxExceptionGuard::CAfxExceptionGuard(CException* e) : m_e(e), m_pOuter(t_pGuards) { t_pGuards = this; }

CAfxExceptionGuard::~CAfxExceptionGuard() {
    t_pGuards = m_pOuter;
    if (m_e && (m_e->m_bAutoDelete || m_bDeleteAsked)) delete m_e;
}

void CException::Delete() {
    // The whole chain is searched, not just its head, because a nested handler may delete the
    // exception of an outer one.
    for (CAfxExceptionGuard* g = t_pGuards; g; g = g->m_pOuter) {
        if (g->m_e == this) {
            // Only marked, so the guarded block can go on using the object after Delete.
            g->m_bDeleteAsked = true;
            return;
        }
    }
    // Reached when no guard holds this object, as in a plain catch block: the pointer must not be
    // used after the call.
    if (m_bAutoDelete) delete this;
}

// The base class has no text of its own; FALSE sends ReportError and CvxExceptionCause to their
// fallbacks.
BOOL CException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    if (pnHelpContext) *pnHelpContext = 0;
    if (lpszError && nMaxError) *lpszError = '\0';
    return FALSE;
}

int CException::ReportError(UINT nType, UINT nMessageId) {
    char text[512];
    CString msg;
    // The exception's own text wins even when nMessageId is given. The fixed sentence below also
    // covers a string resource that did not load or is empty.
    if (GetErrorMessage(text, sizeof text))
        msg = text;
    else if (nMessageId)
        msg.LoadString(nMessageId);
    if (msg.IsEmpty()) msg = "An unexpected error occurred.";
    return AfxMessageBox(msg, nType, 0);
}

BOOL CMemoryException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    if (pnHelpContext) *pnHelpContext = 0;
    return CopyMessage(lpszError, nMaxError, "Out of memory.");
}

BOOL CNotSupportedException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    if (pnHelpContext) *pnHelpContext = 0;
    return CopyMessage(lpszError, nMaxError, "The operation is not supported.");
}

BOOL CResourceException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    if (pnHelpContext) *pnHelpContext = 0;
    return CopyMessage(lpszError, nMaxError, "A required resource was not available.");
}

BOOL CFileException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    if (pnHelpContext) *pnHelpContext = 0;
    // Indexed by m_cause, so the order must match the cause values, and a new cause needs its text
    // at the same position. Each text holds exactly one %s for the single argument passed to
    // Format.
    static const char* const texts[] = {
        "No error occurred with %s.",
        "An unspecified error occurred while accessing %s.",
        "%s was not found.",
        "%s contains an invalid path.",
        "%s could not be opened because there are too many open files.",
        "Access to %s was denied.",
        "An invalid file handle was associated with %s.",
        "%s could not be removed because it is the current directory.",
        "%s could not be created because the directory is full.",
        "Seek failed on %s.",
        "A hardware I/O error was reported while accessing %s.",
        "A sharing violation occurred while accessing %s.",
        "A locking violation occurred while accessing %s.",
        "Disk full while accessing %s.",
        "An attempt was made to access %s past its end.",
    };
    // There are 15 texts, so 0 to 14 pick their own, while -1 or 15 falls back to generic.
    int cause = (m_cause >= 0 && m_cause < static_cast<int>(_countof(texts))) ? m_cause : generic;
    CString text;
    // The cast hands Format a plain char pointer, which is what %s reads from a variable argument
    // list.
    text.Format(texts[cause], m_strFileName.IsEmpty() ? "an unnamed file" : static_cast<LPCSTR>(m_strFileName));
    return CopyMessage(lpszError, nMaxError, text);
}

BOOL CArchiveException::GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext) {
    if (pnHelpContext) *pnHelpContext = 0;
    static const char* const texts[] = {
        "No error occurred with %s.",
        "An unexpected error occurred while reading %s.",
        "An attempt was made to write to %s while reading it.",
        "An unexpected end of file was found while reading %s.",
        "An attempt was made to read from %s while writing it.",
        "%s has an invalid format (bad object reference).",
        "%s contains an unexpected object (bad class).",
        "%s contains an object of an unsupported version (bad schema).",
    };
    // Same rule with eight texts: 7 is the last valid index, and 8 becomes generic.
    int cause = (m_cause >= 0 && m_cause < static_cast<int>(_countof(texts))) ? m_cause : generic;
    CString text;
    text.Format(texts[cause], m_strFileName.IsEmpty() ? "an archive" : static_cast<LPCSTR>(m_strFileName));
    return CopyMessage(lpszError, nMaxError, text);
}

// Several codes share one cause, for example ERROR_FILE_EXISTS and ERROR_WRITE_PROTECT both become
// accessDenied. The mapping cannot be reversed, so ThrowOsError passes the raw code along with the
// cause.
int PASCAL CFileException::OsErrorToException(LONG lOsError) {
    switch (lOsError) {
    case NO_ERROR: return none;
    case ERROR_FILE_NOT_FOUND: return fileNotFound;
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_DRIVE:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_PATHNAME:
    case ERROR_FILENAME_EXCED_RANGE: return badPath;
    case ERROR_TOO_MANY_OPEN_FILES: return tooManyOpenFiles;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT:
    case ERROR_NETWORK_ACCESS_DENIED:
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
    case ERROR_CANNOT_MAKE: return accessDenied;
    case ERROR_INVALID_HANDLE: return invalidFile;
    case ERROR_CURRENT_DIRECTORY: return removeCurrentDir;
    case ERROR_DIR_NOT_EMPTY: return directoryFull;
    case ERROR_SEEK:
    case ERROR_NEGATIVE_SEEK:
    case ERROR_SEEK_ON_DEVICE: return badSeek;
    case ERROR_CRC:
    case ERROR_READ_FAULT:
    case ERROR_WRITE_FAULT:
    case ERROR_GEN_FAILURE:
    case ERROR_SECTOR_NOT_FOUND:
    case ERROR_NOT_READY: return hardIO;
    case ERROR_SHARING_VIOLATION:
    case ERROR_SHARING_BUFFER_EXCEEDED: return sharingViolation;
    case ERROR_LOCK_VIOLATION:
    case ERROR_LOCK_FAILED: return lockViolation;
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL: return diskFull;
    case ERROR_HANDLE_EOF: return endOfFile;
    default: return generic;
    }
}

int PASCAL CFileException::ErrnoToException(int nErrno) {
    // These are the C runtime's errno values, not Windows error codes: access denied is 13 here
    // but 5 in Windows, so the two mappings cannot be swapped.
    switch (nErrno) {
    case 0: return none;
    case 2: return fileNotFound;     // ENOENT
    case 24: return tooManyOpenFiles; // EMFILE
    case 13: return accessDenied;     // EACCES
    case 9: return invalidFile;       // EBADF
    case 28: return diskFull;         // ENOSPC
    default: return generic;
    }
}

void PASCAL CFileException::ThrowOsError(LONG lOsError, LPCSTR lpszFileName) {
    // 0 returns without throwing, so a caller can pass a status straight in.
    if (lOsError != 0) AfxThrowFileException(OsErrorToException(lOsError), lOsError, lpszFileName);
}

void PASCAL CFileException::ThrowErrno(int nErrno, LPCSTR lpszFileName) {
    if (nErrno != 0) AfxThrowFileException(ErrnoToException(nErrno), nErrno, lpszFileName);
}

void AFXAPI AfxThrowMemoryException() {
    // With the heap exhausted the exception itself may not fit: fall back to
    // one object that is never deleted.
    static CMemoryException s_last;
    // The nothrow form gives null when memory is out; plain new would throw std::bad_alloc, which
    // handlers for CException* do not catch.
    CMemoryException* e = new (std::nothrow) CMemoryException;
    if (!e) {
        s_last.m_bAutoDelete = FALSE;
        e = &s_last;
    }
    throw e;
}

void AFXAPI AfxThrowNotSupportedException() { throw new CNotSupportedException; }
void AFXAPI AfxThrowResourceException() { throw new CResourceException; }
void AFXAPI AfxThrowUserException() { throw new CUserException; }

void AFXAPI AfxThrowFileException(int cause, LONG lOsError, LPCSTR lpszFileName) {
    throw new CFileException(cause, lOsError, lpszFileName);
}

void AFXAPI AfxThrowArchiveException(int cause, LPCSTR lpszArchiveName) {
    throw new CArchiveException(cause, lpszArchiveName);
}

CString AFXAPI CvxExceptionReport(LPCSTR pszCause, LPCSTR pszModule, int nLine) {
    CString report;
    // Null strings are replaced by "" because passing a null pointer for %s is undefined.
    report.Format("An Error has occurred !!! An exception was caught.\n"
                  "Please contact Technical Support with the following details : \n\n"
                  "Cause:\t\t%s\nModule:\t\t%s\nLine No:\t\t%d",
                  pszCause ? pszCause : "", pszModule ? pszModule : "", nLine);
    return report;
}

CString AFXAPI CvxExceptionCause(CException* e) {
    char text[256] = "";
    // A null e, a FALSE return and an empty text all end in "Unknown", so the report's cause field
    // is not left blank.
    if (e && e->GetErrorMessage(text, sizeof text) && text[0]) return CString(text);
    return CString("Unknown");
}
