// The Schedule page (see Schedule.h). Divided into:
//   1. the next-run computation (portable, over time_t and the C library's
//      local time);
//   2. the page: initialisation, the list and its refill, Add, Edit, Remove,
//      save and commit;
//   3. the registry watcher.
// The page edits copies of the events; nothing reaches the configuration
// object before bSaveData, and the server's run state of an event is
// deleted only after its name was confirmed.
#include "Schedule.h"

#include "ConfigNames.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
#include "OnDemand.h"
#include "PageHelpers.h"
#include "ProductKey.h"
#include "SAdmin.h"
#include "StoreControl.h"
#include "TaskDialogs.h"
#include "TraceLib.h"
#include "ScanSettings.h"
#include "ScheduleHour.h"
#include "resource.h"

#include <mbstring.h>

#include <algorithm>
#include <memory>

// Shows the scheduled scan events of a server with their next run and lets the user add, change
// and remove them. OnInitDialog copies the configuration's events into m_events, and each list row
// carries a bare pointer to its object there, so the rows must be refilled whenever such an object
// is deleted. Changes go through DataChanged and bSaveData into the configuration object, and
// bCommitData hands them on to SaveSettings. While the page is active a thread watches the
// registry and posts WM_SCHED_REFRESH; RefreshList then rebuilds the rows on the window's own
// thread.
#define SCHEDULE_CATCH(onFailure) ZYT_CATCH(".\\Schedule", onFailure)

// ---- 1. next run

