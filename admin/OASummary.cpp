// The on-access summary page (see OASummary.h).
//   1. initialisation and loading
//   2. the summaries
//   3. the option dialogs
//   4. save and commit (with the scanning-method switch)
#include "OASummary.h"
#include "OnAccessBlock.h"

#include "../platform/exchange/ExchangeNames.h"

#include "BodyScan.h"
#include "ConfigObject.h"
#include "Mailbox.h"
#include "ProductKey.h"
#include "RegWrite.h"
#include "SAdmin.h"
#include "ScanMethodSwitch.h"
#include "ScanTaskControls.h"
#include "SummaryLists.h"
#include "SystemLogging.h"
#include "TraceLib.h"
#include "WaitTimes.h"
#include "resource.h"

// Loads the on-access settings into members, shows them in two lists the user cannot type into,
// and carries edits back to the configuration and the server's registry. The members are the
// shared state: the load steps fill them, the two option dialogs get copies and return them on OK,
// and UpdateData(FALSE) redraws both lists from them. Saving writes the members out, while the
// commit compares the scanning mode they imply with the server's present mode and switches it
// after a question. The macro closes each try block, its argument being the statement to run on
// failure.
#define OAS_CATCH(onFailure) ZYT_CATCH(".\\OASummary", onFailure)

namespace {

using exchange::kPestscanKey;

CString Str(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

// Leaves v untouched unless the value exists, is a REG_DWORD and fits four bytes, so the caller
// puts its default into v before the call.
void ReadRegistry(HKEY h, LPCSTR value, DWORD& v) {
    DWORD got = 0, cb = sizeof got, type = 0;
    if (::RegQueryValueExA(h, value, nullptr, &type, reinterpret_cast<BYTE*>(&got), &cb) == ERROR_SUCCESS &&
        type == REG_DWORD)
        v = got;
}


}  // namespace

BEGIN_MESSAGE_MAP(COASummary, CAdminDialog)
    ON_BN_CLICKED(IDC_SUM_SCAN_OPTIONS, OnScanOptions)
    ON_BN_CLICKED(IDC_SUM_SUBJECTS, OnSubjectList)
END_MESSAGE_MAP()

// ---- 1. initialisation and loading

COASummary::COASummary() : CAdminDialog(IDD_OA_SUMMARY, IDS_TITLE_OA_SUMMARY) {}

void COASummary::DoHelp() { SAdminApp()->WinHelp(IDD_OA_SUMMARY, HELP_CONTEXT); }

void COASummary::MarkChanged() {
    try {
        CAdminDialog::MarkChanged(m_nChanged);
    }
    OAS_CATCH(;)
}

CString COASummary::BannerText() {
    CString s;
    GetDlgItemText(IDC_SUM_SERVER, s);
    return s;
}

// The lists are display only, so nothing is read from them when the exchange runs in the saving
// direction. DDX_Control attaches the list members to their windows, which has to happen before
// either fill can add rows.
void COASummary::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_SUM_MSG_LIST, m_msgList);
    DDX_Control(pDX, IDC_SUM_ATT_LIST, m_attList);
    if (!pDX->m_bSaveAndValidate) {
        FillAttachmentSummary();
        FillMessageSummary();
    }
}

// The loads have to precede UpdateData(FALSE), which builds the rows from the members. An exchange
// that ran earlier would have shown the constructor's defaults, and this one replaces them.
BOOL COASummary::OnInitDialog() {
    try {
        CAdminDialog::OnInitDialog();
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_MAILBOX)))
            SendDlgItemMessage(IDC_SUM_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
        SAdminApp()->SetDialogColors();
        PrepareSummaryList(m_attList);
        LoadAttachmentSettings();
        PrepareSummaryList(m_msgList);
        LoadMessageSettings();
        UpdateData(FALSE);
        if (CInitDLL::IsReadOnly()) SetPageReadOnly(m_hWnd);
        return TRUE;
    }
    OAS_CATCH(return FALSE)
}

