// The scan-options control (see Vantol5.h): the option word, and the
// control's boxes made inside a host window, whose clicks and edits it
// reports through the caller's callback. The host is subclassed so the
// boxes' notifications reach the control; its state hangs on the host as a
// window property and goes with the host's WM_NCDESTROY.
#include "Vantol5.h"

#include <string>

namespace {

// Index i ties four things together: this bit, the text below, the member OptionMember returns and
// the box with ID VANTOL_ID_FIRST_OPTION + i. Index 4, for example, is 0x80000, "&Find all macros"
// and m_bFindAllMacros, so a change of order has to be made in all the tables.
const DWORD kOptionBits[8] = {0x1, 0x2, 0x4, 0x8, 0x80000, 0x100000, 0x4000000, 0x8000000};
const char* const kOptionTexts[8] = {"&Heuristic scanning", "Macro &viruses", "&Compressed files", "&Archives",
                                     "&Find all macros",    "&Delete all macros", "&Potentially unwanted programs",
                                     "&Joke programs"};
const char kProperty[] = "Vantol5.Control";

// One per host window, allocated by VantolInitControl and deleted by HostProc on WM_NCDESTROY.
struct Control {
    WNDPROC pfnHostProc = nullptr;
    VANTOLCALLBACK pfnCallback = nullptr;
    LPVOID pContext = nullptr;
    // Set while VantolExchangeData fills the boxes, so that Tell stays silent about changes the
    // user did not make.
    bool bLoading = false;
};

// Gives a pointer rather than a value, so the same table serves reading and writing; i must be 0
// to 7.
BOOL* OptionMember(CVantolData* d, int i) {
    BOOL* members[8] = {&d->m_bHeuristics,   &d->m_bMacros,          &d->m_bCompressed, &d->m_bArchives,
                        &d->m_bFindAllMacros, &d->m_bDeleteAllMacros, &d->m_bMalware,    &d->m_bJokes};
    return members[i];
}

Control* ControlOf(HWND h) { return h ? static_cast<Control*>(::GetPropA(h, kProperty)) : nullptr; }

void Tell(Control* c, int nCode, LPARAM lValue) {
    if (c && c->pfnCallback && !c->bLoading) c->pfnCallback(nCode, lValue, c->pContext);
}

LRESULT CALLBACK HostProc(HWND h, UINT m, WPARAM w, LPARAM l) {
    Control* c = ControlOf(h);
    if (!c) return ::DefWindowProcA(h, m, w, l);
    // Copied out because c is deleted on WM_NCDESTROY, while the call at the end still needs the
    // procedure.
    const WNDPROC next = c->pfnHostProc;
    switch (m) {
    case WM_COMMAND: {
        const int id = LOWORD(w), code = HIWORD(w);
        // A click on this button is reported twice: first as VANTOL_CB_SELECTED_ONLY, then as
        // VANTOL_CB_CHANGED with its ID.
        if (code == BN_CLICKED && id == VANTOL_ID_LISTED_FILES) Tell(c, VANTOL_CB_SELECTED_ONLY, 1);
        if (code == BN_CLICKED || (code == EN_CHANGE && id == VANTOL_ID_EXTENSIONS)) Tell(c, VANTOL_CB_CHANGED, id);
        if (code == BN_CLICKED && (id == VANTOL_ID_ALL_FILES || id == VANTOL_ID_LISTED_FILES))
            ::EnableWindow(::GetDlgItem(h, VANTOL_ID_EXTENSIONS), id == VANTOL_ID_LISTED_FILES);
        // WM_COMMAND ends here and is not passed to the host's earlier procedure.
        return 0;
    }
    case WM_NCDESTROY:
        ::SetWindowLongPtrA(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(next));
        ::RemovePropA(h, kProperty);
        delete c;
        break;
    default: break;
    }
    return ::CallWindowProcA(next, h, m, w, l);
}

// Only the edit box, whose class name starts with 'E', gets the sunken border. The font is taken
// from the host's parent, so the boxes match the dialog around the host.
HWND Child(HWND hHost, LPCSTR pszClass, LPCSTR pszText, DWORD dwStyle, int x, int y, int cx, int cy, int nId) {
    HWND h = ::CreateWindowExA(pszClass[0] == 'E' ? WS_EX_CLIENTEDGE : 0, pszClass, pszText,
                               WS_CHILD | WS_VISIBLE | WS_TABSTOP | dwStyle, x, y, cx, cy, hHost,
                               reinterpret_cast<HMENU>(static_cast<INT_PTR>(nId)), nullptr, nullptr);
    ::SendMessageA(h, WM_SETFONT, ::SendMessageA(::GetParent(hHost), WM_GETFONT, 0, 0), FALSE);
    return h;
}

std::string Joined(const CStringList& list) {
    std::string out;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        if (!out.empty()) out += ",";
        out += static_cast<LPCSTR>(list.GetNext(pos));
    }
    return out;
}

// Entries separated by commas, semicolons or blanks.
void Split(const std::string& text, CStringList& list) {
    list.RemoveAll();
    std::string entry;
    // Runs one step past the end, where a made-up comma flushes the last entry. "exe; com" gives
    // "exe" at the semicolon, nothing at the blank because the entry is empty, and "com" at i = 8.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        const char ch = i < text.size() ? text[i] : ',';
        if (ch == ',' || ch == ';' || ch == ' ' || ch == '\t') {
            if (!entry.empty()) list.AddTail(entry.c_str());
            entry.clear();
        } else {
            entry += ch;
        }
    }
}

}  // namespace