namespace {

constexpr std::time_t kDay = 86400;
// A repeating event whose steps have not passed now after this many is
// shown as not running again (an hourly event would need more than a
// century to reach it).
constexpr int kMaxSteps = 1000000;

// Copies the result at once, since localtime may reuse its buffer on the next call. A time it
// cannot convert gives an all-zero structure.
std::tm Local(std::time_t t) {
    std::tm out{};
    if (const std::tm* p = std::localtime(&t)) out = *p;
    return out;
}

// The month counts from 0, as in tm_mon, so 1 is February. 2000 is a leap year by the rule of 400,
// 1900 is not.
int DaysInMonth(int nYear, int nMonth0) {
    static const int kDays[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const bool leap = nYear % 400 == 0 || (nYear % 4 == 0 && nYear % 100 != 0);
    return nMonth0 == 1 && leap ? 29 : kDays[nMonth0];
}

// Keeps the start's hour of day across a change of daylight saving time.
void KeepStartHour(std::time_t& r, const std::tm& start) {
    // Steps are multiples of 86400 seconds, so a daily 08:00 run lands on 09:00 local time once
    // the clocks have gone forward. The correction is worked out from the two hours and is added
    // in seconds.
    r += static_cast<std::time_t>(CvxStartHourCorrection(Local(r).tm_hour, start.tm_hour));
}

// Adds the length of the current month once per step, then mends the day. Start 31 January,
// interval 1, no leap year: 31 days on is 3 March, so 3 days are taken off and the run falls on 28
// February. The next step reaches 28 March, which is below 31 and is raised to 31 March.
void StepMonths(std::time_t& r, int nInterval, const std::tm& start) {
    for (int i = 0; i < nInterval; ++i) {
        const std::tm t = Local(r);
        r += DaysInMonth(t.tm_year + 1900, t.tm_mon) * kDay;
    }
    std::tm t = Local(r);
    // Only starts on day 29, 30 or 31 can spill over a short month, and by 3 days at most; a day
    // below 4 is the sign of it.
    if (start.tm_mday > 28 && t.tm_mday < 4) {
        r -= t.tm_mday * kDay;  // the last day of the month before
    } else if (t.tm_mday < start.tm_mday) {
        t.tm_mday = std::min(start.tm_mday, DaysInMonth(t.tm_year + 1900, t.tm_mon));
        t.tm_sec = 0;
        // Lets mktime find out whether daylight saving time applies on the new day, which may
        // differ from the day t was taken from.
        t.tm_isdst = -1;
        r = std::mktime(&t);
    }
}

// tm_wday counts from Sunday as 0, which matches the mask's Sunday 1 to Saturday 64. For 0xC1 on a
// Saturday, 0xC1 >> 6 is 3, its lowest bit is set and the day is skipped.
bool Skipped(std::time_t r, unsigned days) { return (days >> Local(r).tm_wday) & 1u; }

}  // namespace

// Works in three stages: step a repeating event from its start until it lies after now, move it
// off excluded days, then settle a single event that has already run. *pWhen is written only when
// the result is NextRun::Time.
NextRun ComputeNextRun(const NextRunInput& in, std::time_t now, std::time_t* pWhen) {
    std::time_t r = in.start;
    const std::tm start = Local(in.start);
    // Hourly events are left out: their local hour is meant to change with each step, and pulling
    // it back to the start's hour would undo the step.
    const bool correctHour = in.nType == 1 && in.nUnit != 0;
    if (in.nType == 1) {
        // A monthly interval steps month by month: out of 1..999 it counts
        // as 1, as the service's scheduler takes it.
        const int nMonths = in.nInterval < 1 || in.nInterval > 999 ? 1 : in.nInterval;
        // A step of zero or less would never bring r past now. Months are exempt because nMonths
        // has already been set to 1 in that case.
        if (in.nUnit != 3 && in.nInterval < 1) return NextRun::NoFurtherRun;
        // Two weeks, for example, give 2 * 7 * 86400 = 1209600 seconds. Monthly events do not use
        // this value; StepMonths moves them by the calendar.
        const std::time_t step = in.nUnit == 0 ? in.nInterval * std::time_t(3600)
                                 : in.nUnit == 2 ? in.nInterval * 7 * kDay
                                                 : in.nInterval * kDay;
        // A run due exactly now counts as past, so the one after it is shown. A start still ahead
        // is taken without a step.
        for (int n = 0; r <= now; ++n) {
            if (n == kMaxSteps) return NextRun::NoFurtherRun;
            if (in.nUnit == 3) StepMonths(r, nMonths, start);
            else r += step;
            if (correctHour) KeepStartHour(r, start);
            // A run that falls exactly on the end still takes place; only a later one is dropped.
            if (in.bUntil && r > in.until) return NextRun::NoFurtherRun;
        }
    }
    // Bit 7 switches the exclusion on; without it the day bits have no effect. Single events are
    // moved as well.
    if ((in.excludeDays & 0x80) && Skipped(r, in.excludeDays)) {
        int tries = 0;
        // Seven moves visit every weekday, so a day still excluded afterwards means that all are.
        // With Saturday and Sunday excluded, a Saturday run moves twice and lands on Monday.
        while (tries < 7 && Skipped(r, in.excludeDays)) {
            r += kDay;
            if (correctHour) KeepStartHour(r, start);
            ++tries;
        }
        if (Skipped(r, in.excludeDays)) return NextRun::NoFurtherRun;
        // Moving the run forward may have carried it past the end, so the end is tested again.
        if (in.bUntil && in.until < r) return NextRun::NoFurtherRun;
    }
    // Tested last, so a single event with every day excluded reports no further run whether or not
    // it has run. One that is past but has no recorded run still gets its time.
    if (in.nType == 0 && in.lastRun != 0) return NextRun::Empty;
    *pWhen = r;
    return NextRun::Time;
}

// ---- 2. the page

namespace {

CString Load(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

// Uses the user's own short date and time formats; when a conversion fails, the C library's "%c"
// format is used instead.
CString FormatRunTime(std::time_t r) {
    CTime t(static_cast<__time64_t>(r));
    SYSTEMTIME st{};
    if (t.GetAsSystemTime(st)) {
        char date[80] = "", time[80] = "";
        if (::GetDateFormatA(LOCALE_USER_DEFAULT, DATE_SHORTDATE, &st, nullptr, date, sizeof date) &&
            ::GetTimeFormatA(LOCALE_USER_DEFAULT, TIME_NOSECONDS, &st, nullptr, time, sizeof time)) {
            CString s;
            s.Format("%s %s", date, time);
            return s;
        }
    }
    return t.Format("%c");
}

// The server's run state of the event; 0 when it has none (not a value
// the record kept from an earlier read).
std::time_t LastRunOf(CEventObject& e) {
    e.m_tLastRun = CTime(0);
    return static_cast<std::time_t>(e.GetLastRunTime().GetTime());
}

// Start and end are turned into wall-clock times, just as LoadSheet does for the sheet. The last
// run is fetched for single events only, because ComputeNextRun does not look at it for repeating
// ones.
NextRunInput InputOf(CEventObject& e) {
    NextRunInput in;
    in.nType = e.m_nType;
    in.start = static_cast<std::time_t>(TimeToWallClockTime(e.m_tStart).GetTime());
    in.bUntil = e.m_bUntil != 0;
    in.until = static_cast<std::time_t>(TimeToWallClockTime(e.m_tUntil).GetTime());
    in.nInterval = e.m_nInterval;
    in.nUnit = e.m_nUnit;
    in.excludeDays = e.m_dwExcludeDays;
    if (e.m_nType == 0) in.lastRun = LastRunOf(e);
    return in;
}

// A description may hold several lines while a list column shows one. Each character is replaced
// by itself, so a CR LF pair leaves two spaces.
CString Flattened(CString s) {
    s.Replace('\r', ' ');
    s.Replace('\n', ' ');
    s.Replace('\t', ' ');
    return s;
}

// The target is emptied first, so the two must not be the same list. The cast is needed only
// because AddTail takes a non-const pointer.
void CopyList(const CStringList& from, CStringList& to) {
    to.RemoveAll();
    to.AddTail(const_cast<CStringList*>(&from));
}

const char kEventsKey[] = CVX_PRODUCT_KEY "\\Events\\";
const char kWatchedEvents[] = CVX_PRODUCT_KEY "\\Events\\";
const char kWatchedCurrent[] = CVX_PRODUCT_KEY "\\CurrentEvents\\";

// The sheet's values into an event; the name only when bWithName.
void StoreSheet(COnDemandPP& sheet, CEventObject& e, const CStringList& extensions, const CStringList& subjects,
                bool bWithName) {
    CSchedDlg& when = sheet.m_whenToRun;
    COnDemand& what = sheet.m_whatToScan;
    // The calls in OnAddevt and OnEditevt pass false: a new event gets its name after the check
    // for duplicates, and an edited one keeps its name.
    if (bWithName) e.SetName(when.GetName());
    e.SetDescription(when.GetDescription());
    e.m_nType = when.m_bTimeBased ? 1 : 0;
    e.SetStartTime(when.GetStart());
    // Without an end the field still gets a defined value, the start; m_bUntil tells whether it
    // counts.
    e.SetUntilTime(when.m_bUntil ? when.GetUntil() : when.GetStart());
    e.m_dwExcludeDays = when.GetExcludedDays();
    e.m_bUntil = when.m_bUntil ? 1 : 0;
    e.m_nInterval = when.m_nInterval;
    e.SetUnitName(when.GetUnitName());
    e.m_nUnit = when.m_nUnit;
    e.m_nSelectFiles = what.m_scanOptions.m_nSelectFiles;
    CopyList(extensions, e.m_ExtList);
    e.m_dwScanFlags = what.m_scanOptions.GetScanOpts();
    e.m_nScanType = what.m_nScanType;
    e.m_dwScanAction = static_cast<ULONG>(what.m_scanOptions.m_nAction);
    e.m_dwSetting6E = static_cast<ULONG>(what.m_nIncrementalMode);
    // Stored as 32-bit seconds; LoadSheet widens the value again to build the CTime.
    e.m_dwSetting6F = static_cast<ULONG>(what.m_tSince.GetTime());
    e.m_dwSetting70 = what.m_bReport ? 1 : 0;
    e.m_dwSetting38 = (what.m_bSubjectFilter ? DWORD(kSubjectFilterOn) : 0u) |
                      (what.m_bQuarantineMatches ? DWORD(kSubjectQuarantine) : 0u);
    e.m_dwSetting3A = what.m_bScanBodies ? 1 : 0;
    e.m_dwSetting39 = static_cast<ULONG>(what.m_nMessageAction);
    CopyList(subjects, e.m_TextList37);
    // The event may already hold targets, as in an edit; without this the sheet's targets would be
    // added to the old ones. Each target is then copied, so the sheet and the event own separate
    // objects.
    e.RemoveScanTargets();
    for (POSITION pos = what.m_targets.GetHeadPosition(); pos;)
        e.m_ScanList.AddTail(new CScanObject(*static_cast<CScanObject*>(what.m_targets.GetNext(pos))));
}

// The reverse of StoreSheet: a setting added to one must be added to the other, or an edit would
// lose it.
void LoadSheet(CEventObject& e, COnDemandPP& sheet, CStringList& extensions, CStringList& subjects) {
    CSchedDlg& when = sheet.m_whenToRun;
    COnDemand& what = sheet.m_whatToScan;
    when.SetName(e.GetName());
    when.SetDescription(e.GetDescription());
    when.m_bTimeBased = e.m_nType == 1;
    // SetStart also marks the start as given, which lets an existing event keep a start that is
    // already past when the page is left.
    when.SetStart(TimeToWallClockTime(e.m_tStart));
    when.SetUntil(TimeToWallClockTime(e.m_tUntil));
    when.SetExcludedDays(static_cast<WORD>(e.m_dwExcludeDays));
    when.m_bUntil = e.m_bUntil != 0;
    when.m_nInterval = e.m_nInterval;
    when.SetUnitName(e.GetUnitName());
    when.m_nUnit = e.m_nUnit;
    what.m_scanOptions.m_nSelectFiles = e.m_nSelectFiles;
    // The list goes into the page's working copy, not into the sheet; PrepareSheet gives the sheet
    // pointers to it.
    CopyList(e.m_ExtList, extensions);
    what.m_scanOptions.SetScanOpts(e.m_dwScanFlags);
    what.m_nScanType = e.m_nScanType;
    what.m_scanOptions.m_nAction = static_cast<int>(e.m_dwScanAction);
    what.m_nIncrementalMode = static_cast<int>(e.m_dwSetting6E);
    what.m_tSince = CTime(static_cast<__time64_t>(e.m_dwSetting6F));
    what.m_bReport = e.m_dwSetting70 != 0;
    what.m_bSubjectFilter = (e.m_dwSetting38 & kSubjectFilterOn) != 0;
    what.m_bQuarantineMatches = (e.m_dwSetting38 & kSubjectQuarantine) != 0;
    what.m_bScanBodies = e.m_dwSetting3A != 0;
    what.m_nMessageAction = static_cast<int>(e.m_dwSetting39);
    CopyList(e.m_TextList37, subjects);
    what.ReplaceTargets(e.m_ScanList);
}

}  // namespace

// Shared by all pages of the class, while m_listLock belongs to one page.
BOOL CSchedule::s_bBusy = FALSE;

BEGIN_MESSAGE_MAP(CSchedule, CAdminDialog)
    ON_BN_CLICKED(IDC_SP_ADD, OnAddevt)
    ON_BN_CLICKED(IDC_SP_REMOVE, OnRemoveevt)
    ON_NOTIFY(NM_DBLCLK, IDC_SP_LIST, OnDblclkEventList)
    ON_BN_CLICKED(IDC_SP_EDIT, OnEditevt)
    ON_NOTIFY(LVN_ITEMCHANGED, IDC_SP_LIST, OnItemchangedEventList)
    ON_BN_CLICKED(IDC_SP_REFRESH, OnRefresh)
    ON_MESSAGE(WM_SCHED_REFRESH, OnWatcherRefresh)
END_MESSAGE_MAP()

CSchedule::CSchedule() : CAdminDialog(IDD_SCHEDULE_PAGE, IDS_TITLE_SCHEDULE_PAGE) { ::InitializeCriticalSection(&m_listLock); }

CSchedule::~CSchedule() {
    DeleteEvents();
    // Ends the thread when the page goes away without a notification that stopped it; after an
    // earlier stop this does nothing.
    StopWatcher();
    ::DeleteCriticalSection(&m_listLock);
}

// m_events owns these objects, and the list rows point at them, so no row may be used afterwards
// until the list has been filled again.
void CSchedule::DeleteEvents() {
    while (!m_events.IsEmpty()) delete static_cast<CEventObject*>(m_events.RemoveHead());
}

void CSchedule::DoDataExchange(CDataExchange* pDX) {
    CAdminDialog::DoDataExchange(pDX);
    DDX_Control(pDX, IDC_SP_LIST, m_list);
}

BOOL CSchedule::OnInitDialog() {
    try {
        CSAdminApp* app = SAdminApp();
        app->SetDialogColors();
        CConfigObject* config = app->GetConfigObject();
        m_engineExtensions.RemoveAll();
        DeleteEvents();
        app->GetEngineExtensions(&m_engineExtensions);
        // With no list from the engine the built-in extensions are used, so a new event does not
        // begin with an empty list.
        if (m_engineExtensions.IsEmpty())
            for (const char* ext : g_cvxDefaultEngineExtensions) m_engineExtensions.AddTail(ext);
        m_nModified = 0;
        CAdminDialog::OnInitDialog();
        if (HICON hIcon = ::LoadIconA(AfxGetResourceHandle(), MAKEINTRESOURCEA(IDI_SCHEDULE_PAGE)))
            SendDlgItemMessage(IDC_OBJECT_ICON, STM_SETICON, reinterpret_cast<WPARAM>(hIcon), 0);
        m_images.Create(IDB_SCHED_IMAGES, 16, 1, RGB(255, 255, 255));
        m_list.SetImageList(&m_images, LVSIL_SMALL);
        const struct {
            UINT nHeading;
            int nWidth;
        } columns[] = {{IDS_SP_COL_NAME, 90}, {IDS_SP_COL_TYPE, 50}, {IDS_SP_COL_DESCRIPTION, 115},
                       {IDS_SP_COL_KNOWN, 45}, {IDS_SP_COL_NEXT, 125}};
        for (int i = 0; i < 5; ++i) m_list.InsertColumn(i, Load(columns[i].nHeading), LVCFMT_LEFT, columns[i].nWidth);
        m_list.SetExtendedStyle(0x120);
        for (POSITION pos = config->m_EventList.GetHeadPosition(); pos;)
            m_events.AddTail(new CEventObject(*static_cast<CEventObject*>(config->m_EventList.GetNext(pos))));
        RefreshList();
        if (CInitDLL::IsReadOnly()) {
            SetPageReadOnly(m_hWnd);
            // SetPageReadOnly has just run over the whole page; Refresh stays usable in a
            // read-only session.
            GetDlgItem(IDC_SP_REFRESH)->EnableWindow(TRUE);
        }
    }
    SCHEDULE_CATCH(;)
    return TRUE;
}

// Ties the watcher's life to the time the page is active. The base class still gets every
// notification.
BOOL CSchedule::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* pResult) {
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (hdr) {
        if (hdr->code == PSN_SETACTIVE) StartWatcher();
        else if (hdr->code == PSN_KILLACTIVE || hdr->code == PSN_QUERYCANCEL) StopWatcher();
    }
    return CAdminDialog::OnNotify(wParam, lParam, pResult);
}

// Gives up instead of waiting when another thread is filling the list. The lock alone does not
// stop a nested call, because a critical section lets its own thread in again; s_bBusy does. Both
// are released before an exception goes on, or no later refresh would run.
void CSchedule::RefreshList() {
    if (!::TryEnterCriticalSection(&m_listLock)) return;
    if (s_bBusy) {
        ::LeaveCriticalSection(&m_listLock);
        return;
    }
    s_bBusy = TRUE;
    try {
        FillList();
    } catch (...) {
        s_bBusy = FALSE;
        ::LeaveCriticalSection(&m_listLock);
        throw;
    }
    s_bBusy = FALSE;
    ::LeaveCriticalSection(&m_listLock);
}

// Fills columns 1 to 4; the name in column 0 is set when the row is inserted. Each call asks the
// server whether it knows the event.
void CSchedule::FillColumns(int nItem, CEventObject* e) {
    m_list.SetItemText(nItem, 1, Load(e->m_nType == 1 ? IDS_SP_REPEATING : IDS_SP_ONCE));
    m_list.SetItemText(nItem, 2, Flattened(e->GetDescription()));
    m_list.SetItemText(nItem, 3, Load(IsEventKnownToServer(e->GetName()) ? IDS_SP_KNOWN : IDS_SP_UNKNOWN));
    m_list.SetItemText(nItem, 4, GetNextRunText(e));
}

void CSchedule::FillList() {
    m_list.DeleteAllItems();
    const std::time_t now = static_cast<std::time_t>(CTime::GetCurrentTime().GetTime());
    for (POSITION pos = m_events.GetHeadPosition(); pos;) {
        // GetNext moves pos on to the following event, so the current position is kept for
        // RemoveAt and pos stays valid after the removal.
        POSITION at = pos;
        auto* e = static_cast<CEventObject*>(m_events.GetNext(pos));
        const CString name = e->GetName();
        const BOOL known = IsEventKnownToServer(name);
        const std::time_t lastRun = LastRunOf(*e);
        const std::time_t start = static_cast<std::time_t>(TimeToWallClockTime(e->m_tStart).GetTime());
        // Drops a single event only when it has a recorded run, both that run and the start are
        // past, and the server no longer holds its key. A repeating event is never dropped here.
        if (e->m_nType == 0 && lastRun != 0 && now > lastRun && now > start && !known) {
            MTRACE("CSchedule::FillList - finished event <%s> dropped", static_cast<LPCSTR>(name));
            m_events.RemoveAt(at);
            delete e;
            // Takes the dropped event out of the configuration object as well. bSaveData reads
            // m_events without changing it, so the walk can go on.
            bSaveData();
            continue;
        }
        // The row's data is the pointer to the event; SchedCompareFunc and OnEditevt rely on it.
        // Image 1 marks repeating events, image 0 single ones.
        int item = m_list.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, 0, name, 0, 0, e->m_nType == 1 ? 1 : 0,
                                     reinterpret_cast<LPARAM>(e));
        FillColumns(item, e);
    }
    m_list.SortItems(SchedCompareFunc, 0);
    m_list.SetItemState(0, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
    UpdateButtons();
}

// Receives the rows' item data, not their indexes. Single events (type 0) come before repeating
// ones, and names are compared by character code within a type.
int CALLBACK CSchedule::SchedCompareFunc(LPARAM a, LPARAM b, LPARAM) {
    const auto* ea = reinterpret_cast<const CEventObject*>(a);
    const auto* eb = reinterpret_cast<const CEventObject*>(b);
    if (ea->m_nType != eb->m_nType) return ea->m_nType < eb->m_nType ? -1 : 1;
    int c = _mbscmp(reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(ea->m_strName)),
                    reinterpret_cast<const unsigned char*>(static_cast<LPCSTR>(eb->m_strName)));
    return c < 0 ? -1 : c > 0 ? 1 : 0;
}

