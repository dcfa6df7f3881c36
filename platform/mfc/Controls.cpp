// Control wrappers (see Controls.h): text getters with growing buffers,
// owner-draw reflection for buttons and list boxes, the check-list box, and
// the image list's handle map.
#include "cvxmfc/Controls.h"

#include "HandleMap.h"

#include <vector>

// Turns method calls on the common controls into window messages, mostly by filling the control's
// item structure and letting its mask say which fields count. Owner-draw messages come back from
// the parent through OnChildNotify, which hands them to the drawing, measuring, comparing and
// deleting methods. The check-list box builds on this: it keeps a heap record behind each item's
// data slot, hides it from callers by answering the item-data messages itself, and frees it when
// the list reports the item deleted. Image lists are tied to their objects through a handle map
// shared by Attach, Detach and FromHandle.
IMPLEMENT_DYNAMIC(CImageList, CObject)
IMPLEMENT_DYNAMIC(CStatic, CWnd)
IMPLEMENT_DYNAMIC(CButton, CWnd)
IMPLEMENT_DYNAMIC(CEdit, CWnd)
IMPLEMENT_DYNAMIC(CListBox, CWnd)
IMPLEMENT_DYNAMIC(CCheckListBox, CListBox)
IMPLEMENT_DYNAMIC(CComboBox, CWnd)
IMPLEMENT_DYNAMIC(CListCtrl, CWnd)
IMPLEMENT_DYNAMIC(CHeaderCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTreeCtrl, CWnd)
IMPLEMENT_DYNAMIC(CSpinButtonCtrl, CWnd)
IMPLEMENT_DYNAMIC(CProgressCtrl, CWnd)
IMPLEMENT_DYNAMIC(CDateTimeCtrl, CWnd)
IMPLEMENT_DYNAMIC(CTabCtrl, CWnd)

namespace {

// Given to the handle map so that it can set the handle in an object without knowing the class.
void SetImageListHandle(CImageList* p, HIMAGELIST h) { p->m_hImageList = h; }

CvxHandleMap<HIMAGELIST, CImageList>& ImageListMap()
{
    // A local static is built on first use, so the map is ready even for a call made while other
    // globals are being constructed.
    static CvxHandleMap<HIMAGELIST, CImageList> map(&SetImageListHandle);
    return map;
}


} // namespace

// ---------------------------------------------------------------------------
// CImageList

CImageList* PASCAL CImageList::FromHandle(HIMAGELIST h) { return ImageListMap().FromHandle(h); }

BOOL CImageList::Attach(HIMAGELIST h)
{
    if (h == nullptr) return FALSE;
    // From here on FromHandle returns this very object for the handle. A null handle is refused
    // above and never enters the map.
    ImageListMap().SetPermanent(h, this);
    m_hImageList = h;
    return TRUE;
}

// Undoes Attach and returns the handle without destroying it; the caller then owns it. With
// nothing attached it returns null.
HIMAGELIST CImageList::Detach()
{
    HIMAGELIST h = m_hImageList;
    if (h != nullptr) ImageListMap().RemovePermanent(h, this);
    m_hImageList = nullptr;
    return h;
}

BOOL CImageList::DeleteImageList()
{
    if (m_hImageList == nullptr) return FALSE;
    // Detach runs first, so the map holds no entry for a handle that is about to die. A second
    // call finds null and returns FALSE.
    return ::ImageList_Destroy(Detach());
}

BOOL CImageList::Create(UINT nBitmapID, int cx, int nGrow, COLORREF crMask)
{
    return Create(MAKEINTRESOURCEA(nBitmapID), cx, nGrow, crMask);
}

BOOL CImageList::Create(LPCSTR lpszBitmapID, int cx, int nGrow, COLORREF crMask)
{
    // Load the bitmap ourselves (the resource module may be a data file),
    // then cut it: the mask colour marks the transparent pixels.
    HBITMAP hbm = static_cast<HBITMAP>(
        ::LoadImageA(AfxGetResourceHandle(), lpszBitmapID, IMAGE_BITMAP, 0, 0, LR_CREATEDIBSECTION));
    if (hbm == nullptr) return FALSE;
    BITMAP bm{};
    ::GetObjectA(hbm, sizeof(bm), &bm);
    // Without a width the images are taken as square: a 96 x 16 strip with cx = 0 is cut into six
    // 16 x 16 images.
    if (cx <= 0) cx = bm.bmHeight;
    int nImages = cx > 0 ? bm.bmWidth / cx : 0;
    // A mask is created only when a transparent colour is given. It has to be requested here,
    // before images are added.
    HIMAGELIST h = ::ImageList_Create(cx, bm.bmHeight, ILC_COLOR24 | (crMask != CLR_NONE ? ILC_MASK : 0),
                                      nImages, nGrow);
    if (h == nullptr) {
        ::DeleteObject(hbm);
        return FALSE;
    }
    if (crMask != CLR_NONE) ::ImageList_AddMasked(h, hbm, crMask);
    else ::ImageList_Add(h, hbm, nullptr);
    ::DeleteObject(hbm);
    // The list holds its own copy of the pixels, so the bitmap is already deleted at this point
    // and only the list is kept.
    return Attach(h);
}

