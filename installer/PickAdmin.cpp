// The service-account picker (PickAdmin.h) and Server::ShowAdminAccountDialog.
//   1. the banner (CMsiBmpWnd)
//   2. the dialog: start, rows, the OK button, OK/Cancel/end, the destructor
//   3. the worker (PerformAction): the site's access list read, the session
//      closed, then the accounts handed over run by run, groups expanded
// The worker reads only what it copied at its start and reaches the dialog
// by sent messages; the dialog's destructor signals it and waits for its end
// before the stop event and g_csPickAdmin are closed, so the worker never
// touches either after they are gone.
#include "PickAdmin.h"

#include "AVSess.h"
#include "AccountList.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "InstProgress.h"
#include "MsiSession.h"
#include "Requirements.h"
#include "SdBlob.h"
#include "SetupDapi.h"
#include "SetupServer.h"
#include "SspAuth.h"
#include "resource.h"

#include <cvxmfc/ExceptionReport.h>

#include <memory>
#include <span>
#include <vector>

// Lets the user pick a service account from the accounts named in a site's access list and type
// its password. OnInitDialog finds the directory server and the names to read, then starts a
// worker thread that reads the security descriptor and sends the dialog a message for each account
// it finds; the handler turns these into rows on the dialog's own thread. A row keeps its access
// mask, which OnOK needs to warn about missing rights. The lock and the stop event must exist
// before the thread starts. The caller's strings change only when the dialog ends with IDOK.
CRITICAL_SECTION g_csPickAdmin;

namespace {

constexpr char kModule[] = "PickAdmin";
// Compared as a whole: bits 0 to 7 and bit 16 must all be set. The value equals
// kServiceAccountRights in Permissions.h, so the two have to change together.
constexpr DWORD kFullRights = 0x000100FF;
// Each round waits at most 1000 ms, so the dialog opens after about ten seconds of waiting at the
// latest, however slow the worker is.
constexpr int kWaitRounds = 10;
const char kInThisModule = 0;  // an address inside this DLL

// Meant for catch (...) blocks, where there is no exception object to describe; the line number is
// what tells the reports apart.
void Report(int nLine) { CDebugOut::Trace(CvxExceptionReport("Unknown", kModule, nLine)); }

}  // namespace

// ---- 1. the banner ------------------------------------------------------------

CMsiBmpWnd::~CMsiBmpWnd()
{
    delete m_pFont;
    delete m_pBoldFont;
    delete m_pBitmap;
}

// Needs an existing window, because the font is asked from it. Each resource is made only while
// its pointer is null, so a second call neither leaks nor replaces anything.
void CMsiBmpWnd::CreateResources()
{
    HFONT hFont = reinterpret_cast<HFONT>(SendMessage(WM_GETFONT, 0, 0));
    LOGFONTA lf = {};
    // WM_GETFONT answers null when the control uses the system font, so the stock GUI font then
    // supplies the measurements.
    if (!hFont || !GetObjectA(hFont, sizeof lf, &lf)) GetObjectA(GetStockObject(DEFAULT_GUI_FONT), sizeof lf, &lf);
    if (!m_pFont) {
        m_pFont = new CFont;
        m_pFont->CreateFontIndirect(&lf);
    }
    if (!m_pBoldFont) {
        // The same LOGFONT is used again with only the weight changed, so the bold title matches
        // the normal font in face and size.
        lf.lfWeight = FW_BOLD;
        m_pBoldFont = new CFont;
        m_pBoldFont->CreateFontIndirect(&lf);
    }
    if (!m_pBitmap) {
        m_pBitmap = new CBitmap;
        m_pBitmap->LoadBitmap(IDB_PICK_BANNER);
    }
}

