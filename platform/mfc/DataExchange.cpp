// Dialog data exchange: UpdateData and the DDX_/DDV_ functions. Parsing of
// edit text is strict (sign, digits, surrounding blanks only, range of the
// target type); failures show the standard prompt through the message-box
// path, put the focus back on the control and stop the exchange.
#include "WndInternal.h"

#include "cvxmfc/Dialog.h"
#include "cvxmfc/Exception.h"
#include "cvxmfc/MessageBox.h"

#include <cfloat>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace {

CString WindowText(HWND hWnd)
{
    int n = ::GetWindowTextLengthA(hWnd);
    std::vector<char> buf(static_cast<size_t>(n) + 2, '\0');
    ::GetWindowTextA(hWnd, buf.data(), n + 1);
    return CString(buf.data());
}

// Sets the text only when it differs, so a control does not flicker or send
// change notifications for nothing.
void SetWindowTextIfChanged(HWND hWnd, LPCSTR psz)
{
    // Compare is case sensitive, so a change from "abc" to "ABC" is still written.
    if (WindowText(hWnd).Compare(psz) != 0) ::SetWindowTextA(hWnd, psz);
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Whole-text integer parse; false on anything but blanks, one sign and digits
// or a value outside [lo, hi].
bool ParseInteger(const CString& text, long long lo, long long hi, long long& out)
{
    const char* p = text;
    while (IsBlank(*p)) ++p;
    bool neg = false;
    if (*p == '+' || *p == '-') neg = (*p++ == '-');
    // At least one digit must follow the sign, so "", "-" and "- 5" all fail here.
    if (*p < '0' || *p > '9') return false;
    unsigned long long v = 0;
    for (; *p >= '0' && *p <= '9'; ++p) {
        v = v * 10 + static_cast<unsigned>(*p - '0');
        // Tested after each digit, so v is still small before the next multiplication and cannot
        // wrap, however many digits are typed.
        if (v > 0xFFFFFFFFFFull) return false;  // far beyond any target type
    }
    while (IsBlank(*p)) ++p;
    if (*p != '\0') return false;
    long long s = neg ? -static_cast<long long>(v) : static_cast<long long>(v);
    // Both ends are allowed. With lo 0 and hi 255, " -0 " gives 0 and passes, while "256" and "-1"
    // fail. out is written only on success.
    if (s < lo || s > hi) return false;
    out = s;
    return true;
}

// The prompt comes first because Fail throws; nothing after a call to this function runs.
// pszPrompt may point into the caller's stack buffer, since the box is closed before the throw.
[[noreturn]] void FailWith(CDataExchange* pDX, LPCSTR pszPrompt)
{
    AfxMessageBox(pszPrompt, MB_ICONEXCLAMATION);
    pDX->Fail();
}

// Values travel as long long in both directions, so one "%lld" format serves each integer DDX_Text
// overload. lo and hi must fit T, because the cast after parsing checks nothing. A failed parse
// throws before the assignment and leaves value as it was.
template <class T>
void TextInteger(CDataExchange* pDX, int nIDC, T& value, long long lo, long long hi, LPCSTR pszFormat,
                 LPCSTR pszPrompt)
{
    HWND hWnd = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        long long v = 0;
        if (!ParseInteger(WindowText(hWnd), lo, hi, v)) FailWith(pDX, pszPrompt);
        value = static_cast<T>(v);
    } else {
        char sz[32];
        std::snprintf(sz, sizeof(sz), pszFormat, static_cast<long long>(value));
        SetWindowTextIfChanged(hWnd, sz);
    }
}

[[noreturn]] void FailRange(CDataExchange* pDX, long long lo, long long hi)
{
    char sz[128];
    std::snprintf(sz, sizeof(sz), "Enter an integer between %lld and %lld.", lo, hi);
    FailWith(pDX, sz);
}

// Both bounds are inclusive. The DDX_ call has already stored the value, so a failure leaves it in
// the caller's variable. The focus goes to whichever control was prepared last, so a DDV_ call
// must directly follow the DDX_ call for its own control.
template <class T>
void MinMax(CDataExchange* pDX, T value, T lo, T hi)
{
    if (!pDX->m_bSaveAndValidate) return;  // only checked when taking values
    if (value < lo || value > hi) FailRange(pDX, static_cast<long long>(lo), static_cast<long long>(hi));
}

} // namespace

// ---------------------------------------------------------------------------

void CWnd::DoDataExchange(CDataExchange*) {}

