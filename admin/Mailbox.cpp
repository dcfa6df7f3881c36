// The attachment scan options dialog (see Mailbox.h), and the delay-load
// of the scan-options control: its imports resolve on first use, from the
// DLL beside this module rather than along the host's search path.
#include "Mailbox.h"
#include "OnAccessBlock.h"

#include "ConfigNames.h"
#include "OptionDialogs.h"
#include "SAdmin.h"
#include "StoreControl.h"
#include "TraceLib.h"
#include "resource.h"

#include <delayimp.h>

#include <cstring>

// Runs a modal dialog whose state lives in public members. The opener's values are shown through
// DoDataExchange, handlers change the members as the user clicks, and m_nModified records that
// something changed. The blocking mode is the exception to the usual exchange: it is only written
// to the buttons, and the click handlers keep m_dwBlockMode current themselves. The Vantol5
// control shares m_scanOptions with the dialog and calls back into it, but only after LoadVantol5
// has succeeded. Both sub-dialogs work on copies that are taken over on OK.
#define MAILBOX_CATCH(onFailure) ZYT_CATCH(".\\Mailbox", onFailure)

namespace {

constexpr int kMethodStore = 1, kMethodEse = 2, kMethodMapi = 3;

// Tells "the server could not be examined" from an ordinary negative answer. 0x80070005 is access
// denied. Callers warn the user on these codes, while other failures simply leave a method out of
// the list.
bool Unreachable(HRESULT hr) {
    return hr == static_cast<HRESULT>(0x80070005) || hr == AVV_E_NOVERSION || hr == AVV_E_UNREACHABLE;
}

const char kVantol5[] = "Vantol5.dll";

CString Vantol5Path() { return BesideThisModule(kVantol5); }

// The delay-load helper calls this at several stages. A null result leaves the helper to its
// normal work, so only the stage before loading, and only for this one DLL, is answered here.
FARPROC WINAPI Vantol5LoadHook(unsigned nNotify, PDelayLoadInfo pInfo) {
    if (nNotify != dliNotePreLoadLibrary || !pInfo || lstrcmpiA(pInfo->szDll, kVantol5) != 0) return nullptr;
    // The hook hands the module back in the procedure's place.
    HMODULE h = ::LoadLibraryA(Vantol5Path());
    FARPROC result = nullptr;
    // A function pointer and a module handle are different kinds of pointer, so the bits are
    // copied instead of cast. The copy is only right while both have the same size.
    static_assert(sizeof result == sizeof h);
    std::memcpy(&result, &h, sizeof result);
    return result;
}

}  // namespace

BOOL LoadVantol5() {
    // The initialiser runs once, on the first call, and its result is kept. A failed load is
    // therefore remembered too: later calls return FALSE without trying again.
    static HMODULE h = [] {
        // The hook has to be in place before the first call to any Vantol5 import, because that
        // call is what makes the helper load the DLL. Callers must go through LoadVantol5 first.
        __pfnDliNotifyHook2 = Vantol5LoadHook;
        HMODULE m = ::LoadLibraryA(Vantol5Path());
        if (!m) MTRACE("LoadVantol5 - %s could not be loaded <%x>", static_cast<LPCSTR>(Vantol5Path()), ::GetLastError());
        return m;
    }();
    return h != nullptr;
}

void AddComboItems(CComboBox* pCombo, std::initializer_list<std::pair<UINT, DWORD_PTR>> items) {
    for (const auto& [text, data] : items) {
        CString s;
        s.LoadString(text);
        // The data is attached at the index AddString returns, not at a running count, so text and
        // value stay together even if the combo box sorts its entries.
        pCombo->SetItemData(pCombo->AddString(s), data);
    }
}

// Rebuilds the list from two server checks and selects the first entry. A check that fails for an
// ordinary reason drops its method silently, while an Unreachable code makes the result true so
// that the caller can tell the user.
bool FillScanMethods(CComboBox* pCombo, const CString& strServer, const CScanMethodEntries& e) {
    pCombo->ResetContent();
    HRESULT hr = AvVersions_CheckHotfixFiles(strServer, 1);
    // Remembers the outcome of the first check, since hr is reused for the second one.
    bool unchecked = false;
    if (SUCCEEDED(hr)) AddComboItems(pCombo, {{e.nStoreText, static_cast<DWORD_PTR>(e.nStoreValue)}});
    else if (Unreachable(hr)) unchecked = true;
    hr = AvVersions_FindMatchingEseShim(strServer);
    // Only a result of exactly 0 counts as a match here. Other success codes do not add the entry,
    // unlike the hot fix check above, which accepts any success.
    if (hr == 0) AddComboItems(pCombo, {{e.nEseText, static_cast<DWORD_PTR>(e.nEseValue)}});
    if (unchecked || Unreachable(hr)) MTRACE("FillScanMethods - the server could not be checked <hr = %x>", static_cast<unsigned>(hr));
    // Added whatever the checks said, so the list is never left without a method. It also comes
    // last, which task mode in OnInitDialog relies on.
    AddComboItems(pCombo, {{e.nMapiText, static_cast<DWORD_PTR>(e.nMapiValue)}});
    pCombo->SetCurSel(0);
    return unchecked || Unreachable(hr);
}

