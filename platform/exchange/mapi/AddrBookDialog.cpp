// The address dialog, built from an in-memory template (no resources).
#include "AddrBookDialog.h"

#include "AddrBookEntry.h"

#include <mapiutil.h>

#include <string>

namespace ab {

namespace {

// A dialog template in memory: DLGTEMPLATE, then each DLGITEMTEMPLATE
// DWORD-aligned, strings in UTF-16.
class Template {
public:
    // The fields go in the fixed order of DLGTEMPLATE: style, extended style, item count, position
    // and size, menu, window class, title. DS_SETFONT makes the system expect a point size and a
    // typeface name after the title, so those two pushes have to stay as long as the flag does.
    Template(DWORD style, short cx, short cy, const std::string& caption) {
        Put32(style | DS_SETFONT | DS_MODALFRAME);
        Put32(0);
        // Kept as an index because later pushes may reallocate the vector. The two Put32 calls
        // before it fill four WORDs, so the count sits at index 4, and Item raises it there.
        m_countAt = m_w.size();
        m_w.push_back(0);  // item count
        for (short v : {short(0), short(0), cx, cy}) m_w.push_back(WORD(v));
        m_w.push_back(0);  // no menu
        m_w.push_back(0);  // standard class
        Text(caption);
        m_w.push_back(8);
        Text("MS Shell Dlg");
    }
    void Item(WORD cls, int id, DWORD style, short x, short y, short cx, short cy, const std::string& text = "") {
        // An item has to start on a DWORD boundary, and an odd number of WORDs means the end is
        // two bytes off. The text "OK", for instance, takes three WORDs with its terminator and
        // can leave the next item in need of this padding.
        if (m_w.size() % 2) m_w.push_back(0);
        Put32(style | WS_CHILD | WS_VISIBLE);
        Put32(0);
        for (short v : {x, y, cx, cy}) m_w.push_back(WORD(v));
        m_w.push_back(WORD(id));
        // 0xFFFF announces that the next WORD is a predefined class ordinal and not the first
        // character of a class name.
        m_w.push_back(0xFFFF);
        m_w.push_back(cls);
        Text(text);
        m_w.push_back(0);  // no creation data
        ++m_w[m_countAt];
    }
    const DLGTEMPLATE* Get() const { return reinterpret_cast<const DLGTEMPLATE*>(m_w.data()); }

private:
    // The low half goes first, which is how a little-endian DWORD lies in memory.
    void Put32(DWORD v) {
        m_w.push_back(WORD(v));
        m_w.push_back(WORD(v >> 16));
    }
    void Text(const std::string& s) {
        // The length of -1 makes the count include the terminator, so the loop below writes it
        // along with the text. When the conversion yields nothing, w holds a single zero and the
        // field becomes an empty string.
        int n = MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, nullptr, 0);
        std::wstring w(n > 0 ? size_t(n) : 1, L'\0');
        if (n > 0) MultiByteToWideChar(CP_ACP, 0, s.c_str(), -1, w.data(), n);
        for (wchar_t c : w) m_w.push_back(WORD(c));
        if (w.empty() || w.back() != L'\0') m_w.push_back(0);
    }
    std::vector<WORD> m_w;  // WORD units keep the template WORD-aligned
    size_t m_countAt = 0;
};

constexpr WORD kButton = 0x0080, kStatic = 0x0082, kListBox = 0x0083;

// Lives on the stack of RunAddressDialog, which is enough because the dialog is modal and ends
// before that function returns. The window holds only a pointer to it.
struct State {
    const std::vector<DirObject>* entries;
    bool one;
    std::vector<int> chosen;  // indices into entries
};

INT_PTR CALLBACK DialogProc(HWND dlg, UINT msg, WPARAM wp, LPARAM lp) {
    // Null for messages that arrive before WM_INITDIALOG has stored the pointer, so a new case
    // must not use st without considering them.
    auto* st = reinterpret_cast<State*>(GetWindowLongPtrA(dlg, DWLP_USER));
    switch (msg) {
    case WM_INITDIALOG: {
        SetWindowLongPtrA(dlg, DWLP_USER, lp);
        st = reinterpret_cast<State*>(lp);
        HWND list = GetDlgItem(dlg, kAddressListId);
        for (size_t i = 0; i < st->entries->size(); ++i) {
            LRESULT at = SendMessageA(list, LB_ADDSTRING, 0, LPARAM((*st->entries)[i].DisplayName().c_str()));
            // The row carries its index into entries as item data, so a choice does not depend on
            // the row's position. A name that could not be added is skipped, after which positions
            // and indices would no longer agree.
            if (at >= 0) SendMessageA(list, LB_SETITEMDATA, WPARAM(at), LPARAM(i));
        }
        return TRUE;
    }
    case WM_COMMAND: {
        const int id = LOWORD(wp);
        // Selection changes and other list notifications are left alone; a double-click goes on
        // below and acts like OK.
        if (id == kAddressListId && HIWORD(wp) != LBN_DBLCLK) return FALSE;
        if (id == IDOK || id == kAddressListId) {
            HWND list = GetDlgItem(dlg, kAddressListId);
            std::vector<int> items;
            // The query has to fit the list box style set in RunAddressDialog: LB_GETCURSEL for a
            // single selection, the LB_GETSEL messages for LBS_EXTENDEDSEL. No selection leaves
            // items empty and still ends with IDOK.
            if (st->one) {
                LRESULT cur = SendMessageA(list, LB_GETCURSEL, 0, 0);
                if (cur != LB_ERR) items.push_back(int(cur));
            } else {
                LRESULT n = SendMessageA(list, LB_GETSELCOUNT, 0, 0);
                if (n > 0) {
                    items.resize(size_t(n));
                    SendMessageA(list, LB_GETSELITEMS, WPARAM(n), LPARAM(items.data()));
                }
            }
            for (int item : items) st->chosen.push_back(int(SendMessageA(list, LB_GETITEMDATA, WPARAM(item), 0)));
            EndDialog(dlg, IDOK);
            return TRUE;
        }
        if (id == IDCANCEL) {
            EndDialog(dlg, IDCANCEL);
            return TRUE;
        }
        return FALSE;
    }
    }
    return FALSE;
}

// The pointer's real character type depends on the caller's MAPI_UNICODE flag and not on how
// LPTSTR is declared here, hence the casts.
std::string Narrow(LPTSTR s, bool unicode) {
    if (!s) return {};
    return unicode ? mapimem::Narrow(reinterpret_cast<const wchar_t*>(s)) : std::string(reinterpret_cast<char*>(s));
}

}  // namespace

