// The administration page (see Admin.h).
//   1. data exchange and initialisation
//   2. notification list
//   3. quarantine location and viewer
//   4. engine time-out, save and commit
#include "Admin.h"

#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "PageHelpers.h"
#include "PickerHost.h"
#include "ProductKey.h"
#include "SAdmin.h"
#include "SystemLogging.h"
#include "TraceLib.h"
#include "resource.h"

#include <afxdlgs.h>
#include <cderr.h>
#include <mapix.h>
#include <mapiutil.h>

namespace {

// Runs a property page that edits private copies of server settings and hands them back on save.
// InitDialog loads the configuration object, copies its notification entries into m_records and
// fills the controls; the handlers that change a setting update the members and call MarkChanged.
// bSaveData copies the members back into the configuration object, and bCommitData passes the page
// to SaveSettings. The time-out goes another way: it is read from and written to the server's
// registry directly. List items carry raw pointers to records in m_records, so a record must live
// as long as its item.
constexpr int kDefaultTimeout = 3600000;
constexpr int kMinuteMs = 60000;

// Follows a try block as its handler; onFailure is the statement for the failure case, such as
// return TRUE, while a lone semicolon lets the method carry on.
#define ADMIN_CATCH(onFailure) ZYT_CATCH(".\\Admin", onFailure)

CString Str(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

// Ascending display names, letter case deciding only between otherwise
// equal names.
int CALLBACK AdminCompareFunc(LPARAM a, LPARAM b, LPARAM) {
    auto* x = reinterpret_cast<CNotifyObject*>(a);
    auto* y = reinterpret_cast<CNotifyObject*>(b);
    // Items without data count as equal, so a null pointer is not followed.
    if (!x || !y) return 0;
    // CompareStringA returns 1, 2 or 3 for less, equal or greater; taking off CSTR_EQUAL (2) gives
    // the -1, 0 or 1 that the list's sort expects.
    return ::CompareStringA(LOCALE_USER_DEFAULT, 0, x->m_strDisplayName, -1, y->m_strDisplayName, -1) - CSTR_EQUAL;
}

// The caller owns the returned key and must close it; the callers here treat null as a key that
// could not be opened.
HKEY OpenServerProductKey(const CString& strServer, REGSAM access) {
    return OpenServerKey(strServer, CVX_PRODUCT_KEY, access);
}

}  // namespace

// ---- 1. data exchange and initialisation

void AFXAPI DDX_TimeoutMinutes(CDataExchange* pDX, int nIDC, int& nMilliseconds) {
    // Whole minutes only: 90000 ms shows as 1, and the next save stores 60000.
    int minutes = nMilliseconds / kMinuteMs;
    DDX_Text(pDX, nIDC, minutes);
    if (pDX->m_bSaveAndValidate) {
        // A value outside the range throws out of the exchange here, so nMilliseconds keeps its
        // old value. The upper limit of 2880 minutes is 172,800,000 ms, which fits an int.
        DDV_MinMaxInt(pDX, minutes, 1, 2880);
        nMilliseconds = minutes * kMinuteMs;
    }
}

BEGIN_MESSAGE_MAP(CAdmin, CAdminDialog)
    ON_BN_CLICKED(IDC_ADD_MB, OnAddMb)
    ON_BN_CLICKED(IDC_REMOVE_MB, OnRemMb)
    ON_NOTIFY(LVN_ITEMCHANGED, IDC_NOTIFY_LIST, OnItemChanged)
    ON_BN_CLICKED(IDC_CHANGE_QT, OnChangeQt)
    ON_BN_CLICKED(IDC_QT_DATABASE, OnSelectDatabaseType)
    ON_BN_CLICKED(IDC_QT_FOLDER, OnSelectFolderType)
    ON_EN_CHANGE(IDC_ENGINE_TIMEOUT, OnEngineTimeoutChange)
    ON_BN_CLICKED(IDC_QT_VIEWER, OnQuarantineViewer)
    ON_BN_CLICKED(IDC_CONFIG_EXPORT, OnExport)
    ON_BN_CLICKED(IDC_CONFIG_IMPORT, OnImport)
END_MESSAGE_MAP()

CAdmin::CAdmin() : CAdminDialog(IDD_ADMIN, IDS_TITLE_ADMIN) {}

CAdmin::~CAdmin() { DeleteRecords(); }

// CObList holds bare pointers, so the objects are deleted one by one before the list is emptied.
// Items still showing these records would be left with dangling item data.
void CAdmin::DeleteRecords() {
    for (POSITION pos = m_records.GetHeadPosition(); pos;) delete m_records.GetNext(pos);
    m_records.RemoveAll();
}

void CAdmin::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_NOTIFY_LIST, m_list);
    DDX_Text(pDX, IDC_QT_LOCATION, m_strLocation);
    DDX_TimeoutMinutes(pDX, IDC_ENGINE_TIMEOUT, m_nEngineTimeout);
    DDX_Control(pDX, IDC_QT_VIEWER, m_btnViewer);
    DDX_CBItemData(pDX, IDC_QT_TYPE, m_nType);
    if (pDX->m_bSaveAndValidate) {
        // The radio buttons decide the type on save, replacing whatever the combo box exchange
        // above put into m_nType.
        m_nType = IsDlgButtonChecked(IDC_QT_FOLDER) ? CVX_QTINE_DIRECTORY : CVX_QTINE_DATABASE;
        if (m_strLocation.IsEmpty()) {
            AfxMessageBox(Str(IDS_EMPTY_LOCATION), MB_ICONSTOP);
            // Fail throws, which makes UpdateData(TRUE) return FALSE; the members exchanged above
            // have already been stored by then.
            pDX->Fail();
        }
    } else if (m_nType == CVX_QTINE_DIRECTORY || m_nType == CVX_QTINE_DATABASE) {
        const bool folder = m_nType == CVX_QTINE_DIRECTORY;
        CheckDlgButton(IDC_QT_FOLDER, folder ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(IDC_QT_DATABASE, folder ? BST_UNCHECKED : BST_CHECKED);
        // Overwrites the text that DDX_Text has just put there from m_strLocation, so the path
        // shown belongs to the selected type even if that member is out of date.
        SetDlgItemText(IDC_QT_LOCATION, folder ? m_strFolderPath : m_strDatabasePath);
        m_btnViewer.EnableWindow(!folder);
    }
}