BEGIN_MESSAGE_MAP(CMailbox, CZYTBaseDialog)
    ON_BN_CLICKED(IDC_MB_NO_BLOCKING, OnNoBlocking)
    ON_BN_CLICKED(IDC_MB_BLOCK_ALL, OnBlockAll)
    ON_BN_CLICKED(IDC_MB_BLOCK_SELECTED, OnBlockSelected)
    ON_BN_CLICKED(IDC_MB_BLOCK_OPTIONS, OnBlockOptions)
    ON_BN_CLICKED(IDC_MB_BLOCK_ENCRYPTED, OnBlockEncrypted)
    ON_BN_CLICKED(IDHELP, OnHelpButton)
    ON_CBN_SELCHANGE(IDC_MB_METHOD, OnSelchangeScanMethod)
    ON_CBN_SELCHANGE(IDC_MB_ACTION, OnSelchangeAction)
    ON_BN_CLICKED(IDC_MB_INTERFACE, OnInterfaceOptions)
END_MESSAGE_MAP()

CMailbox::CMailbox(CWnd* pParent) : CZYTBaseDialog(IDD_MAILBOX, pParent), m_blockedExtensions(10), m_blockedNames(10) {
    for (const char* ext : g_cvxDefaultEngineExtensions) m_scanOptions.m_extensions.AddTail(ext);
}

CMailbox::~CMailbox() {
    m_blockedExtensions.RemoveAll();
    m_blockedNames.RemoveAll();
}

void CMailbox::Enable(int nId, BOOL bOn) {
    if (CWnd* w = GetDlgItem(nId)) w->EnableWindow(bOn);
}

void CMailbox::DoDataExchange(CDataExchange* pDX) {
    CZYTBaseDialog::DoDataExchange(pDX);
    // Only the direction to the screen is handled for blocking. On saving, m_dwBlockMode stays as
    // the click handlers left it.
    if (!pDX->m_bSaveAndValidate) {
        // The encrypted bit is independent of the three-way choice and is masked out first. For
        // example 0x26 gives mode 6: "selected" is marked, the options button is enabled and the
        // encrypted box is checked. 0x21 gives mode 1, "all", with the box checked.
        const DWORD mode = m_dwBlockMode & ~VSBLOCK_KEPT;
        CheckRadioButton(IDC_MB_BLOCK_ALL, IDC_MB_NO_BLOCKING,
                         mode == 0 ? IDC_MB_NO_BLOCKING : mode == 1 ? IDC_MB_BLOCK_ALL : IDC_MB_BLOCK_SELECTED);
        Enable(IDC_MB_BLOCK_OPTIONS, mode > 1);
        CheckDlgButton(IDC_MB_BLOCK_ENCRYPTED, (m_dwBlockMode & VSBLOCK_KEPT) ? BST_CHECKED : BST_UNCHECKED);
    }
    // Skipped until the control has been initialised, and for good if the DLL did not load,
    // because no Vantol5 function may be called then.
    if (m_bControlReady) VantolExchangeData(pDX, ::GetDlgItem(m_hWnd, IDC_MB_SCAN_OPTIONS), &m_scanOptions);
    // Comes after the control's exchange, which is handed the whole of m_scanOptions, so on saving
    // the combo box has the last word on the action.
    DDX_CBItemData(pDX, IDC_MB_ACTION, m_scanOptions.m_nAction);
    // In task mode the method combo is only a disabled display. Leaving here keeps m_nScanMethod
    // as the opener set it.
    if (m_bTaskMode) return;
    DDX_CBItemData(pDX, IDC_MB_METHOD, m_nScanMethod);
    Enable(IDC_MB_INTERFACE, m_nScanMethod == kMethodStore);
}