// ---------------------------------------------------------------------------
// Buttons and list boxes

BOOL CButton::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // The parent sends the drawing request back to the button; other messages go to the base
    // class.
    if (message != WM_DRAWITEM) return CWnd::OnChildNotify(message, wParam, lParam, pResult);
    DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
    if (pResult) *pResult = TRUE;
    return TRUE;
}

void CListBox::GetText(int nIndex, CString& rString) const
{
    int n = GetTextLen(nIndex);
    // Must be tested before the buffer is sized: LB_ERR is -1 and would give a buffer of zero
    // bytes.
    if (n == LB_ERR) {
        rString.Empty();
        return;
    }
    // The list box copies the text without being told a limit, so the buffer has to hold the full
    // length plus the terminator.
    std::vector<char> buf(static_cast<size_t>(n) + 1, '\0');
    GetText(nIndex, buf.data());
    rString = buf.data();
}

UINT CListBox::ItemFromPoint(CPoint pt, BOOL& bOutside) const
{
    // The reply packs the nearest item's index in the low word and an outside-the-client-area flag
    // in the high word, so the index is limited to 16 bits.
    DWORD dw = static_cast<DWORD>(SendMessage(LB_ITEMFROMPOINT, 0, MAKELPARAM(pt.x, pt.y)));
    bOutside = HIWORD(dw) != 0;
    return LOWORD(dw);
}

BOOL CListBox::OnChildNotify(UINT message, WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    // TRUE is the answer for drawing, measuring and deleting. A comparison replaces it, because
    // the list box sorts by that value.
    LRESULT r = TRUE;
    switch (message) {
    case WM_DRAWITEM:
        DrawItem(reinterpret_cast<LPDRAWITEMSTRUCT>(lParam));
        break;
    case WM_MEASUREITEM:
        MeasureItem(reinterpret_cast<LPMEASUREITEMSTRUCT>(lParam));
        break;
    case WM_COMPAREITEM:
        r = CompareItem(reinterpret_cast<LPCOMPAREITEMSTRUCT>(lParam));
        break;
    case WM_DELETEITEM:
        DeleteItem(reinterpret_cast<LPDELETEITEMSTRUCT>(lParam));
        break;
    default:
        return CWnd::OnChildNotify(message, wParam, lParam, pResult);
    }
    if (pResult) *pResult = r;
    return TRUE;
}

void CComboBox::GetLBText(int nIndex, CString& rString) const
{
    int n = GetLBTextLen(nIndex);
    // Same order as in the list box version: rule out the error value, then allow one extra byte
    // for the terminator.
    if (n == CB_ERR) {
        rString.Empty();
        return;
    }
    std::vector<char> buf(static_cast<size_t>(n) + 1, '\0');
    GetLBText(nIndex, buf.data());
    rString = buf.data();
}

// ---------------------------------------------------------------------------
// CCheckListBox: each item's own data points to its state record.

struct CCheckListBox::ItemState {
    // The value callers know as the item data. The control's real slot is taken by the pointer to
    // this record.
    DWORD_PTR dwUserData = 0;
    // 0 is unchecked and 1 checked; 2 is the third state, which is drawn checked but greyed.
    int nCheck = 0;
    BOOL bEnabled = TRUE;
};

// The item-data messages are handled here as well as in the methods, so code that sends them
// directly also gets the user value and not the record pointer.
BEGIN_MESSAGE_MAP(CCheckListBox, CListBox)
    ON_WM_LBUTTONDOWN()
    ON_WM_LBUTTONDBLCLK()
    ON_WM_KEYDOWN()
    ON_MESSAGE(LB_ADDSTRING, OnLBAddString)
    ON_MESSAGE(LB_INSERTSTRING, OnLBInsertString)
    ON_MESSAGE(LB_GETITEMDATA, OnLBGetItemData)
    ON_MESSAGE(LB_SETITEMDATA, OnLBSetItemData)
