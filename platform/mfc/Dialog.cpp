// CDialog: templates from the current resource module, the dialog procedure
// that binds the object at WM_INITDIALOG, and the modal loop of our own (so
// PreTranslateMessage of the dialog and its controls runs).
#include "WndInternal.h"

#include "cvxmfc/Dialog.h"

// Ties a window object to a dialog made from a template and runs it modal or modeless. DoModal and
// CreateIndirect leave the object in the thread's pDlgInit, and the dialog procedure picks it up
// at WM_INITDIALOG, which arrives before the create call returns. HandleInitDialog then attaches
// the handle, puts AfxWndProc in front and sends WM_INITDIALOG through the message map to
// OnInitDialog, which fills the controls. OK reads them back before closing, Cancel does not, and
// both end through EndDialog.
IMPLEMENT_DYNAMIC(CDialog, CWnd)

BEGIN_MESSAGE_MAP(CDialog, CWnd)
    ON_COMMAND(IDOK, OnOK)
    ON_COMMAND(IDCANCEL, OnCancel)
    ON_MESSAGE(WM_COMMANDHELP, OnCommandHelp)
    {WM_INITDIALOG, 0, 0, 0, AFX_THUNK(c.result = p->OnInitDialog())},
END_MESSAGE_MAP()

INT_PTR CALLBACK AfxDlgProc(HWND hWnd, UINT nMsg, WPARAM, LPARAM)
{
    if (nMsg != WM_INITDIALOG) return FALSE;  // everything else reaches the object through AfxWndProc
    CDialog* pDlg = nullptr;
    if (CWnd* pWnd = CWnd::FromHandlePermanent(hWnd)) pDlg = DYNAMIC_DOWNCAST(CDialog, pWnd);
    CvxWndThreadState& ts = CvxWndState();
    if (pDlg == nullptr && ts.pDlgInit != nullptr) {
        pDlg = ts.pDlgInit;
        // Taken once, so a dialog created while this one starts up cannot pick up the wrong
        // object.
        ts.pDlgInit = nullptr;
    }
    if (pDlg == nullptr) return TRUE;
    return pDlg->HandleInitDialog(hWnd);
}

CDialog::CDialog() = default;

CDialog::CDialog(LPCSTR lpszTemplateName, CWnd* pParentWnd) : m_lpszTemplateName(lpszTemplateName), m_pParentWnd(pParentWnd)
{
    if (IS_INTRESOURCE(lpszTemplateName)) m_nIDHelp = static_cast<UINT>(reinterpret_cast<UINT_PTR>(lpszTemplateName));
}

CDialog::CDialog(UINT nIDTemplate, CWnd* pParentWnd)
    : m_lpszTemplateName(MAKEINTRESOURCEA(nIDTemplate)), m_nIDHelp(nIDTemplate), m_pParentWnd(pParentWnd)
{
}

CDialog::~CDialog()
{
    if (m_hWnd != nullptr) DestroyWindow();
}

LPCDLGTEMPLATEA CDialog::LoadTemplate() const
{
    if (m_lpszTemplateName == nullptr) return nullptr;
    // FindResource/LoadResource also work on a module loaded as a data file.
    HINSTANCE hInst = AfxGetResourceHandle();
    HRSRC hRes = ::FindResourceA(hInst, m_lpszTemplateName, MAKEINTRESOURCEA(5));
    if (hRes == nullptr) return nullptr;
    HGLOBAL hData = ::LoadResource(hInst, hRes);
    // The pointer belongs to the loaded module: it needs no freeing and is valid while that module
    // stays loaded.
    return hData ? static_cast<LPCDLGTEMPLATEA>(::LockResource(hData)) : nullptr;
}

BOOL CDialog::HandleInitDialog(HWND hWnd)
{
    if (m_hWnd != hWnd) Attach(hWnd);
    // A window already on AfxWndProc is left alone; swapping again would store AfxWndProc as its
    // own m_pfnSuper.
    if (reinterpret_cast<WNDPROC>(::GetWindowLongPtrA(hWnd, GWLP_WNDPROC)) != &AfxWndProc) {
        PreSubclassWindow();
        m_pfnSuper = reinterpret_cast<WNDPROC>(
            ::SetWindowLongPtrA(hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&AfxWndProc)));
    }
    return static_cast<BOOL>(AfxCallWndProc(this, hWnd, WM_INITDIALOG, 0, 0));
}

// An override that does not call this must call UpdateData(FALSE) itself, or DDX_Control members
// stay unbound and the controls unfilled.
BOOL CDialog::OnInitDialog()
{
    UpdateData(FALSE);  // a failure was already shown to the user
    return TRUE;
}

BOOL CDialog::Create(LPCSTR lpszTemplateName, CWnd* pParentWnd)
{
    m_lpszTemplateName = lpszTemplateName;
    if (IS_INTRESOURCE(lpszTemplateName) && m_nIDHelp == 0)
        m_nIDHelp = static_cast<UINT>(reinterpret_cast<UINT_PTR>(lpszTemplateName));
    LPCDLGTEMPLATEA tmpl = LoadTemplate();
    return tmpl != nullptr && CreateIndirect(tmpl, pParentWnd);
}