// Handles exceptions from InitDialog at the dialog's entry point; TRUE then lets Windows set the
// default focus.
BOOL CAdmin::OnInitDialog() {
    try {
        return InitDialog();
    }
    ADMIN_CATCH(return TRUE)
}

BOOL CAdmin::InitDialog() {
    CAdminDialog::OnInitDialog();
    CSAdminApp* app = SAdminApp();
    if (!app) return FALSE;
    app->SetDialogColors();
    CConfigObject* cfg = app->GetConfigObject();

    // Must come first, because the logging options, the notification list and the quarantine
    // values below are read from this object. A failed load is only traced, and the page goes on
    // with what the object holds.
    HRESULT hr = cfg->Load(this);
    if (FAILED(hr))
        MTRACE("CAdmin::InitDialog - Loading Configuration Data failed <hr = %x>", static_cast<unsigned>(hr));

    // The process's logging options from the configuration.
    CString logPath;
    ULONG size = 0, flags[7] = {};
    cfg->GetProperty(PR_LOG_PATH, logPath);
    cfg->GetProperty(PR_LOG_SIZE, &size);
    const ULONG tags[7] = {PR_LOG_SYS, PR_LOG_ERROR, PR_LOG_WARN, PR_LOG_INFO, PR_LOG_USER, PR_LOG_SERV, PR_LOG_SERVER};
    for (int i = 0; i < 7; ++i) cfg->GetProperty(tags[i], &flags[i]);
    CSystemLogging::SetglFileOptions(logPath, size);
    CSystemLogging::SetglEventOptions(flags[0], flags[1], flags[2], flags[3]);
    CSystemLogging::SetglComponentOptions(flags[4], flags[6], flags[5]);
    CSystemLogging::SetglLogUse(0, 1, 0);

    // The log path as the server sees it: "\\server\c$\dir" is "c:\dir" there.
    CString prefix = "\\\\" + app->GetServerObjectName() + "\\";
    // For server SRV and "\\SRV\c$\logs" the dollar is at index 7, so the letter comes from index
    // 6 and the rest from index 8, giving "c:\logs". The tests make sure that both neighbours of
    // the dollar exist; any other path stays as it is.
    int dollar = logPath.Find('$');
    if (logPath.Left(prefix.GetLength()).CompareNoCase(prefix) == 0 && dollar > 0 && dollar + 1 < logPath.GetLength()) {
        CString local;
        local.Format("%c:%s", logPath[dollar - 1], static_cast<LPCSTR>(logPath.Mid(dollar + 1)));
        logPath = local;
    }
    app->OpenTracePipe(logPath);

    GeneralLogData items;
    CSystemLogging::glSysLog(103, 0, 0, Str(IDS_LOG_PAGE_OPENED), Str(IDS_LOG_PAGE_OPENED_DATA), items);

    if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_ADMIN_PAGE)))
        SendDlgItemMessage(IDC_OBJECT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
    m_list.SetExtendedStyle(0x120);
    // White is the mask colour, and image 2 serves as overlay 1. If the bitmap cannot be loaded,
    // the list works on without pictures.
    if (m_images.Create(IDB_ADDRESS_IMAGES, 16, 1, RGB(255, 255, 255))) {
        ImageList_SetOverlayImage(m_images, 2, 1);
        m_list.SetImageList(&m_images, LVSIL_SMALL);
    }
    m_list.InsertColumn(0, Str(IDS_COL_NAME), LVCFMT_LEFT, 100);
    m_list.InsertColumn(1, Str(IDS_COL_TYPE), LVCFMT_LEFT, 150);
    m_list.InsertColumn(2, Str(IDS_COL_ORGSITE), LVCFMT_LEFT, 250);
    m_list.InsertColumn(3, Str(IDS_COL_EMAIL), LVCFMT_LEFT, 250);

    DeleteRecords();
    // The page works on copies, so edits reach the configuration object only through bSaveData.
    // Record and item both go in at the front; SortList then orders the items alone, and m_records
    // keeps its own order.
    for (POSITION pos = cfg->m_NotifyList.GetHeadPosition(); pos;) {
        auto* copy = new CNotifyObject(*static_cast<CNotifyObject*>(cfg->m_NotifyList.GetNext(pos)));
        m_records.AddHead(copy);
        InsertRecord(copy);
    }
    SortList();
    if (m_list.GetItemCount()) m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    SizeAddressColumn();

    ULONG type = 0;
    HRESULT hrProp = cfg->GetProperty(PR_QTINE_DIRNAME, m_strFolderPath);
    if (FAILED(hrProp))
        MTRACE("CAdmin::InitDialog - GetProperty PR_QTINE_DIRNAME failed <hr = %x>", static_cast<unsigned>(hrProp));
    hrProp = cfg->GetProperty(PR_QTINE_DBNAME, m_strDatabasePath);
    if (FAILED(hrProp))
        MTRACE("CAdmin::InitDialog - GetProperty PR_QTINE_DBNAME failed <hr = %x>", static_cast<unsigned>(hrProp));
    hrProp = cfg->GetProperty(PR_QTINE_TYPE, &type);
    if (SUCCEEDED(hrProp))
        m_nType = static_cast<int>(type);
    else
        MTRACE("CAdmin::InitDialog - GetProperty PR_QTINE_TYPE failed <hr = %x>", static_cast<unsigned>(hrProp));
    // A configuration without a quarantine type shows the folder type.
    if (m_nType != CVX_QTINE_DIRECTORY && m_nType != CVX_QTINE_DATABASE) m_nType = CVX_QTINE_DIRECTORY;

    ReadEngineTimeout();

    // Filled before UpdateData(FALSE), whose exchange covers this combo box through the item data
    // set here.
    CComboBox* combo = static_cast<CComboBox*>(GetDlgItem(IDC_QT_TYPE));
    combo->ResetContent();
    combo->SetItemData(combo->AddString(Str(IDS_QT_TYPE_FOLDER)), 1);
    combo->SetItemData(combo->AddString(Str(IDS_QT_TYPE_DATABASE)), 2);
    UpdateRemoveButton();
    // Same limits as in DDX_TimeoutMinutes, so the two must change together; 2880 minutes are 48
    // hours.
    static_cast<CSpinButtonCtrl*>(GetDlgItem(IDC_ENGINE_SPIN))->SetRange(1, 2880);
    UpdateData(FALSE);
    // UpdateData(FALSE) wrote the path of the current type into the control but left m_strLocation
    // alone; this call brings the member into line.
    ShowQuarantineLocation();

    // Order matters: the viewer and export buttons are enabled after SetPageReadOnly, so they stay
    // usable on a read-only page, the viewer even when the type is a folder.
    if (CInitDLL::IsReadOnly()) {
        SetPageReadOnly(m_hWnd);
        m_btnViewer.EnableWindow(TRUE);
        if (CWnd* exp = GetDlgItem(IDC_CONFIG_EXPORT)) exp->EnableWindow(TRUE);
    }
    return TRUE;
}