void COASummary::LoadAttachmentSettings() {
    CSAdminApp* app = SAdminApp();
    CConfigObject* cfg = app->GetConfigObject();
    m_nChanged = 0;
    CStringList engine;
    app->GetEngineExtensions(&engine);
    m_s.LoadAttachments(cfg, g_oaSummaryTags, engine);
    // With the kept bits masked out, 0 and 1 hold no detailed choice, so dwDetailedBlock stays as
    // it was loaded. A larger value, for example 2, is remembered there, and the copy includes the
    // kept bits.
    if ((m_s.dwBlockOptions & ~VSBLOCK_KEPT) > 1) m_s.dwDetailedBlock = m_s.dwBlockOptions;
    ReadSetting(cfg, "COASummary", PR_OA_ATT_SCANOPT, m_dwAttMethod);

    const CString server = app->GetServerName();
    if (HKEY h = OpenServerKey(server, kPestscanKey, KEY_READ)) {
        // Once the key opens, a missing BackgroundScanning value means off. The three retry values
        // have no such reset, so a missing one keeps its member default of 500, 60000 or 4. If the
        // key does not open, all four members stay as they are.
        m_dwBackground = 0;
        ReadRegistry(h, "BackgroundScanning", m_dwBackground);
        ReadRegistry(h, "OpenRetryDelay", m_dwOpenRetryDelay);
        ReadRegistry(h, "SendRetryInterval", m_dwSendRetryInterval);
        ReadRegistry(h, "SendRetries", m_dwSendRetries);
        ::RegCloseKey(h);
    }
    if (HKEY h = OpenServerKey(server, CVX_PRODUCT_KEY, KEY_READ)) {
        // The member starts at 1, but an open key without the value means 0. The default of 1
        // therefore survives just when the product key cannot be opened.
        m_dwVersionUpdate = 0;
        ReadRegistry(h, CVX_UPDATE_VERSION_VALUE, m_dwVersionUpdate);
        ::RegCloseKey(h);
    }
}

void COASummary::LoadMessageSettings() {
    CConfigObject* cfg = SAdminApp()->GetConfigObject();
    m_s.LoadMessages(cfg, g_oaSummaryTags);
    ReadSetting(cfg, "COASummary", PR_OA_MSG_SCANOPT, m_dwMsgMethod);
}

// ---- 2. the summaries

void COASummary::FillAttachmentSummary() {
    // The list has no window until DDX_Control has attached it, and filling it before that would
    // act on a null handle.
    if (!m_attList.GetSafeHwnd()) return;
    // The kept bits are no blocking criterion, so they are removed before the comparisons.
    // Otherwise a setting with nothing but kept bits would not be shown as none.
    const DWORD block = m_s.dwBlockOptions & ~VSBLOCK_KEPT;
    CString blocking = block == 0 ? Str(IDS_SUM_NONE)
                       : block == VSBLOCK_ALL
                           ? Str(IDS_SUM_BLOCK_ALL)
                           : JoinedValue({{(block & VSBLOCK_EXTENSION) != 0, IDS_SUM_BLOCK_EXT},
                                          {(block & VSBLOCK_NAME) != 0, IDS_SUM_BLOCK_NAME},
                                          {(block & VSBLOCK_SIZE) != 0, IDS_SUM_BLOCK_SIZE},
                                          {(block & VSBLOCK_ENCRYPTED) != 0, IDS_SUM_BLOCK_ENCRYPTED}});
    CString background = Str(IDS_SUM_NONE);
    // Background scanning is reported for attachment method 1 alone. With method 1, background 0
    // and version update 1 the row is left blank, and with both at 0 it shows the text for none.
    // With any other method it shows none even if m_dwBackground is 1.
    if (m_dwAttMethod == 1 && m_dwBackground)
        background = Str(IDS_SUM_BACKGROUND_ON);
    else if (m_dwAttMethod == 1 && m_dwVersionUpdate)
        background.Empty();
    FillSummaryList(m_attList, {{IDS_SUM_METHOD, Str(ScanMethodNameId(m_dwAttMethod))},
                                {IDS_SUM_OPTS_1, ScanOptionsRow(m_s.scanOptions, 0)},
                                {IDS_SUM_OPTS_2, ScanOptionsRow(m_s.scanOptions, 1)},
                                {IDS_SUM_OPTS_3, ScanOptionsRow(m_s.scanOptions, 2)},
                                {IDS_SUM_OPTS_4, ScanOptionsRow(m_s.scanOptions, 3)},
                                {IDS_SUM_FILES, m_s.FilesValue()},
                                {IDS_SUM_BLOCKING, blocking},
                                {IDS_SUM_BACKGROUND, background},
                                {IDS_SUM_ACTION, AttachmentActionName(static_cast<DWORD>(m_s.scanOptions.m_nAction))}});
}