void CMsiBmpWnd::DrawBanner(LPDRAWITEMSTRUCT pItem)
{
    // Any one of the three actions leads to a full repaint; the banner has no separate look for
    // selection or focus.
    if (!pItem || !(pItem->itemAction & (ODA_DRAWENTIRE | ODA_SELECT | ODA_FOCUS))) return;
    // The item's context stays its owner's: only what is selected into it is put back.
    HDC hdc = pItem->hDC;
    // The parent supplies both the width to fill and the two text controls; the height comes from
    // the item itself.
    HWND hDialog = ::GetParent(m_hWnd);
    RECT client = {};
    ::GetClientRect(hDialog, &client);
    if (m_pBitmap && m_pBitmap->GetSafeHandle()) {
        BITMAP bm = {};
        GetObjectA(m_pBitmap->GetSafeHandle(), sizeof bm, &bm);
        HDC hMem = CreateCompatibleDC(hdc);
        HGDIOBJ hOld = SelectObject(hMem, m_pBitmap->GetSafeHandle());
        // The whole bitmap is stretched to the dialog's client width and the item's height, so its
        // proportions follow the dialog and not the picture.
        StretchBlt(hdc, client.left, pItem->rcItem.top, client.right - client.left,
                   pItem->rcItem.bottom - pItem->rcItem.top, hMem, 0, 0, bm.bmWidth, bm.bmHeight, SRCCOPY);
        // The bitmap must leave the memory context before that is deleted: a bitmap can be
        // selected into only one context at a time, and the next paint selects it again.
        SelectObject(hMem, hOld);
        DeleteDC(hMem);
    }
    const int nOldMode = SetBkMode(hdc, TRANSPARENT);
    HGDIOBJ hOldFont = nullptr;
    char text[256];
    const struct {
        int id, x, y;
        CFont* pFont;
    } lines[] = {{IDC_PICK_TITLE, 15, 7, m_pBoldFont}, {IDC_PICK_SUBTITLE, 24, 29, m_pFont}};
    // The texts are read from the dialog's controls at every paint, so a changed control text
    // shows at the next one. The buffer holds 255 characters and the terminator; longer texts are
    // cut.
    for (const auto& l : lines) {
        const int n = ::GetDlgItemTextA(hDialog, l.id, text, sizeof text);
        HGDIOBJ hPrev = l.pFont ? SelectObject(hdc, l.pFont->GetSafeHandle()) : nullptr;
        // Only the first font replaced is the owner's. On the second pass hPrev is the bold font
        // from the first, and restoring that would leave this object's font in the owner's
        // context.
        if (!hOldFont) hOldFont = hPrev;
        TextOutA(hdc, l.x, l.y, text, n);
    }
    if (hOldFont) SelectObject(hdc, hOldFont);
    SetBkMode(hdc, nOldMode);
}

// ---- 2. the dialog --------------------------------------------------------------

BEGIN_MESSAGE_MAP(CPickAdmin, CDialog)
    ON_BN_CLICKED(IDC_PICK_END, OnEndButton)
    ON_NOTIFY(NM_CLICK, IDC_PICK_ACCOUNTS, OnClickAdmins)
    ON_EN_CHANGE(IDC_PICK_PASSWORD, OnChangePwd)
    ON_EN_CHANGE(IDC_PICK_CONFIRM, OnChangeConfirm)
    ON_WM_DRAWITEM()
    ON_WM_LBUTTONDOWN()
    ON_MESSAGE(WM_PICKADMIN_ADDACCOUNT, OnAddAccount)
END_MESSAGE_MAP()

CPickAdmin::CPickAdmin(LPCSTR pszServer, LPCSTR pszAccount, LPCSTR pszRole, LPCSTR pszPassword, CWnd* pParent)
    : CDialog(IDD_PICK_ADMIN, pParent), m_pThread(nullptr), m_hStopEvent(nullptr), m_bPasswordProved(FALSE),
      m_bLockMade(FALSE), m_hDapi(nullptr), m_bOwnDapi(FALSE)
{
    // Null arguments become empty strings. The copies are made in the body so that a failure here
    // is traced and does not leave the constructor.
    try {
        m_strServer = pszServer ? pszServer : "";
        m_strAccount = pszAccount ? pszAccount : "";
        m_strRole = pszRole ? pszRole : "";
        m_strPassword = pszPassword ? pszPassword : "";
    } catch (...) {
        Report(__LINE__);
    }
}

// Asks the worker to stop but does not wait for its end; the destructor does that. It may be
// called more than once, since the event is manual-reset and stays signalled.
void CPickAdmin::StopWorker()
{
    if (m_hStopEvent) SetEvent(m_hStopEvent);
    // Not while the worker reports a directory error on screen.
    if (m_bLockMade) {
        // Nothing is guarded between these two calls. Entering succeeds only once the worker has
        // left its error report, and that wait is the whole purpose. m_bLockMade keeps an
        // uninitialised section from being entered when the dialog never got that far.
        EnterCriticalSection(&g_csPickAdmin);
        LeaveCriticalSection(&g_csPickAdmin);
    }
}

