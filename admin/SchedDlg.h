// CSchedDlg: the when-to-run page of a scheduled scan task (template 132):
// the event's name and description, and a run once at a date and time or a
// recurring run from a start every N hours, days, weeks or months, with an
// optional end and days on which it never runs. It checks the timing when
// the user leaves the page and holds the values for the sheet's owner.
// User-interface thread only.
#pragma once

#include "EditDate.h"
#include "TimeSpinner.h"

#include <afxdlgs.h>

class CSchedDlg : public CPropertyPage {
public:
    CSchedDlg();

    void SetName(LPCSTR psz) { m_strName = psz; }
    CString GetName() const { return m_strName; }
    void SetDescription(LPCSTR psz) { m_strDescription = psz; }
    CString GetDescription() const { return m_strDescription; }
    void SetUnitName(LPCSTR psz) { m_strUnit = psz; }
    CString GetUnitName() const { return m_strUnit; }
    // The start of an existing event: it may stay as it is though past.
    void SetStart(const CTime& t) {
        m_start = t;
        m_bStartGiven = TRUE;
    }
    CTime GetStart() const { return m_start; }
    void SetUntil(const CTime& t) { m_until = t; }
    CTime GetUntil() const { return m_until; }
    // Bits 0..6 the days on which the event does not run (Sunday 1 ..
    // Saturday 64), bit 7 the days-excluded flag.
    void SetExcludedDays(WORD w);
    WORD GetExcludedDays() const;

    CString m_strName;
    CString m_strDescription;
    BOOL m_bNameLocked = FALSE;
    CEditDate m_dateStart, m_dateUntil, m_dateOnce;
    CTimeSpinner m_timeStart, m_timeUntil, m_timeOnce;
    CDiagSpinButton m_interval;
    BOOL m_bTimeBased = FALSE;
    CTime m_start, m_until;
    BOOL m_bDaysExcluded = FALSE;
    int m_nInterval = 1;
    CString m_strUnit;
    int m_nUnit = 1;  // 0 hours, 1 days, 2 weeks, 3 months
    CString m_strTitle;
    BOOL m_bUntil = FALSE;
    CString m_strUnits[4];
    CTime m_startAtOpening;
    BOOL m_bStartGiven = FALSE;
    int m_nDayBits = 0;

    BOOL OnInitDialog() override;
    BOOL OnKillActive() override;
    BOOL PreTranslateMessage(MSG* pMsg) override;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    afx_msg void OnTimebased();
    afx_msg void OnOnce();
    afx_msg void OnChkWeekend();
    afx_msg void OnChkUntil();
    afx_msg void OnDays();
    afx_msg void OnChangeName();
    afx_msg void OnChangeDescription();
    afx_msg void OnChangeOnceStart();
    afx_msg void OnChangeRepeatStart();
    afx_msg void OnChangeUntil();
    afx_msg void OnSelchangeUnit();
    afx_msg void OnChangeTxtInterval();
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    DECLARE_MESSAGE_MAP()

    void EnableRepeat(BOOL bOn, BOOL bUntil = FALSE, BOOL bExcluded = FALSE);
    void EnableOnce(BOOL bOn);
    void ShowExcludedDays();

private:
    BOOL Refuse(UINT nId, int nFocus);
    void Enable(int nId, BOOL bOn);
};

// A local time of the date's day at the spinner's hour and minute, seconds 0.
CTime CombineDateTime(const CTime& date, int nHour, int nMinute);
// The names of string 2030 (Monday first, each ended by a newline) whose
// bits are set, joined with ",".
CString ExcludedDayNames(const CString& strNames, int nDayBits);
