// CString: searches and case operations walk the text a whole character at a
// time (a lead byte of the ANSI code page and its trail byte are one
// character), so a trail byte never matches or changes on its own.
#include "cvxmfc/String.h"

#include <oleauto.h>
#include <stdio.h>
#include <string.h>
#include <vector>

namespace {

// The cast to BYTE matters because bytes from 0x80 up are negative where char is signed.
bool IsLead(char c) { return IsDBCSLeadByte(static_cast<BYTE>(c)) != 0; }

// Length in bytes of the character starting at s[i].
size_t CharLen(const std::string& s, size_t i) {
    // A lead byte with nothing after it counts as one byte, so a walk ends exactly at size() and
    // never steps over it.
    return (IsLead(s[i]) && i + 1 < s.size()) ? 2 : 1;
}

// Lower-case fold of single-byte characters, from the system's case tables.
const BYTE* FoldTable() {
    // Built once and shared. Zero and lead bytes map to themselves, so the terminator stays
    // recognisable and half a character is never folded.
    static const auto table = [] {
        std::vector<BYTE> t(256);
        for (int i = 0; i < 256; ++i) {
            char c = static_cast<char>(i);
            if (i != 0 && !IsLead(c))
                CharLowerBuffA(&c, 1);
            t[i] = static_cast<BYTE>(c);
        }
        return t;
    }();
    return table.data();
}

bool IsSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

} // namespace

// A pointer whose high part is zero is a resource id, not text: MAKEINTRESOURCEA(101) loads string
// 101. A null pointer gives an empty string.
CString::CString(LPCSTR psz) {
    if (psz && IS_INTRESOURCE(psz))
        LoadString(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(psz)));
    else if (psz)
        m_s = psz;
}

// Copies exactly nLength bytes, embedded zeros included, so the caller must have that many to
// read.
CString::CString(LPCSTR pch, int nLength) {
    if (pch && nLength > 0)
        m_s.assign(pch, static_cast<size_t>(nLength));
}

CString::CString(LPCWSTR psz) { *this = psz; }

CString::CString(char ch, int nRepeat) {
    if (nRepeat > 0)
        m_s.assign(static_cast<size_t>(nRepeat), ch);
}

// Takes resource ids as the constructor does; null clears the old text.
CString& CString::operator=(LPCSTR psz) {
    if (psz && IS_INTRESOURCE(psz))
        LoadString(static_cast<UINT>(reinterpret_cast<ULONG_PTR>(psz)));
    else if (psz)
        m_s = psz;
    else
        m_s.clear();
    return *this;
}

CString& CString::operator=(LPCWSTR psz) {
    m_s.clear();
    if (!psz || !*psz)
        return *this;
    // With length -1 the count includes the terminator. Two plain letters give n = 3: the buffer
    // grows to 3 for the conversion, then shrinks to 2.
    int n = WideCharToMultiByte(CP_ACP, 0, psz, -1, nullptr, 0, nullptr, nullptr);
    if (n > 1) {
        m_s.resize(static_cast<size_t>(n));
        WideCharToMultiByte(CP_ACP, 0, psz, -1, m_s.data(), n, nullptr, nullptr);
        m_s.resize(static_cast<size_t>(n - 1));
    }
    return *this;
}

CString& CString::operator=(char ch) {
    m_s.assign(1, ch);
    return *this;
}

// Null compares as an empty string. The comparison stops at the first zero byte.
int CString::Compare(LPCSTR psz) const { return strcmp(m_s.c_str(), psz ? psz : ""); }

int CString::CompareNoCase(LPCSTR psz) const {
    const BYTE* fold = FoldTable();
    const BYTE* a = reinterpret_cast<const BYTE*>(m_s.c_str());
    const BYTE* b = reinterpret_cast<const BYTE*>(psz ? psz : "");
    for (;;) {
        if (IsLead(static_cast<char>(*a)) && a[1]) {
            // Double-byte characters compare as they stand.
            if (*a != *b) return *a < *b ? -1 : 1;
            // a[1] isn't zero here, so if the other text ends after its lead byte the bytes differ
            // and the function returns before stepping past its terminator.
            if (a[1] != b[1]) return a[1] < b[1] ? -1 : 1;
            a += 2, b += 2;
            continue;
        }
        BYTE ca = fold[*a], cb = fold[*b];
        if (ca != cb) return ca < cb ? -1 : 1;
        // Equal and zero means that both texts ended together.
        if (!ca) return 0;
        ++a, ++b;
    }
}