BOOL CMailbox::OnInitDialog() {
    MTRACE("CMailbox::OnInitDialog START");
    try {
        m_nModified = 0;
        CZYTBaseDialog::OnInitDialog();
        CSAdminApp* app = SAdminApp();
        app->SetDialogColors();
        const CString server = app->GetServerName();
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_MAILBOX)))
            SendDlgItemMessage(IDC_MB_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
        if (m_font.CreatePointFont(170, "Arial"))
            SendDlgItemMessage(IDC_MB_SERVER, WM_SETFONT, reinterpret_cast<WPARAM>(HFONT(m_font)), TRUE);
        if (m_pServerText) SetDlgItemText(IDC_MB_SERVER, *m_pServerText);

        // The order of the && matters: the control is touched only once the DLL is loaded. If
        // either step fails the dialog still opens, without exchanging anything with the control.
        m_bControlReady = LoadVantol5() &&
                          VantolInitControl(::GetDlgItem(m_hWnd, IDC_MB_SCAN_OPTIONS), &MailboxControlCallback, this);

        auto* methods = static_cast<CComboBox*>(GetDlgItem(IDC_MB_METHOD));
        if (FillScanMethods(methods, server,
                            {IDS_METHOD_HOTFIX, kMethodStore, IDS_METHOD_ESE, kMethodEse, IDS_METHOD_MAPI, kMethodMapi}))
            MessageBoxId(IDS_METHOD_UNCHECKED, MB_OK | MB_ICONSTOP);
        if (m_bTaskMode) {
            // Shows the entry FillScanMethods added last, the MAPI one, whatever else the server
            // allows.
            methods->SetCurSel(methods->GetCount() - 1);
            methods->EnableWindow(FALSE);
            // The label is found as the window just before the combo box in the dialog's order, so
            // the template must keep the two adjacent.
            if (HWND label = ::GetWindow(methods->m_hWnd, GW_HWNDPREV)) ::EnableWindow(label, FALSE);
            for (int id : {IDC_MB_NO_BLOCKING, IDC_MB_BLOCK_ALL, IDC_MB_BLOCK_SELECTED, IDC_MB_BLOCK_OPTIONS,
                           IDC_MB_BLOCK_ENCRYPTED}) {
                Enable(id, FALSE);
                if (CWnd* w = GetDlgItem(id)) w->ShowWindow(SW_HIDE);
            }
            // The note takes the area the hidden blocking controls leave free: left and top from
            // the first button, right from the options button, bottom from the encrypted box.
            // Hidden windows keep their rectangles, so measuring them after hiding works.
            CRect topLeft, bottom, right;
            GetDlgItem(IDC_MB_NO_BLOCKING)->GetWindowRect(&topLeft);
            GetDlgItem(IDC_MB_BLOCK_ENCRYPTED)->GetWindowRect(&bottom);
            GetDlgItem(IDC_MB_BLOCK_OPTIONS)->GetWindowRect(&right);
            CRect place(topLeft.left, topLeft.top, right.right, bottom.bottom);
            // GetWindowRect gives screen coordinates, but MoveWindow on a child window expects
            // those of the dialog's client area.
            ScreenToClient(&place);
            if (CWnd* note = GetDlgItem(IDC_MB_TASK_NOTE)) {
                note->MoveWindow(&place);
                note->ShowWindow(SW_SHOW);
            }
        }
        FillActionCombo(static_cast<CComboBox*>(GetDlgItem(IDC_MB_ACTION)), kCvxAttachmentActions);
        // Has to follow the filling of both combo boxes and the control's initialisation, so that
        // the members' values have entries to be shown in.
        UpdateData(FALSE);
    }
    MAILBOX_CATCH(;)
    MTRACE("CMailbox::OnInitDialog END");
    return TRUE;
}

BOOL CMailbox::bSaveData() {
    UpdateData(TRUE);
    return TRUE;
}

BOOL CMailbox::bApplyData() { return SUCCEEDED(SAdminApp()->SaveSettings(this, IDS_LOG_MAILBOX, &m_nModified)); }

void CMailbox::ShowPageHelp() { SAdminApp()->WinHelp(IDD_MAILBOX, HELP_CONTEXT); }

// Reads the exchanged controls into the members and flags the change. It leaves m_dwBlockMode
// alone, so the blocking handlers set that themselves afterwards.
void CMailbox::SaveAndMark() {
    UpdateData(TRUE);
    m_nModified = 1;
}