BOOL CDialog::CreateIndirect(LPCDLGTEMPLATEA lpDialogTemplate, CWnd* pParentWnd)
{
    AfxInitCommonControls();
    if (pParentWnd == nullptr) pParentWnd = m_pParentWnd;
    HWND hParent = pParentWnd ? pParentWnd->m_hWnd : CvxMessageBoxOwner();
    CvxWndState().pDlgInit = this;
    HWND hWnd = ::CreateDialogIndirectParamA(AfxGetInstanceHandle(), lpDialogTemplate, hParent, &AfxDlgProc, 0);
    // If creation fails before WM_INITDIALOG the pointer is still set; clearing it keeps a later
    // dialog from binding to this object.
    CvxWndState().pDlgInit = nullptr;
    return hWnd != nullptr && m_hWnd == hWnd;
}

BOOL CDialog::InitModalIndirect(LPCDLGTEMPLATEA lpDialogTemplate, CWnd* pParentWnd)
{
    // Only the pointer is kept, so the template must live until DoModal, where it takes precedence
    // over the named one.
    m_lpDialogTemplate = lpDialogTemplate;
    if (pParentWnd != nullptr) m_pParentWnd = pParentWnd;
    return TRUE;
}

HWND CDialog::PreModal()
{
    return CWnd::GetSafeOwner_(m_pParentWnd->GetSafeHwnd(), &m_hWndTop);
}

void CDialog::PostModal()
{
    if (m_hWndTop != nullptr) ::EnableWindow(m_hWndTop, TRUE);
    m_hWndTop = nullptr;
}

INT_PTR CDialog::DoModal()
{
    LPCDLGTEMPLATEA tmpl = m_lpDialogTemplate ? m_lpDialogTemplate : LoadTemplate();
    if (tmpl == nullptr) return -1;
    AfxInitCommonControls();

    HWND hParent = PreModal();
    BOOL bEnableParent = FALSE;
    // A parent that was already disabled is left so, and is not enabled on the way out.
    if (hParent != nullptr && hParent != ::GetDesktopWindow() && ::IsWindowEnabled(hParent)) {
        ::EnableWindow(hParent, FALSE);
        bEnableParent = TRUE;
    }

    // Set before creation because OnInitDialog may already call EndDialog, and the test below can
    // then skip the loop. -1 is also what a failed creation returns.
    m_nModalResult = -1;
    m_bContinueModal = TRUE;
    CvxWndState().pDlgInit = this;
    HWND hWnd = ::CreateDialogIndirectParamA(AfxGetInstanceHandle(), tmpl, hParent, &AfxDlgProc, 0);
    CvxWndState().pDlgInit = nullptr;
    if (hWnd != nullptr && m_hWnd == hWnd) {
        if (m_bContinueModal) {
            if (!::IsWindowVisible(hWnd)) ::ShowWindow(hWnd, SW_SHOWNORMAL);
            RunModalLoop();
        }
        if (m_hWnd != nullptr)
            ::SetWindowPos(m_hWnd, nullptr, 0, 0, 0, 0,
                           SWP_HIDEWINDOW | SWP_NOSIZE | SWP_NOMOVE | SWP_NOACTIVATE | SWP_NOZORDER);
    }
    m_bContinueModal = FALSE;
    // The parent is enabled before the dialog is destroyed; a disabled parent cannot take the
    // activation, and Windows would bring another window forward.
    if (bEnableParent) ::EnableWindow(hParent, TRUE);
    if (hParent != nullptr && ::GetActiveWindow() == m_hWnd) ::SetActiveWindow(hParent);
    if (m_hWnd != nullptr) DestroyWindow();
    PostModal();
    return m_nModalResult;
}

void CDialog::EndDialog(int nResult)
{
    if (m_bContinueModal || m_bInModalLoop) EndModalLoop(nResult);
    else m_nModalResult = nResult;
    if (m_hWnd != nullptr) ::EndDialog(m_hWnd, nResult);
}

void CDialog::OnOK()
{
    if (!UpdateData(TRUE)) return;  // the failing control has the focus again
    EndDialog(IDOK);
}

void CDialog::OnCancel() { EndDialog(IDCANCEL); }

LRESULT CDialog::OnCommandHelp(WPARAM, LPARAM)
{
    if (m_nIDHelp != 0) WinHelp(m_nIDHelp + 0x20000, HELP_CONTEXT);
    return TRUE;
}

BOOL CDialog::PreTranslateMessage(MSG* pMsg)
{
    if (m_hWnd == nullptr) return FALSE;
    const bool bInput = (pMsg->message >= WM_KEYFIRST && pMsg->message <= WM_KEYLAST) ||
                        (pMsg->message >= WM_MOUSEFIRST && pMsg->message <= WM_MOUSELAST);
    if (!bInput) return FALSE;
    if (pMsg->hwnd != m_hWnd && !::IsChild(m_hWnd, pMsg->hwnd)) return FALSE;
    // TRUE means the message has been handled, be it Tab, Enter, Esc or ordinary input for a
    // control, so the caller must not dispatch it again.
    return ::IsDialogMessageA(m_hWnd, pMsg);
}
