// The notification page (see Notify.h). One action and one replacement text
// are shown at a time; switching moves the shown text and boxes into the
// members and loads the chosen ones. Nothing reaches the configuration
// object before Apply.
#include "Notify.h"

#include "ConfigNames.h"
#include "ConfigObject.h"
#include "PageHelpers.h"
#include "PropTags.h"
#include "SAdmin.h"
#include "TraceLib.h"
#include "resource.h"

#include <cstring>

namespace {

// Edits six action texts with their recipients and eight replacement texts through one set of
// controls for each group. OnInitDialog loads everything from the configuration object into
// arrays, and Store and Show methods move single entries between the arrays and the controls.
// m_strAction and m_strReplacement name the entry now on screen, so they must change only together
// with the controls. m_nFilling is raised while code fills the controls, so that the resulting
// notifications do not count as edits. bSaveData stores the visible entries, checks the
// placeholders and only then writes to the configuration object.
#define NOTIFY_CATCH(onFailure) ZYT_CATCH(".\\Notify", onFailure)

// Pairs a property tag with its name, which is used only in trace messages.
struct Tag {
    ULONG tag;
    const char* name;
};

// In the order of strings 2035 .. 2040.
const struct {
    // The row number is also the index into m_strActionText and m_nTarget and the offset from
    // IDS_ACTION_FIRST. A new row must be added at the same position in all of them.
    Tag text, targets;
} kActionTags[CNotify::kActions] = {
    {{PR_MSGQTINE, "PR_MSGQTINE"}, {PR_MSGOPTQTINE, "PR_MSGOPTQTINE"}},
    {{PR_MSGQTATTACH, "PR_MSGQTATTACH"}, {PR_MSGOPTSQTATTACH, "PR_MSGOPTSQTATTACH"}},
    {{PR_MSGDISINFECT, "PR_MSGDISINFECT"}, {PR_MSGOPTSDISINFECT, "PR_MSGOPTSDISINFECT"}},
    {{PR_MSGDISINFECTQT, "PR_MSGDISINFECTQT"}, {PR_MSGOPTSDISINFECTQT, "PR_MSGOPTSDISINFECTQT"}},
    {{PR_MSGDELMSG, "PR_MSGDELMSG"}, {PR_MSGOPTSDELMSG, "PR_MSGOPTSDELMSG"}},
    {{PR_MSGLOGCONT, "PR_MSGLOGCONT"}, {PR_MSGOPTSLOGCONT, "PR_MSGOPTSLOGCONT"}},
};
constexpr int kDeletedAction = 4;  // its text is not checked for placeholders

// In the order of strings 2319 .. 2326.
const Tag kReplacementTags[CNotify::kReplacements] = {
    {PR_MSGREPLACEATTACH, "PR_MSGREPLACEATTACH"},     {PR_MSGREPLACEATTACH_G, "PR_MSGREPLACEATTACHG"},
    {PR_MSGREPLACEATTACH_E, "PR_MSGREPLACEATTACHE"},  {PR_MSGREPLACEATTACH_U, "PR_MSGREPLACEATTACHU"},
    {PR_MSGREPLACEMSG_V, "PR_MSGREPLACEMSG_V"},       {PR_MSGREPLACEMSG_G, "PR_MSGREPLACEMSG_G"},
    {PR_MSGREPLACEMSG_E, "PR_MSGREPLACEMSG_E"},       {PR_MSGREPLACEMSG_U, "PR_MSGREPLACEMSG_U"},
};

// Box b belongs to m_nTarget[i][b] and to bit b of the stored value. The order must be the same as
// the parameters of Bits.
const int kTargetBoxes[3] = {IDC_NTFY_TARGET_SENDER, IDC_NTFY_TARGET_RECIPIENTS, IDC_NTFY_TARGET_ADMINS};

CString Str(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

// Builds the stored value from the three flags. Loading takes the action targets apart by
// shifting, so the round trip depends on the sender being bit 0, the recipients bit 1 and the
// administrators bit 2.
ULONG Bits(int bSender, int bRecipients, int bAdmins) {
    return (bSender ? CVX_NOTIFY_SENDER : 0u) | (bRecipients ? CVX_NOTIFY_RECIPIENTS : 0u) | (bAdmins ? CVX_NOTIFY_ADMINS : 0u);
}

}  // namespace

// Serves both as the search list of CheckPlaceholders and as text in the error message, which is
// why it has line breaks. Tokens are looked up with their brackets and in exact case, so <Virus>
// or <att> is unknown.
const char CNotify::kKnownPlaceholders[] =
    "<virus>,<attfile>,<attname>,<from>,<to>,<subject>,<time>,\n"
    "<messagestore>,<folder>,<qtine>,<timenow>,<ticket>,<datenow>,<reason>";

BEGIN_MESSAGE_MAP(CNotify, CAdminDialog)
    ON_CBN_SELCHANGE(IDC_NTFY_ACTION, OnActionChange)
    ON_CBN_SELCHANGE(IDC_NTFY_REPLACE, OnReplacementChange)
    ON_EN_CHANGE(IDC_NTFY_ACTION_TEXT, OnEdit)
    ON_EN_CHANGE(IDC_NTFY_REPLACE_TEXT, OnEdit)
    ON_BN_CLICKED(IDC_NTFY_TARGET_SENDER, OnEdit)
    ON_BN_CLICKED(IDC_NTFY_TARGET_RECIPIENTS, OnEdit)
    ON_BN_CLICKED(IDC_NTFY_TARGET_ADMINS, OnEdit)
    ON_BN_CLICKED(IDC_NTFY_OA_ADMINS, OnEdit)
    ON_BN_CLICKED(IDC_NTFY_OA_SENDER, OnEdit)
    ON_BN_CLICKED(IDC_NTFY_OA_RECIPIENTS, OnEdit)
    ON_WM_CLOSE()
END_MESSAGE_MAP()

CNotify::CNotify() : CAdminDialog(IDD_NOTIFY, IDS_TITLE_NOTIFY) {}

// Covers only the three boxes that do not depend on the selected action. The other boxes and both
// texts go through the Show and Store methods.
void CNotify::DoDataExchange(CDataExchange* pDX) {
    DDX_Check(pDX, IDC_NTFY_OA_ADMINS, m_nOAAdmins);
    DDX_Check(pDX, IDC_NTFY_OA_SENDER, m_nOASender);
    DDX_Check(pDX, IDC_NTFY_OA_RECIPIENTS, m_nOARecipients);
}

BOOL CNotify::OnInitDialog() {
    try {
        m_nModified = 0;
        // Setting texts below sends change notifications, which would otherwise run OnEdit and
        // mark a freshly opened page as changed.
        m_nFilling = 1;
        CAdminDialog::OnInitDialog();
        CSAdminApp* app = SAdminApp();
        app->SetDialogColors();
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_NOTIFY_PAGE)))
            SendDlgItemMessage(IDC_OBJECT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);

        auto* actions = static_cast<CComboBox*>(GetDlgItem(IDC_NTFY_ACTION));
        actions->ResetContent();
        for (int i = 0; i < kActions; ++i) {
            CString s = Str(IDS_ACTION_FIRST + i);
            // An action without a text is left out, so positions in the combo box can differ from
            // the table's. That is why actions are looked up by name through ActionIndex.
            if (!s.IsEmpty()) actions->AddString(s);
        }
        actions->SetCurSel(0);
        actions->GetLBText(0, m_strAction);
        auto* kinds = static_cast<CComboBox*>(GetDlgItem(IDC_NTFY_REPLACE));
        kinds->ResetContent();
        for (int i = 0; i < kReplacements; ++i) kinds->AddString(Str(IDS_REPLACE_FIRST + i));
        kinds->SetCurSel(0);
        m_strReplacement = Str(IDS_REPLACE_FIRST);

        CConfigObject* cfg = app->GetConfigObject();
        for (int i = 0; i < kActions; ++i) {
            ULONG v = 0;
            HRESULT hr = cfg->GetProperty(kActionTags[i].targets.tag, &v);
            if (FAILED(hr)) {
                MTRACE("CNotify::InitDialog - GetProperty %s failed <hr = %x>", kActionTags[i].targets.name,
                       static_cast<unsigned>(hr));
                // Without a readable value the action starts with no recipients, and loading goes
                // on with the next property.
                v = 0;
            }
            // Splits the value into flags: 5 gives 1, 0, 1, so the sender and the administrators
            // are ticked and the recipients are not.
            for (int b = 0; b < 3; ++b) m_nTarget[i][b] = (v >> b) & 1;
            hr = cfg->GetProperty(kActionTags[i].text.tag, m_strActionText[i]);
            if (FAILED(hr))
                MTRACE("CNotify::InitDialog - GetProperty %s failed <hr = %x>", kActionTags[i].text.name,
                       static_cast<unsigned>(hr));
        }
        for (int i = 0; i < kReplacements; ++i) {
            HRESULT hr = cfg->GetProperty(kReplacementTags[i].tag, m_strReplaceText[i]);
            if (FAILED(hr))
                MTRACE("CNotify::InitDialog - GetProperty %s failed <hr = %x>", kReplacementTags[i].name,
                       static_cast<unsigned>(hr));
        }
        // A server without a stored notification section keeps the page's
        // defaults (the administrators are told).
        ULONG oa = 0;
        if (!cfg->IsSectionMissing(CVX_SECTION_NOTIFY) && SUCCEEDED(cfg->GetProperty(PR_MSGOPTSOAADMIN, &oa))) {
            m_nOASender = (oa & CVX_NOTIFY_SENDER) ? 1 : 0;
            m_nOARecipients = (oa & CVX_NOTIFY_RECIPIENTS) ? 1 : 0;
            m_nOAAdmins = (oa & CVX_NOTIFY_ADMINS) ? 1 : 0;
        }

        UpdateData(FALSE);
        ShowAction();
        ShowReplacement();
        // Lowered only after all controls are filled. From here on a notification is taken as the
        // user's edit.
        m_nFilling = 0;

        if (CInitDLL::IsReadOnly()) {
            SetPageReadOnly(m_hWnd);
            // Both selectors are enabled again after the page is locked, so that a read-only user
            // can still look through all the texts.
            actions->EnableWindow(TRUE);
            kinds->EnableWindow(TRUE);
        }
        return TRUE;
    }
    // The flag has to be lowered on failure as well, or later edits would never mark the page as
    // changed.
    NOTIFY_CATCH(m_nFilling = 0; return TRUE)
}