END_MESSAGE_MAP()

CCheckListBox::~CCheckListBox() = default;

void CCheckListBox::PreSubclassWindow()
{
    CListBox::PreSubclassWindow();
    // The template must make the box owner-drawn with strings; the check
    // boxes are drawn in front of each item.
}

// Asks the original window procedure directly. Sending the message to the window would reach
// OnLBGetItemData, which calls this method again, without end.
CCheckListBox::ItemState* CCheckListBox::StateOf(int nIndex) const
{
    LRESULT r = ::CallWindowProcA(m_pfnSuper ? m_pfnSuper : ::DefWindowProcA, m_hWnd, LB_GETITEMDATA,
                                  static_cast<WPARAM>(nIndex), 0);
    if (r == LB_ERR) return nullptr;
    // A null result means the item has no record yet. This relies on a box with strings; otherwise
    // the slot would hold the value passed when adding, and that would be taken for a pointer.
    return reinterpret_cast<ItemState*>(r);
}

CCheckListBox::ItemState* CCheckListBox::EnsureState(int nIndex)
{
    ItemState* p = StateOf(nIndex);
    // Returns an existing record, or null for an index outside the list, so a record is allocated
    // only where there is an item to own it.
    if (p != nullptr || nIndex < 0 || nIndex >= GetCount()) return p;
    // Stored in the real slot through the original procedure, past OnLBSetItemData. DeleteItem
    // frees it later.
    p = new ItemState;
    ::CallWindowProcA(m_pfnSuper ? m_pfnSuper : ::DefWindowProcA, m_hWnd, LB_SETITEMDATA, static_cast<WPARAM>(nIndex),
                      reinterpret_cast<LPARAM>(p));
    return p;
}

LRESULT CCheckListBox::OnLBAddString(WPARAM, LPARAM)
{
    // The control adds the string first, because in a sorted list the index is known only
    // afterwards. Errors are negative and get no record.
    LRESULT r = Default();
    if (r >= 0) EnsureState(static_cast<int>(r));
    return r;
}

LRESULT CCheckListBox::OnLBInsertString(WPARAM, LPARAM)
{
    LRESULT r = Default();
    if (r >= 0) EnsureState(static_cast<int>(r));
    return r;
}

LRESULT CCheckListBox::OnLBGetItemData(WPARAM wParam, LPARAM)
{
    ItemState* p = StateOf(static_cast<int>(wParam));
    // An item without a record reads as 0; an index at or past the end reports LB_ERR.
    if (p == nullptr) return (static_cast<int>(wParam) < GetCount()) ? 0 : LB_ERR;
    return static_cast<LRESULT>(p->dwUserData);
}

LRESULT CCheckListBox::OnLBSetItemData(WPARAM wParam, LPARAM lParam)
{
    // Creates the record if needed, so user data can be set on an item that has none yet.
    ItemState* p = EnsureState(static_cast<int>(wParam));
    if (p == nullptr) return LB_ERR;
    p->dwUserData = static_cast<DWORD_PTR>(lParam);
    return 0;
}

// Returns 0 for an item without a record and for a bad index alike, so 0 does not tell them apart.
DWORD_PTR CCheckListBox::GetItemData(int nIndex) const
{
    ItemState* p = StateOf(nIndex);
    return p ? p->dwUserData : 0;
}

int CCheckListBox::SetItemData(int nIndex, DWORD_PTR dwItemData)
{
    ItemState* p = EnsureState(nIndex);
    if (p == nullptr) return LB_ERR;
    p->dwUserData = dwItemData;
    return 0;
}

// Stores the state and repaints only this item. The parent is not notified; that is left to
// ToggleCheck, so setting checks from code raises no change notice.
void CCheckListBox::SetCheck(int nIndex, int nCheck)
{
    if (ItemState* p = EnsureState(nIndex)) {
        p->nCheck = nCheck;
        RECT r;
        // No background erase is needed, since DrawItem fills the whole row.
        if (GetItemRect(nIndex, &r) != LB_ERR) InvalidateRect(&r, FALSE);
    }
}

int CCheckListBox::GetCheck(int nIndex) const
{
    ItemState* p = StateOf(nIndex);
    return p ? p->nCheck : 0;
}