void CAdmin::DoHelp() { SAdminApp()->WinHelp(IDD_ADMIN, HELP_CONTEXT); }

// ---- 2. notification list

UINT CAdmin::ExpandAdr(const CString& strType) {
    // Some types share an id: MSFAX and FAX both give 35, MS and MSA both 37. The text in the type
    // column therefore does not identify the type uniquely.
    static const struct {
        const char* type;
        UINT id;
    } kTypes[] = {{"3COM", 30}, {"ATT", 31},  {"CCMAIL", 32}, {"COMPUSERVE", 33}, {"EX", 34},    {"MSFAX", 35},
                  {"FAX", 35},  {"MCI", 36},  {"MS", 37},     {"MSA", 37},        {"MSN", 38},   {"MHS", 39},
                  {"PROFS", 40}, {"SMTP", 41}, {"SNADS", 42}, {"TELEX", 43},      {"X400", 44},  {"X500", 45}};
    // The comparison is exact and case-sensitive, so "smtp" falls through to IDS_UNKNOWN.
    for (const auto& t : kTypes)
        if (strType == t.type) return t.id;
    return IDS_UNKNOWN;
}

void CAdmin::InsertRecord(CNotifyObject* p) {
    // Goes in at index 0 with image 1, and the record's address becomes the item data that
    // AdminCompareFunc later reads. The item does not own the record; m_records does.
    int i = m_list.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, 0, p->m_strDisplayName, 0, 0, 1,
                              reinterpret_cast<LPARAM>(p));
    m_list.SetItemText(i, 1, Str(ExpandAdr(p->m_strAddressType)));
    m_list.SetItemText(i, 2, p->m_strOrgSite);
    m_list.SetItemText(i, 3, p->m_strEmailAddress);
}