void CNotify::DoHelp() { SAdminApp()->WinHelp(IDD_NOTIFY, HELP_CONTEXT); }

void CNotify::MarkChanged() {
    if (m_nFilling) return;
    CAdminDialog::MarkChanged(m_nModified);
}

// Turns a displayed name back into a table row by comparing it with the string resources, and
// gives -1 if none matches. The texts must differ from each other, as the first match wins.
int CNotify::ActionIndex(const CString& strName) const {
    for (int i = 0; i < kActions; ++i)
        if (strName == Str(IDS_ACTION_FIRST + i)) return i;
    return -1;
}

int CNotify::ReplacementIndex(const CString& strName) const {
    for (int i = 0; i < kReplacements; ++i)
        if (strName == Str(IDS_REPLACE_FIRST + i)) return i;
    return -1;
}

// Loads the selected action into the controls and records its name in m_strAction, which tells
// StoreAction later where the controls' contents belong. With nothing selected the controls stay
// as they are.
void CNotify::ShowAction() {
    auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_NTFY_ACTION));
    int sel = combo->GetCurSel();
    CString name;
    if (sel >= 0) combo->GetLBText(sel, name);
    if (name.IsEmpty()) return;
    m_strAction = name;
    int i = ActionIndex(name);
    if (i < 0) return;
    SetDlgItemText(IDC_NTFY_ACTION_TEXT, m_strActionText[i]);
    for (int b = 0; b < 3; ++b) CheckDlgButton(kTargetBoxes[b], m_nTarget[i][b] ? BST_CHECKED : BST_UNCHECKED);
}