CPickAdmin::~CPickAdmin()
{
    try {
        CDebugOut::Trace("CPickAdmin::~CPickAdmin Start");
        CInstProgress progress;  // closes when the worker has ended
        progress.SetText(SetupFormatted(IDS_PICKER_LISTING, m_strDirServer));
        // Signalled here as well, because the dialog may have ended without StopWorker. After a
        // run without a user interface, the event, thread and lock were never made and these steps
        // are skipped.
        if (m_hStopEvent) SetEvent(m_hStopEvent);
        if (m_pThread) {
            // Joined, however long its last look-up takes: it uses the
            // event and the lock until it ends.
            WaitForSingleObject(m_pThread->m_hThread, INFINITE);
            delete m_pThread;
            m_pThread = nullptr;
        }
        if (m_hStopEvent) CloseHandle(m_hStopEvent);
        m_hStopEvent = nullptr;
        if (m_bLockMade) DeleteCriticalSection(&g_csPickAdmin);
        m_bLockMade = FALSE;
        // Only a library this object loaded is released, and only after the join, because the
        // worker calls through it.
        if (m_bOwnDapi) FreeLibrary(m_hDapi);
        m_hDapi = nullptr;
        // GetBuffer gives this string a buffer of its own when it is shared, so a copy already
        // handed to the caller keeps its text.
        SecureZeroMemory(m_strPassword.GetBuffer(0), size_t(m_strPassword.GetLength()));
        m_strPassword.ReleaseBuffer(0);
        CDebugOut::Trace("CPickAdmin::~CPickAdmin End");
    } catch (...) {
        Report(__LINE__);
    }
}

INT_PTR CPickAdmin::DoModal()
{
    // Without a user interface the caller's own values come back.
    if (IsUILevelNone()) return IDOK;
    return CDialog::DoModal();
}

void CPickAdmin::DoDataExchange(CDataExchange* pDX)
{
    CDialog::DoDataExchange(pDX);
    // The first exchange runs inside CDialog::OnInitDialog and attaches both members to their
    // controls. Neither may be used before it.
    DDX_Control(pDX, IDC_PICK_ACCOUNTS, m_lstAccounts);
    DDX_Control(pDX, IDC_PICK_BANNER, m_wndBanner);
}