void CAdmin::SortList() { m_list.SortItems(&AdminCompareFunc, 0); }

void CAdmin::SizeAddressColumn() {
    int widest = 0;
    for (int i = 0; i < m_list.GetItemCount(); ++i) {
        int w = m_list.GetStringWidth(m_list.GetItemText(i, 3));
        if (w > widest) widest = w;
    }
    // Half as wide again as the longest address: 200 pixels of text give a column of 300. With no
    // items the width is 0.
    m_list.SetColumnWidth(3, widest * 3 / 2);
}

// Two entries are the same when site, display name and address match exactly, letter case
// included. The address type is not compared, so a difference in type alone still counts as a
// duplicate.
bool CAdmin::IsInList(const CString& strOrgSite, const CString& strName, const CString& strEmail) const {
    for (POSITION pos = m_records.GetHeadPosition(); pos;) {
        auto* r = static_cast<CNotifyObject*>(m_records.GetNext(pos));
        if (r->m_strOrgSite == strOrgSite && r->m_strDisplayName == strName && r->m_strEmailAddress == strEmail)
            return true;
    }
    return false;
}

void CAdmin::UpdateRemoveButton() {
    CWnd* remove = GetDlgItem(IDC_REMOVE_MB);
    if (!remove) return;
    if (m_list.GetItemCount() > 0 && m_list.GetSelectedCount() > 0) {
        remove->EnableWindow(TRUE);
    } else {
        remove->EnableWindow(FALSE);
        // A disabled button that kept the focus would leave the keyboard without a working target,
        // so the focus moves to the Add button.
        if (CWnd* add = GetDlgItem(IDC_ADD_MB)) add->SetFocus();
    }
}