DWORD CVantolData::GetScanOpts() const {
    DWORD w = 0;
    for (int i = 0; i < 8; ++i)
        if (*OptionMember(const_cast<CVantolData*>(this), i)) w |= kOptionBits[i];
    return w;
}

// Bits outside kOptionBits are dropped: setting 0x11 and then calling GetScanOpts gives 0x1.
void CVantolData::SetScanOpts(DWORD dwOptions) {
    for (int i = 0; i < 8; ++i) *OptionMember(this, i) = (dwOptions & kOptionBits[i]) ? TRUE : FALSE;
}

extern "C" BOOL VantolInitControl(HWND hControl, VANTOLCALLBACK pfnCallback, LPVOID pContext) {
    if (!::IsWindow(hControl)) return FALSE;
    // A repeated call only swaps the callback and its context; subclassing again or making the
    // boxes twice is avoided.
    if (Control* c = ControlOf(hControl)) {
        c->pfnCallback = pfnCallback;
        c->pContext = pContext;
        return TRUE;
    }
    auto* c = new Control;
    c->pfnCallback = pfnCallback;
    c->pContext = pContext;
    ::SetPropA(hControl, kProperty, c);
    c->pfnHostProc = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(hControl, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&HostProc)));
    // The dialog's keyboard reaches the boxes inside the host.
    ::SetWindowLongA(hControl, GWL_EXSTYLE, ::GetWindowLongA(hControl, GWL_EXSTYLE) | WS_EX_CONTROLPARENT);
    RECT r;
    ::GetClientRect(hControl, &r);
    // Two columns with a margin of 6: a client width of 300 gives half = 144, so boxes start at x
    // = 6 and 150, each 140 wide.
    const int half = (r.right - 12) / 2, row = 16;
    for (int i = 0; i < 8; ++i)
        Child(hControl, "BUTTON", kOptionTexts[i], BS_AUTOCHECKBOX, 6 + (i % 2) * half, 4 + (i / 2) * row, half - 4, 14,
              VANTOL_ID_FIRST_OPTION + i);
    const int y = 8 + 4 * row;
    Child(hControl, "BUTTON", "A&ll files", BS_AUTORADIOBUTTON | WS_GROUP, 6, y, half - 4, 14, VANTOL_ID_ALL_FILES);
    Child(hControl, "BUTTON", "Only these e&xtensions:", BS_AUTORADIOBUTTON, 6 + half, y, half - 4, 14,
          VANTOL_ID_LISTED_FILES);
    // WS_GROUP here ends the radio group that "A&ll files" begins.
    Child(hControl, "EDIT", "", ES_AUTOHSCROLL | WS_GROUP, 6, y + row + 2, r.right - 12, 20, VANTOL_ID_EXTENSIONS);
    return TRUE;
}

extern "C" BOOL VantolExchangeData(CDataExchange* pDX, HWND hControl, CVantolData* pData) {
    Control* c = ControlOf(hControl);
    if (!c || !pDX || !pData) return FALSE;
    if (pDX->m_bSaveAndValidate) {
        for (int i = 0; i < 8; ++i)
            *OptionMember(pData, i) =
                ::IsDlgButtonChecked(hControl, VANTOL_ID_FIRST_OPTION + i) == BST_CHECKED ? TRUE : FALSE;
        // The extensions below are read whichever button is chosen, so a list survives while all
        // files are selected.
        pData->m_nSelectFiles = ::IsDlgButtonChecked(hControl, VANTOL_ID_LISTED_FILES) == BST_CHECKED ? 1 : 0;
        HWND edit = ::GetDlgItem(hControl, VANTOL_ID_EXTENSIONS);
        // One extra character leaves room for the terminating null; the resize then cuts the
        // string to the length actually copied.
        std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(edit)) + 1, '\0');
        text.resize(static_cast<std::size_t>(::GetWindowTextA(edit, text.data(), static_cast<int>(text.size()))));
        Split(text, pData->m_extensions);
        return TRUE;
    }
    // Setting the edit's text sends EN_CHANGE to the host before the call returns, so the flag
    // must cover the whole fill.
    c->bLoading = true;
    for (int i = 0; i < 8; ++i)
        ::CheckDlgButton(hControl, VANTOL_ID_FIRST_OPTION + i, *OptionMember(pData, i) ? BST_CHECKED : BST_UNCHECKED);
    ::CheckRadioButton(hControl, VANTOL_ID_ALL_FILES, VANTOL_ID_LISTED_FILES,
                       pData->m_nSelectFiles == 1 ? VANTOL_ID_LISTED_FILES : VANTOL_ID_ALL_FILES);
    ::SetDlgItemTextA(hControl, VANTOL_ID_EXTENSIONS, Joined(pData->m_extensions).c_str());
    ::EnableWindow(::GetDlgItem(hControl, VANTOL_ID_EXTENSIONS), pData->m_nSelectFiles == 1);
    c->bLoading = false;
    return TRUE;
}