HRESULT RunAddressDialog(HWND parent, const ADRPARM& p, const std::vector<DirObject>& entries, LPADRLIST* out) {
    if (!(p.ulFlags & DIALOG_MODAL)) return MAPI_E_NO_SUPPORT;
    const bool unicode = (p.ulFlags & MAPI_UNICODE) != 0;
    const bool one = (p.ulFlags & ADDRESS_ONE) != 0;
    const bool well = p.cDestFields > 0 && p.lppszDestTitles;

    Template t(WS_POPUP | WS_CAPTION | WS_SYSMENU, 240, 190, Narrow(p.lpszCaption, unicode));
    t.Item(kListBox, kAddressListId,
           WS_BORDER | WS_VSCROLL | WS_TABSTOP | LBS_NOTIFY | LBS_HASSTRINGS | (one ? 0 : LBS_EXTENDEDSEL), 7, 7, 226,
           140);
    if (well) t.Item(kStatic, kAddressWellTitleId, SS_LEFT, 7, 152, 120, 10, Narrow(p.lppszDestTitles[0], unicode));
    t.Item(kButton, IDOK, BS_DEFPUSHBUTTON | WS_TABSTOP, 129, 169, 50, 14, "OK");
    t.Item(kButton, IDCANCEL, BS_PUSHBUTTON | WS_TABSTOP, 183, 169, 50, 14, "Cancel");

    State st{&entries, one, {}};
    INT_PTR r = DialogBoxIndirectParamA(GetModuleHandleA(nullptr), t.Get(), parent, DialogProc, LPARAM(&st));
    // -1 means that the dialog could not be created, so the error is read at once, before another
    // call can replace it.
    if (r == -1) return HRESULT_FROM_WIN32(GetLastError());
    if (r != IDOK) return MAPI_E_USER_CANCEL;

    mapimem::Buffer<ADRLIST> list;
    SCODE sc = MAPIAllocateBuffer(CbNewADRLIST(st.chosen.size()), reinterpret_cast<void**>(list.Out()));
    if (FAILED(sc)) return sc;
    // The buffer has room for every chosen entry, but cEntries counts only finished ones. On a
    // failure FreePadrlist therefore walks just those: if the third of five fails, it frees two.
    list->cEntries = 0;
    // The chosen entries share one recipient type, that of the first destination field, or MAPI_TO
    // when the caller describes no fields.
    const LONG recipType = well && p.lpulDestComps ? LONG(p.lpulDestComps[0]) : LONG(MAPI_TO);
    for (int i : st.chosen) {
        mapiprop::PropBag bag;
        if (FAILED(sc = FillEntryProps(entries[size_t(i)], bag)) || FAILED(sc = bag.SetLong(PR_RECIPIENT_TYPE, recipType)))
            break;
        mapimem::PropArray all = bag.All();
        ADRENTRY& e = list->aEntries[list->cEntries];
        e.ulReserved1 = 0;
        // The entry joins the count only after its properties are copied, so a failed copy is
        // never freed as an entry.
        if (FAILED(sc = mapimem::CopyProps(all.Count(), all.Data(), &e.rgPropVals))) break;
        e.cValues = all.Count();
        ++list->cEntries;
    }
    if (FAILED(sc)) {
        FreePadrlist(list.Release());
        return sc;
    }
    *out = list.Release();
    return S_OK;
}

}  // namespace ab