// A dash means that no run will follow; an empty text means a single event that has already run.
CString CSchedule::GetNextRunText(CEventObject* pEvent) {
    if (!pEvent) return CString();
    std::time_t when = 0;
    const std::time_t now = static_cast<std::time_t>(CTime::GetCurrentTime().GetTime());
    switch (ComputeNextRun(InputOf(*pEvent), now, &when)) {
    case NextRun::NoFurtherRun: return " - ";
    case NextRun::Empty: return CString();
    case NextRun::Time: break;
    }
    return FormatRunTime(when);
}

// A key that does not open for any reason counts as unknown. FillList uses this answer when it
// decides whether to drop a finished event.
BOOL CSchedule::IsEventKnownToServer(const CString& strName) {
    HKEY h = OpenServerKey(SAdminApp()->GetServerName(), kEventsKey + strName, KEY_READ);
    if (!h) return FALSE;
    ::RegCloseKey(h);
    return TRUE;
}

// A single event with a recorded run shows no next run and may be dropped by FillList, so a new or
// changed event must not inherit the state left under its name. When the key does not open,
// nothing is changed.
void CSchedule::ClearServerRunState(const CString& strName) {
    HKEY h = OpenServerKey(SAdminApp()->GetServerName(), CVX_CURRENT_EVENTS_KEY,
                           KEY_READ | KEY_SET_VALUE | KEY_CREATE_SUB_KEY);
    if (!h) return;
    ::RegDeleteValueA(h, strName);
    ::RegCloseKey(h);
}