int CString::Collate(LPCSTR psz) const {
    // CompareStringA gives 1, 2 or 3 for less, equal and greater; subtracting 2 gives -1, 0 or 1.
    // The order is that of the user's locale, unlike the byte order of Compare.
    return CompareStringA(LOCALE_USER_DEFAULT, 0, m_s.c_str(), -1, psz ? psz : "", -1) - 2;
}

int CString::CollateNoCase(LPCSTR psz) const {
    return CompareStringA(LOCALE_USER_DEFAULT, NORM_IGNORECASE, m_s.c_str(), -1, psz ? psz : "", -1) - 2;
}

CString CString::Mid(int nFirst) const { return Mid(nFirst, GetLength() - (nFirst < 0 ? 0 : nFirst)); }

// Positions and counts are in bytes and are clamped to the text: Mid(3, 10) on "hello" cuts the
// count to 2 and gives "lo".
CString CString::Mid(int nFirst, int nCount) const {
    if (nFirst < 0) nFirst = 0;
    if (nCount < 0) nCount = 0;
    int len = GetLength();
    if (nFirst >= len) return CString();
    // Written as a subtraction because nFirst + nCount could overflow.
    if (nCount > len - nFirst) nCount = len - nFirst;
    return CString(m_s.c_str() + nFirst, nCount);
}

CString CString::Left(int nCount) const {
    if (nCount <= 0) return CString();
    if (nCount >= GetLength()) return *this;
    return CString(m_s.c_str(), nCount);
}

CString CString::Right(int nCount) const {
    if (nCount <= 0) return CString();
    int len = GetLength();
    if (nCount >= len) return *this;
    return CString(m_s.c_str() + len - nCount, nCount);
}

CString CString::SpanIncluding(LPCSTR pszCharSet) const {
    size_t n = strspn(m_s.c_str(), pszCharSet ? pszCharSet : "");
    return Left(static_cast<int>(n));
}

// A null set excludes nothing and gives the text up to its first zero byte, whereas in
// SpanIncluding it gives an empty string.
CString CString::SpanExcluding(LPCSTR pszCharSet) const {
    size_t n = strcspn(m_s.c_str(), pszCharSet ? pszCharSet : "");
    return Left(static_cast<int>(n));
}

void CString::MakeUpper() {
    if (!m_s.empty()) CharUpperBuffA(m_s.data(), static_cast<DWORD>(m_s.size()));
}

void CString::MakeLower() {
    if (!m_s.empty()) CharLowerBuffA(m_s.data(), static_cast<DWORD>(m_s.size()));
}

// Fills a buffer of equal size from its end, moving a double-byte character as one unit. The bytes
// A, lead, trail, B become B, lead, trail, A.
void CString::MakeReverse() {
    std::string r(m_s.size(), '\0');
    size_t out = m_s.size();
    for (size_t i = 0; i < m_s.size();) {
        size_t n = CharLen(m_s, i);
        out -= n;
        r.replace(out, n, m_s, i, n);
        i += n;
    }
    m_s.swap(r);
}

int CString::Replace(char chOld, char chNew) {
    int count = 0;
    for (size_t i = 0; i < m_s.size(); i += CharLen(m_s, i)) {
        if (CharLen(m_s, i) == 1 && m_s[i] == chOld) {
            m_s[i] = chNew;
            ++count;
        }
    }
    return count;
}

int CString::Replace(LPCSTR pszOld, LPCSTR pszNew) {
    // An empty pattern would match without advancing, so it is refused.
    if (!pszOld || !*pszOld) return 0;
    std::string_view from(pszOld), to(pszNew ? pszNew : "");
    std::string out;
    int count = 0;
    size_t i = 0;
    while (i < m_s.size()) {
        // Matching runs over the old text only, so inserted text isn't searched again: replacing
        // "a" by "aa" in "aaa" gives six letters and a count of 3. A null replacement deletes the
        // matches.
        if (m_s.compare(i, from.size(), from) == 0) {
            out += to;
            i += from.size();
            ++count;
        } else {
            size_t n = CharLen(m_s, i);
            out.append(m_s, i, n);
            i += n;
        }
    }
    if (count) m_s.swap(out);
    return count;
}

