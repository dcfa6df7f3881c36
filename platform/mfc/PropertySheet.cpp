// CPropertyPage and CPropertySheet (see PropertySheet.h). The sheet window
// is bound to its object by the creation hook (it is the first window the
// PropertySheet call makes), each page at its WM_INITDIALOG.
#include "WndInternal.h"

#include "cvxmfc/Controls.h"
#include "cvxmfc/PropertySheet.h"

// Runs the system's property sheet through window objects. BuildHeader has each page prepare its
// own structure, copies these into m_psps and points the sheet header at the copies. DoModal and
// Create both make a modeless sheet; DoModal also disables the owner and runs its own message loop
// until the sheet ends. Page notifications become virtual calls in CPropertyPage::OnNotify, while
// clicks and button presses seen by the sheet update m_nModalResult.
IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)
IMPLEMENT_DYNAMIC(CPropertySheet, CWnd)

namespace {

INT_PTR CALLBACK PropPageProc(HWND hWnd, UINT nMsg, WPARAM, LPARAM lParam)
{
    // At WM_INITDIALOG, lParam points to the page structure, whose own lParam holds the object
    // that PreparePage stored. FALSE for other messages leaves them to the dialog's default
    // handling.
    if (nMsg != WM_INITDIALOG) return FALSE;
    auto* psp = reinterpret_cast<PROPSHEETPAGEA*>(lParam);
    auto* pPage = psp ? reinterpret_cast<CPropertyPage*>(psp->lParam) : nullptr;
    if (pPage == nullptr) return TRUE;
    return pPage->HandleInitDialog(hWnd);
}

LPCDLGTEMPLATEA FindTemplate(LPCSTR lpszTemplateName)
{
    HINSTANCE hInst = AfxGetResourceHandle();
    HRSRC hRes = ::FindResourceA(hInst, lpszTemplateName, MAKEINTRESOURCEA(5));
    if (hRes == nullptr) return nullptr;
    HGLOBAL hData = ::LoadResource(hInst, hRes);
    // Nothing needs freeing: the locked pointer stays good while the module that holds the
    // resource is loaded.
    return hData ? static_cast<LPCDLGTEMPLATEA>(::LockResource(hData)) : nullptr;
}

} // namespace

// ---------------------------------------------------------------------------
// CPropertyPage

CPropertyPage::CPropertyPage() { m_psp = PROPSHEETPAGEA{}; }

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption) { Construct(nIDTemplate, nIDCaption); }

CPropertyPage::CPropertyPage(LPCSTR lpszTemplateName, UINT nIDCaption) { Construct(lpszTemplateName, nIDCaption); }

void CPropertyPage::Construct(UINT nIDTemplate, UINT nIDCaption)
{
    Construct(MAKEINTRESOURCEA(nIDTemplate), nIDCaption);
    // Set after the other overload has run; the template id doubles as the help id.
    m_nIDHelp = nIDTemplate;
}

void CPropertyPage::Construct(LPCSTR lpszTemplateName, UINT nIDCaption)
{
    m_psp = PROPSHEETPAGEA{};
    m_psp.dwSize = sizeof(m_psp);
    m_lpszTemplateName = lpszTemplateName;
    // With caption id 0 no title is set here, and while m_strCaption is empty PreparePage leaves
    // out PSP_USETITLE, so the title in the template is shown.
    if (nIDCaption != 0) m_strCaption = CString(MAKEINTRESOURCEA(nIDCaption));
    m_bFirstSetActive = TRUE;
}

// Fills the system structure just before use and may run again for each showing of the sheet.
// FALSE means that no dialog template was found.
BOOL CPropertyPage::PreparePage()
{
    m_psp.dwSize = sizeof(m_psp);
    m_psp.hInstance = AfxGetResourceHandle();
    // Once the flag is set, pResource is kept, so the template is looked up only the first time; a
    // page that arrives with the flag set keeps its own pResource.
    if (!(m_psp.dwFlags & PSP_DLGINDIRECT)) {
        LPCDLGTEMPLATEA tmpl = m_lpDialogTemplate ? m_lpDialogTemplate : FindTemplate(m_lpszTemplateName);
        if (tmpl == nullptr) return FALSE;
        m_psp.dwFlags |= PSP_DLGINDIRECT;
        m_psp.pResource = tmpl;
    }
    if (!m_strCaption.IsEmpty()) {
        m_psp.dwFlags |= PSP_USETITLE;
        // Points into m_strCaption, so the caption must not change before the system has taken the
        // page.
        m_psp.pszTitle = m_strCaption;
    }
    m_psp.pfnDlgProc = &PropPageProc;
    m_psp.lParam = reinterpret_cast<LPARAM>(this);
    // Reset so that a sheet shown a second time again skips the refill on first activation.
    m_bFirstSetActive = TRUE;
    return TRUE;
}