void CSchedule::UpdateButtons() {
    const BOOL on = m_list.GetSelectedCount() > 0 && !CInitDLL::IsReadOnly();
    GetDlgItem(IDC_SP_EDIT)->EnableWindow(on);
    GetDlgItem(IDC_SP_REMOVE)->EnableWindow(on);
}

void CSchedule::OnItemchangedEventList(NMHDR*, LRESULT* pResult) {
    try {
        UpdateButtons();
    }
    SCHEDULE_CATCH(;)
    *pResult = 0;
}

void CSchedule::OnDblclkEventList(NMHDR*, LRESULT* pResult) {
    OnEditevt();
    *pResult = 0;
}

void CSchedule::DataChanged() {
    m_nModified = 1;
    bSaveData();
    MarkChanged(m_nModified);
}

// The sheet works directly on the page's lists, which must therefore outlive it. What it changes
// there stays even after Cancel, so OnAddevt and OnEditevt refill the working lists before each
// use.
void CSchedule::PrepareSheet(COnDemandPP& sheet) {
    COnDemand& what = sheet.m_whatToScan;
    what.m_pWorkingExtensions = &m_workingExtensions;
    what.m_pEngineExtensions = &m_engineExtensions;
    what.m_pWorkingSubjects = &m_workingSubjects;
}