// FALSE fills the controls, nonzero reads and checks them. The DDX_ and DDV_ calls run in the
// order DoDataExchange makes them, and the first failure skips the rest, so after a failed read
// the variables handled earlier already hold new values.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate)
{
    CDataExchange dx(this, bSaveAndValidate);
    // Control notifications caused by the exchange itself are not handled.
    CvxWndThreadState& ts = CvxWndState();
    // The old handle is put back at the end, so an UpdateData nested in another one does not lift
    // the outer lockout.
    HWND hOldLockout = ts.hWndLockoutNotify;
    ts.hWndLockoutNotify = m_hWnd;
    BOOL bOK = FALSE;
    // CUserException has to be caught before its base CException; otherwise a failed field would
    // be reported to the user a second time.
    try {
        DoDataExchange(&dx);
        bOK = TRUE;
    } catch (CUserException* e) {
        e->Delete();  // the user has been told
    } catch (CException* e) {
        e->ReportError(MB_ICONEXCLAMATION);
        e->Delete();
    }
    ts.hWndLockoutNotify = hOldLockout;
    return bOK;
}

HWND CDataExchange::PrepareCtrl(int nIDC)
{
    HWND hWnd = ::GetDlgItem(m_pDlgWnd->m_hWnd, nIDC);
    if (hWnd == nullptr) AfxThrowNotSupportedException();
    // Fail and DDV_MaxChars act on this control, so an exchange routine must prepare its control
    // before it can fail.
    m_hWndLastControl = hWnd;
    m_bEditLastControl = FALSE;
    return hWnd;
}

HWND CDataExchange::PrepareEditCtrl(int nIDC)
{
    HWND hWnd = PrepareCtrl(nIDC);
    // Must come after PrepareCtrl, which clears the flag.
    m_bEditLastControl = TRUE;
    return hWnd;
}

void CDataExchange::Fail()
{
    if (m_bSaveAndValidate && m_hWndLastControl != nullptr) {
        ::SetFocus(m_hWndLastControl);
        // 0 and -1 select the whole text, so the next key typed replaces the bad entry.
        if (m_bEditLastControl) ::SendMessageA(m_hWndLastControl, EM_SETSEL, 0, -1);
    }
    AfxThrowUserException();
}

void AFXAPI DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl)
{
    // The window is bound on the first exchange, usually the one in OnInitDialog; later calls in
    // either direction find a handle and do nothing.
    if (rControl.m_hWnd != nullptr) return;
    HWND hWnd = pDX->PrepareCtrl(nIDC);
    if (!rControl.SubclassWindow(hWnd)) AfxThrowNotSupportedException();
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, CString& value)
{
    HWND hWnd = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) value = WindowText(hWnd);
    else SetWindowTextIfChanged(hWnd, value);
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, int& value)
{
    TextInteger(pDX, nIDC, value, INT_MIN, INT_MAX, "%lld", "Enter an integer.");
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, long& value)
{
    TextInteger(pDX, nIDC, value, LONG_MIN, LONG_MAX, "%lld", "Enter an integer.");
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, short& value)
{
    // "40000" is refused here; without the short bounds the cast would turn it into -25536.
    TextInteger(pDX, nIDC, value, SHRT_MIN, SHRT_MAX, "%lld", "Enter an integer.");
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, UINT& value)
{
    // The lower bound 0 makes "-1" fail instead of wrapping to 4294967295.
    TextInteger(pDX, nIDC, value, 0, UINT_MAX, "%lld", "Enter a positive integer.");
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, DWORD& value)
{
    TextInteger(pDX, nIDC, value, 0, 0xFFFFFFFFll, "%lld", "Enter a positive integer.");
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, BYTE& value)
{
    TextInteger(pDX, nIDC, value, 0, 255, "%lld", "Enter an integer between 0 and 255.");
}

void AFXAPI DDX_Text(CDataExchange* pDX, int nIDC, double& value)
{
    HWND hWnd = pDX->PrepareEditCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        CString text = WindowText(hWnd);
        const char* p = text;
        char* end = nullptr;
        double d = std::strtod(p, &end);
        while (end && IsBlank(*end)) ++end;
        if (end == p || end == nullptr || *end != '\0') FailWith(pDX, "Enter a number.");
        value = d;
    } else {
        char sz[64];
        // DBL_DIG is 15 significant digits, so 0.1 shows as "0.1" without binary noise, while 1/3
        // shows as 0.333333333333333 and reads back slightly different.
        std::snprintf(sz, sizeof(sz), "%.*g", DBL_DIG, value);
        SetWindowTextIfChanged(hWnd, sz);
    }
}

void AFXAPI DDX_Check(CDataExchange* pDX, int nIDC, int& value)
{
    HWND hWnd = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        value = static_cast<int>(::SendMessageA(hWnd, BM_GETCHECK, 0, 0));
    } else {
        // The caller's variable itself is corrected: 5 becomes 0 there as well as on the button.
        if (value < 0 || value > 2) value = 0;  // not a check state
        ::SendMessageA(hWnd, BM_SETCHECK, static_cast<WPARAM>(value), 0);
    }
}