int CString::Remove(char ch) {
    std::string out;
    int count = 0;
    for (size_t i = 0; i < m_s.size();) {
        size_t n = CharLen(m_s, i);
        if (n == 1 && m_s[i] == ch) ++count;
        else out.append(m_s, i, n);
        i += n;
    }
    m_s.swap(out);
    return count;
}

int CString::Insert(int nIndex, char ch) {
    // An index outside the text is moved to the nearer end. The result is the new length.
    if (nIndex < 0) nIndex = 0;
    if (nIndex > GetLength()) nIndex = GetLength();
    m_s.insert(static_cast<size_t>(nIndex), 1, ch);
    return GetLength();
}

int CString::Insert(int nIndex, LPCSTR psz) {
    if (nIndex < 0) nIndex = 0;
    if (nIndex > GetLength()) nIndex = GetLength();
    if (psz) m_s.insert(static_cast<size_t>(nIndex), psz);
    return GetLength();
}

int CString::Delete(int nIndex, int nCount) {
    if (nIndex < 0) nIndex = 0;
    // A count beyond the end removes just what is left, since erase limits it.
    if (nCount > 0 && nIndex < GetLength())
        m_s.erase(static_cast<size_t>(nIndex), static_cast<size_t>(nCount));
    return GetLength();
}

void CString::TrimLeft() {
    size_t i = 0;
    while (i < m_s.size() && IsSpace(m_s[i])) ++i;
    m_s.erase(0, i);
}

void CString::TrimLeft(char chTarget) {
    size_t i = 0;
    while (i < m_s.size() && m_s[i] == chTarget) ++i;
    m_s.erase(0, i);
}

// A double-byte character ends the run, and so does a zero byte, which strchr would otherwise
// match with the set's terminator.
void CString::TrimLeft(LPCSTR pszTargets) {
    if (!pszTargets) return;
    size_t i = 0;
    while (i < m_s.size() && CharLen(m_s, i) == 1 && strchr(pszTargets, m_s[i]) && m_s[i]) ++i;
    m_s.erase(0, i);
}

// The trailing run is found walking forwards, so a trail byte that looks
// like a target is never cut from its lead byte.
void CString::TrimRight() {
    // Start of the current run of spaces, or npos outside one. In "a b  " it is 1, is cleared at
    // b, then becomes 3, so "a b" remains.
    size_t cut = std::string::npos;
    for (size_t i = 0; i < m_s.size(); i += CharLen(m_s, i)) {
        if (CharLen(m_s, i) == 1 && IsSpace(m_s[i])) {
            if (cut == std::string::npos) cut = i;
        } else {
            cut = std::string::npos;
        }
    }
    if (cut != std::string::npos) m_s.resize(cut);
}

void CString::TrimRight(char chTarget) {
    // A zero target gives an empty set, so nothing is trimmed.
    char set[2] = {chTarget, 0};
    TrimRight(set);
}

void CString::TrimRight(LPCSTR pszTargets) {
    if (!pszTargets) return;
    size_t cut = std::string::npos;
    for (size_t i = 0; i < m_s.size(); i += CharLen(m_s, i)) {
        if (CharLen(m_s, i) == 1 && m_s[i] && strchr(pszTargets, m_s[i])) {
            if (cut == std::string::npos) cut = i;
        } else {
            cut = std::string::npos;
        }
    }
    if (cut != std::string::npos) m_s.resize(cut);
}

// nStart is a byte offset and must be the start of a character, or the walk begins inside one and
// misjudges those after it.
int CString::Find(char ch, int nStart) const {
    if (nStart < 0) nStart = 0;
    for (size_t i = static_cast<size_t>(nStart); i < m_s.size(); i += CharLen(m_s, i))
        if (CharLen(m_s, i) == 1 && m_s[i] == ch) return static_cast<int>(i);
    return -1;
}