BOOL CPickAdmin::OnInitDialog()
{
    BOOL bResult = TRUE;
    IMAPISession* pSession = nullptr;
    AVSess* pAgent = nullptr;
    std::unique_ptr<CInstProgress> pProgress;
    try {
        // Has to come first: it attaches the list and the banner, which the lines below already
        // use.
        CDialog::OnInitDialog();
        CenterWindow();
        m_wndBanner.CreateResources();
        SetWindowText(theApp.m_strWindowTitle);
        SetIcon(theApp.m_hIcon, FALSE);
        CenterWindow();
        pProgress = std::make_unique<CInstProgress>(GetOwner());
        const CString strAccountHead = SetupString(IDS_PICKER_COL_ACCOUNT), strRoleHead = SetupString(IDS_PICKER_COL_ROLE);
        if (!strAccountHead.IsEmpty()) m_lstAccounts.InsertColumn(0, strAccountHead, LVCFMT_LEFT, 180);
        if (!strRoleHead.IsEmpty()) m_lstAccounts.InsertColumn(1, strRoleHead, LVCFMT_LEFT, 130);
        pProgress->SetText(SetupFormatted(IDS_READING_SITE, m_strServer));

        m_hDapi = theApp.m_hDapi;
        // The application's library is borrowed when it is loaded. Otherwise one is loaded here,
        // and m_bOwnDapi records that the destructor must free it.
        if (!m_hDapi) {
            m_hDapi = LoadLibraryA("dapi.dll");
            m_bOwnDapi = m_hDapi != nullptr;
        }
        SetupDapi dapi(m_hDapi);
        CString strOrg, strSite;
        if (!m_strServer.IsEmpty() && dapi.Bound()) {
            PDAPI_SITE_INFOA pInfo = nullptr;
            // The call answers an event on failure and null on success. After a failure
            // m_strDirServer stays empty, which leads to the message below.
            if (PDAPI_EVENTA pEvent = dapi.pfnGetSiteInfo(0, m_strServer.GetBuffer(0), &pInfo)) {
                theApp.ReportDAPIError(0xC000040A, pEvent);
            } else if (pInfo) {
                m_strDirServer = pInfo->pszDSA;
                strOrg = pInfo->pszOrganization;
                strSite = pInfo->pszSite;
            }
            dapi.Free(pInfo);
        }
        if (m_strDirServer.IsEmpty()) {
            MessageBox(SetupString(IDS_NO_SITE_INFO), theApp.m_strWindowTitle, MB_OK);
        } else {
            pProgress->SetText(SetupFormatted(IDS_GATHERING_SERVER, m_strDirServer));
            // One logon warms the agent's session for the look-ups that follow.
            pAgent = new AVSess(m_strDirServer);
            pAgent->hrCreate(&pSession);
            // With organization Org1 and site Site1 this gives /o=Org1/ou=Site1, the object whose
            // descriptor the worker reads; /o=Org1 becomes the base of its session.
            m_strSiteDN.Format("/o=%s/ou=%s", strOrg.GetString(), strSite.GetString());
            m_strOrgDN.Format("/o=%s", strOrg.GetString());
        }
        pProgress->SetText(SetupFormatted(IDS_PICKER_LISTING, m_strDirServer));
        // Stays disabled until a row is selected. The first row to arrive is selected by
        // AddAccountRow, which then checks the button again.
        GetDlgItem(IDOK)->EnableWindow(FALSE);

        InitializeCriticalSection(&g_csPickAdmin);
        m_bLockMade = TRUE;
        // Manual-reset, so one signal is seen by every later check in the worker and its helpers.
        // If the event can't be made, no thread starts and the list stays empty.
        m_hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (m_hStopEvent) {
            // Started only after the server and the two directory names are set, because the
            // worker copies them at its start. Suspended, so that m_bAutoDelete can be changed
            // before it runs.
            m_pThread = AfxBeginThread(reinterpret_cast<AFX_THREADPROC>(&CPickAdmin::PerformAction), this,
                                       THREAD_PRIORITY_NORMAL, 0, CREATE_SUSPENDED);
            if (m_pThread) {
                // Without this MFC deletes the thread object when the thread ends, and the wait
                // below and the destructor would use a dead pointer and handle.
                m_pThread->m_bAutoDelete = FALSE;
                m_pThread->ResumeThread();
                // A while for the first accounts: each round ends with the
                // messages that came, a stop, or a worker that has ended.
                HANDLE waits[2] = {m_hStopEvent, m_pThread->m_hThread};
                for (int i = 0; i < kWaitRounds; ++i) {
                    // The wait must also wake for sent messages: the worker blocks in SendMessage
                    // until this thread handles them. Index 0 is the stop, 1 the ended worker, 2 a
                    // message. A message uses up a round too, so ten quick ones end the wait
                    // early.
                    const DWORD w = MsgWaitForMultipleObjects(2, waits, FALSE, 1000, QS_ALLINPUT | QS_SENDMESSAGE);
                    if (w == WAIT_OBJECT_0 || w == WAIT_OBJECT_0 + 1) break;
                    if (w != WAIT_OBJECT_0 + 2) continue;
                    MSG msg;
                    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
                        TranslateMessage(&msg);
                        DispatchMessageA(&msg);
                    }
                }
                // Whatever the worker sent while the rounds ended is in the list.
                MSG msg;
                // PeekMessage delivers waiting sent messages before it looks at the queue;
                // PM_NOREMOVE leaves posted messages for the dialog's own loop.
                PeekMessageA(&msg, nullptr, 0, 0, PM_NOREMOVE);
            }
        }
        // A maintenance run: the saved account, when it is among the rows.
        if (IsInstalled() && !m_strAccount.IsEmpty() && !m_strPassword.IsEmpty()) {
            for (int i = 0; i < m_lstAccounts.GetItemCount(); ++i) {
                // The saved account must match the row text exactly, letter case and domain prefix
                // included; otherwise nothing is filled in.
                if (m_lstAccounts.GetItemText(i, 0) != m_strAccount) continue;
                m_lstAccounts.SetItemState(i, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
                // Each of these two calls raises a change notification and so UpdateOkButton.
                // After the first the boxes differ, so m_strPassword is not overwritten; after the
                // second they agree again.
                SetDlgItemText(IDC_PICK_PASSWORD, m_strPassword);
                SetDlgItemText(IDC_PICK_CONFIRM, m_strPassword);
                UpdateOkButton();
                GetDlgItem(IDOK)->EnableWindow(TRUE);
                GotoDlgCtrl(GetDlgItem(IDOK));
                // FALSE tells the dialog manager that the focus was set here; TRUE would move it
                // to the first control.
                bResult = FALSE;
                break;
            }
        }
    } catch (...) {
        Report(__LINE__);
        bResult = FALSE;
    }
    // Placed after the catch so that it also runs when something above threw. The session is
    // released before the agent that created it is deleted.
    if (pSession) {
        pSession->Logoff(0, 0, 0);
        pSession->Release();
    }
    delete pAgent;
    pProgress.reset();
    CDebugOut::Trace("CPickAdmin::OnInitDialog END");
    return bResult;
}