void CPropertyPage::CancelToClose() { ::SendMessageA(::GetParent(m_hWnd), PSM_CANCELTOCLOSE, 0, 0); }

void CPropertyPage::SetModified(BOOL bChanged)
{
    HWND hSheet = ::GetParent(m_hWnd);
    // A page without a parent has no sheet to tell, so the call does nothing.
    if (hSheet == nullptr) return;
    ::SendMessageA(hSheet, bChanged ? PSM_CHANGED : PSM_UNCHANGED, reinterpret_cast<WPARAM>(m_hWnd), 0);
}

LRESULT CPropertyPage::QuerySiblings(WPARAM wParam, LPARAM lParam)
{
    return ::SendMessageA(::GetParent(m_hWnd), PSM_QUERYSIBLINGS, wParam, lParam);
}

// Later activations refill the controls from the members, so values changed while another page was
// showing appear. Returning FALSE refuses activation.
BOOL CPropertyPage::OnSetActive()
{
    // The first activation follows OnInitDialog, which already filled the controls.
    if (m_bFirstSetActive) m_bFirstSetActive = FALSE;
    else UpdateData(FALSE);
    return TRUE;
}

// Moves the controls into the members; failed validation returns FALSE, which keeps the user on
// this page. The system also sends this to the active page before applying, so OnApply can rely on
// the members.
BOOL CPropertyPage::OnKillActive() { return UpdateData(TRUE); }

BOOL CPropertyPage::OnApply()
{
    OnOK();
    return TRUE;
}

void CPropertyPage::OnReset() { OnCancel(); }
void CPropertyPage::OnOK() {}
void CPropertyPage::OnCancel() {}
BOOL CPropertyPage::OnQueryCancel() { return TRUE; }
LRESULT CPropertyPage::OnWizardBack() { return 0; }
LRESULT CPropertyPage::OnWizardNext() { return 0; }
BOOL CPropertyPage::OnWizardFinish() { return TRUE; }

BOOL CPropertyPage::PreTranslateMessage(MSG*)
{
    return FALSE;  // the sheet does the dialog keys for all its pages
}

BOOL CPropertyPage::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult)
{
    if (CDialog::OnNotify(wParam, lParam, pResult)) return TRUE;  // the message map first
    auto* pNMHDR = reinterpret_cast<NMHDR*>(lParam);
    // The sheet's own notifications carry the page or the sheet as sender. Others come from
    // controls and are left unhandled, so their codes can't be taken for PSN_ values.
    if (pNMHDR->hwndFrom != m_hWnd && pNMHDR->hwndFrom != ::GetParent(m_hWnd)) return FALSE;
    switch (pNMHDR->code) {
    // A result of -1 makes the sheet move on to another page.
    case PSN_SETACTIVE:
        *pResult = OnSetActive() ? 0 : -1;
        return TRUE;
    case PSN_KILLACTIVE:
        *pResult = !OnKillActive();  // TRUE keeps the page
        return TRUE;
    // A FALSE from OnApply keeps the sheet open, with no change of page.
    case PSN_APPLY:
        *pResult = OnApply() ? PSNRET_NOERROR : PSNRET_INVALID_NOCHANGEPAGE;
        return TRUE;
    case PSN_RESET:
        OnReset();
        return TRUE;
    // The handler's TRUE means "may cancel", while the system reads non-zero as "prevent", hence
    // the inversion.
    case PSN_QUERYCANCEL:
        *pResult = !OnQueryCancel();
        return TRUE;
    // Unlike the BOOL handlers, the wizard's next and back results go to the system unchanged: 0
    // moves on and -1 stays.
    case PSN_WIZNEXT:
        *pResult = OnWizardNext();
        return TRUE;
    case PSN_WIZBACK:
        *pResult = OnWizardBack();
        return TRUE;
    case PSN_WIZFINISH:
        *pResult = !OnWizardFinish();
        return TRUE;
    case PSN_HELP:
        SendMessage(WM_COMMANDHELP, 0, 0);
        return TRUE;
    default:
        return FALSE;
    }
}

