// Two small modal dialogs of the scan tasks: CIncrementalDialog (template
// 171) chooses whether an on-demand scan looks at every message, at those
// since the last scan or at those since a given date and time; CEvtExists
// (template 145) asks for another name for a new scheduled scan.
// User-interface thread only.
#pragma once

#include "PageHelpers.h"

class CIncrementalDialog : public CZYTBaseDialog {
public:
    explicit CIncrementalDialog(CWnd* pParent = nullptr);

    CTime m_since;
    CFont m_font;
    const CString* m_pServerText = nullptr;
    CDateTimeCtrl m_time;
    CDateTimeCtrl m_date;
    int m_nMode = -1;  // 0 every message, 1 since the last scan, 2 since m_since

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    afx_msg void UpdateControls();
    DECLARE_MESSAGE_MAP()
};

class CEvtExists : public CZYTBaseDialog {
public:
    CEvtExists(LPCSTR pszName, CWnd* pParent = nullptr);
    CString GetName() const { return m_strName; }

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    DECLARE_MESSAGE_MAP()

private:
    CString m_strName;
};

// Whether a scheduled scan's name may stand: not empty, not led by white
// space, and without a double quote or a control character.
bool IsUsableEventName(const CString& strName);