// lParam points to a structure on the worker's stack. It stays valid because the sender waits for
// this handler, so the message must be sent and not posted, and the pointer must not be kept.
LRESULT CPickAdmin::OnAddAccount(WPARAM, LPARAM lParam)
{
    if (const auto* p = reinterpret_cast<const PickAdminAccount*>(lParam))
        AddAccountRow(p->pszDomain, p->pszName, p->dwAccessMask);
    return 0;
}

// An account sent twice with the same role keeps one row; one with a second, different role gets
// another row, so that the user can see both.
void CPickAdmin::AddAccountRow(LPCSTR pszDomain, LPCSTR pszName, DWORD dwMask)
{
    try {
        const CString strRole = SetupString(RoleStringOfMask(dwMask));
        CString strAccount;
        strAccount.Format("%s\\%s", pszDomain ? pszDomain : "", pszName ? pszName : "");
        LVFINDINFOA find = {};
        find.flags = LVFI_STRING;
        find.psz = strAccount;
        const int nFound = m_lstAccounts.FindItem(&find, -1);
        // Only the first row of an account is compared.
        if (nFound < 0 || m_lstAccounts.GetItemText(nFound, 1) != strRole) {
            const int nRow = m_lstAccounts.InsertItem(m_lstAccounts.GetItemCount(), strAccount);
            m_lstAccounts.SetItemText(nRow, 1, strRole);
            // The raw mask goes with the row because the role text can't be turned back into
            // rights; OnOK reads it from here.
            m_lstAccounts.SetItemData(nRow, dwMask);
        }
        // Selects the first row only while nothing is selected, so accounts that arrive later
        // don't move the user's choice.
        if (m_lstAccounts.GetItemCount() > 0 && m_lstAccounts.GetSelectedCount() == 0) {
            m_lstAccounts.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            UpdateOkButton();
        }
    } catch (...) {
        Report(__LINE__);
    }
}

void CPickAdmin::UpdateOkButton()
{
    try {
        CString strPassword, strConfirm;
        GetDlgItemText(IDC_PICK_PASSWORD, strPassword);
        GetDlgItemText(IDC_PICK_CONFIRM, strConfirm);
        // Two empty boxes count as equal, so a selected row with no password typed enables the
        // button. The comparison is case-sensitive.
        const BOOL bOk = strPassword == strConfirm && m_lstAccounts.GetSelectedCount() > 0;
        if (bOk) m_strPassword = strPassword;
        GetDlgItem(IDOK)->EnableWindow(bOk);
    } catch (...) {
        Report(__LINE__);
    }
}

void CPickAdmin::OnClickAdmins(NMHDR*, LRESULT* pResult)
{
    UpdateOkButton();
    if (pResult) *pResult = 0;
}

void CPickAdmin::OnChangePwd() { UpdateOkButton(); }
void CPickAdmin::OnChangeConfirm() { UpdateOkButton(); }

void CPickAdmin::OnDrawItem(int nIDCtl, LPDRAWITEMSTRUCT lpDrawItemStruct)
{
    if (nIDCtl == IDC_PICK_BANNER) m_wndBanner.DrawBanner(lpDrawItemStruct);
    else CDialog::OnDrawItem(nIDCtl, lpDrawItemStruct);
}

void CPickAdmin::OnLButtonDown(UINT nFlags, CPoint point) { CDialog::OnLButtonDown(nFlags, point); }

