// CInstProgress: the set-up's small modeless window with one line of text,
// shown while an action does slow work before a dialog of its own can
// appear (template 133, text control 1020). It stays hidden when the
// installation runs without a user interface, and goes when the object is
// destroyed. Installer thread only.
#pragma once

#include <afxwin.h>

class CInstProgress : public CDialog {
public:
    explicit CInstProgress(CWnd* pParent = nullptr);
    ~CInstProgress() override;
    void SetText(LPCSTR pszText);
    BOOL OnInitDialog() override;

    CString m_strText;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
};