// A target, extension or subject line that the scanner would misread is
// refused with its text, and the sheet's values are not taken.
BOOL CSchedule::RefusedUnsafeItem(const CEventObject& e) {
    CString item;
    if (!FindUnsafeEventItem(e, &item)) return FALSE;
    CString text;
    text.Format(Load(IDS_SP_UNSAFE_ITEM), static_cast<LPCSTR>(item));
    ::MessageBoxA(m_hWnd, text, Load(IDS_APP_NAME), MB_ICONEXCLAMATION | MB_OK);
    return TRUE;
}

void CSchedule::OnAddevt() {
    try {
        const CString caption = Load(IDS_SP_SHEET_CAPTION);
        CString server;
        GetDlgItemText(IDC_OBJECT_NAME, server);
        COnDemandPP sheet(CInitDLL::HostSession(), caption, FALSE, FALSE, this, 0, &server);
        CopyList(m_engineExtensions, m_workingExtensions);
        m_workingSubjects.RemoveAll();
        PrepareSheet(sheet);
        sheet.m_whatToScan.m_scanOptions.m_nSelectFiles = 0;
        if (sheet.DoModal() != IDOK) {
            MTRACE("CSchedule::OnAddevt - user didn't hit OK");
            return;
        }
        // Frees the event on each early return and on an exception; ownership passes to m_events
        // only at the release further down.
        std::unique_ptr<CEventObject> e(new CEventObject);
        StoreSheet(sheet, *e, m_workingExtensions, m_workingSubjects, false);
        if (RefusedUnsafeItem(*e)) return;
        // The dialog is given the refused name and says why it was refused.
        CString name = sheet.m_whenToRun.GetName();
        // Repeats until the name is usable and no row has it, testing each new name from the
        // dialog in the same way. Cancel gives up the whole event.
        for (;;) {
            if (IsUsableEventName(name)) {
                LVFINDINFOA find{};
                find.flags = LVFI_STRING;
                find.psz = name;
                if (m_list.FindItem(&find) < 0) break;
            }
            CEvtExists ask(name, this);
            if (ask.DoModal() != IDOK) return;
            name = ask.GetName();
        }
        e->SetName(name);
        int item = m_list.InsertItem(LVIF_TEXT | LVIF_IMAGE | LVIF_PARAM, 0, name, 0, 0, e->m_nType == 1 ? 1 : 0,
                                     reinterpret_cast<LPARAM>(e.get()));
        FillColumns(item, e.get());
        // Index -1 addresses all rows, so the new row ends up as the only one selected.
        m_list.SetItemState(-1, 0, LVIS_SELECTED);
        m_list.SetItemState(item, LVIS_SELECTED | LVIS_FOCUSED, LVIS_SELECTED | LVIS_FOCUSED);
        m_events.AddHead(e.release());
        // Sorting moves rows, so item must not be used after this point.
        m_list.SortItems(SchedCompareFunc, 0);
        ClearServerRunState(name);
        DataChanged();
    }
    SCHEDULE_CATCH(;)
}