void AFXAPI DDX_Radio(CDataExchange* pDX, int nIDC, int& value)
{
    // nIDC is the first button of its group; the group runs to the next WS_GROUP.
    HWND hWnd = pDX->PrepareCtrl(nIDC);
    // Stays -1 when no button of the group is checked.
    if (pDX->m_bSaveAndValidate) value = -1;
    int iButton = 0;
    // The group test comes after the first pass because the first button normally carries WS_GROUP
    // itself and would end the loop at once.
    do {
        // Other controls inside the group are passed over without being counted: with a radio
        // button, a label and a second radio button, checking the last gives 1. On filling, a
        // value of -1 matches no button and clears them all.
        if (::SendMessageA(hWnd, WM_GETDLGCODE, 0, 0) & DLGC_RADIOBUTTON) {
            if (pDX->m_bSaveAndValidate) {
                if (::SendMessageA(hWnd, BM_GETCHECK, 0, 0) != 0) value = iButton;
            } else {
                ::SendMessageA(hWnd, BM_SETCHECK, iButton == value, 0);
            }
            ++iButton;
        }
        hWnd = ::GetWindow(hWnd, GW_HWNDNEXT);
    } while (hWnd != nullptr && !(::GetWindowLongA(hWnd, GWL_STYLE) & WS_GROUP));
}

void AFXAPI DDX_CBIndex(CDataExchange* pDX, int nIDC, int& index)
{
    HWND hWnd = pDX->PrepareCtrl(nIDC);
    // No selection reads as -1, and writing -1 clears the selection, so the empty state survives a
    // round trip.
    if (pDX->m_bSaveAndValidate) index = static_cast<int>(::SendMessageA(hWnd, CB_GETCURSEL, 0, 0));
    else ::SendMessageA(hWnd, CB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

namespace {

// Reads the selected list item, not the window text. No selection, or an item whose length cannot
// be read, gives an empty string.
CString ComboSelectedText(HWND hWnd)
{
    LRESULT nSel = ::SendMessageA(hWnd, CB_GETCURSEL, 0, 0);
    if (nSel == CB_ERR) return CString();
    LRESULT nLen = ::SendMessageA(hWnd, CB_GETLBTEXTLEN, static_cast<WPARAM>(nSel), 0);
    if (nLen == CB_ERR) return CString();
    std::vector<char> buf(static_cast<size_t>(nLen) + 1, '\0');
    ::SendMessageA(hWnd, CB_GETLBTEXT, static_cast<WPARAM>(nSel), reinterpret_cast<LPARAM>(buf.data()));
    return CString(buf.data());
}

// The combo type sits in the low two bits: simple is 1, drop-down 2, drop-down list 3. A plain bit
// test against CBS_DROPDOWNLIST would match all three.
bool ComboHasEdit(HWND hWnd) { return (::GetWindowLongA(hWnd, GWL_STYLE) & 3) != CBS_DROPDOWNLIST; }

} // namespace

// On filling, the first item that begins with value is selected, so "Red" can pick "Redwood".
// Without a match, a combo with an edit box gets the plain text and a drop-down list keeps its
// selection.
void AFXAPI DDX_CBString(CDataExchange* pDX, int nIDC, CString& value)
{
    HWND hWnd = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        value = ComboHasEdit(hWnd) ? WindowText(hWnd) : ComboSelectedText(hWnd);
    } else if (::SendMessageA(hWnd, CB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(LPCSTR(value))) ==
                   CB_ERR &&
               ComboHasEdit(hWnd)) {
        SetWindowTextIfChanged(hWnd, value);
    }
}

void AFXAPI DDX_CBStringExact(CDataExchange* pDX, int nIDC, CString& value)
{
    HWND hWnd = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        value = ComboHasEdit(hWnd) ? WindowText(hWnd) : ComboSelectedText(hWnd);
        return;
    }
    // The whole item must match, though case is ignored; -1 starts the search at the top of the
    // list.
    LRESULT i = ::SendMessageA(hWnd, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(LPCSTR(value)));
    if (i != CB_ERR) ::SendMessageA(hWnd, CB_SETCURSEL, static_cast<WPARAM>(i), 0);
    else if (ComboHasEdit(hWnd)) SetWindowTextIfChanged(hWnd, value);
}

void AFXAPI DDX_LBIndex(CDataExchange* pDX, int nIDC, int& index)
{
    HWND hWnd = pDX->PrepareCtrl(nIDC);
    // Meant for single-selection lists, where -1 stands for no selection both ways; LB_SETCURSEL
    // does not work on multiple-selection ones.
    if (pDX->m_bSaveAndValidate) index = static_cast<int>(::SendMessageA(hWnd, LB_GETCURSEL, 0, 0));
    else ::SendMessageA(hWnd, LB_SETCURSEL, static_cast<WPARAM>(index), 0);
}