// Goes by m_strAction, not by the combo box, which already has the new selection when a change is
// reported. If the user goes from row 0 to row 2, the edits are stored in row 0 before ShowAction
// loads row 2.
void CNotify::StoreAction() {
    int i = ActionIndex(m_strAction);
    if (i < 0) return;
    GetDlgItemText(IDC_NTFY_ACTION_TEXT, m_strActionText[i]);
    for (int b = 0; b < 3; ++b) m_nTarget[i][b] = IsDlgButtonChecked(kTargetBoxes[b]) ? 1 : 0;
}

void CNotify::ShowReplacement() {
    auto* combo = static_cast<CComboBox*>(GetDlgItem(IDC_NTFY_REPLACE));
    int sel = combo->GetCurSel();
    CString name;
    if (sel >= 0) combo->GetLBText(sel, name);
    if (name.IsEmpty()) return;
    m_strReplacement = name;
    int i = ReplacementIndex(name);
    if (i >= 0) SetDlgItemText(IDC_NTFY_REPLACE_TEXT, m_strReplaceText[i]);
}

// Works like StoreAction: the remembered name, not the current selection, decides which row
// receives the text.
void CNotify::StoreReplacement() {
    int i = ReplacementIndex(m_strReplacement);
    if (i >= 0) GetDlgItemText(IDC_NTFY_REPLACE_TEXT, m_strReplaceText[i]);
}