void CAdmin::OnItemChanged(NMHDR*, LRESULT* pResult) {
    try {
        UpdateRemoveButton();
    }
    ADMIN_CATCH(;)
    *pResult = 0;
}

void CAdmin::OnAddMb() {
    try {
        bool added = false;
        PickAddresses(m_hWnd, IDS_ADDRESS_CAPTION, IDS_ADDRESS_WELL, "CAdmin::OnAddMb", [&](const CPickedAddress& a) {
            // Earlier picks of the same round are already in m_records, so an address picked twice
            // is added once.
            if (IsInList(a.strOrgSite, a.strDisplayName, a.strEmailAddress)) return;
            auto* rec = new CNotifyObject(a.strOrgSite, a.strDisplayName, a.strAddressType, a.pEntryID, a.cbEntryID,
                                          a.strEmailAddress);
            m_records.AddHead(rec);
            InsertRecord(rec);
            added = true;
        });
        if (added) {
            // Sorting waits until the picker has delivered its addresses. The old selection is
            // then cleared and set on the first item in sort order, which need not be a new one.
            // If only duplicates were picked, the page is not marked as changed.
            SortList();
            for (int i = 0; i < m_list.GetItemCount(); ++i) m_list.SetItemState(i, 0, LVIS_SELECTED);
            m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
            MarkChanged(m_nModified);
        }
        SizeAddressColumn();
    }
    ADMIN_CATCH(;)
}