namespace {

CString ListSelectedText(HWND hWnd)
{
    LRESULT nSel = ::SendMessageA(hWnd, LB_GETCURSEL, 0, 0);
    if (nSel == LB_ERR) return CString();
    LRESULT nLen = ::SendMessageA(hWnd, LB_GETTEXTLEN, static_cast<WPARAM>(nSel), 0);
    if (nLen == LB_ERR) return CString();
    std::vector<char> buf(static_cast<size_t>(nLen) + 1, '\0');
    ::SendMessageA(hWnd, LB_GETTEXT, static_cast<WPARAM>(nSel), reinterpret_cast<LPARAM>(buf.data()));
    return CString(buf.data());
}

} // namespace

void AFXAPI DDX_LBString(CDataExchange* pDX, int nIDC, CString& value)
{
    HWND hWnd = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        value = ListSelectedText(hWnd);
    } else if (::SendMessageA(hWnd, LB_SELECTSTRING, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(LPCSTR(value))) ==
               LB_ERR) {
        ::SendMessageA(hWnd, LB_SETCURSEL, static_cast<WPARAM>(-1), 0);  // no match: nothing selected
    }
}

void AFXAPI DDX_LBStringExact(CDataExchange* pDX, int nIDC, CString& value)
{
    HWND hWnd = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        value = ListSelectedText(hWnd);
        return;
    }
    // An unmatched value clears the old selection, whereas DDX_CBStringExact leaves a drop-down
    // list as it was.
    LRESULT i = ::SendMessageA(hWnd, LB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(LPCSTR(value)));
    ::SendMessageA(hWnd, LB_SETCURSEL, static_cast<WPARAM>(i == LB_ERR ? -1 : i), 0);
}

void AFXAPI DDX_Scroll(CDataExchange* pDX, int nIDC, int& value)
{
    HWND hWnd = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) value = ::GetScrollPos(hWnd, SB_CTL);
    else ::SetScrollPos(hWnd, SB_CTL, value, TRUE);
}

// Reading checks the length, filling limits what can be typed. The limit goes to the control
// prepared last and only if it was prepared as an edit box, so combos prepared by DDX_CBString get
// none.
void AFXAPI DDV_MaxChars(CDataExchange* pDX, const CString& value, int nChars)
{
    if (pDX->m_bSaveAndValidate) {
        if (value.GetLength() > nChars) {
            char sz[96];
            std::snprintf(sz, sizeof(sz), "Enter no more than %d characters.", nChars);
            FailWith(pDX, sz);
        }
    } else if (pDX->m_hWndLastControl != nullptr && pDX->m_bEditLastControl) {
        ::SendMessageA(pDX->m_hWndLastControl, EM_LIMITTEXT, static_cast<WPARAM>(nChars), 0);
    }
}

void AFXAPI DDV_MinMaxInt(CDataExchange* pDX, int value, int minVal, int maxVal) { MinMax(pDX, value, minVal, maxVal); }
void AFXAPI DDV_MinMaxUInt(CDataExchange* pDX, UINT value, UINT minVal, UINT maxVal) { MinMax(pDX, value, minVal, maxVal); }
void AFXAPI DDV_MinMaxLong(CDataExchange* pDX, long value, long minVal, long maxVal) { MinMax(pDX, value, minVal, maxVal); }
void AFXAPI DDV_MinMaxDWord(CDataExchange* pDX, DWORD value, DWORD minVal, DWORD maxVal)
{
    MinMax(pDX, value, minVal, maxVal);
}
void AFXAPI DDV_MinMaxByte(CDataExchange* pDX, BYTE value, BYTE minVal, BYTE maxVal) { MinMax(pDX, value, minVal, maxVal); }
void AFXAPI DDV_MinMaxShort(CDataExchange* pDX, short value, short minVal, short maxVal)
{
    MinMax(pDX, value, minVal, maxVal);
}

// Not built on MinMax, whose prompt casts the bounds to integers: a minimum of 0.5 would be shown
// as 0.
void AFXAPI DDV_MinMaxDouble(CDataExchange* pDX, const double& value, double minVal, double maxVal)
{
    if (!pDX->m_bSaveAndValidate) return;
    if (value < minVal || value > maxVal) {
        char sz[128];
        std::snprintf(sz, sizeof(sz), "Enter a number between %.*g and %.*g.", DBL_DIG, minVal, DBL_DIG, maxVal);
        FailWith(pDX, sz);
    }
}
