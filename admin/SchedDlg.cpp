// The schedule property page of a scan task (see SchedDlg.h).
#include "SchedDlg.h"

#include "OptionDialogs.h"
#include "PageHelpers.h"
#include "SAdmin.h"
#include "TraceLib.h"
#include "resource.h"

// Holds the timing of a scan task in plain members, shows them in two groups of controls and
// checks them when the user leaves the page. The owner sets the members before the page opens;
// OnInitDialog fills the controls, the change handlers copy edits back, and OnKillActive rebuilds
// the times from the controls and refuses bad ones. Both groups, the single run and the recurring
// run, write the same m_start, and m_bTimeBased says which of them counts. EnableRepeat and
// EnableOnce keep the unused group greyed without clearing its values.
#define SCHED_CATCH(onFailure) ZYT_CATCH(".\\SchedDlg", onFailure)

namespace {

// Bits of the day mask in the order of the day names, Monday first.
constexpr int kDayBits[7] = {2, 4, 8, 16, 32, 64, 1};
// Shares one word with the day bits: 193 (128 + 64 + 1) means that exclusion is on, for Saturday
// and Sunday.
constexpr WORD kExcludedFlag = 128;

// The controls of the recurring group that follow its switch alone.
constexpr int kRepeatControls[] = {IDC_SCHED_INTERVAL, IDC_SCHED_UNIT,       IDC_SCHED_START_DATE,
                                   IDC_SCHED_START_TIME, IDC_SCHED_START_HINT, IDC_SCHED_UNTIL,
                                   IDC_SCHED_EXCLUDE,  IDC_SCHED_INTERVAL_LABEL, IDC_SCHED_START_LABEL};

}  // namespace

// The time of day inside date is dropped. As the seconds become 0, a start in the current minute
// already lies in the past: at 10:05:30 a start of 10:05 is earlier than now.
CTime CombineDateTime(const CTime& date, int nHour, int nMinute) {
    return CTime(date.GetYear(), date.GetMonth(), date.GetDay(), nHour, nMinute, 0);
}

// Walks the names and kDayBits in step, so the string must keep its Monday-first order. With bits
// 65 only i = 5 (64) and i = 6 (1) match, which gives the sixth and seventh names joined by a
// comma. A last name without its newline is not read.
CString ExcludedDayNames(const CString& strNames, int nDayBits) {
    CString out;
    int start = 0;
    for (int i = 0, end; i < 7 && (end = strNames.Find('\n', start)) >= 0; start = end + 1, ++i) {
        if (!(nDayBits & kDayBits[i])) continue;
        if (!out.IsEmpty()) out += ",";
        out += strNames.Mid(start, end - start);
    }
    return out;
}

BEGIN_MESSAGE_MAP(CSchedDlg, CPropertyPage)
    ON_BN_CLICKED(IDC_SCHED_TIMEBASED, OnTimebased)
    ON_BN_CLICKED(IDC_SCHED_ONCE, OnOnce)
    ON_BN_CLICKED(IDC_SCHED_EXCLUDE, OnChkWeekend)
    ON_BN_CLICKED(IDC_SCHED_UNTIL, OnChkUntil)
    ON_BN_CLICKED(IDC_SCHED_DAYS, OnDays)
    ON_EN_CHANGE(IDC_SCHED_NAME, OnChangeName)
    ON_EN_CHANGE(IDC_SCHED_DESCRIPTION, OnChangeDescription)
    ON_EN_CHANGE(IDC_SCHED_ONCE_DATE, OnChangeOnceStart)
    ON_EN_CHANGE(IDC_SCHED_ONCE_TIME, OnChangeOnceStart)
    ON_CONTROL(1, IDC_SCHED_ONCE_HINT, OnChangeOnceStart)
    ON_EN_CHANGE(IDC_SCHED_START_DATE, OnChangeRepeatStart)
    ON_EN_CHANGE(IDC_SCHED_START_TIME, OnChangeRepeatStart)
    ON_CONTROL(1, IDC_SCHED_START_HINT, OnChangeRepeatStart)
    ON_EN_CHANGE(IDC_SCHED_UNTIL_DATE, OnChangeUntil)
    ON_EN_CHANGE(IDC_SCHED_UNTIL_TIME, OnChangeUntil)
    ON_CONTROL(1, IDC_SCHED_UNTIL_HINT, OnChangeUntil)
    ON_CBN_SELCHANGE(IDC_SCHED_UNIT, OnSelchangeUnit)
    ON_EN_CHANGE(IDC_SCHED_INTERVAL, OnChangeTxtInterval)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CSchedDlg::CSchedDlg() : CPropertyPage(IDD_SCHEDULE, IDS_TITLE_SCHEDULE) {
    // Five minutes ahead, so that an untouched start is not already past. Both times are equal
    // here, and OnKillActive wants the end later than the start, so a user who turns the end on
    // has to move it.
    m_start = m_until = CTime::GetCurrentTime() + CTimeSpan(300);
    // Must name the same unit as the default m_nUnit of 1, because OnInitDialog selects the combo
    // box entry by this text and not by the number.
    m_strUnit.LoadString(IDS_UNIT_DAYS);
    m_strTitle.LoadString(IDS_TITLE_SCHEDULE);
}

