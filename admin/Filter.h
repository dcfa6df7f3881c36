// CFilter (template 143): the modal dialog of one condition on a log list,
// a column, an operator and a value. The columns of the first two names
// take a value from a list, the others free text. On IDOK the three texts
// are in the members. User-interface thread only.
#pragma once

#include "PageHelpers.h"

class CFilter : public CZYTBaseDialog {
public:
    explicit CFilter(CWnd* pParent = nullptr);

    CString m_strColumn;
    CString m_strOperator;
    CString m_strValue;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    afx_msg void OnSelchangeColumn();
    DECLARE_MESSAGE_MAP()

private:
    void FillValues(UINT nFirst);
    void FillOperators(bool bFreeText);
};
