// CStartup: the modeless start-up progress dialog (template 229 of the
// language DLL) with a progress bar and a status line. Lives on the service
// thread during the start sequence only.
#pragma once

#include <afxcmn.h>
#include <afxwin.h>

class CStartup : public CDialog {
public:
    CStartup(int nSteps, CWnd* pParent = nullptr);
    ~CStartup() override;

    void SetStep(LPCSTR pszText, BOOL bAdvance);
    void Finish();

    int m_nSteps;
    CProgressCtrl m_Progress;
    CString m_strStatus;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
};
