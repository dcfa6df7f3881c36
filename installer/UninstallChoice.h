// CUninstallChoice: the set-up's yes-or-no question about an earlier
// product, as a dialog (template 143: the question and a check box that
// starts checked). Without a user interface it shows nothing, logs the
// question with the unattended answer as CMsgBox does and chooses yes.
// Installer thread only (modal on it).
#pragma once

#include "CvxSetupApp.h"

#include <afxwin.h>

class CUninstallChoice : public CMsgBox, public CDialog {
public:
    CUninstallChoice();
    int Show(LPCSTR pszText, UINT uStyle, int nUnattended, int nEventClass) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    CString m_strText;
    int m_nChoice;  // IDYES when chosen, else IDNO
};
