// The class library's exceptions: thrown as pointers (throw new ...), caught
// as CException* or by TRY/CATCH, which delete the caught object at
// END_CATCH. Each object belongs to one thread from throw to delete.
#pragma once

#include "Object.h"
#include "String.h"

// Exception classes that carry a cause to a handler, plus the helpers that throw them and the
// macros that catch them. A throw passes a pointer, so a handler for CException* also receives the
// derived classes. The CATCH macros build a CAfxExceptionGuard around that pointer before the
// handler body runs, and the guard's destructor ends the object's life however the block is left.
// THROW_LAST disarms the guard first, so the same object can travel on to an outer handler.
class CException : public CObject {
    DECLARE_DYNAMIC(CException)
public:
    explicit CException(BOOL bAutoDelete = TRUE) : m_bAutoDelete(bAutoDelete) {}
    // Frees a heap exception; inside a CATCH block the block's end does it.
    void Delete();
    virtual BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr);
    virtual int ReportError(UINT nType = MB_OK, UINT nMessageId = 0);

    BOOL m_bAutoDelete;
};

class CMemoryException : public CException {
    DECLARE_DYNAMIC(CMemoryException)
public:
    CMemoryException() = default;
    BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) override;
};

class CNotSupportedException : public CException {
    DECLARE_DYNAMIC(CNotSupportedException)
public:
    BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) override;
};

class CResourceException : public CException {
    DECLARE_DYNAMIC(CResourceException)
public:
    BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) override;
};

// Doesn't override GetErrorMessage, so the base class version answers for it.
class CUserException : public CException {
    DECLARE_DYNAMIC(CUserException)
};

class CFileException : public CException {
    DECLARE_DYNAMIC(CFileException)
public:
    // Values follow position, from none = 0 to endOfFile = 14; inserting a name in the middle
    // renumbers the ones after it.
    enum {
        none,
        generic,
        fileNotFound,
        badPath,
        tooManyOpenFiles,
        accessDenied,
        invalidFile,
        removeCurrentDir,
        directoryFull,
        badSeek,
        hardIO,
        sharingViolation,
        lockViolation,
        diskFull,
        endOfFile
    };
    explicit CFileException(int cause = none, LONG lOsError = -1, LPCSTR lpszArchiveName = nullptr)
        : m_cause(cause), m_lOsError(lOsError), m_strFileName(lpszArchiveName) {}
    BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) override;

    static int PASCAL OsErrorToException(LONG lOsError);
    static int PASCAL ErrnoToException(int nErrno);
    static void PASCAL ThrowOsError(LONG lOsError, LPCSTR lpszFileName = nullptr);
    static void PASCAL ThrowErrno(int nErrno, LPCSTR lpszFileName = nullptr);

    int m_cause;
    LONG m_lOsError;
    CString m_strFileName;
};

class CArchiveException : public CException {
    DECLARE_DYNAMIC(CArchiveException)
public:
    // Numbered separately from the file causes: endOfFile is 3 here but 14 in CFileException, so
    // check the exception's class before comparing m_cause.
    enum { none, generic, readOnly, endOfFile, writeOnly, badIndex, badClass, badSchema };
    explicit CArchiveException(int cause = none, LPCSTR lpszArchiveName = nullptr)
        : m_cause(cause), m_strFileName(lpszArchiveName) {}
    BOOL GetErrorMessage(LPSTR lpszError, UINT nMaxError, PUINT pnHelpContext = nullptr) override;

    int m_cause;
    CString m_strFileName;
};

[[noreturn]] void AFXAPI AfxThrowMemoryException();
[[noreturn]] void AFXAPI AfxThrowNotSupportedException();
[[noreturn]] void AFXAPI AfxThrowResourceException();
[[noreturn]] void AFXAPI AfxThrowUserException();
[[noreturn]] void AFXAPI AfxThrowFileException(int cause, LONG lOsError = -1, LPCSTR lpszFileName = nullptr);
[[noreturn]] void AFXAPI AfxThrowArchiveException(int cause, LPCSTR lpszArchiveName = nullptr);

// Deletes the exception caught by a CATCH block when the block ends, unless
// it is thrown on (THROW_LAST); a Delete() inside the block is deferred to
// that point, so both idioms are safe.
class CAfxExceptionGuard {
public:
    explicit CAfxExceptionGuard(CException* e);
    ~CAfxExceptionGuard();
    // With m_e null the guard no longer holds the exception, which leaves it alive for a rethrow.
    void Release() { m_e = nullptr; }
    // Not copyable, since two guards holding one pointer would both claim the same exception.
    CAfxExceptionGuard(const CAfxExceptionGuard&) = delete;
    CAfxExceptionGuard& operator=(const CAfxExceptionGuard&) = delete;

private:
    friend class CException;
    CException* m_e;
    CAfxExceptionGuard* m_pOuter;
    bool m_bDeleteAsked = false;
};

#define TRY try {
// The leading brace closes the TRY block or the previous handler, so the macros must appear in
// sequence and finish with END_CATCH.
#define CATCH(class_name, e) } catch (class_name* e) { ::CAfxExceptionGuard _afxExceptionGuard(e);
// Handlers are tried in order: put CFileException before CException, or the base handler takes it
// first.
#define AND_CATCH(class_name, e) } catch (class_name* e) { ::CAfxExceptionGuard _afxExceptionGuard(e);
#define END_CATCH }
// Catches only CException pointers; other C++ exceptions pass through.
#define CATCH_ALL(e) } catch (CException* e) { ::CAfxExceptionGuard _afxExceptionGuard(e);
#define AND_CATCH_ALL(e) } catch (CException* e) { ::CAfxExceptionGuard _afxExceptionGuard(e);
#define END_CATCH_ALL }
#define THROW(e) throw e
// Release must precede the throw because unwinding destroys the guard. It names the guard
// variable, so it compiles only inside a CATCH block.
#define THROW_LAST() do { _afxExceptionGuard.Release(); throw; } while (0)