void CSchedule::OnEditevt() {
    try {
        POSITION sel = m_list.GetFirstSelectedItemPosition();
        if (m_list.GetItemCount() == 0 || !sel) return;
        const int item = m_list.GetNextSelectedItem(sel);
        auto* e = reinterpret_cast<CEventObject*>(m_list.GetItemData(item));
        if (!e) return;
        const CString caption = Load(IDS_SP_SHEET_CAPTION);
        CString server;
        GetDlgItemText(IDC_OBJECT_NAME, server);
        COnDemandPP sheet(CInitDLL::HostSession(), caption, FALSE, TRUE, this, 0, &server);
        LoadSheet(*e, sheet, m_workingExtensions, m_workingSubjects);
        PrepareSheet(sheet);
        if (sheet.DoModal() == IDOK) {
            // The sheet's values are tried on a copy first, so a refused edit leaves the real
            // event as it was. When accepted they are stored again into *e, the object the list
            // row points to.
            CEventObject edited(*e);
            StoreSheet(sheet, edited, m_workingExtensions, m_workingSubjects, false);
            if (!RefusedUnsafeItem(edited)) {
                StoreSheet(sheet, *e, m_workingExtensions, m_workingSubjects, false);
                // Comes before the refill, which would otherwise judge the changed event by its
                // old run. e must not be used after RefreshList, since the refill may delete
                // finished events.
                ClearServerRunState(e->GetName());
                RefreshList();
                DataChanged();
            }
        }
        m_list.SetFocus();
    }
    SCHEDULE_CATCH(;)
}

