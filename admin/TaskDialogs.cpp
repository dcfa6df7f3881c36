// The incremental-scan and event-name dialogs (see TaskDialogs.h).
#include "TaskDialogs.h"

#include "resource.h"

#include <cctype>

// Runs two modal dialogs in which fields set by the caller are shown in OnInitDialog, and OnOK
// reads the controls back and stays open while the answer is not acceptable. The incremental
// dialog leaves its result in m_nMode and m_since. The name dialog uses IsUsableEventName twice:
// to choose the message it opens with and to decide whether OK may close it.
#define TASKDLG_CATCH(onFailure) ZYT_CATCH(".\\TaskDialogs", onFailure)

bool IsUsableEventName(const CString& strName) {
    if (strName.IsEmpty() || std::isspace(static_cast<unsigned char>(strName[0]))) return false;
    // The service hands the name to the scanner quoted on its command line.
    for (int i = 0; i < strName.GetLength(); ++i) {
        // Taken as unsigned because a byte such as 0xE9 would be -23 in a signed char and fall
        // under the c < 0x20 test.
        const unsigned char c = static_cast<unsigned char>(strName[i]);
        if (c == '"' || c < 0x20 || c == 0x7F) return false;
    }
    return true;
}

// ---- CIncrementalDialog

BEGIN_MESSAGE_MAP(CIncrementalDialog, CZYTBaseDialog)
    ON_BN_CLICKED(IDC_INC_ALL, UpdateControls)
    ON_BN_CLICKED(IDC_INC_SINCE_LAST, UpdateControls)
    ON_BN_CLICKED(IDC_INC_SINCE_TIME, UpdateControls)
END_MESSAGE_MAP()

CIncrementalDialog::CIncrementalDialog(CWnd* pParent)
    : CZYTBaseDialog(IDD_INCREMENTAL, pParent), m_since(CTime::GetCurrentTime()) {}

void CIncrementalDialog::DoDataExchange(CDataExchange* pDX) {
    CZYTBaseDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_INC_TIME, m_time);
    DDX_Control(pDX, IDC_INC_DATE, m_date);
    // m_nMode is an index counted from IDC_INC_ALL through its radio group; -1 leaves the buttons
    // clear.
    DDX_Radio(pDX, IDC_INC_ALL, m_nMode);
}

void CIncrementalDialog::UpdateControls() {
    const BOOL on = IsDlgButtonChecked(IDC_INC_SINCE_TIME) ? TRUE : FALSE;
    m_date.EnableWindow(on);
    m_time.EnableWindow(on);
}

BOOL CIncrementalDialog::OnInitDialog() {
    CZYTBaseDialog::OnInitDialog();
    if (m_font.CreatePointFont(170, "Arial"))
        SendDlgItemMessage(IDC_INC_SERVER, WM_SETFONT, reinterpret_cast<WPARAM>(HFONT(m_font)), TRUE);
    if (m_pServerText) SetDlgItemText(IDC_INC_SERVER, *m_pServerText);
    // Needs the base OnInitDialog first, which checks the radio button for m_nMode and attaches
    // the two pickers.
    UpdateControls();
    SYSTEMTIME low{}, high{};
    CTime(1971, 1, 1, 0, 0, 0).GetAsSystemTime(low);
    CTime(2038, 1, 18, 0, 0, 0).GetAsSystemTime(high);
    m_date.SetRange(&low, &high);
    SYSTEMTIME since{};
    m_since.GetAsSystemTime(since);
    m_date.SetTime(&since);
    m_time.SetTime(&since);
    return TRUE;
}

void CIncrementalDialog::OnOK() {
    const CTime now = CTime::GetCurrentTime();
    SYSTEMTIME date{}, time{};
    m_date.GetTime(&date);
    m_time.GetTime(&time);
    if (date.wYear >= 2038) {
        MessageBoxId(IDS_INC_2038, MB_OK | MB_ICONINFORMATION);
        return;
    }
    // The day comes from one picker and the time of day from the other. m_since is replaced before
    // the question below, so it holds the new value even when the user answers No and the dialog
    // stays open.
    m_since = CTime(date.wYear, date.wMonth, date.wDay, time.wHour, time.wMinute, time.wSecond);
    if (m_since > now && IsDlgButtonChecked(IDC_INC_SINCE_TIME) &&
        MessageBoxId(IDS_INC_ASK_FUTURE, MB_YESNO | MB_ICONQUESTION) != IDYES)
        return;
    CZYTBaseDialog::OnOK();
}

// ---- CEvtExists

BEGIN_MESSAGE_MAP(CEvtExists, CZYTBaseDialog)
END_MESSAGE_MAP()

CEvtExists::CEvtExists(LPCSTR pszName, CWnd* pParent) : CZYTBaseDialog(IDD_EVENT_EXISTS, pParent), m_strName(pszName) {}

void CEvtExists::DoDataExchange(CDataExchange* pDX) {
    CZYTBaseDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_EVT_NAME, m_strName);
}

BOOL CEvtExists::OnInitDialog() {
    try {
        CZYTBaseDialog::OnInitDialog();
        const UINT id = m_strName.IsEmpty() ? IDS_EVT_EMPTY : !IsUsableEventName(m_strName) ? IDS_EVT_BLANK : IDS_EVT_EXISTS;
        CString text;
        text.LoadString(id);
        SetDlgItemText(IDC_EVT_MESSAGE, text);
    }
    TASKDLG_CATCH(;)
    return TRUE;
}

void CEvtExists::OnOK() {
    try {
        // Brings the typed name into m_strName; without it the test would see the old name again.
        UpdateData(TRUE);
        if (IsUsableEventName(m_strName)) EndDialog(IDOK);
    }
    TASKDLG_CATCH(;)
}

void CEvtExists::OnCancel() {
    try {
        EndDialog(IDCANCEL);
    }
    TASKDLG_CATCH(;)
}
