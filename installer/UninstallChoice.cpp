// The set-up's choice dialog (see UninstallChoice.h).
#include "UninstallChoice.h"

#include "MsiSession.h"
#include "resource.h"

// Keeps the answer in m_nChoice, apart from Show's return value: it starts as IDNO and becomes
// IDYES on OK with the box ticked, or when no interface is shown.
CUninstallChoice::CUninstallChoice() : CDialog(IDD_UNINSTALL_CHOICE), m_nChoice(IDNO) {}

int CUninstallChoice::Show(LPCSTR pszText, UINT uStyle, int nUnattended, int nEventClass)
{
    if (!IsUIShown()) {
        CMsgBox::Show(pszText, uStyle, nUnattended, nEventClass);
        m_nChoice = IDYES;
        return nUnattended;
    }
    m_strText = pszText ? pszText : "";
    return int(DoModal());
}

BOOL CUninstallChoice::OnInitDialog()
{
    CDialog::OnInitDialog();
    CenterWindow();
    SetWindowText(theApp.m_strWindowTitle);
    SetIcon(theApp.m_hIcon, FALSE);
    SetDlgItemText(IDC_CHOICE_TEXT, m_strText);
    CheckDlgButton(IDC_CHOICE_CHECK, BST_CHECKED);
    return TRUE;
}

void CUninstallChoice::OnOK()
{
    // OK with the box cleared leaves m_nChoice as it was, so a return of IDOK alone does not mean
    // yes.
    if (IsDlgButtonChecked(IDC_CHOICE_CHECK) == BST_CHECKED) m_nChoice = IDYES;
    CDialog::OnOK();
}