// Copies the encrypted box into its bit of m_dwBlockMode. The handlers assign the whole mode and
// so lose the bit, which is why they call this after the assignment: "block all" with the box
// checked goes from 1 to 0x21.
void CMailbox::FollowEncrypted() {
    if (IsDlgButtonChecked(IDC_MB_BLOCK_ENCRYPTED)) m_dwBlockMode |= VSBLOCK_KEPT;
    else m_dwBlockMode &= ~VSBLOCK_KEPT;
}

void CMailbox::OnNoBlocking() {
    try {
        SaveAndMark();
        m_dwBlockMode = 0;
        Enable(IDC_MB_BLOCK_OPTIONS, FALSE);
        FollowEncrypted();
    }
    MAILBOX_CATCH(;)
}

void CMailbox::OnBlockAll() {
    try {
        SaveAndMark();
        m_dwBlockMode = 1;
        Enable(IDC_MB_BLOCK_OPTIONS, FALSE);
        FollowEncrypted();
        CString first, second;
        first.LoadString(IDS_MB_BLOCK_ALL_1);
        second.LoadString(IDS_MB_BLOCK_ALL_2);
        MessageBoxText(first + "\n" + second, MB_OK | MB_ICONINFORMATION);
    }
    MAILBOX_CATCH(;)
}

void CMailbox::OnBlockSelected() {
    try {
        SaveAndMark();
        // The criteria are kept apart from the mode, so a choice made earlier returns when the
        // user goes to another mode and back.
        m_dwBlockMode = m_dwBlockCriteria;
        Enable(IDC_MB_BLOCK_OPTIONS, TRUE);
        FollowEncrypted();
    }
    MAILBOX_CATCH(;)
}

void CMailbox::OnBlockEncrypted() {
    try {
        SaveAndMark();
        FollowEncrypted();
    }
    MAILBOX_CATCH(;)
}

void CMailbox::OnBlockOptions() {
    try {
        CDlgBlockOpts dlg(this);
        dlg.m_bByExtension = (m_dwBlockCriteria & VSBLOCK_EXTENSION) ? TRUE : FALSE;
        dlg.m_bByName = (m_dwBlockCriteria & VSBLOCK_NAME) ? TRUE : FALSE;
        dlg.m_bBySize = (m_dwBlockCriteria & VSBLOCK_SIZE) ? TRUE : FALSE;
        dlg.m_bEncrypted = (m_dwBlockCriteria & VSBLOCK_ENCRYPTED) ? TRUE : FALSE;
        // The size is held in bytes and edited in units of 1024. The shift drops any remainder:
        // 2560 bytes is shown as 2 and is stored as 2048 after OK.
        dlg.m_nSize = static_cast<int>(m_dwBlockSize >> 10);
        dlg.m_extensions.AddTail(&m_blockedExtensions);
        dlg.m_names.AddTail(&m_blockedNames);
        // Cancel leaves here before any member has been changed, as the dialog got only copies of
        // the lists.
        if (dlg.DoModal() != IDOK) return;
        m_dwBlockCriteria = (dlg.m_bByExtension ? DWORD(VSBLOCK_EXTENSION) : 0u) |
                            (dlg.m_bByName ? DWORD(VSBLOCK_NAME) : 0u) | (dlg.m_bBySize ? DWORD(VSBLOCK_SIZE) : 0u) |
                            (dlg.m_bEncrypted ? DWORD(VSBLOCK_ENCRYPTED) : 0u);
        m_dwBlockSize = static_cast<DWORD>(dlg.m_nSize) << 10;
        // AddTail with a list appends, so the old entries must go first or they would be listed
        // twice.
        m_blockedExtensions.RemoveAll();
        m_blockedExtensions.AddTail(&dlg.m_extensions);
        m_blockedNames.RemoveAll();
        m_blockedNames.AddTail(&dlg.m_names);
        m_dwBlockMode = m_dwBlockCriteria;
        // Must come before UpdateData(FALSE), which sets the encrypted box from the bit that the
        // assignment above has just dropped. In the other order the user's tick would be lost.
        FollowEncrypted();
        UpdateData(FALSE);
        m_nModified = 1;
        // With no criterion left the exchange has marked "no blocking" and disabled the options
        // button, which had been clicked to get here. The focus is moved to a control that can
        // still take it.
        if ((m_dwBlockMode & ~VSBLOCK_KEPT) < 2)
            if (CWnd* w = GetDlgItem(IDC_MB_NO_BLOCKING)) w->SetFocus();
    }
    MAILBOX_CATCH(;)
}