void CPickAdmin::OnOK()
{
    try {
        POSITION pos = m_lstAccounts.GetFirstSelectedItemPosition();
        const int nRow = pos ? m_lstAccounts.GetNextSelectedItem(pos) : -1;
        // Without a selected row the handler returns and the dialog stays open.
        if (nRow < 0) return;
        m_strAccount = m_lstAccounts.GetItemText(nRow, 0);
        m_strRole = m_lstAccounts.GetItemText(nRow, 1);
        const DWORD dwMask = DWORD(m_lstAccounts.GetItemData(nRow));
        CString strDomain, strUser = m_strAccount;
        // DOM\ann has its backslash at index 3, giving domain DOM and user ann. Without a
        // backslash the domain stays empty and the whole text is the user.
        const int nSlash = m_strAccount.Find('\\');
        if (nSlash >= 0) {
            strDomain = m_strAccount.Left(nSlash);
            strUser = m_strAccount.Mid(nSlash + 1);
        }
        CString strPassword;
        GetDlgItemText(IDC_PICK_PASSWORD, strPassword);
        m_bPasswordProved = CheckUserCredentials(strDomain, strUser, strPassword);
        if (!m_bPasswordProved) {
            CString strText;
            const CString strFormat = SetupString(IDS_PASSWORD_REFUSED);
            if (!strFormat.IsEmpty()) strText.Format(strFormat, strDomain.GetString(), strUser.GetString());
            strText += SetupString(IDS_PASSWORD_HINT);
            strText += SetupString(IDS_PICKER_PASSWORD_CHOICE);
            // A refused password does not have to end here: OK goes on with it, and
            // m_bPasswordProved stays FALSE. Cancel returns to the open dialog.
            if (MessageBox(strText, theApp.m_strWindowTitle, MB_ICONEXCLAMATION | MB_OKCANCEL) == IDCANCEL) return;
        }
        m_strPassword = strPassword;
        // GetBuffer first separates this string from m_strPassword, which shares its buffer after
        // the assignment, so the member keeps the password.
        SecureZeroMemory(strPassword.GetBuffer(0), size_t(strPassword.GetLength()));
        // Extra rights don't matter, missing ones do: 0x000F00FF masks to 0x000100FF and passes,
        // while 0x000100BF lacks bit 0x40 and brings up the question.
        if ((dwMask & kFullRights) != kFullRights) {
            if (MessageBox(SetupFormatted(IDS_ACCOUNT_LACKS_FULL_RIGHTS, m_strAccount), theApp.m_strWindowTitle,
                           MB_ICONQUESTION | MB_YESNO) != IDYES)
                return;
        }
        StopWorker();
        CDialog::OnOK();
        CDebugOut::Trace("CPickAdmin::OnOk END");
    } catch (...) {
        Report(__LINE__);
    }
}

void CPickAdmin::OnCancel()
{
    try {
        StopWorker();
        EndDialog(IDCANCEL);
    } catch (...) {
        Report(__LINE__);
    }
}

void CPickAdmin::OnEndButton()
{
    try {
        StopWorker();
        // Neither IDOK nor IDCANCEL, so a caller of DoModal can tell this button apart.
        // ShowAdminAccountDialog treats both other results as not accepted.
        EndDialog(100);
    } catch (...) {
        Report(__LINE__);
    }
}

// ---- 3. the worker --------------------------------------------------------------

namespace {

// Sends each member of a group to the dialog with the group entry's mask.
class UserInfoList_Helper : public UserInfoList {
public:
    UserInfoList_Helper(HWND hDialog, DWORD dwMask) : m_hDialog(hDialog), m_dwMask(dwMask) {}
    // Called on the worker's thread for a member of the group. The row appears at once, before the
    // expansion is complete.
    POSITION Add(UserInformation* pUser) override
    {
        CString strName = pUser->m_strName;
        // The domain travels in its own field, so only the part after the last backslash is sent:
        // DOM\ann becomes ann.
        const int nSlash = strName.ReverseFind('\\');
        if (nSlash >= 0) strName = strName.Mid(nSlash + 1);
        PickAdminAccount a = {pUser->m_strDomain, strName, m_dwMask};
        ::SendMessageA(m_hDialog, WM_PICKADMIN_ADDACCOUNT, 0, reinterpret_cast<LPARAM>(&a));
        return UserInfoList::Add(pUser);
    }

private:
    HWND m_hDialog;
    DWORD m_dwMask;
};

// Polls without waiting. A null handle or a failed wait counts as a stop too, so the worker never
// runs on without a working signal.
bool Stopped(HANDLE hStop) { return !hStop || WaitForSingleObject(hStop, 0) != WAIT_TIMEOUT; }

}  // namespace