void CSchedule::OnRemoveevt() {
    try {
        if (m_list.GetSelectedCount() == 1) {
            POSITION sel = m_list.GetFirstSelectedItemPosition();
            const CString text = m_list.GetItemText(m_list.GetNextSelectedItem(sel), 0);
            // The refill may drop finished events from the list, so it runs
            // only after the walk.
            bool removed = false;
            for (POSITION pos = m_events.GetHeadPosition(); pos;) {
                POSITION at = pos;
                auto* e = static_cast<CEventObject*>(m_events.GetNext(pos));
                // Matches by name, so every event with this name is removed, not only the selected
                // row's object.
                if (e->GetName() != text) continue;
                m_events.RemoveAt(at);
                delete e;
                removed = true;
                MTRACE("CSchedule::OnRemoveevt - event <%s> has been removed ", static_cast<LPCSTR>(text));
            }
            if (removed) {
                // Until this refill the removed event's row still points at a deleted object.
                RefreshList();
                DataChanged();
            }
        }
        m_list.SetFocus();
    }
    SCHEDULE_CATCH(;)
}

// Replaces the configuration's whole event list with fresh copies, so each list owns its own
// objects and pointers into the old one become invalid. AddHead puts the copies in the reverse
// order of m_events.
BOOL CSchedule::bSaveData() {
    try {
        CConfigObject* config = SAdminApp()->GetConfigObject();
        while (!config->m_EventList.IsEmpty()) delete static_cast<CEventObject*>(config->m_EventList.RemoveHead());
        for (POSITION pos = m_events.GetHeadPosition(); pos;)
            config->m_EventList.AddHead(new CEventObject(*static_cast<CEventObject*>(m_events.GetNext(pos))));
    }
    SCHEDULE_CATCH(;)
    return CAdminDialog::bSaveData();
}

BOOL CSchedule::bCommitData() {
    try {
        SAdminApp()->SaveSettings(this, IDS_LOG_SCHEDULE_PAGE, &m_nModified);
    }
    SCHEDULE_CATCH(;)
    return TRUE;
}

void CSchedule::DoHelp() { SAdminApp()->WinHelp(IDD_SCHEDULE_PAGE, HELP_CONTEXT); }

LRESULT CSchedule::OnWatcherRefresh(WPARAM, LPARAM) {
    try {
        RefreshList();
    }
    SCHEDULE_CATCH(;)
    return 0;
}

// ---- 3. the watcher

