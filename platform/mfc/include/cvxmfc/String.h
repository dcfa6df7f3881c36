// CString: a single-byte (ANSI code page) string with value semantics.
// Case mapping, case-blind comparison and character searches respect the
// double-byte characters of the code page. Not thread-safe per object.
#pragma once

#include "AfxBase.h"
#include <string>
#include <string_view>

// Keeps its text in one std::string, m_s, so copying, moving and freeing are the work of that
// member. Lengths and indexes count bytes, and a double-byte character takes two. The comparison
// operators after the class go through Compare, whose argument is a bare pointer and so ends at
// its first NUL, although m_s itself can hold NULs. Pointers and views handed out refer to the
// live buffer and last only until the string changes or is destroyed. Text written through
// GetBuffer needs ReleaseBuffer afterwards to set the length.
class CString {
public:
    CString() = default;
    CString(const CString&) = default;
    CString(CString&&) noexcept = default;
    // A pointer below 0x10000 is a string resource id (MAKEINTRESOURCE).
    CString(LPCSTR psz);
    CString(LPCSTR pch, int nLength);
    // Delegates to the LPCSTR constructor, so a value below 0x10000 is taken as a resource id here
    // too.
    CString(const unsigned char* psz) : CString(reinterpret_cast<LPCSTR>(psz)) {}
    CString(LPCWSTR psz);
    CString(char ch, int nRepeat = 1);
    // Copies the whole view, embedded NULs included. It is explicit so that a view is not silently
    // turned into a CString.
    explicit CString(std::string_view sv) : m_s(sv) {}

    CString& operator=(const CString&) = default;
    CString& operator=(CString&&) noexcept = default;
    CString& operator=(LPCSTR psz);
    CString& operator=(LPCWSTR psz);
    CString& operator=(const unsigned char* psz) { return *this = reinterpret_cast<LPCSTR>(psz); }
    CString& operator=(char ch);

    // Appends by stored length, so embedded NULs survive, and appending a string to itself works.
    CString& operator+=(const CString& s) { m_s += s.m_s; return *this; }
    // A null pointer appends nothing; the test is needed because std::string must not be given
    // one.
    CString& operator+=(LPCSTR psz) { if (psz) m_s += psz; return *this; }
    CString& operator+=(char ch) { m_s += ch; return *this; }

    int GetLength() const { return static_cast<int>(m_s.size()); }
    BOOL IsEmpty() const { return m_s.empty(); }
    // Drops the text but usually keeps the allocation for reuse; FreeExtra asks for it to be given
    // back.
    void Empty() { m_s.clear(); }
    // There is no range check: i must lie between 0 and GetLength(), where the last value reads
    // the terminator. A negative index turns into a huge size_t.
    char GetAt(int i) const { return m_s[static_cast<size_t>(i)]; }
    char operator[](int i) const { return m_s[static_cast<size_t>(i)]; }
    // Replaces one byte of the existing text and cannot lengthen it, so i must be below
    // GetLength().
    void SetAt(int i, char ch) { m_s[static_cast<size_t>(i)] = ch; }
    operator LPCSTR() const { return m_s.c_str(); }
    LPCSTR GetString() const { return m_s.c_str(); }
    // Carries the length along, so unlike the LPCSTR conversion it does not hide text after an
    // embedded NUL.
    std::string_view View() const { return m_s; }

    int Compare(LPCSTR psz) const;
    int CompareNoCase(LPCSTR psz) const;
    int Collate(LPCSTR psz) const;
    int CollateNoCase(LPCSTR psz) const;

    CString Mid(int nFirst) const;
    CString Mid(int nFirst, int nCount) const;
    CString Left(int nCount) const;
    CString Right(int nCount) const;
    CString SpanIncluding(LPCSTR pszCharSet) const;
    CString SpanExcluding(LPCSTR pszCharSet) const;

    void MakeUpper();
    void MakeLower();
    void MakeReverse();

    int Replace(char chOld, char chNew);
    int Replace(LPCSTR pszOld, LPCSTR pszNew);
    int Remove(char ch);
    int Insert(int nIndex, char ch);
    int Insert(int nIndex, LPCSTR psz);
    int Delete(int nIndex, int nCount = 1);

    void TrimLeft();
    void TrimLeft(char chTarget);
    void TrimLeft(LPCSTR pszTargets);
    void TrimRight();
    void TrimRight(char chTarget);
    void TrimRight(LPCSTR pszTargets);