// A user gives one row; anything else is expanded as a group, and its members carry the mask of
// the group's entry, not rights of their own.
void CPickAdmin::AddAccountInfo(const AccountInfo& account, HWND hDialog, HANDLE hStopEvent)
{
    CString strFull;
    strFull.Format("%s\\%s", account.strDomain.GetString(), account.strName.GetString());
    // Without a domain the bare name is looked up, since the formatted text would begin with a
    // backslash.
    UserInformation user(account.strDomain.IsEmpty() ? account.strName : strFull);
    if (user.IsUser()) {
        PickAdminAccount a = {account.strDomain, account.strName, account.dwAccessMask};
        ::SendMessageA(hDialog, WM_PICKADMIN_ADDACCOUNT, 0, reinterpret_cast<LPARAM>(&a));
        return;
    }
    UserInfoList_Helper members(hDialog, account.dwAccessMask);
    // The stop event goes along so that a large group need not be finished once the dialog is
    // closing.
    user.ExpandMembers(&members, hStopEvent);
    members.Empty();
}

UINT CPickAdmin::PerformAction(LPVOID pParam)
{
    CDebugOut::Trace("<CPickAdmin::PerformAction> Start");
    auto* pDialog = static_cast<CPickAdmin*>(pParam);
    CString strDirServer = pDialog->m_strDirServer, strBase = pDialog->m_strOrgDN, strSite = pDialog->m_strSiteDN;
    const HWND hDialog = pDialog->GetSafeHwnd();
    const HANDLE hStop = pDialog->m_hStopEvent;
    const HMODULE hDapi = pDialog->m_hDapi;
    // This DLL stays loaded while the thread runs.
    HMODULE hSelf = nullptr;
    {
        char path[MAX_PATH] = {};
        HMODULE hHere = nullptr;
        // The reference count is left alone here; the LoadLibraryA below takes the one reference
        // that the end of the thread gives back.
        if (GetModuleHandleExA(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                               &kInThisModule, &hHere) &&
            GetModuleFileNameA(hHere, path, MAX_PATH))
            hSelf = LoadLibraryA(path);
    }
    std::vector<BYTE> descriptor;
    bool bEndTrace = false;
    try {
        SetupDapi dapi(hDapi);
        if (!Stopped(hStop) && dapi.Bound()) {
            DAPI_PARMSA parms = {};
            parms.dwDAPISignature = DAPI_SIGNATURE;
            parms.dwFlags = 0x00800000;
            parms.pszDSAName = strDirServer.GetBuffer(0);
            parms.pszBasePoint = strBase.GetBuffer(0);
            DAPI_HANDLE hSession = nullptr;
            PDAPI_ENTRY pValues = nullptr, pAttrs = nullptr;
            bool bRead = false;
            if (PDAPI_EVENTA pEvent = dapi.pfnStart(&hSession, &parms)) {
                // This is the section StopWorker passes through, so closing the dialog waits until
                // the report is over.
                EnterCriticalSection(&g_csPickAdmin);
                theApp.ReportDAPIError(0xC00003EB, pEvent);
                LeaveCriticalSection(&g_csPickAdmin);
                CDebugOut::Trace("<CPickAdmin::PerformAction> END (DAPIError)");
                // A failed start may still have left a session handle, which is ended here.
                if (hSession) dapi.pfnEnd(&hSession);
            } else {
                SdAttributeList names("Directory Name");
                if (PDAPI_EVENTA pRead = dapi.pfnRead(hSession, 0, strSite.GetBuffer(0), names.Entry(), &pValues, &pAttrs)) {
                    EnterCriticalSection(&g_csPickAdmin);
                    theApp.ReportDAPIError(0xC00003F2, pRead);
                    LeaveCriticalSection(&g_csPickAdmin);
                    CDebugOut::Trace("<CPickAdmin::PerformAction> END (DAPIError)");
                } else {
                    bRead = true;
                    // The descriptor is taken from the fourth value, index 3. Fewer values or
                    // another type leave the vector empty, which the check below treats as
                    // unreadable. The bytes are copied because they belong to pValues, which is
                    // freed next.
                    const ATT_VALUE* pSD = pValues && pValues->unAttributes >= 4 ? &pValues->rgEntryValues[3] : nullptr;
                    if (pSD && pSD->DapiType == DAPI_BINARY && pSD->Value.lpBinary)
                        descriptor.assign(pSD->Value.lpBinary, pSD->Value.lpBinary + pSD->size);
                }
                // The session goes before the slow part.
                dapi.Free(pValues);
                dapi.Free(pAttrs);
                dapi.pfnEnd(&hSession);
            }
            if (bRead) {
                bEndTrace = true;
                BOOL bPresent = FALSE, bDefaulted = FALSE;
                PACL pDacl = nullptr;
                // The bytes came from the directory, and GetSecurityDescriptorDacl follows the
                // offsets in them, so their structure is checked first. pDacl then points into the
                // vector, which must stay unchanged while the list is read.
                const bool bWellFormed =
                    !descriptor.empty() && cvxsd::IsWellFormedSelfRelative(std::span<const uint8_t>(descriptor));
                if (!bWellFormed || !GetSecurityDescriptorDacl(descriptor.data(), &bPresent, &pDacl, &bDefaulted)) {
                    // The bad descriptor is only traced, and the dialog stays open without rows
                    // from it.
                    CDebugOut::Trace("<CPickAdmin::PerformAction> GetSecurityDescriptorDacl failed");
                } else if (!bPresent || !pDacl) {
                    CDebugOut::Trace("<CPickAdmin::PerformAction> security descriptor does not contain a discretionary ACL");
                } else {
                    const BOOL bGroups = ResolveUserGroups();
                    if (!bGroups) CDebugOut::Trace("<CPickAdmin::PerformAction> DoGroups set to FALSE");
                    AccountInfoArray work;
                    // Collecting comes first and handing over only when it succeeded. FALSE from
                    // either is traced as a stop. The lambda runs AddAccountInfo, which reaches
                    // the dialog only through its window handle.
                    const BOOL bDone =
                        CollectAclAccounts(pDacl, strDirServer, bGroups, hStop, work) &&
                        HandOverInRuns(work, LocalDomain(), bGroups, hStop,
                                       [&](const AccountInfo& a) { AddAccountInfo(a, hDialog, hStop); });
                    if (!bDone) CDebugOut::Trace("<CPickAdmin::PerformAction> END (Stopping)");
                    else if (!bGroups) CDebugOut::Trace("<CPickAdmin::PerformAction> END (DoGroups is false)");
                    else CDebugOut::Trace("<CPickAdmin::PerformAction> taking remaining items END");
                }
            }
        }
    } catch (CException* e) {
        // MFC throws its exceptions as pointers, so this one has to be deleted after its text is
        // traced.
        CDebugOut::Trace(CvxExceptionReport(e, kModule, __LINE__));
        e->Delete();
    } catch (...) {
        Report(__LINE__);
    }
    if (bEndTrace) CDebugOut::Trace("<CPickAdmin::PerformAction> End");
    // Freed by hand, because FreeLibraryAndExitThread does not return and the vector's destructor
    // would not run.
    std::vector<BYTE>().swap(descriptor);
    // Releasing the library and ending the thread must be one call: after a plain FreeLibrary the
    // code to return to might already be unloaded.
    if (hSelf) FreeLibraryAndExitThread(hSelf, 0);
    return 0;
}

// ---- the Server's entry -----------------------------------------------------------

long Server::ShowAdminAccountDialog(LPCSTR pszServer, CString& strAccount, CString& strPassword, CString& strRole,
                                    BOOL* pbAccepted)
{
    CDebugOut::Trace("<Server::ShowAdminAccountDialog>START");
    // Set before anything can fail, so an exception on the way leaves the answer at not accepted.
    if (pbAccepted) *pbAccepted = FALSE;
    try {
        CPickAdmin dialog(pszServer, strAccount, strRole, strPassword);
        const BOOL bAccepted = dialog.DoModal() == IDOK;
        if (bAccepted) {
            // Copied while the dialog still exists, as its destructor wipes the password. On any
            // other result the caller's strings stay as they were.
            strAccount = dialog.m_strAccount;
            strPassword = dialog.m_strPassword;
            strRole = dialog.m_strRole;
        }
        if (pbAccepted) *pbAccepted = bAccepted;
    } catch (...) {
        CDebugOut::Trace("<Server::ShowAdminAccountDialog> fatal exception occured");
    }
    CDebugOut::Trace("<Server::ShowAdminAccountDialog>END");
    // The result is 0 in every case, even after an exception; only pbAccepted tells whether an
    // account was chosen.
    return 0;
}
