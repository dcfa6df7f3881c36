// The file-type dialog (see ScanType.h).
#include "ScanType.h"

#include "resource.h"

// Asks for one file type and hands it back in m_strType, which is written only when the text
// passes the checks in OnOK.
CScanType::CScanType(CWnd* pParent) : CDialog(IDD_SCAN_TYPE, pParent) {}

BOOL CScanType::OnInitDialog() {
    CDialog::OnInitDialog();
    SendDlgItemMessage(IDC_SCANTYPE_TEXT, EM_LIMITTEXT, 256, 0);
    return TRUE;
}

void CScanType::DoDataExchange(CDataExchange* pDX) {
    CDialog::DoDataExchange(pDX);
    DDX_Text(pDX, IDC_SCANTYPE_TEXT, m_strType);
}

// Checks the control's text before CDialog::OnOK moves it into m_strType, so refused text never
// gets there. "*.doc" meets the separator test first; "do*" gets the wildcard message.
void CScanType::OnOK() {
    CString text;
    GetDlgItemText(IDC_SCANTYPE_TEXT, text);
    UINT refusal = 0;
    if (text.IsEmpty() || text.FindOneOf(".\\/:\"<>|") >= 0) refusal = IDS_SCANTYPE_BAD;
    else if (text.Find('*') >= 0) refusal = IDS_SCANTYPE_WILDCARD;
    if (refusal) {
        CString message, caption;
        message.LoadString(refusal);
        caption.LoadString(IDS_APP_NAME);
        CvxMessageBox(m_hWnd, message, caption, MB_ICONWARNING | MB_OK);
        SendDlgItemMessage(IDC_SCANTYPE_TEXT, EM_SETSEL, 0, -1);
        GetDlgItem(IDC_SCANTYPE_TEXT)->SetFocus();
        return;
    }
    CDialog::OnOK();
}