void CNotify::OnActionChange() { Switch(&CNotify::StoreAction, &CNotify::ShowAction); }

void CNotify::OnReplacementChange() { Switch(&CNotify::StoreReplacement, &CNotify::ShowReplacement); }

// The shown text goes into its member and the chosen one is shown, without
// marking the page changed.
void CNotify::Switch(void (CNotify::*pfnStore)(), void (CNotify::*pfnShow)()) {
    try {
        // The store step must run first, because the show step overwrites both the controls and
        // the remembered name. Unsaved edits of the previous entry would be lost otherwise.
        m_nFilling = 1;
        (this->*pfnStore)();
        (this->*pfnShow)();
        m_nFilling = 0;
    }
    NOTIFY_CATCH(m_nFilling = 0)
}

void CNotify::OnEdit() {
    try {
        if (m_nFilling) return;
        // Fetches only the three boxes of DoDataExchange. An edited text stays in its control
        // until the selection changes or bSaveData runs.
        UpdateData(TRUE);
        MarkChanged();
    }
    NOTIFY_CATCH(;)
}

// Returns 0 if the text is acceptable, otherwise the id of the message, with the offending piece
// in strInsert. In "Hi <virus>, <foo>" the first pass finds brackets at 3 and 9 and accepts
// <virus>. The second pass works on ", <foo>" and reports <foo>.
UINT CNotify::CheckPlaceholders(const CString& strText, CString& strInsert) {
    CString rest = strText;
    for (;;) {
        const int open = rest.Find('<'), close = rest.Find('>');
        if (open < 0 && close < 0) return 0;
        if (open < 0) {
            // Only the start of the remaining text is quoted, enough for the user to find the
            // place.
            strInsert = rest.Left(12);
            return IDS_PLACEHOLDER_UNOPENED;
        }
        if (close < 0) {
            strInsert = rest.Mid(open, 13);
            return IDS_PLACEHOLDER_UNCLOSED;
        }
        if (close > open) {  // a '>' before the '<' is skipped
            // Both brackets belong to the token, hence the + 1. With "<<to>" the token starts at
            // the first bracket and is reported as unknown.
            CString token = rest.Mid(open, close - open + 1);
            if (!strstr(kKnownPlaceholders, token)) {
                strInsert = token;
                return IDS_PLACEHOLDER_UNKNOWN;
            }
        }
        // Cuts at least the closing bracket off the text on each pass, so the loop always ends.
        rest = rest.Mid(close + 1);
    }
}