// ---------------------------------------------------------------------------
// CPropertySheet

BEGIN_MESSAGE_MAP(CPropertySheet, CWnd)
    {WM_INITDIALOG, 0, 0, 0, AFX_THUNK(c.result = p->Default(); p->OnInitDialog())},
END_MESSAGE_MAP()

CPropertySheet::CPropertySheet() { m_psh = PROPSHEETHEADERA{}; }

CPropertySheet::CPropertySheet(UINT nIDCaption, CWnd* pParentWnd, UINT iSelectPage)
{
    Construct(nIDCaption, pParentWnd, iSelectPage);
}

CPropertySheet::CPropertySheet(LPCSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage)
{
    Construct(pszCaption, pParentWnd, iSelectPage);
}

void CPropertySheet::Construct(UINT nIDCaption, CWnd* pParentWnd, UINT iSelectPage)
{
    // The other overload must run first, since its null caption clears m_strCaption.
    Construct(static_cast<LPCSTR>(nullptr), pParentWnd, iSelectPage);
    m_strCaption = CString(MAKEINTRESOURCEA(nIDCaption));
}

void CPropertySheet::Construct(LPCSTR pszCaption, CWnd* pParentWnd, UINT iSelectPage)
{
    m_psh = PROPSHEETHEADERA{};
    m_psh.dwSize = sizeof(m_psh);
    m_psh.nStartPage = iSelectPage;
    m_strCaption = pszCaption;
    m_pParentWnd = pParentWnd;
}

CPropertySheet::~CPropertySheet()
{
    if (m_hWnd != nullptr) DestroyWindow();
}

// The sheet keeps a bare pointer and doesn't delete it, so the page must outlive its membership.
// Before the window exists the page is only listed, and BuildHeader picks it up; on a live sheet
// it is also added at once.
void CPropertySheet::AddPage(CPropertyPage* pPage)
{
    m_pages.push_back(pPage);
    if (m_hWnd != nullptr && pPage->PreparePage()) {
        HPROPSHEETPAGE h = ::CreatePropertySheetPageA(&pPage->m_psp);
        if (h != nullptr) PropSheet_AddPage(m_hWnd, h);
    }
}

void CPropertySheet::RemovePage(CPropertyPage* pPage)
{
    int n = GetPageIndex(pPage);
    if (n >= 0) RemovePage(n);
}

void CPropertySheet::RemovePage(int nPage)
{
    if (nPage < 0 || nPage >= GetPageCount()) return;
    // The same index serves the window and m_pages, so both must keep the same page order.
    if (m_hWnd != nullptr) PropSheet_RemovePage(m_hWnd, nPage, nullptr);
    m_pages.erase(m_pages.begin() + nPage);
}

CPropertyPage* CPropertySheet::GetPage(int nPage) const
{
    return (nPage >= 0 && nPage < GetPageCount()) ? m_pages[static_cast<size_t>(nPage)] : nullptr;
}

int CPropertySheet::GetPageIndex(CPropertyPage* pPage) const
{
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i] == pPage) return static_cast<int>(i);
    return -1;
}

int CPropertySheet::GetActiveIndex() const
{
    if (m_hWnd == nullptr) return static_cast<int>(m_psh.nStartPage);
    HWND hPage = PropSheet_GetCurrentPageHwnd(m_hWnd);
    // Pages get their windows only when first shown, so many may have none. The null test stops
    // such a page from matching when the sheet has no current page.
    for (size_t i = 0; i < m_pages.size(); ++i)
        if (m_pages[i]->m_hWnd != nullptr && m_pages[i]->m_hWnd == hPage) return static_cast<int>(i);
    return -1;
}

CPropertyPage* CPropertySheet::GetActivePage() const { return GetPage(GetActiveIndex()); }