int CString::Find(LPCSTR pszSub, int nStart) const {
    if (!pszSub) return -1;
    if (nStart < 0) nStart = 0;
    // A start equal to the length is allowed, so an empty pattern is found there; beyond it the
    // result is -1.
    if (static_cast<size_t>(nStart) > m_s.size()) return -1;
    std::string_view sub(pszSub);
    for (size_t i = static_cast<size_t>(nStart); i + sub.size() <= m_s.size(); i += CharLen(m_s, i)) {
        if (m_s.compare(i, sub.size(), sub) == 0) return static_cast<int>(i);
        if (i == m_s.size()) break;
    }
    return -1;
}

// Walks forwards and keeps the last hit, because going backwards a trail byte can't be told from a
// character of its own.
int CString::ReverseFind(char ch) const {
    int found = -1;
    for (size_t i = 0; i < m_s.size(); i += CharLen(m_s, i))
        if (CharLen(m_s, i) == 1 && m_s[i] == ch) found = static_cast<int>(i);
    return found;
}

int CString::FindOneOf(LPCSTR pszCharSet) const {
    if (!pszCharSet) return -1;
    for (size_t i = 0; i < m_s.size(); i += CharLen(m_s, i))
        if (CharLen(m_s, i) == 1 && m_s[i] && strchr(pszCharSet, m_s[i])) return static_cast<int>(i);
    return -1;
}

void CString::Format(LPCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    FormatV(pszFormat, args);
    va_end(args);
}

void CString::Format(UINT nFormatId, ...) {
    CString fmt;
    fmt.LoadString(nFormatId);
    va_list args;
    va_start(args, nFormatId);
    FormatV(fmt, args);
    va_end(args);
}

void CString::FormatV(LPCSTR pszFormat, va_list args) {
    if (!pszFormat) {
        m_s.clear();
        return;
    }
    // The text is built outside m_s, so the arguments may point into this string's old contents.
    std::vector<char> buf(256);
    for (;;) {
        va_list copy;
        // Each pass uses up a va_list, so a retry needs a fresh copy.
        va_copy(copy, args);
        int n = vsnprintf(buf.data(), buf.size(), pszFormat, copy);
        va_end(copy);
        if (n < 0) {
            m_s.clear();
            return;
        }
        // n is the full length without the terminator. For 300 characters the first pass returns
        // 300, the buffer grows to 301 and the second pass fits.
        if (static_cast<size_t>(n) < buf.size()) {
            m_s.assign(buf.data(), static_cast<size_t>(n));
            return;
        }
        buf.resize(static_cast<size_t>(n) + 1);
    }
}

void CString::FormatMessage(LPCSTR pszFormat, ...) {
    va_list args;
    va_start(args, pszFormat);
    LPSTR out = nullptr;
    // The system allocates the text and stores its address in out, so it must be released with
    // LocalFree after copying.
    DWORD n = ::FormatMessageA(FORMAT_MESSAGE_FROM_STRING | FORMAT_MESSAGE_ALLOCATE_BUFFER, pszFormat, 0, 0,
                               reinterpret_cast<LPSTR>(&out), 0, &args);
    va_end(args);
    if (out) {
        m_s.assign(out, n);
        LocalFree(out);
    } else {
        m_s.clear();
    }
}

BOOL CString::LoadString(UINT nId) {
    HINSTANCE h = AfxGetResourceHandle();
    std::vector<char> buf(256);
    for (;;) {
        int n = ::LoadStringA(h, nId, buf.data(), static_cast<int>(buf.size()));
        // A missing resource and an empty one both clear the text and return FALSE.
        if (n <= 0) {
            m_s.clear();
            return FALSE;
        }
        // A text that fills the buffer may have been cut: try a larger one.
        if (static_cast<size_t>(n) < buf.size() - 1 || buf.size() >= 65536) {
            m_s.assign(buf.data(), static_cast<size_t>(n));
            return TRUE;
        }
        // With 256 bytes, a result of 255 is ambiguous and is tried again with 512. Doubling ends
        // at 65536, where the text is taken as it came.
        buf.resize(buf.size() * 2);
    }
}

