// The list dialogs of the attachment-blocking options: CFileExtList shows
// and edits a whole list of file extensions (extension mode, with the
// engine's defaults) or file names, and asks for one entry through
// CFileExtAdd or CFileAdd. The caller takes the working list back only after
// IDOK. User-interface thread only.
#pragma once

#include <afxwin.h>
#include <afxcoll.h>

class CFileExtList : public CDialog {
public:
    // nMode non-zero: extension mode; 0: file-name mode.
    CFileExtList(const CStringList& list, CWnd* pParent, int nMode);

    // The defaults offered in extension mode (the engine's extensions);
    // without them the built-in extensions.
    void SetDefaults(const CStringList& list);

    CStringList m_list;  // the working list: the list box's texts after IDOK

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    BOOL OnInitDialog() override;
    void OnOK() override;

    afx_msg void OnAdd();
    afx_msg void OnEdit();
    afx_msg void OnRemove();
    afx_msg void OnDefaults();
    afx_msg void OnSelChange();
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    DECLARE_MESSAGE_MAP()

private:
    void FillDefaults();
    void RefreshList();
    bool CheckEntry(const CString& strText);
    // The entry dialog of the mode, preset with the text; false on Cancel.
    bool AskEntry(CString& strText);

    int m_nMode;
    CStringList m_defaults;
    CListBox m_box;
};

// One file name (template 5018; with a template id, the same for another
// kind of entry). Its OK takes the text as it is.
class CFileAdd : public CDialog {
public:
    explicit CFileAdd(CWnd* pParent, UINT nIDTemplate = 5018) : CDialog(nIDTemplate, pParent) {}
    CString m_strText;

protected:
    void DoDataExchange(CDataExchange* pDX) override;
    void OnOK() override;
    afx_msg HBRUSH OnCtlColor(CDC* pDC, CWnd* pWnd, UINT nCtlColor);
    DECLARE_MESSAGE_MAP()
};

// One file extension (template 5002).
class CFileExtAdd : public CFileAdd {
public:
    explicit CFileExtAdd(CWnd* pParent) : CFileAdd(pParent, 5002) {}
};