    int Find(char ch) const { return Find(ch, 0); }
    int Find(char ch, int nStart) const;
    int Find(LPCSTR pszSub) const { return Find(pszSub, 0); }
    int Find(LPCSTR pszSub, int nStart) const;
    int ReverseFind(char ch) const;
    int FindOneOf(LPCSTR pszCharSet) const;

    // A CString argument must be passed as GetString() or cast to LPCSTR, because variadic
    // arguments get no conversion and the object is not a bare pointer. The numbers in CVX_PRINTF
    // count the hidden this as 1, which makes the format 2 and the first argument 3.
    void Format(LPCSTR pszFormat, ...) CVX_PRINTF(2, 3);
    void Format(UINT nFormatId, ...);
    void FormatV(LPCSTR pszFormat, va_list args) CVX_PRINTF(2, 0);
    void AFX_CDECL FormatMessage(LPCSTR pszFormat, ...);

    // From the string table of the resource module (AfxGetResourceHandle).
    BOOL LoadString(UINT nId);

    BSTR AllocSysString() const;
    BSTR SetSysString(BSTR* pbstr) const;

    void AnsiToOem();
    void OemToAnsi();

    // Raw buffer access: the buffer holds at least nMinBufLength characters
    // and a terminator; ReleaseBuffer(-1) takes the length up to the first NUL.
    LPSTR GetBuffer(int nMinBufLength);
    void ReleaseBuffer(int nNewLength = -1);
    LPSTR GetBufferSetLength(int nNewLength);
    // May move the text to a smaller block, so pointers taken earlier must not be used afterwards.
    void FreeExtra() { m_s.shrink_to_fit(); }
    // Hands out the live buffer without locking anything or changing the length; writes must stay
    // within GetLength() bytes.
    LPSTR LockBuffer() { return m_s.data(); }
    void UnlockBuffer() {}

    friend CString operator+(const CString& a, const CString& b);
    friend CString operator+(const CString& a, LPCSTR b);
    friend CString operator+(LPCSTR a, const CString& b);
    // An exact match for char makes s + 'x' append a character, with no contest from pointer
    // arithmetic on the LPCSTR conversion.
    friend CString operator+(const CString& a, char b);
    friend CString operator+(char a, const CString& b);

private:
    std::string m_s;
};

inline bool operator==(const CString& a, const CString& b) { return a.Compare(b) == 0; }
// Makes s == "abc" compare contents; as CString converts to LPCSTR, a comparison of addresses
// would otherwise be a candidate too.
inline bool operator==(const CString& a, LPCSTR b) { return a.Compare(b) == 0; }
inline bool operator==(LPCSTR a, const CString& b) { return b.Compare(a) == 0; }
inline bool operator!=(const CString& a, const CString& b) { return a.Compare(b) != 0; }
inline bool operator!=(const CString& a, LPCSTR b) { return a.Compare(b) != 0; }
inline bool operator!=(LPCSTR a, const CString& b) { return b.Compare(a) != 0; }
inline bool operator<(const CString& a, const CString& b) { return a.Compare(b) < 0; }
inline bool operator<(const CString& a, LPCSTR b) { return a.Compare(b) < 0; }
// Compare can be called only on the CString side, so the test is turned round: for "abc" < b with
// b holding "abd", b.Compare("abc") is positive and the result is true.
inline bool operator<(LPCSTR a, const CString& b) { return b.Compare(a) > 0; }
inline bool operator>(const CString& a, const CString& b) { return a.Compare(b) > 0; }
inline bool operator>(const CString& a, LPCSTR b) { return a.Compare(b) > 0; }
inline bool operator>(LPCSTR a, const CString& b) { return b.Compare(a) < 0; }
inline bool operator<=(const CString& a, const CString& b) { return a.Compare(b) <= 0; }
inline bool operator<=(const CString& a, LPCSTR b) { return a.Compare(b) <= 0; }
inline bool operator>=(const CString& a, const CString& b) { return a.Compare(b) >= 0; }
inline bool operator>=(const CString& a, LPCSTR b) { return a.Compare(b) >= 0; }

// Resource module used by CString::LoadString and the message boxes.
HINSTANCE AFXAPI AfxGetResourceHandle();
void AFXAPI AfxSetResourceHandle(HINSTANCE hInstResource);

// Replaces "%1" (and "%2") in the string resource nIdString.
void AFXAPI AfxFormatString1(CString& rString, UINT nIdString, LPCSTR psz1);
void AFXAPI AfxFormatString2(CString& rString, UINT nIdString, LPCSTR psz1, LPCSTR psz2);