// Asks before a change of method, but not again for one already agreed to. The value 3 covers both
// the store and the MAPI method. Starting from 0, picking ESE asks and stores 2, picking the store
// method then asks and stores 3, and picking MAPI after that asks nothing.
void CMailbox::OnSelchangeScanMethod() {
    try {
        auto* methods = static_cast<CComboBox*>(GetDlgItem(IDC_MB_METHOD));
        const int sel = methods->GetCurSel();
        if (sel < 0) return;
        const int method = static_cast<int>(methods->GetItemData(sel));
        UINT question = 0;
        int confirmed = 0;
        if (method == kMethodStore && m_nConfirmedChange != 0 && m_nConfirmedChange != 3)
            question = IDS_MB_ASK_HOTFIX, confirmed = 3;
        else if (method == kMethodEse && m_nConfirmedChange != 2)
            question = IDS_MB_ASK_ESE, confirmed = 2;
        else if (method == kMethodMapi && m_nConfirmedChange != 3)
            question = IDS_MB_ASK_MAPI, confirmed = 3;
        if (question) {
            if (MessageBoxId(question, MB_OKCANCEL | MB_ICONINFORMATION) != IDOK) {
                // m_nScanMethod still holds the previous method, because nothing has been
                // exchanged since the selection moved. Setting the selection from code sends no
                // change notification, so this handler is not entered again.
                for (int i = 0; i < methods->GetCount(); ++i)
                    if (static_cast<int>(methods->GetItemData(i)) == m_nScanMethod) methods->SetCurSel(i);
                return;
            }
            m_nConfirmedChange = confirmed;
        }
        // Uses the value just read from the list, as m_nScanMethod does not have it yet.
        Enable(IDC_MB_INTERFACE, method == kMethodStore);
    }
    MAILBOX_CATCH(;)
}

void CMailbox::OnSelchangeAction() {
    try {
        UpdateData(TRUE);
        // The first call takes the new action into m_scanOptions, and this one passes that
        // structure on to the control, so both work with the same action.
        UpdateData(FALSE);
        m_nModified = 1;
    }
    MAILBOX_CATCH(;)
}

void CMailbox::OnInterfaceOptions() {
    try {
        CDlgAvapiConfig dlg(this);
        // The five slots are matched to the dialog's fields by position alone, so the order here
        // and in the copy back after OK must stay the same.
        dlg.m_bBackgroundScanning = m_interfaceOptions[0] ? TRUE : FALSE;
        dlg.m_bVersionUpdate = m_interfaceOptions[1] ? TRUE : FALSE;
        dlg.m_nOpenRetryDelay = static_cast<int>(m_interfaceOptions[2]);
        dlg.m_nSendRetryInterval = static_cast<int>(m_interfaceOptions[3]);
        dlg.m_nSendRetries = static_cast<int>(m_interfaceOptions[4]);
        if (dlg.DoModal() != IDOK) return;
        m_interfaceOptions[0] = dlg.m_bBackgroundScanning;
        m_interfaceOptions[1] = dlg.m_bVersionUpdate;
        m_interfaceOptions[2] = static_cast<DWORD>(dlg.m_nOpenRetryDelay);
        m_interfaceOptions[3] = static_cast<DWORD>(dlg.m_nSendRetryInterval);
        m_interfaceOptions[4] = static_cast<DWORD>(dlg.m_nSendRetries);
        m_nModified = 1;
    }
    MAILBOX_CATCH(;)
}

// Entered from the control with the dialog pointer given to VantolInitControl. Exceptions are
// handled inside, so that they do not travel through the control's own code.
void CALLBACK CMailbox::MailboxControlCallback(int nCode, LPARAM lValue, LPVOID pContext) {
    auto* dlg = static_cast<CMailbox*>(pContext);
    if (!dlg) return;
    try {
        switch (nCode) {
        // A nonzero lValue means from the controls into the members, zero the other way. The whole
        // dialog is exchanged, not just the control.
        case VANTOL_CB_EXCHANGE: dlg->UpdateData(lValue != 0); break;
        case VANTOL_CB_CHANGED: dlg->m_nModified = 1; break;
        case VANTOL_CB_SELECTED_ONLY:
            // Bit 0x1 is set only in "block all" mode, since the criteria use 0x2 to 0x10 and the
            // encrypted box 0x20. Task mode offers no blocking, so the message would make no sense
            // there.
            if ((dlg->m_dwBlockMode & 0x1) && !dlg->m_bTaskMode) dlg->MessageBoxId(IDS_MB_SELECTED_ONLY, MB_OK | MB_ICONINFORMATION);
            break;
        default: break;
        }
    }
    MAILBOX_CATCH(;)
}
