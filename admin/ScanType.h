// CScanType: the one-field dialog that asks for a file type (template 148);
// nothing of the sheet opens it. OK refuses an empty type, one holding a
// path or name separator, and one holding a wildcard. User-interface
// thread only.
#pragma once

#include <afxwin.h>

class CScanType : public CDialog {
public:
    explicit CScanType(CWnd* pParent = nullptr);
    CString m_strType;

protected:
    BOOL OnInitDialog() override;
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
};