HRESULT CSchedule::StartWatcher() {
    // Returns 0 when a watcher was started, 1 when none is needed (one runs already, the server is
    // another computer, or this is a cluster node), and a failure code otherwise.
    if (m_hWatcher) return 1;
    char sz[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD cch = sizeof sz;
    ::GetComputerNameA(sz, &cch);
    // The thread opens its keys under this computer's HKEY_LOCAL_MACHINE, so it can only follow
    // the local server.
    if (SAdminApp()->GetServerName().CompareNoCase(sz) != 0 || AvVersions_IsClusterNode()) return 1;
    // The stop is this page's own: another page of the computer never sees it.
    m_hStopEvent = ::CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (!m_hStopEvent) return E_FAIL;
    // The stop event has to exist by now, because the thread duplicates it as it starts.
    m_hWatcher = ::CreateThread(nullptr, 0, ScheduleWatcherThread, this, 0, nullptr);
    if (!m_hWatcher) {
        ::CloseHandle(m_hStopEvent);
        m_hStopEvent = nullptr;
        return E_OUTOFMEMORY;
    }
    return 0;
}

// OnNotify and the destructor may both call this; the cleared handles make a second call do
// nothing.
void CSchedule::StopWatcher() {
    if (!m_hStopEvent) return;
    if (m_hWatcher) {
        ::SetEvent(m_hStopEvent);
        // The watcher only posts to the page, so it sees the stop at once;
        // the wait is bounded all the same (it holds its own copy of the event).
        if (::WaitForSingleObject(m_hWatcher, 10000) != WAIT_OBJECT_0)
            MTRACE("CSchedule::StopWatcher - the watcher did not end");
        ::CloseHandle(m_hWatcher);
        m_hWatcher = nullptr;
    }
    ::CloseHandle(m_hStopEvent);
    m_hStopEvent = nullptr;
}

namespace {

// Opens the key, or creates it when it cannot be opened, and asks for one asynchronous signal on a
// change anywhere below it. The key must stay open while the request is pending; the caller closes
// it, also after a failure here.
LONG ArmWatch(LPCSTR pszKey, HANDLE hEvent, HKEY& hKey) {
    LONG rc = ::RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_NOTIFY, &hKey);
    if (rc != ERROR_SUCCESS)
        rc = ::RegCreateKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, nullptr, 0, KEY_NOTIFY, nullptr, &hKey, nullptr);
    if (rc != ERROR_SUCCESS) return rc;
    return ::RegNotifyChangeKeyValue(hKey, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET, hEvent, TRUE);
}

}  // namespace

// Given the page: posts WM_SCHED_REFRESH to its window on every change of
// either key, until the page's stop event. Each watcher has events of its
// own, so every page of the computer hears every change.
DWORD WINAPI CSchedule::ScheduleWatcherThread(LPVOID pPage) {
    auto* page = static_cast<CSchedule*>(pPage);
    // The page object is read only here and for the stop event; from then on the thread uses its
    // own copies of both handles.
    const HWND hPage = page->m_hWnd;
    HANDLE hStop = nullptr;
    ::DuplicateHandle(::GetCurrentProcess(), page->m_hStopEvent, ::GetCurrentProcess(), &hStop, SYNCHRONIZE, FALSE, 0);
    // The first two events reset themselves and share their index with keys and names; the third
    // is the stop.
    HANDLE events[3] = {::CreateEventA(nullptr, FALSE, FALSE, nullptr), ::CreateEventA(nullptr, FALSE, FALSE, nullptr),
                        hStop};
    HKEY keys[2] = {nullptr, nullptr};
    LPCSTR names[2] = {kWatchedEvents, kWatchedCurrent};
    LONG rc = ERROR_SUCCESS;
    if (events[0] && events[1] && events[2]) {
        rc = ArmWatch(names[0], events[0], keys[0]);
        if (rc == ERROR_SUCCESS) rc = ArmWatch(names[1], events[1], keys[1]);
        while (rc == ERROR_SUCCESS) {
            DWORD w = ::WaitForMultipleObjects(3, events, FALSE, INFINITE);
            // The stop event and a failed wait both end the loop.
            if (w != WAIT_OBJECT_0 && w != WAIT_OBJECT_0 + 1) break;
            const int i = static_cast<int>(w - WAIT_OBJECT_0);
            if (::IsWindow(hPage)) ::PostMessageA(hPage, WM_SCHED_REFRESH, 0, 0);
            // A registration gives one signal only, so the key that changed is armed again; if
            // that fails, the loop ends with the error.
            rc = ::RegNotifyChangeKeyValue(keys[i], TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                           events[i], TRUE);
        }
    }
    // The keys go first: closing one with a pending request signals its event, which must still
    // exist then.
    for (HKEY k : keys)
        if (k) ::RegCloseKey(k);
    for (HANDLE h : events)
        if (h) ::CloseHandle(h);
    return static_cast<DWORD>(rc);
}