void CCheckListBox::Enable(int nIndex, BOOL bEnabled)
{
    if (ItemState* p = EnsureState(nIndex)) {
        p->bEnabled = bEnabled;
        RECT r;
        if (GetItemRect(nIndex, &r) != LB_ERR) InvalidateRect(&r, FALSE);
    }
}

BOOL CCheckListBox::IsEnabled(int nIndex) const
{
    ItemState* p = StateOf(nIndex);
    // Matches the default in ItemState: an item counts as enabled until told otherwise.
    return p ? p->bEnabled : TRUE;
}

// The route for mouse and keyboard changes. Disabled items are left alone.
void CCheckListBox::ToggleCheck(int nIndex)
{
    ItemState* p = EnsureState(nIndex);
    if (p == nullptr || !p->bEnabled) return;
    // Three-state boxes cycle 0, 1, 2 and back to 0, as (2 + 1) % 3 is 0; the others alternate
    // between 0 and 1.
    int nMax = (m_nStyle == BS_AUTO3STATE || m_nStyle == BS_3STATE) ? 3 : 2;
    // The new state is stored before the parent is told, so a handler that calls GetCheck sees the
    // new value.
    SetCheck(nIndex, (p->nCheck + 1) % nMax);
    ::SendMessageA(::GetParent(m_hWnd), WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(), CLBN_CHKCHANGE),
                   reinterpret_cast<LPARAM>(m_hWnd));
}

namespace {
// Width of the check-box column, from the item height.
int CheckColumn(const RECT& rItem) { return rItem.bottom - rItem.top + 2; }
} // namespace

void CCheckListBox::OnLButtonDown(UINT nFlags, CPoint point)
{
    BOOL bOutside = TRUE;
    UINT n = ItemFromPoint(point, bOutside);
    RECT r;
    // Only a click in the check column toggles. In a 15-pixel-high row that is the first 17
    // pixels; a click on the text just selects.
    if (!bOutside && GetItemRect(static_cast<int>(n), &r) != LB_ERR && point.x < r.left + CheckColumn(r))
        ToggleCheck(static_cast<int>(n));
    (void)nFlags;
    // The list box still gets the click, so selection and focus work as usual after a toggle.
    Default();
}

// The second of two quick clicks arrives as a double click; without this it would not toggle the
// box.
void CCheckListBox::OnLButtonDblClk(UINT nFlags, CPoint point) { OnLButtonDown(nFlags, point); }

void CCheckListBox::OnKeyDown(UINT nChar, UINT, UINT)
{
    // Space acts on the caret item and then still reaches the control.
    if (nChar == VK_SPACE) {
        int n = GetCaretIndex();
        if (n != LB_ERR) ToggleCheck(n);
    }
    Default();
}