BOOL CPropertySheet::SetActivePage(int nPage)
{
    if (m_hWnd == nullptr) {
        // Not checked here: index -1 becomes 4294967295, which BuildHeader finds too large and
        // turns into 0.
        m_psh.nStartPage = static_cast<UINT>(nPage);
        return TRUE;
    }
    return PropSheet_SetCurSel(m_hWnd, nullptr, nPage);
}

BOOL CPropertySheet::SetActivePage(CPropertyPage* pPage) { return SetActivePage(GetPageIndex(pPage)); }

void CPropertySheet::SetTitle(LPCSTR lpszText, UINT nStyle)
{
    m_strCaption = lpszText;
    // Only the PSH_PROPTITLE bit is taken from nStyle; other header flags stay as they were.
    m_psh.dwFlags = (m_psh.dwFlags & ~PSH_PROPTITLE) | (nStyle & PSH_PROPTITLE);
    if (m_hWnd != nullptr) PropSheet_SetTitle(m_hWnd, nStyle, static_cast<LPCSTR>(m_strCaption));
}

CTabCtrl* CPropertySheet::GetTabControl() const
{
    return static_cast<CTabCtrl*>(CWnd::FromHandle(PropSheet_GetTabControl(m_hWnd)));
}

// Rebuilds the page array for each showing; one page without a template fails the whole sheet. The
// caller must pass PSH_MODELESS itself, since the flag from an earlier run is cleared.
BOOL CPropertySheet::BuildHeader(HWND hParent, DWORD dwExtraFlags)
{
    m_psps.clear();
    for (CPropertyPage* pPage : m_pages) {
        if (!pPage->PreparePage()) return FALSE;
        m_psps.push_back(pPage->m_psp);
    }
    m_psh.dwSize = sizeof(m_psh);
    m_psh.dwFlags = (m_psh.dwFlags & ~(PSH_USECALLBACK | PSH_MODELESS)) | PSH_PROPSHEETPAGE | dwExtraFlags;
    m_psh.hwndParent = hParent;
    m_psh.hInstance = AfxGetResourceHandle();
    m_psh.pszCaption = m_strCaption;
    m_psh.nPages = static_cast<UINT>(m_psps.size());
    // Taken after the loop, because push_back may move the array; m_psps must then stay unchanged
    // until the sheet is created.
    m_psh.ppsp = m_psps.data();
    if (m_psh.nStartPage >= m_psh.nPages) m_psh.nStartPage = 0;
    return TRUE;
}

BOOL CPropertySheet::IsSheetEnded() const
{
    // For a modeless sheet the system reports a null current page once the user has closed it,
    // though the window still exists until it is destroyed.
    return m_hWnd == nullptr || PropSheet_GetCurrentPageHwnd(m_hWnd) == nullptr;
}