// Works by length, so embedded zeros survive; an empty string gives an empty BSTR. The caller owns
// the result and frees it with SysFreeString.
BSTR CString::AllocSysString() const {
    int n = MultiByteToWideChar(CP_ACP, 0, m_s.data(), static_cast<int>(m_s.size()), nullptr, 0);
    BSTR b = SysAllocStringLen(nullptr, static_cast<UINT>(n));
    if (b && n > 0)
        MultiByteToWideChar(CP_ACP, 0, m_s.data(), static_cast<int>(m_s.size()), b, n);
    return b;
}

BSTR CString::SetSysString(BSTR* pbstr) const {
    if (!pbstr) return nullptr;
    BSTR b = AllocSysString();
    if (b) {
        // The old string is freed only once the new one exists, so a failed allocation leaves the
        // caller's value intact. The returned pointer is the one in *pbstr, not a second copy.
        SysFreeString(*pbstr);
        *pbstr = b;
    }
    return *pbstr;
}

void CString::AnsiToOem() {
    if (!m_s.empty()) CharToOemBuffA(m_s.c_str(), m_s.data(), static_cast<DWORD>(m_s.size()));
}

void CString::OemToAnsi() {
    if (!m_s.empty()) OemToCharBuffA(m_s.c_str(), m_s.data(), static_cast<DWORD>(m_s.size()));
}

// Growing pads with zeros, and GetLength counts them until ReleaseBuffer trims the text. Later
// changes to the string may invalidate the pointer.
LPSTR CString::GetBuffer(int nMinBufLength) {
    if (nMinBufLength > GetLength()) m_s.resize(static_cast<size_t>(nMinBufLength));
    return m_s.data();
}

// A negative length means up to the first zero: after GetBuffer(100) and writing "abc", the length
// becomes 3. The search is bounded by the buffer, and a larger length than the buffer's is cut to
// it.
void CString::ReleaseBuffer(int nNewLength) {
    if (nNewLength < 0)
        nNewLength = static_cast<int>(strnlen(m_s.data(), m_s.size()));
    if (nNewLength > GetLength()) nNewLength = GetLength();
    m_s.resize(static_cast<size_t>(nNewLength));
}

LPSTR CString::GetBufferSetLength(int nNewLength) {
    m_s.resize(static_cast<size_t>(nNewLength < 0 ? 0 : nNewLength));
    return m_s.data();
}

CString operator+(const CString& a, const CString& b) { CString r(a); r += b; return r; }
CString operator+(const CString& a, LPCSTR b) { CString r(a); r += b; return r; }
CString operator+(LPCSTR a, const CString& b) { CString r(a); r += b; return r; }
CString operator+(const CString& a, char b) { CString r(a); r += b; return r; }
CString operator+(char a, const CString& b) { CString r(a); r += b; return r; }

// Replaces %1 to %9 in one pass, so a marker inside an inserted text stays as it is. "%1 of %2"
// with "3" and "7" gives "3 of 7". A marker whose argument is null or not supplied disappears, and
// any other percent sign is copied.
static void FormatStrings(CString& rString, UINT nIdString, LPCSTR const* rgpsz, int nString) {
    CString fmt;
    fmt.LoadString(nIdString);
    // Built apart from rString, so the arguments may point into the string being replaced.
    CString out;
    for (int i = 0; i < fmt.GetLength(); ++i) {
        char c = fmt[i];
        if (c == '%' && i + 1 < fmt.GetLength() && fmt[i + 1] >= '1' && fmt[i + 1] <= '9') {
            int k = fmt[i + 1] - '1';
            if (k < nString && rgpsz[k]) out += rgpsz[k];
            ++i;
        } else {
            out += c;
        }
    }
    rString = out;
}

void AFXAPI AfxFormatString1(CString& rString, UINT nIdString, LPCSTR psz1) {
    FormatStrings(rString, nIdString, &psz1, 1);
}

void AFXAPI AfxFormatString2(CString& rString, UINT nIdString, LPCSTR psz1, LPCSTR psz2) {
    LPCSTR a[2] = {psz1, psz2};
    FormatStrings(rString, nIdString, a, 2);
}