// Checks the arrays, not the controls, so the visible entries must have been stored before. It
// stops at the first bad text, after telling the user and bringing that entry up for correction.
BOOL CNotify::ValidateTexts() {
    auto fails = [](const CString& text) {
        CString insert, message;
        UINT id = CheckPlaceholders(text, insert);
        if (!id) return false;
        // This message takes two inserts, the token and the list of known ones, while the other
        // two take only the piece of text.
        if (id == IDS_PLACEHOLDER_UNKNOWN)
            message.Format(Str(id), static_cast<LPCSTR>(insert), kKnownPlaceholders);
        else
            message.Format(Str(id), static_cast<LPCSTR>(insert));
        AfxMessageBox(message);
        return true;
    };
    auto lead = [this](int nEdit) {
        CEdit* edit = static_cast<CEdit*>(GetDlgItem(nEdit));
        edit->SetFocus();
        edit->SetSel(0, -1);
    };
    for (int i = 0; i < kReplacements; ++i) {
        if (!fails(m_strReplaceText[i])) continue;
        // The replacement list is filled without gaps, so its position equals the row. The action
        // list below can have gaps and is searched by text instead.
        static_cast<CComboBox*>(GetDlgItem(IDC_NTFY_REPLACE))->SetCurSel(i);
        // A selection made by code sends no notification, so the entry has to be shown explicitly,
        // with the flag raised to keep OnEdit quiet. Nothing is lost by overwriting the controls,
        // as bSaveData stored them beforehand.
        m_nFilling = 1;
        ShowReplacement();
        m_nFilling = 0;
        lead(IDC_NTFY_REPLACE_TEXT);
        return FALSE;
    }
    for (int i = 0; i < kActions; ++i) {
        if (i == kDeletedAction || !fails(m_strActionText[i])) continue;
        static_cast<CComboBox*>(GetDlgItem(IDC_NTFY_ACTION))->SelectString(-1, Str(IDS_ACTION_FIRST + i));
        m_nFilling = 1;
        ShowAction();
        m_nFilling = 0;
        lead(IDC_NTFY_ACTION_TEXT);
        return FALSE;
    }
    return TRUE;
}

BOOL CNotify::bSaveData() {
    try {
        UpdateData(TRUE);
        // The visible action and replacement may exist only in the controls so far. They have to
        // be in the arrays before these are checked and written.
        StoreAction();
        StoreReplacement();
        // Comes before the first SetProperty, so a bad placeholder leaves the configuration object
        // as it was.
        if (!ValidateTexts()) return FALSE;
        CConfigObject* cfg = SAdminApp()->GetConfigObject();
        // The value's type is left open because the targets are numbers and the messages are
        // strings. A property that cannot be set is traced, and the remaining ones are still
        // written.
        auto set = [cfg](const Tag& t, auto value) {
            HRESULT hr = cfg->SetProperty(t.tag, value);
            if (FAILED(hr))
                MTRACE("CNotify::bSaveData - SetProperty %s failed <hr = %x>", t.name, static_cast<unsigned>(hr));
        };
        set({PR_MSGOPTSOAADMIN, "PR_MSGOPTSOAADMIN"}, Bits(m_nOASender, m_nOARecipients, m_nOAAdmins));
        for (int i = 0; i < kActions; ++i)
            set(kActionTags[i].targets, Bits(m_nTarget[i][0], m_nTarget[i][1], m_nTarget[i][2]));
        for (int i = 0; i < kActions; ++i) set(kActionTags[i].text, m_strActionText[i]);
        for (int i = 0; i < kReplacements; ++i) set(kReplacementTags[i], m_strReplaceText[i]);
        return TRUE;
    }
    NOTIFY_CATCH(return FALSE)
}

BOOL CNotify::bCommitData() {
    try {
        SAdminApp()->SaveSettings(this, IDS_LOG_NOTIFY_PAGE, &m_nModified);
    }
    NOTIFY_CATCH(;)
    return TRUE;
}