INT_PTR CPropertySheet::DoModal()
{
    AfxInitCommonControls();
    HWND hParent = CWnd::GetSafeOwner_(m_pParentWnd->GetSafeHwnd(), &m_hWndTop);
    // PSH_MODELESS makes PropertySheetA return the window at once, so the message loop can be this
    // class's own.
    if (!BuildHeader(hParent, PSH_MODELESS)) return -1;
    BOOL bEnableParent = FALSE;
    // Only an owner that was enabled is disabled and later restored; one already disabled stays
    // so.
    if (hParent != nullptr && ::IsWindowEnabled(hParent)) {
        ::EnableWindow(hParent, FALSE);
        bEnableParent = TRUE;
    }
    m_bModeless = FALSE;
    // The result when the sheet ends without any button being recorded.
    m_nModalResult = IDCANCEL;
    m_bContinueModal = TRUE;
    // The hook must surround just this call, or another window could be bound to this object.
    AfxHookWindowCreate(this);
    HWND hWnd = reinterpret_cast<HWND>(::PropertySheetA(&m_psh));
    AfxUnhookWindowCreate();
    INT_PTR nResult = -1;
    // Equal handles prove that the hook bound the sheet; otherwise the result stays -1.
    if (hWnd != nullptr && m_hWnd == hWnd) {
        // The sheet may already have ended while it was being created, in which case the loop is
        // skipped.
        if (m_bContinueModal && !IsSheetEnded()) RunModalLoop();
        nResult = m_nModalResult;
    }
    m_bContinueModal = FALSE;
    // The owner must be enabled before the sheet is destroyed; otherwise Windows could activate
    // some other program's window.
    if (bEnableParent) ::EnableWindow(hParent, TRUE);
    if (hParent != nullptr && m_hWnd != nullptr && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(hParent);
    if (m_hWnd != nullptr) DestroyWindow();
    if (m_hWndTop != nullptr) ::EnableWindow(m_hWndTop, TRUE);
    m_hWndTop = nullptr;
    return nResult;
}

BOOL CPropertySheet::Create(CWnd* pParentWnd, DWORD dwStyle, DWORD dwExStyle)
{
    AfxInitCommonControls();
    // A null parent keeps the one given at construction.
    if (pParentWnd != nullptr) m_pParentWnd = pParentWnd;
    if (!BuildHeader(m_pParentWnd->GetSafeHwnd(), PSH_MODELESS)) return FALSE;
    m_bModeless = TRUE;
    AfxHookWindowCreate(this);
    HWND hWnd = reinterpret_cast<HWND>(::PropertySheetA(&m_psh));
    AfxUnhookWindowCreate();
    if (hWnd == nullptr || m_hWnd != hWnd) return FALSE;
    // A style of -1 keeps the system's own choice, as does an extended style of 0.
    if (dwStyle != static_cast<DWORD>(-1)) ::SetWindowLongA(m_hWnd, GWL_STYLE, static_cast<LONG>(dwStyle));
    if (dwExStyle != 0) ModifyStyleEx(0, dwExStyle);
    return TRUE;
}

void CPropertySheet::EndDialog(int nEndID)
{
    EndModalLoop(nEndID);
    if (m_bModeless) DestroyWindow();
    else PostMessage(PSM_PRESSBUTTON, PSBTN_CANCEL, 0);
}

BOOL CPropertySheet::OnInitDialog() { return TRUE; }

// Stops the loop either on request or when the system has closed the sheet's current page.
BOOL CPropertySheet::ContinueModal() { return CWnd::ContinueModal() && !IsSheetEnded(); }

BOOL CPropertySheet::PreTranslateMessage(MSG* pMsg)
{
    if (m_hWnd == nullptr) return FALSE;
    return PropSheet_IsDialogMessage(m_hWnd, pMsg);
}

BOOL CPropertySheet::OnCommand(WPARAM wParam, LPARAM lParam)
{
    // The message map goes first. FALSE at the end lets the system act on the click after the
    // result is noted.
    if (CWnd::OnCommand(wParam, lParam)) return TRUE;
    // The push button that was clicked last is the modal result.
    HWND hWndCtrl = reinterpret_cast<HWND>(lParam);
    if (hWndCtrl != nullptr && HIWORD(wParam) == BN_CLICKED) {
        // The low bits hold the button type, so check boxes and radio buttons don't alter the
        // result.
        LONG lStyle = ::GetWindowLongA(hWndCtrl, GWL_STYLE) & 0x0F;
        if (lStyle == BS_PUSHBUTTON || lStyle == BS_DEFPUSHBUTTON || lStyle == BS_USERBUTTON || lStyle == BS_OWNERDRAW)
            m_nModalResult = LOWORD(wParam);
    }
    return FALSE;
}

LRESULT CPropertySheet::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == PSM_PRESSBUTTON) {
        // The system presses these without a click message.
        if (wParam == PSBTN_OK) m_nModalResult = IDOK;
        else if (wParam == PSBTN_CANCEL) m_nModalResult = IDCANCEL;
        else if (wParam == PSBTN_FINISH) m_nModalResult = ID_WIZFINISH;
    }
    // Handling one message can send others to the same window, so the depth tells the outermost
    // call from nested ones.
    ++m_nWndProcDepth;
    LRESULT lResult = CWnd::WindowProc(message, wParam, lParam);
    --m_nWndProcDepth;
    // A button pressed from another thread is handled inside GetMessage;
    // wake the modal loop so it looks again whether the sheet has ended.
    // (Only between messages: while the sheet changes pages it has none.)
    if (m_nWndProcDepth == 0 && m_bInModalLoop &&
        (message == WM_COMMAND || message == PSM_PRESSBUTTON || message == WM_CLOSE || message == WM_SYSCOMMAND))
        ::PostMessageA(m_hWnd, WM_NULL, 0, 0);
    return lResult;
}