void COASummary::FillMessageSummary() {
    if (!m_msgList.GetSafeHwnd()) return;
    FillSummaryList(m_msgList, {{IDS_SUM_METHOD, Str(ScanMethodNameId(m_dwMsgMethod))},
                                {IDS_SUM_SUBJECTS, m_s.SubjectsValue()},
                                {IDS_SUM_BODIES, Str(m_s.bScanBodies ? IDS_SUM_BODIES_ON : IDS_SUM_BODIES_OFF)},
                                {IDS_SUM_ACTION, MessageActionName(m_s.dwMsgAction)}});
}

// ---- 3. the option dialogs

void COASummary::OnScanOptions() {
    try {
        // The dialog receives a pointer to this string, not a copy, so the string is declared
        // before the dialog and lives until after it is destroyed.
        const CString banner = BannerText();
        CMailbox dlg(this);
        m_s.ToMailbox(dlg);
        dlg.m_nScanMethod = static_cast<int>(m_dwAttMethod);
        // The positions in this array are the contract with m_interfaceOptions: background,
        // version update, open retry delay, send retry interval, send retries. The block after
        // DoModal reads them back by the same indexes, so a change of order has to be made in both
        // places.
        const DWORD iface[5] = {m_dwBackground, m_dwVersionUpdate, m_dwOpenRetryDelay, m_dwSendRetryInterval,
                                m_dwSendRetries};
        for (int i = 0; i < 5; ++i) dlg.m_interfaceOptions[i] = iface[i];
        dlg.m_pServerText = &banner;
        // Leaving here on anything but OK keeps the members and the change mark as they were,
        // since the dialog worked on its own copies.
        if (dlg.DoModal() != IDOK) return;
        m_s.FromMailbox(dlg);
        m_dwAttMethod = static_cast<DWORD>(dlg.m_nScanMethod);
        m_dwBackground = dlg.m_interfaceOptions[0];
        m_dwVersionUpdate = dlg.m_interfaceOptions[1];
        m_dwOpenRetryDelay = dlg.m_interfaceOptions[2];
        m_dwSendRetryInterval = dlg.m_interfaceOptions[3];
        m_dwSendRetries = dlg.m_interfaceOptions[4];
        MarkChanged();
        UpdateData(FALSE);
    }
    OAS_CATCH(;)
}

// Both scanning methods go into this dialog and both come back, so editing the message settings
// can also change m_dwAttMethod. That is why the whole page is redrawn afterwards and not just the
// message list.
void COASummary::OnSubjectList() {
    try {
        const CString banner = BannerText();
        CBodyScan dlg(this);
        m_s.ToBodyScan(dlg);
        dlg.m_nMessageMethod = static_cast<int>(m_dwMsgMethod);
        dlg.m_nAttachmentMethod = static_cast<int>(m_dwAttMethod);
        dlg.m_pBanner = &banner;
        if (dlg.DoModal() != IDOK) return;
        m_s.FromBodyScan(dlg);
        m_dwMsgMethod = static_cast<DWORD>(dlg.m_nMessageMethod);
        m_dwAttMethod = static_cast<DWORD>(dlg.m_nAttachmentMethod);
        MarkChanged();
        UpdateData(FALSE);
    }
    OAS_CATCH(;)
}

// ---- 4. save and commit

