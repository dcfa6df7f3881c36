// The log filter dialog (see Filter.h).
#include "Filter.h"

#include "resource.h"

namespace {

// Asks for one log condition. The column combo drives the rest: choosing a column refills the
// operator and value lists and shows either the value list or the free-text edit, so one of the
// two is on show. On OK that visibility decides which of the two controls supplies m_strValue.
CString Str(UINT id) {
    CString s;
    s.LoadString(id);
    return s;
}

// The string ids from nFirst to nLast must be consecutive; the first text becomes the selection.
void Fill(CComboBox& box, UINT nFirst, UINT nLast) {
    for (UINT id = nFirst; id <= nLast; ++id) box.AddString(Str(id));
    box.SetCurSel(0);
}

}  // namespace

BEGIN_MESSAGE_MAP(CFilter, CZYTBaseDialog)
    ON_CBN_SELCHANGE(IDC_FLT_COLUMN, OnSelchangeColumn)
END_MESSAGE_MAP()

CFilter::CFilter(CWnd* pParent) : CZYTBaseDialog(IDD_LOG_FILTER, pParent) {}

void CFilter::DoDataExchange(CDataExchange* pDX) {
    CZYTBaseDialog::DoDataExchange(pDX);
    DDX_CBString(pDX, IDC_FLT_COLUMN, m_strColumn);
    DDX_CBString(pDX, IDC_FLT_OPERATOR, m_strOperator);
    DDX_CBString(pDX, IDC_FLT_VALUE, m_strValue);
}

BOOL CFilter::OnInitDialog() {
    CZYTBaseDialog::OnInitDialog();
    Fill(*static_cast<CComboBox*>(GetDlgItem(IDC_FLT_COLUMN)), IDS_SP_COL_TYPE, IDS_FLT_COL_DESCRIPTION);
    // Set by hand for the first column, since selecting an entry in code sends no CBN_SELCHANGE.
    FillOperators(false);
    FillValues(IDS_FLT_TYPE_FIRST);
    GetDlgItem(IDC_FLT_TEXT)->ShowWindow(SW_HIDE);
    GetDlgItem(IDC_FLT_VALUE)->ShowWindow(SW_SHOW);
    return TRUE;
}

void CFilter::FillValues(UINT nFirst) {
    auto* box = static_cast<CComboBox*>(GetDlgItem(IDC_FLT_VALUE));
    box->ResetContent();
    // Zero leaves the list empty; otherwise three texts are taken, nFirst to nFirst + 2.
    if (nFirst) Fill(*box, nFirst, nFirst + 2);
}

void CFilter::FillOperators(bool bFreeText) {
    auto* box = static_cast<CComboBox*>(GetDlgItem(IDC_FLT_OPERATOR));
    box->ResetContent();
    Fill(*box, IDS_FLT_OP_EQUALS, bFreeText ? IDS_FLT_OP_CONTAINS : IDS_FLT_OP_EQUALS);
}

void CFilter::OnSelchangeColumn() {
    try {
        CString strColumn;
        GetDlgItem(IDC_FLT_COLUMN)->GetWindowText(strColumn);
        UINT nValues = 0;
        if (strColumn == Str(IDS_SP_COL_TYPE)) {
            nValues = IDS_FLT_TYPE_FIRST;
        } else if (strColumn == Str(IDS_FLT_COL_SOURCE)) {
            nValues = IDS_FLT_SOURCE_FIRST;
        }
        FillValues(nValues);
        const bool bFreeText = nValues == 0;
        FillOperators(bFreeText);
        GetDlgItem(IDC_FLT_VALUE)->ShowWindow(bFreeText ? SW_HIDE : SW_SHOW);
        CWnd* pText = GetDlgItem(IDC_FLT_TEXT);
        if (!bFreeText) pText->SetWindowText("");
        pText->ShowWindow(bFreeText ? SW_SHOW : SW_HIDE);
    }
    ZYT_CATCH(".\\Filter", ;)
}

void CFilter::OnOK() {
    CWnd* pText = GetDlgItem(IDC_FLT_TEXT);
    // Visibility and text are read before the base call, which ends the dialog; the edit's text
    // goes in afterwards because the exchange stores the hidden combo's text in m_strValue.
    const bool bFreeText = pText->IsWindowVisible() != FALSE;
    CString strText;
    if (bFreeText) pText->GetWindowText(strText);
    CZYTBaseDialog::OnOK();
    if (bFreeText) m_strValue = strText;
}