void CAdmin::OnRemMb() {
    try {
        // Keeps at least one entry: with a single item left, removal is refused before the
        // selection is looked at.
        if (m_list.GetItemCount() < 2) {
            AfxMessageBox(Str(IDS_LAST_MAILBOX));
            return;
        }
        // Searching from -1 finds the first selected item, and one click removes that item only,
        // even if several are selected.
        int sel = m_list.GetNextItem(-1, LVNI_SELECTED);
        if (sel < 0) {
            AfxMessageBox(Str(IDS_NO_SELECTION));
            return;
        }
        CString name = m_list.GetItemText(sel, 0), type = m_list.GetItemText(sel, 1),
                org = m_list.GetItemText(sel, 2), mail = m_list.GetItemText(sel, 3);
        for (POSITION pos = m_records.GetHeadPosition(); pos;) {
            // GetNext moves pos on, so the current position is kept for RemoveAt; pos already
            // points past the removed record and stays valid.
            POSITION at = pos;
            auto* r = static_cast<CNotifyObject*>(m_records.GetNext(pos));
            if (r->m_strOrgSite == org && r->m_strDisplayName == name && r->m_strEmailAddress == mail &&
                Str(ExpandAdr(r->m_strAddressType)) == type) {
                m_records.RemoveAt(at);
                delete r;
            }
        }
        m_list.DeleteItem(sel);
        // Keeps the selection at the same place or moves it to the new last item: of five items,
        // removing index 1 selects index 1 again, while removing index 4 selects index 3.
        int next = sel < m_list.GetItemCount() ? sel : m_list.GetItemCount() - 1;
        if (next >= 0) m_list.SetItemState(next, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        MarkChanged(m_nModified);
    }
    ADMIN_CATCH(;)
}

// ---- 3. quarantine location and viewer

void CAdmin::ShowQuarantineLocation() {
    // Any type other than the database shows the folder path. Member, control and viewer button
    // are set together here so that they agree.
    m_strLocation = m_nType == CVX_QTINE_DATABASE ? m_strDatabasePath : m_strFolderPath;
    SetDlgItemText(IDC_QT_LOCATION, m_strLocation);
    m_btnViewer.EnableWindow(m_nType == CVX_QTINE_DATABASE);
}

// The radios show the location of their type (the page's members are shown
// again, not read back from the controls).
void CAdmin::OnSelectDatabaseType() {
    try {
        // Set before UpdateData(FALSE), because the load branch of DoDataExchange picks the radio
        // button and the path from m_nType.
        m_nType = CVX_QTINE_DATABASE;
        m_strLocation = m_strDatabasePath;
        // This rewrites the time-out field too; an accepted edit survives because
        // OnEngineTimeoutChange has already stored it in m_nEngineTimeout.
        UpdateData(FALSE);
        m_btnViewer.EnableWindow(TRUE);
        MarkChanged(m_nModified);
    }
    ADMIN_CATCH(;)
}

void CAdmin::OnSelectFolderType() {
    try {
        m_nType = CVX_QTINE_DIRECTORY;
        m_strLocation = m_strFolderPath;
        UpdateData(FALSE);
        MarkChanged(m_nModified);
        m_btnViewer.EnableWindow(FALSE);
    }
    ADMIN_CATCH(;)
}

void CAdmin::OnChangeQt() {
    try {
        CSAdminApp* app = SAdminApp();
        if (m_nType != CVX_QTINE_DATABASE) {
            CString folder;
            // Cancelling the browse leaves the folder path and the change mark as they were.
            if (BrowseForFolder(m_hWnd, folder)) {
                m_strFolderPath = folder;
                UpdateData(FALSE);
                MarkChanged(m_nModified);
            }
        } else {
            const CString server = app->GetServerName();
            CString defaultPath;
            if (HKEY h = OpenServerProductKey(server, KEY_READ)) {
                // The buffer is zeroed and one byte longer than cb allows, so the text ends in a
                // null even if the stored value has none.
                char dir[261] = "";
                DWORD cb = 260;
                if (::RegQueryValueExA(h, "ConfigDir", nullptr, nullptr, reinterpret_cast<BYTE*>(dir), &cb) ==
                    ERROR_SUCCESS) {
                    CString d(dir);
                    // On server SRV, "D:\Scan" becomes "D$\Scan\" and then
                    // "\\SRV\D$\Scan\i386\Quarantine\qtine.mdb", the path through the
                    // administrative share. A value without a drive letter is used as it stands,
                    // with no file name added.
                    if (d.GetLength() > 1 && d[1] == ':') {
                        d.SetAt(1, '$');
                        if (d.Right(1) != "\\") d += "\\";
                        defaultPath = "\\\\" + server + "\\" + d + "i386\\Quarantine\\qtine.mdb";
                    } else {
                        defaultPath = d;
                    }
                }
                ::RegCloseKey(h);
            }
            // Gives the dialog a starting point when no database has been set; a path that exists
            // already is kept.
            if (m_strDatabasePath.IsEmpty()) m_strDatabasePath = defaultPath;
            CString filter = Str(IDS_MDB_FILTER), title = Str(IDS_MDB_TITLE);
            CString chosen;
            // The first attempt opens with the current path. If the common dialog rejects that as
            // an invalid file name, the second opens with the default path; a plain cancel or
            // another error ends the loop at once.
            for (int attempt = 0; attempt < 2 && chosen.IsEmpty(); ++attempt) {
                CFileDialog dlg(TRUE, "mdb", attempt ? defaultPath : m_strDatabasePath,
                                OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT | OFN_LONGNAMES, filter, this);
                // The dialog keeps only this pointer, so title is declared outside the loop and
                // outlives DoModal.
                dlg.m_ofn.lpstrTitle = title;
                if (dlg.DoModal() == IDOK) {
                    chosen = dlg.GetPathName();
                    break;
                }
                if (::CommDlgExtendedError() != FNERR_INVALIDFILENAME) break;
            }
            if (!chosen.IsEmpty()) {
                ULONG rc = GetServerUncPath(chosen, server, FALSE);
                CString format, text;
                // These two results refuse the file and leave m_strDatabasePath as it was; any
                // other result accepts it.
                if (rc == CVX_UNC_LOCAL_DRIVE || rc == CVX_UNC_NOT_ON_SERVER) {
                    format.LoadString(rc == CVX_UNC_LOCAL_DRIVE ? IDS_QT_LOCAL_DRIVE : IDS_QT_NOT_ON_SERVER);
                    text.Format(format, static_cast<LPCSTR>(server));
                    AfxMessageBox(text, MB_ICONSTOP);
                } else {
                    m_strDatabasePath = chosen;
                    UpdateData(FALSE);
                    MarkChanged(m_nModified);
                    // The pipe logger exists for this one log record, so it is created before
                    // glSysLog and deleted after it.
                    TraceDestination* pipe = CreateAPipeLoggerA(server, m_strDatabasePath);
                    GeneralLogData items;
                    CSystemLogging::glSysLog(103, 0, 0, Str(IDS_LOG_QT_CHANGED), Str(IDS_LOG_QT_CHANGED_DATA), items);
                    DeletePipeLogger(pipe);
                }
            }
        }
        // Runs after a cancel or a refusal too, and brings m_strLocation into line with the path
        // members.
        ShowQuarantineLocation();
    }
    ADMIN_CATCH(;)
}

void CAdmin::OnQuarantineViewer() {
    try {
        CSAdminApp* app = SAdminApp();
        if (!app->CheckDaoInstalled()) return;
        // The database path is passed whatever m_nType is, which matters on a read-only page,
        // where the button is enabled for the folder type as well.
        StartViewer("Orbenix.exe", m_strDatabasePath);  // a failed start is silent
    }
    ADMIN_CATCH(;)
}

// ---- 4. engine time-out, save and commit

void CAdmin::ReadEngineTimeout() {
    // The default of 60 minutes stands if the key or the value cannot be read.
    m_nEngineTimeout = kDefaultTimeout;
    if (HKEY h = OpenServerProductKey(SAdminApp()->GetServerName(), KEY_READ)) {
        DWORD v = 0, cb = sizeof v, type = 0;
        // The value counts only as a DWORD of at least one minute: 59999 would show as 0 minutes,
        // below the field's minimum of 1, so the default stays instead.
        if (::RegQueryValueExA(h, CVX_ENGINE_TIMEOUT_VALUE, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) ==
                ERROR_SUCCESS &&
            type == REG_DWORD && v >= static_cast<DWORD>(kMinuteMs))
            m_nEngineTimeout = static_cast<int>(v);
        ::RegCloseKey(h);
    }
}

// Writes to the registry as part of the save, without waiting for bCommitData. A failure is traced
// but not returned, so bSaveData still reports success.
void CAdmin::WriteEngineTimeout() {
    HKEY h = OpenServerProductKey(SAdminApp()->GetServerName(), KEY_WRITE);
    if (!h) {
        MTRACE("CAdmin::WriteEngineTimeout - the product key could not be opened; EngineTimeout not saved");
        return;
    }
    DWORD v = static_cast<DWORD>(m_nEngineTimeout);
    LONG rc = ::RegSetValueExA(h, CVX_ENGINE_TIMEOUT_VALUE, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    if (rc != ERROR_SUCCESS)
        MTRACE("CAdmin::WriteEngineTimeout - RegSetValueEx EngineTimeout failed <%x>", static_cast<unsigned>(rc));
    ::RegCloseKey(h);
}

void CAdmin::OnEngineTimeoutChange() {
    try {
        if (!m_list.GetSafeHwnd()) return;  // before the page is set up
        CString text;
        // The text is looked at before the exchange, because DDX_Text would answer an empty number
        // field with an error message.
        GetDlgItemText(IDC_ENGINE_TIMEOUT, text);
        if (text.IsEmpty()) {
            SetDlgItemText(IDC_ENGINE_TIMEOUT, "1");
            return;  // the new text notifies again
        }
        // Validates at each change of the text, and a refused value leaves the page unmarked. The
        // exchange covers the whole page, so an empty location stops it as well.
        if (UpdateData(TRUE)) MarkChanged(m_nModified);
    }
    ADMIN_CATCH(;)
}

BOOL CAdmin::bSaveData() {
    try {
        // Validation comes before the old list is deleted, so a refused page leaves the
        // configuration object untouched.
        if (!UpdateData(TRUE)) return FALSE;
        CConfigObject* cfg = SAdminApp()->GetConfigObject();
        for (POSITION pos = cfg->m_NotifyList.GetHeadPosition(); pos;) delete cfg->m_NotifyList.GetNext(pos);
        cfg->m_NotifyList.RemoveAll();
        // Adding at the head undoes the reversal made by InitDialog: entries A, B, C are held in
        // m_records as C, B, A and return to the configuration as A, B, C. Fresh copies are needed
        // because both lists delete their own objects.
        for (POSITION pos = m_records.GetHeadPosition(); pos;)
            cfg->m_NotifyList.AddHead(new CNotifyObject(*static_cast<CNotifyObject*>(m_records.GetNext(pos))));
        // An empty list brings a warning only; the save goes on.
        if (m_list.GetItemCount() == 0) AfxMessageBox(Str(IDS_EMPTY_LIST));
        // A property that cannot be set is traced, the following ones are still tried, and the
        // result stays TRUE.
        HRESULT hrProp = cfg->SetProperty(PR_QTINE_DIRNAME, m_strFolderPath);
        if (FAILED(hrProp))
            MTRACE("CAdmin::bSaveData - SetProperty PR_QTINE_DIRNAME failed <hr = %x>", static_cast<unsigned>(hrProp));
        hrProp = cfg->SetProperty(PR_QTINE_DBNAME, m_strDatabasePath);
        if (FAILED(hrProp))
            MTRACE("CAdmin::bSaveData - SetProperty PR_QTINE_DBNAME failed <hr = %x>", static_cast<unsigned>(hrProp));
        hrProp = cfg->SetProperty(PR_QTINE_TYPE, static_cast<ULONG>(m_nType));
        if (FAILED(hrProp))
            MTRACE("CAdmin::bSaveData - SetProperty PR_QTINE_TYPE failed <hr = %x>", static_cast<unsigned>(hrProp));
        WriteEngineTimeout();
        return TRUE;
    }
    ADMIN_CATCH(return TRUE)
}

BOOL CAdmin::bCommitData() {
    try {
        // SaveSettings receives the address of the same m_nModified that the handlers pass to
        // MarkChanged. The method returns TRUE even after an exception.
        SAdminApp()->SaveSettings(this, IDS_LOG_ADMIN_PAGE, &m_nModified);
    }
    ADMIN_CATCH(;)
    return TRUE;
}