void CCheckListBox::DrawItem(LPDRAWITEMSTRUCT p)
{
    // An empty list box can ask for its focus to be drawn with item -1; there is no row to paint
    // then.
    if (static_cast<int>(p->itemID) < 0) return;
    CDC* pDC = CDC::FromHandle(p->hDC);
    RECT rCheck = p->rcItem;
    rCheck.right = rCheck.left + CheckColumn(p->rcItem);
    // The structure carries the real slot, so this is the record itself and no message is needed.
    // Without a record the row is drawn unchecked and enabled.
    auto* pState = reinterpret_cast<ItemState*>(p->itemData);
    int nCheck = pState ? pState->nCheck : 0;
    BOOL bEnabled = pState ? pState->bEnabled : TRUE;
    pDC->FillSolidRect(&rCheck, ::GetSysColor(COLOR_WINDOW));
    RECT rBox = rCheck;
    ::InflateRect(&rBox, -2, -2);
    // The inactive look serves two cases, the third state and a disabled item, so a disabled
    // checked box looks the same as a third-state one.
    UINT nState = DFCS_BUTTONCHECK | (nCheck == 1 ? DFCS_CHECKED : 0) | (nCheck == 2 ? DFCS_CHECKED | DFCS_INACTIVE : 0) |
                  (bEnabled ? 0 : DFCS_INACTIVE);
    pDC->DrawFrameControl(&rBox, DFC_BUTTON, nState);

    RECT rText = p->rcItem;
    rText.left = rCheck.right;
    const BOOL bSelected = (p->itemState & ODS_SELECTED) != 0;
    // The highlight covers the text part only; the check column keeps the window colour.
    pDC->FillSolidRect(&rText, ::GetSysColor(bSelected ? COLOR_HIGHLIGHT : COLOR_WINDOW));
    // Grey wins over the selection colour, so a disabled item stays recognisable when selected.
    COLORREF crText = !bEnabled ? ::GetSysColor(COLOR_GRAYTEXT) : ::GetSysColor(bSelected ? COLOR_HIGHLIGHTTEXT : COLOR_WINDOWTEXT);
    COLORREF crOld = pDC->SetTextColor(crText);
    int nOldMode = pDC->SetBkMode(TRANSPARENT);
    CString text;
    GetText(static_cast<int>(p->itemID), text);
    // A gap after the column: in a row that starts at 0 and is 15 high, the column ends at 17 and
    // the text starts at 19.
    rText.left += 2;
    pDC->DrawText(text, &rText, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
    // The device context belongs to the control, so its mode and colour are put back.
    pDC->SetBkMode(nOldMode);
    pDC->SetTextColor(crOld);
    if (p->itemState & ODS_FOCUS) pDC->DrawFocusRect(&p->rcItem);
}

void CCheckListBox::MeasureItem(LPMEASUREITEMSTRUCT p)
{
    CClientDC dc(this);
    TEXTMETRICA tm{};
    // Select the list's own font before measuring; the row height is that font's height plus 2.
    HGDIOBJ hOld = dc.SelectObject(reinterpret_cast<HGDIOBJ>(SendMessage(WM_GETFONT, 0, 0)));
    dc.GetTextMetrics(&tm);
    dc.SelectObject(hOld);
    p->itemHeight = static_cast<UINT>(tm.tmHeight + 2);
}

// Releases the record made by EnsureState when its item goes away. The slot may be null, which
// delete accepts.
void CCheckListBox::DeleteItem(LPDELETEITEMSTRUCT p) { delete reinterpret_cast<ItemState*>(p->itemData); }

// ---------------------------------------------------------------------------
// CListCtrl

int CListCtrl::InsertColumn(int nCol, LPCSTR lpszColumnHeading, int nFormat, int nWidth, int nSubItem)
{
    LVCOLUMNA col{};
    col.mask = LVCF_FMT | LVCF_TEXT;
    col.fmt = nFormat;
    col.pszText = const_cast<LPSTR>(lpszColumnHeading);
    // -1 means not given: the mask bit stays off and the control uses its own default. The subitem
    // below works the same way.
    if (nWidth != -1) {
        col.mask |= LVCF_WIDTH;
        col.cx = nWidth;
    }
    if (nSubItem != -1) {
        col.mask |= LVCF_SUBITEM;
        col.iSubItem = nSubItem;
    }
    return InsertColumn(nCol, &col);
}

CHeaderCtrl* CListCtrl::GetHeaderCtrl() const
{
    return static_cast<CHeaderCtrl*>(FromHandle(reinterpret_cast<HWND>(SendMessage(LVM_GETHEADER, 0, 0))));
}

// nMask decides which arguments count, so the shorter overloads can pass 0 for the rest.
int CListCtrl::InsertItem(UINT nMask, int nItem, LPCSTR lpszItem, UINT nState, UINT nStateMask, int nImage, LPARAM lParam)
{
    LVITEMA item{};
    item.mask = nMask;
    item.iItem = nItem;
    item.pszText = const_cast<LPSTR>(lpszItem);
    item.state = nState;
    item.stateMask = nStateMask;
    item.iImage = nImage;
    item.lParam = lParam;
    return InsertItem(&item);
}

int CListCtrl::InsertItem(int nItem, LPCSTR lpszItem) { return InsertItem(LVIF_TEXT, nItem, lpszItem, 0, 0, 0, 0); }

int CListCtrl::InsertItem(int nItem, LPCSTR lpszItem, int nImage)
{
    return InsertItem(LVIF_TEXT | LVIF_IMAGE, nItem, lpszItem, 0, 0, nImage, 0);
}

BOOL CListCtrl::SetItem(int nItem, int nSubItem, UINT nMask, LPCSTR lpszItem, int nImage, UINT nState, UINT nStateMask,
                        LPARAM lParam)
{
    LVITEMA item{};
    item.mask = nMask;
    item.iItem = nItem;
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPSTR>(lpszItem);
    item.iImage = nImage;
    item.state = nState;
    item.stateMask = nStateMask;
    item.lParam = lParam;
    return SetItem(&item);
}

CString CListCtrl::GetItemText(int nItem, int nSubItem) const
{
    // The control does not report the length: grow until the text fits.
    for (int n = 256;; n *= 2) {
        std::vector<char> buf(static_cast<size_t>(n), '\0');
        LVITEMA item{};
        item.iSubItem = nSubItem;
        item.pszText = buf.data();
        item.cchTextMax = n;
        int nRes = static_cast<int>(SendMessage(LVM_GETITEMTEXTA, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
        // A result below n - 1 proves the text was not cut. A text of 255 characters fills the
        // first buffer exactly and takes a second pass with 512. The size limit ends the loop even
        // if the text never fits.
        if (nRes < n - 1 || n >= (1 << 20)) return CString(item.pszText ? item.pszText : "");
    }
}

int CListCtrl::GetItemText(int nItem, int nSubItem, LPSTR lpszText, int nLen) const
{
    LVITEMA item{};
    item.iSubItem = nSubItem;
    item.pszText = lpszText;
    // The length includes the terminator. Unlike the CString version, this one cuts text that is
    // too long.
    item.cchTextMax = nLen;
    return static_cast<int>(SendMessage(LVM_GETITEMTEXTA, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

BOOL CListCtrl::SetItemText(int nItem, int nSubItem, LPCSTR lpszText)
{
    LVITEMA item{};
    item.iSubItem = nSubItem;
    item.pszText = const_cast<LPSTR>(lpszText);
    return static_cast<BOOL>(SendMessage(LVM_SETITEMTEXTA, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&item)));
}

DWORD_PTR CListCtrl::GetItemData(int nItem) const
{
    LVITEMA item{};
    item.mask = LVIF_PARAM;
    item.iItem = nItem;
    // A failed query gives 0, which looks the same as stored data of 0.
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

BOOL CListCtrl::SetItemData(int nItem, DWORD_PTR dwData)
{
    return SetItem(nItem, 0, LVIF_PARAM, nullptr, 0, 0, 0, static_cast<LPARAM>(dwData));
}

BOOL CListCtrl::SetItemState(int nItem, UINT nState, UINT nMask)
{
    LVITEMA item{};
    item.state = nState;
    // Only the bits named in nMask change; the item's other state bits are kept.
    item.stateMask = nMask;
    return SetItemState(nItem, &item);
}

BOOL CListCtrl::GetItemRect(int nItem, LPRECT lpRect, UINT nCode) const
{
    // The rectangle is also an input: the control reads from left which part of the item is
    // wanted, then overwrites it with the result.
    lpRect->left = static_cast<LONG>(nCode);
    return static_cast<BOOL>(SendMessage(LVM_GETITEMRECT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(lpRect)));
}

BOOL CListCtrl::GetSubItemRect(int nItem, int nSubItem, int nArea, CRect& rect) const
{
    // Input again: top carries the subitem and left the area, and the answer replaces both.
    rect.top = nSubItem;
    rect.left = nArea;
    return static_cast<BOOL>(SendMessage(LVM_GETSUBITEMRECT, static_cast<WPARAM>(nItem), reinterpret_cast<LPARAM>(&rect)));
}

// Positions are item index + 1, so the first item is not NULL.
POSITION CListCtrl::GetFirstSelectedItemPosition() const
{
    // Starting at -1 includes item 0 in the search. With no selection the result is -1, which
    // becomes a null position.
    int n = GetNextItem(-1, LVNI_SELECTED);
    return reinterpret_cast<POSITION>(static_cast<INT_PTR>(n + 1));
}

int CListCtrl::GetNextSelectedItem(POSITION& pos) const
{
    // pos must not be null. Position 5 returns item 4; if the next selected item is 7, pos becomes
    // 8, and with none left -1 + 1 makes it null and ends the loop. Since pos is a plain index,
    // removing items during the loop makes it point at the wrong one.
    int n = static_cast<int>(reinterpret_cast<INT_PTR>(pos)) - 1;
    int next = GetNextItem(n, LVNI_SELECTED);
    pos = reinterpret_cast<POSITION>(static_cast<INT_PTR>(next + 1));
    return n;
}

int CListCtrl::HitTest(CPoint pt, UINT* pFlags) const
{
    LVHITTESTINFO hti{};
    hti.pt = pt;
    int n = HitTest(&hti);
    if (pFlags) *pFlags = hti.flags;
    return n;
}

CImageList* CListCtrl::SetImageList(CImageList* pImageList, int nImageListType)
{
    // The control returns the list it used before, so the caller receives the old list and not the
    // new one.
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(
        SendMessage(LVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType), reinterpret_cast<LPARAM>(pImageList->GetSafeHandle()))));
}

CImageList* CListCtrl::GetImageList(int nImageList) const
{
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(SendMessage(LVM_GETIMAGELIST, static_cast<WPARAM>(nImageList), 0)));
}

// ---------------------------------------------------------------------------
// CTreeCtrl

HTREEITEM CTreeCtrl::InsertItem(UINT nMask, LPCSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                                UINT nStateMask, LPARAM lParam, HTREEITEM hParent, HTREEITEM hInsertAfter)
{
    TVINSERTSTRUCTA tvis{};
    tvis.hParent = hParent;
    tvis.hInsertAfter = hInsertAfter;
    // As in the list control, the mask selects which of the fields below take effect.
    tvis.item.mask = nMask;
    tvis.item.pszText = const_cast<LPSTR>(lpszItem);
    tvis.item.iImage = nImage;
    tvis.item.iSelectedImage = nSelectedImage;
    tvis.item.state = nState;
    tvis.item.stateMask = nStateMask;
    tvis.item.lParam = lParam;
    return InsertItem(&tvis);
}

HTREEITEM CTreeCtrl::InsertItem(LPCSTR lpszItem, HTREEITEM hParent, HTREEITEM hInsertAfter)
{
    return InsertItem(TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0, hParent, hInsertAfter);
}

HTREEITEM CTreeCtrl::InsertItem(LPCSTR lpszItem, int nImage, int nSelectedImage, HTREEITEM hParent, HTREEITEM hInsertAfter)
{
    return InsertItem(TVIF_TEXT | TVIF_IMAGE | TVIF_SELECTEDIMAGE, lpszItem, nImage, nSelectedImage, 0, 0, 0, hParent,
                      hInsertAfter);
}

BOOL CTreeCtrl::SetItem(HTREEITEM hItem, UINT nMask, LPCSTR lpszItem, int nImage, int nSelectedImage, UINT nState,
                        UINT nStateMask, LPARAM lParam)
{
    TVITEMA item{};
    item.hItem = hItem;
    item.mask = nMask;
    item.pszText = const_cast<LPSTR>(lpszItem);
    item.iImage = nImage;
    item.iSelectedImage = nSelectedImage;
    item.state = nState;
    item.stateMask = nStateMask;
    item.lParam = lParam;
    return SetItem(&item);
}

CString CTreeCtrl::GetItemText(HTREEITEM hItem) const
{
    for (int n = 256;; n *= 2) {
        std::vector<char> buf(static_cast<size_t>(n), '\0');
        TVITEMA item{};
        item.hItem = hItem;
        item.mask = TVIF_TEXT;
        item.pszText = buf.data();
        item.cchTextMax = n;
        if (!GetItem(&item)) return CString();
        // The tree reports only success, so the length is measured instead. A full buffer means
        // the text may be cut, and the loop tries again with twice the size.
        if (static_cast<int>(lstrlenA(item.pszText)) < n - 1 || n >= (1 << 20)) return CString(item.pszText);
    }
}

BOOL CTreeCtrl::SetItemText(HTREEITEM hItem, LPCSTR lpszItem)
{
    return SetItem(hItem, TVIF_TEXT, lpszItem, 0, 0, 0, 0, 0);
}

DWORD_PTR CTreeCtrl::GetItemData(HTREEITEM hItem) const
{
    TVITEMA item{};
    item.hItem = hItem;
    item.mask = TVIF_PARAM;
    // 0 stands for a failed query as well as for stored data of 0.
    return GetItem(&item) ? static_cast<DWORD_PTR>(item.lParam) : 0;
}

BOOL CTreeCtrl::SetItemData(HTREEITEM hItem, DWORD_PTR dwData)
{
    return SetItem(hItem, TVIF_PARAM, nullptr, 0, 0, 0, 0, static_cast<LPARAM>(dwData));
}

BOOL CTreeCtrl::GetItemImage(HTREEITEM hItem, int& nImage, int& nSelectedImage) const
{
    TVITEMA item{};
    item.hItem = hItem;
    item.mask = TVIF_IMAGE | TVIF_SELECTEDIMAGE;
    // On failure both outputs keep their old values.
    if (!GetItem(&item)) return FALSE;
    nImage = item.iImage;
    nSelectedImage = item.iSelectedImage;
    return TRUE;
}

BOOL CTreeCtrl::SetItemImage(HTREEITEM hItem, int nImage, int nSelectedImage)
{
    return SetItem(hItem, TVIF_IMAGE | TVIF_SELECTEDIMAGE, nullptr, nImage, nSelectedImage, 0, 0, 0);
}

BOOL CTreeCtrl::SetItemState(HTREEITEM hItem, UINT nState, UINT nStateMask)
{
    // nStateMask limits the change to the named bits.
    return SetItem(hItem, TVIF_STATE, nullptr, 0, 0, nState, nStateMask, 0);
}

BOOL CTreeCtrl::ItemHasChildren(HTREEITEM hItem) const
{
    TVITEMA item{};
    item.hItem = hItem;
    item.mask = TVIF_CHILDREN;
    return GetItem(&item) && item.cChildren != 0;
}

// The control expects the item handle at the start of the rectangle's memory and then writes the
// result over it. In a 64-bit build the handle covers both left and top. FALSE is also the answer
// for an item that is not visible.
BOOL CTreeCtrl::GetItemRect(HTREEITEM hItem, LPRECT lpRect, BOOL bTextOnly) const
{
    *reinterpret_cast<HTREEITEM*>(lpRect) = hItem;
    return static_cast<BOOL>(SendMessage(TVM_GETITEMRECT, bTextOnly, reinterpret_cast<LPARAM>(lpRect)));
}

HTREEITEM CTreeCtrl::HitTest(CPoint pt, UINT* pFlags) const
{
    TVHITTESTINFO hti{};
    hti.pt = pt;
    HTREEITEM h = HitTest(&hti);
    if (pFlags) *pFlags = hti.flags;
    return h;
}

CImageList* CTreeCtrl::SetImageList(CImageList* pImageList, int nImageListType)
{
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(
        SendMessage(TVM_SETIMAGELIST, static_cast<WPARAM>(nImageListType), reinterpret_cast<LPARAM>(pImageList->GetSafeHandle()))));
}

CImageList* CTreeCtrl::GetImageList(UINT nImageList) const
{
    return CImageList::FromHandle(reinterpret_cast<HIMAGELIST>(SendMessage(TVM_GETIMAGELIST, nImageList, 0)));
}

// ---------------------------------------------------------------------------
// Smaller controls

void CSpinButtonCtrl::GetRange(int& lower, int& upper) const
{
    DWORD dw = GetRange();
    // The lower bound is in the high word. The cast to short keeps the sign: -10 is stored as
    // 0xFFF6 and would otherwise read as 65526.
    lower = static_cast<short>(HIWORD(dw));
    upper = static_cast<short>(LOWORD(dw));
}

void CProgressCtrl::GetRange(int& nLower, int& nUpper) const
{
    PBRANGE r{};
    // Both limits are taken from the structure, since the message's return value can carry only
    // one.
    SendMessage(PBM_GETRANGE, TRUE, reinterpret_cast<LPARAM>(&r));
    nLower = r.iLow;
    nUpper = r.iHigh;
}

BOOL CDateTimeCtrl::SetRange(const SYSTEMTIME* pMinRange, const SYSTEMTIME* pMaxRange)
{
    SYSTEMTIME st[2]{};
    // The flags tell the control which of the two entries are real; a null argument leaves that
    // side without a limit.
    WPARAM flags = 0;
    if (pMinRange) {
        st[0] = *pMinRange;
        flags |= GDTR_MIN;
    }
    if (pMaxRange) {
        st[1] = *pMaxRange;
        flags |= GDTR_MAX;
    }
    return static_cast<BOOL>(SendMessage(DTM_SETRANGE, flags, reinterpret_cast<LPARAM>(st)));
}

DWORD CDateTimeCtrl::GetRange(SYSTEMTIME* pMinRange, SYSTEMTIME* pMaxRange) const
{
    SYSTEMTIME st[2]{};
    // The returned flags say which bounds exist. Callers must check them, because an unset bound
    // is still copied out, as zeros.
    DWORD r = static_cast<DWORD>(SendMessage(DTM_GETRANGE, 0, reinterpret_cast<LPARAM>(st)));
    if (pMinRange) *pMinRange = st[0];
    if (pMaxRange) *pMaxRange = st[1];
    return r;
}