BOOL COASummary::bSaveData() {
    MTRACE("COASummary::bSaveData START");
    try {
        CSAdminApp* app = SAdminApp();
        CConfigObject* cfg = app->GetConfigObject();
        m_s.Save(cfg, g_oaSummaryTags);
        // The on-access page keeps no mailbox targets.
        for (POSITION pos = cfg->m_OAMailboxList.GetHeadPosition(); pos;) delete cfg->m_OAMailboxList.GetNext(pos);
        // The loop above has deleted the objects, but the list still holds their addresses. It has
        // to be emptied before anyone walks it again.
        cfg->m_OAMailboxList.RemoveAll();
        WriteSetting(cfg, "COASummary", PR_OA_ATT_SCANOPT, m_dwAttMethod);
        WriteSetting(cfg, "COASummary", PR_OA_MSG_SCANOPT, m_dwMsgMethod);

        const CString server = app->GetServerName();
        BOOL bWritten = TRUE;
        // Collects the outcome of both registry blocks. A failed value write is traced and turns
        // the result to FALSE without stopping the remaining writes, and by then the configuration
        // object already has the new settings.
        auto written = [&bWritten](const CRegWrites& writes) {
            if (writes.Result() == ERROR_SUCCESS) return;
            MTRACE("COASummary::bSaveData - RegSetValueEx %s failed <%x>", writes.FailedName(),
                   static_cast<unsigned>(writes.Result()));
            bWritten = FALSE;
        };
        if (HKEY h = OpenServerKey(server, kPestscanKey, KEY_WRITE)) {
            CRegWrites writes(h);
            // Any nonzero flag is stored as 1, so a member holding 2 is written as 1. The retry
            // values below are written unchanged.
            writes.Dword("BackgroundScanning", m_dwBackground ? 1 : 0);
            writes.Dword("OpenRetryDelay", m_dwOpenRetryDelay);
            writes.Dword("SendRetryInterval", m_dwSendRetryInterval);
            writes.Dword("SendRetries", m_dwSendRetries);
            ::RegCloseKey(h);
            written(writes);
        }
        if (HKEY h = OpenServerKey(server, CVX_PRODUCT_KEY, KEY_WRITE)) {
            CRegWrites writes(h);
            writes.Dword(CVX_UPDATE_VERSION_VALUE, m_dwVersionUpdate ? 1 : 0);
            ::RegCloseKey(h);
            written(writes);
        }
        MTRACE("COASummary::bSaveData END");
        return bWritten;
    }
    OAS_CATCH(return FALSE)
}

BOOL COASummary::bCommitData() {
    try {
        CSAdminApp* app = SAdminApp();
        const CString server = app->GetServerName();
        CServerMode current;
        if (!ReadServerMode(server, current)) return FALSE;  // nothing saved or switched
        // The server has one mode for both kinds of scanning, so the bits needed by the attachment
        // method and the message method are combined before the comparison.
        const DWORD bits = ScanMethodBits(m_dwAttMethod) | ScanMethodBits(m_dwMsgMethod);
        BOOL result = TRUE;
        // When the combined bits already match the server there is no switch and no question. The
        // mode is still written again, and result stays TRUE.
        if (bits == current.dwMode) {
            if (current.bReachable && (current.dwMode & 1)) {
                WriteServerMode(server, current.dwMode | bits);
                ::Sleep(CvxWaitMs(1000));
            }
            WriteServerMode(server, bits);
        } else {
            CString ask = Str(IDS_SW_ASK);
            if (::MessageBoxA(m_hWnd, ask, AfxGetApp()->m_pszAppName, MB_YESNO | MB_ICONINFORMATION) != IDYES) {
                // Declining puts the old mode back if the server was reachable and leaves before
                // SaveSettings, so the page's changes are not committed.
                if (current.bReachable) WriteServerMode(server, current.dwMode);
                return FALSE;
            }
            // The outcome is kept instead of returned at once, because logging and saving the
            // settings follow even when the switch fails. The old mode is passed along with the
            // new one.
            result = RunScanMethodSwitch(this, server, bits, current.dwMode);
            LogScanMethods(m_dwAttMethod, m_dwMsgMethod);
        }
        // The inner try keeps a failing save from skipping the lines below, which restore the
        // server's old mode after a failed switch. A save failure does not alter result.
        try {
            app->SaveSettings(this, IDS_LOG_OA_SUMMARY, &m_nChanged);
        }
        OAS_CATCH(;)
        if (!result && current.bReachable) WriteServerMode(server, current.dwMode);
        return result;
    }
    OAS_CATCH(return FALSE)
}