void CSchedDlg::SetExcludedDays(WORD w) {
    m_bDaysExcluded = (w & kExcludedFlag) ? TRUE : FALSE;
    m_nDayBits = w & ~kExcludedFlag & 0x7F;
}

// The day bits are returned even when the flag is off, so a chosen set of days survives switching
// the exclusion off and on. Readers must test bit 7 first, as ComputeNextRun does.
WORD CSchedDlg::GetExcludedDays() const {
    return static_cast<WORD>((m_bDaysExcluded ? kExcludedFlag : 0) | (m_nDayBits & 0x7F));
}

void CSchedDlg::DoDataExchange(CDataExchange* pDX) {
    CPropertyPage::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_SCHED_NAME, m_strName);
    DDX_Text(pDX, IDC_SCHED_DESCRIPTION, m_strDescription);
    DDX_Check(pDX, IDC_SCHED_UNTIL, m_bUntil);
}

void CSchedDlg::Enable(int nId, BOOL bOn) {
    if (CWnd* w = GetDlgItem(nId)) w->EnableWindow(bOn);
}

BOOL CSchedDlg::OnInitDialog() {
    try {
        CPropertyPage::OnInitDialog();
        MTRACE("CSchedDlg::OnInitDialog START");
        if (m_bNameLocked) {
            Enable(IDC_SCHED_NAME, FALSE);
            // The window just before the edit in Z order, which follows the order of the dialog
            // template, is greyed together with it.
            if (HWND before = ::GetWindow(::GetDlgItem(m_hWnd, IDC_SCHED_NAME), GW_HWNDPREV)) ::EnableWindow(before, FALSE);
        }
        // The controls have to be subclassed before any value is put into them below; the change
        // handlers use a null m_hWnd to tell that this has not happened yet.
        for (auto [edit, id] : {std::pair{&m_dateStart, IDC_SCHED_START_DATE}, std::pair{&m_dateUntil, IDC_SCHED_UNTIL_DATE},
                                std::pair{&m_dateOnce, IDC_SCHED_ONCE_DATE}}) {
            edit->SubclassDlgItem(id, this);
            edit->AttachDropButton();
        }
        // Room for a separator of two characters and the terminator; a longer one is cut, and a
        // missing setting gives ":".
        char sep[3] = "";
        ::GetProfileStringA("intl", "sTime", ":", sep, sizeof sep);
        for (auto [spin, id] : {std::pair{&m_timeStart, IDC_SCHED_START_TIME}, std::pair{&m_timeUntil, IDC_SCHED_UNTIL_TIME},
                                std::pair{&m_timeOnce, IDC_SCHED_ONCE_TIME}}) {
            spin->SubclassDlgItem(id, this);
            spin->AttachSpinButtons();
            spin->SetSeparator(sep);
        }
        m_interval.SubclassDlgItem(IDC_SCHED_INTERVAL, this);
        m_interval.AttachSpinButtons();
        m_interval.SetValue(static_cast<WORD>(m_nInterval));
        m_interval.ShowValue();

        m_dateStart.m_value = m_start;
        m_dateUntil.m_value = m_until;
        m_dateOnce.m_value = m_start;
        m_timeStart.SetTime(m_start.GetHour(), m_start.GetMinute());
        m_timeUntil.SetTime(m_until.GetHour(), m_until.GetMinute());
        m_timeOnce.SetTime(m_start.GetHour(), m_start.GetMinute());
        m_dateStart.Refresh();
        m_dateUntil.Refresh();
        m_dateOnce.Refresh();

        CComboBox* unit = static_cast<CComboBox*>(GetDlgItem(IDC_SCHED_UNIT));
        // The four unit strings must have consecutive ids in the order hours, days, weeks, months,
        // since the offset from IDS_UNIT_HOURS is the value of m_nUnit.
        for (int i = 0; i < 4; ++i)
            if (m_strUnits[i].LoadString(IDS_UNIT_HOURS + i)) unit->AddString(m_strUnits[i]);
        // Looks the entry up by its text, so the order in which the combo box keeps its entries
        // does not matter. A unit name that matches none leaves the box without a selection.
        for (int i = 0; i < unit->GetCount(); ++i) {
            CString text;
            unit->GetLBText(i, text);
            if (text == m_strUnit) unit->SetCurSel(i);
        }

        SendDlgItemMessage(IDC_SCHED_NAME, EM_LIMITTEXT, 20, 0);
        SetDlgItemText(IDC_SCHED_NAME, m_strName);
        SendDlgItemMessage(IDC_SCHED_DESCRIPTION, EM_LIMITTEXT, 150, 0);
        SetDlgItemText(IDC_SCHED_DESCRIPTION, m_strDescription);
        CheckDlgButton(IDC_SCHED_EXCLUDE, m_bDaysExcluded ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(IDC_SCHED_UNTIL, m_bUntil ? BST_CHECKED : BST_UNCHECKED);
        m_interval.SetValue(static_cast<WORD>(m_nInterval));

        CheckDlgButton(IDC_SCHED_TIMEBASED, m_bTimeBased ? BST_CHECKED : BST_UNCHECKED);
        CheckDlgButton(IDC_SCHED_ONCE, m_bTimeBased ? BST_UNCHECKED : BST_CHECKED);
        EnableRepeat(m_bTimeBased, m_bUntil, m_bDaysExcluded);
        EnableOnce(!m_bTimeBased);

        // Taken after the controls are filled; OnKillActive compares with it to tell a start the
        // user left alone from a new one.
        m_startAtOpening = m_start;
        ShowExcludedDays();
        MTRACE("CSchedDlg::OnInitDialog END");
    }
    SCHED_CATCH(;)
    return TRUE;
}

// The end fields need both bOn and bUntil, the day fields both bOn and bExcluded. A call with
// FALSE alone greys the whole group; m_bUntil and m_bDaysExcluded are not touched, so OnTimebased
// can bring back the earlier state.
void CSchedDlg::EnableRepeat(BOOL bOn, BOOL bUntil, BOOL bExcluded) {
    MTRACE("CSchedDlg::EnableRepeat START");
    for (int id : kRepeatControls) Enable(id, bOn);
    for (int id : {IDC_SCHED_UNTIL_DATE, IDC_SCHED_UNTIL_TIME, IDC_SCHED_UNTIL_HINT}) Enable(id, bOn && bUntil);
    for (int id : {IDC_SCHED_DAYS, IDC_SCHED_DAYS_TEXT}) Enable(id, bOn && bExcluded);
    MTRACE("CSchedDlg::EnableRepeat END");
}

void CSchedDlg::EnableOnce(BOOL bOn) {
    MTRACE("CSchedDlg::EnableOnce START");
    for (int id : {IDC_SCHED_ONCE_DATE, IDC_SCHED_ONCE_TIME}) {
        Enable(id, bOn);
        // The window before each edit in Z order is switched along with it, so the template order
        // of these controls matters.
        if (HWND before = ::GetWindow(::GetDlgItem(m_hWnd, id), GW_HWNDPREV)) ::EnableWindow(before, bOn);
    }
    Enable(IDC_SCHED_ONCE_HINT, bOn);
    MTRACE("CSchedDlg::EnableOnce END");
}

void CSchedDlg::ShowExcludedDays() {
    CString names;
    names.LoadString(IDS_SCHED_DAY_NAMES);
    SetDlgItemText(IDC_SCHED_DAYS_TEXT, ExcludedDayNames(names, m_nDayBits));
}

// ---- handlers

void CSchedDlg::OnTimebased() {
    try {
        MTRACE("CSchedDlg::OnTimebased START");
        EnableRepeat(TRUE, m_bUntil, m_bDaysExcluded);
        EnableOnce(FALSE);
        m_bTimeBased = TRUE;
        CheckDlgButton(IDC_SCHED_ONCE, BST_UNCHECKED);
        CheckDlgButton(IDC_SCHED_TIMEBASED, BST_CHECKED);
        MTRACE("CSchedDlg::OnTimebased END");
    }
    SCHED_CATCH(;)
}

void CSchedDlg::OnOnce() {
    try {
        MTRACE("CSchedDlg::OnOnce START");
        EnableRepeat(FALSE);
        EnableOnce(TRUE);
        m_bTimeBased = FALSE;
        CheckDlgButton(IDC_SCHED_TIMEBASED, BST_UNCHECKED);
        CheckDlgButton(IDC_SCHED_ONCE, BST_CHECKED);
        MTRACE("CSchedDlg::OnOnce END");
    }
    SCHED_CATCH(;)
}

void CSchedDlg::OnChkWeekend() {
    try {
        MTRACE("CSchedDlg::OnChkWeekend START");
        m_bDaysExcluded = IsDlgButtonChecked(IDC_SCHED_EXCLUDE) ? TRUE : FALSE;
        // TRUE is right without looking at m_bTimeBased: this check box is itself one of
        // kRepeatControls and can be clicked only while the recurring group is enabled. The same
        // holds for OnChkUntil.
        EnableRepeat(TRUE, m_bUntil, m_bDaysExcluded);
        MTRACE("CSchedDlg::OnChkWeekend END");
    }
    SCHED_CATCH(;)
}

void CSchedDlg::OnChkUntil() {
    try {
        MTRACE("CSchedDlg::OnChkUntil START");
        const BOOL on = IsDlgButtonChecked(IDC_SCHED_UNTIL) ? TRUE : FALSE;
        EnableRepeat(TRUE, on, m_bDaysExcluded);
        m_bUntil = on;
        MTRACE("CSchedDlg::OnChkUntil END");
    }
    SCHED_CATCH(;)
}

void CSchedDlg::OnDays() {
    try {
        // The dialog works on its own copy of the mask, so leaving it with anything but OK keeps
        // the days as they were.
        CDlgDisableDays dlg(this);
        dlg.m_nDayMask = m_nDayBits;
        if (dlg.DoModal() == IDOK) {
            m_nDayBits = dlg.m_nDayMask;
            ShowExcludedDays();
        }
    }
    SCHED_CATCH(;)
}

void CSchedDlg::OnChangeName() { SetModified(); }

void CSchedDlg::OnChangeDescription() { SetModified(); }

void CSchedDlg::OnChangeOnceStart() {
    try {
        // Before the date control is subclassed its value means nothing, and the start given by
        // the owner must not be overwritten with it.
        if (m_dateOnce.m_hWnd) m_start = CombineDateTime(m_dateOnce.m_value, m_timeOnce.m_nHour, m_timeOnce.m_nMinute);
    }
    SCHED_CATCH(;)
}

void CSchedDlg::OnChangeRepeatStart() {
    try {
        if (m_dateStart.m_hWnd)
            m_start = CombineDateTime(m_dateStart.m_value, m_timeStart.m_nHour, m_timeStart.m_nMinute);
    }
    SCHED_CATCH(;)
}

void CSchedDlg::OnChangeUntil() {
    try {
        if (m_dateUntil.m_hWnd)
            m_until = CombineDateTime(m_dateUntil.m_value, m_timeUntil.m_nHour, m_timeUntil.m_nMinute);
    }
    SCHED_CATCH(;)
}

// m_strUnit and m_nUnit describe the same choice and must change together: the text selects the
// entry when the page opens, the number drives the computation of the next run.
void CSchedDlg::OnSelchangeUnit() {
    try {
        CComboBox* unit = static_cast<CComboBox*>(GetDlgItem(IDC_SCHED_UNIT));
        const int sel = unit->GetCurSel();
        if (sel < 0) return;
        unit->GetLBText(sel, m_strUnit);
        for (int i = 0; i < 4; ++i) {
            CString text;
            text.LoadString(IDS_UNIT_HOURS + i);
            if (m_strUnit == text) m_nUnit = i;
        }
    }
    SCHED_CATCH(;)
}

// Takes whatever number the text gives; a value below 1 is stored here and refused only when the
// user leaves the page.
void CSchedDlg::OnChangeTxtInterval() {
    try {
        MTRACE("CSchedDlg::OnChangeTxtInterval START");
        CString text;
        GetDlgItemText(IDC_SCHED_INTERVAL, text);
        m_nInterval = static_cast<int>(zytsadm::NumberOfText(static_cast<LPCSTR>(text)));
        MTRACE("CSchedDlg::OnChangeTxtInterval END");
    }
    SCHED_CATCH(;)
}

// ---- leaving the page

BOOL CSchedDlg::Refuse(UINT nId, int nFocus) {
    CString text, caption;
    text.LoadString(nId);
    caption.LoadString(IDS_APP_NAME);
    CvxMessageBox(m_hWnd, text, caption, MB_OK | MB_ICONEXCLAMATION);
    if (CWnd* w = GetDlgItem(nFocus)) w->SetFocus();
    // Callers return this value straight from OnKillActive, where FALSE keeps the page active.
    return FALSE;
}

// Checks only the group in use, in the order date, time, past start, end, and stops at the first
// refusal. m_start and m_until are rebuilt from the validated date, not from what the change
// handlers left. The base class comes last, because it moves the name and description into the
// members through DoDataExchange.
BOOL CSchedDlg::OnKillActive() {
    try {
        const CTime now = CTime::GetCurrentTime();
        // A start that was given with the event may stay as it is, though past.
        auto pastStart = [&] { return m_start < now && !(m_start == m_startAtOpening && m_bStartGiven); };
        if (!m_bTimeBased) {
            CTime date;
            if (!m_dateOnce.ValidateDate(&date)) return Refuse(IDS_SCHED_BAD_DATE, IDC_SCHED_ONCE_DATE);
            if (!m_timeOnce.ValidateTime()) return Refuse(IDS_SCHED_BAD_DATE, IDC_SCHED_ONCE_TIME);
            m_start = CombineDateTime(date, m_timeOnce.m_nHour, m_timeOnce.m_nMinute);
            if (pastStart()) return Refuse(IDS_SCHED_PAST, IDC_SCHED_ONCE_DATE);
        } else {
            if (m_nInterval < 1) return Refuse(IDS_SCHED_INTERVAL, IDC_SCHED_INTERVAL);
            CTime date;
            if (!m_dateStart.ValidateDate(&date)) return Refuse(IDS_SCHED_BAD_DATE, IDC_SCHED_START_DATE);
            if (!m_timeStart.ValidateTime()) return Refuse(IDS_SCHED_BAD_DATE, IDC_SCHED_START_TIME);
            m_start = CombineDateTime(date, m_timeStart.m_nHour, m_timeStart.m_nMinute);
            if (pastStart()) return Refuse(IDS_SCHED_PAST, IDC_SCHED_START_DATE);
            if (m_bUntil) {
                if (!m_dateUntil.ValidateDate(&date)) return Refuse(IDS_SCHED_BAD_DATE, IDC_SCHED_UNTIL_DATE);
                if (!m_timeUntil.ValidateTime()) return Refuse(IDS_SCHED_BAD_DATE, IDC_SCHED_UNTIL_TIME);
                m_until = CombineDateTime(date, m_timeUntil.m_nHour, m_timeUntil.m_nMinute);
                // Strictly later: an end equal to the start is refused too.
                if (!(m_start < m_until)) return Refuse(IDS_SCHED_UNTIL_EARLY, IDC_SCHED_UNTIL_DATE);
            }
        }
        return CPropertyPage::OnKillActive();
    }
    // After an exception the values are unchecked, so the page stays active.
    SCHED_CATCH(return FALSE)
}

// Escape in the description closes the whole sheet, the page's parent. The close is posted and so
// handled after this key; FALSE lets the key go on to its normal dispatch.
BOOL CSchedDlg::PreTranslateMessage(MSG* pMsg) {
    if (pMsg->message == WM_KEYDOWN && pMsg->wParam == VK_ESCAPE &&
        pMsg->hwnd == ::GetDlgItem(m_hWnd, IDC_SCHED_DESCRIPTION)) {
        if (CWnd* sheet = GetParent()) sheet->PostMessage(WM_CLOSE);
        return FALSE;
    }
    return CPropertyPage::PreTranslateMessage(pMsg);
}

HBRUSH CSchedDlg::OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor) {
    HBRUSH brush = CPropertyPage::OnCtlColor(pDC, pWnd, nCtlColor);
    // Disabled and read-only edits ask for their colours as CTLCOLOR_STATIC, hence the test for
    // both kinds.
    if (nCtlColor == CTLCOLOR_EDIT || nCtlColor == CTLCOLOR_STATIC) pDC->SetTextColor(::GetSysColor(COLOR_WINDOWTEXT));
    return brush;
}
