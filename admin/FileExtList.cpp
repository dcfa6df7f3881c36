// The file-extension and file-name list dialogs (see FileExtList.h).
#include "FileExtList.h"

#include "ConfigNames.h"
#include "PageHelpers.h"
#include "resource.h"

namespace {

// Edits extensions or file names on a private copy: the constructor copies the caller's list,
// opening fills the list box, and from then on the box holds the state until OK rebuilds m_list
// from its texts. Handlers that change the box end with RefreshList, which sets the scroll width,
// the focus and a selection, and then UpdateData, whose exchange enables the buttons by the number
// of selected rows. That order matters, because RefreshList may select a row. Single entries come
// from a small modal dialog through AskEntry.
void CopyList(const CStringList& from, CStringList& to) {
    to.RemoveAll();
    for (POSITION pos = from.GetHeadPosition(); pos;) to.AddTail(from.GetNext(pos));
}

CString Str(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

}  // namespace

// ---- CFileExtList

BEGIN_MESSAGE_MAP(CFileExtList, CDialog)
    ON_BN_CLICKED(IDC_FILEEXT_ADD, OnAdd)
    ON_BN_CLICKED(IDC_FILEEXT_EDIT, OnEdit)
    ON_LBN_DBLCLK(IDC_FILEEXT_LIST, OnEdit)
    ON_BN_CLICKED(IDC_FILEEXT_REMOVE, OnRemove)
    ON_BN_CLICKED(IDC_FILEEXT_DEFAULTS, OnDefaults)
    ON_LBN_SELCHANGE(IDC_FILEEXT_LIST, OnSelChange)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

CFileExtList::CFileExtList(const CStringList& list, CWnd* pParent, int nMode)
    : CDialog(IDD_FILEEXT_LIST, pParent), m_nMode(nMode) {
    CopyList(list, m_list);
}

void CFileExtList::SetDefaults(const CStringList& list) {
    CopyList(list, m_defaults);
}

HBRUSH CFileExtList::OnCtlColor(CDC* pDC, CWnd*, UINT nCtlColor) { return DialogCtlColor(pDC, nCtlColor); }

// Does the same in both directions: it binds the list box on the first call and afterwards just
// sets the buttons, so UpdateData(TRUE) serves as the button refresh.
void CFileExtList::DoDataExchange(CDataExchange* pDX) {
    DDX_Control(pDX, IDC_FILEEXT_LIST, m_box);
    const int selected = m_box.GetSelCount();
    if (CWnd* remove = GetDlgItem(IDC_FILEEXT_REMOVE)) remove->EnableWindow(selected >= 1);
    if (CWnd* edit = GetDlgItem(IDC_FILEEXT_EDIT)) edit->EnableWindow(selected == 1);
}

BOOL CFileExtList::OnInitDialog() {
    CDialog::OnInitDialog();
    if (m_nMode) {
        // An empty extension list opens with the defaults already in the box, so pressing OK at
        // once stores them.
        if (m_list.IsEmpty()) {
            FillDefaults();
        } else {
            for (POSITION pos = m_list.GetHeadPosition(); pos;) m_box.AddString(m_list.GetNext(pos));
        }
    } else {
        if (CWnd* defaults = GetDlgItem(IDC_FILEEXT_DEFAULTS)) {
            defaults->ShowWindow(SW_HIDE);
            defaults->EnableWindow(FALSE);
        }
        SetWindowText(Str(IDS_FILENAMES_TITLE));
        SetDlgItemText(IDC_FILEEXT_LABEL, Str(IDS_FILENAMES_LABEL));
        for (POSITION pos = m_list.GetHeadPosition(); pos;) m_box.AddString(m_list.GetNext(pos));
    }
    RefreshList();
    UpdateData(TRUE);
    return FALSE;  // the list box has the focus
}

void CFileExtList::FillDefaults() {
    if (!m_defaults.IsEmpty()) {
        for (POSITION pos = m_defaults.GetHeadPosition(); pos;) m_box.AddString(m_defaults.GetNext(pos));
    } else {
        for (const char* ext : g_cvxDefaultEngineExtensions) m_box.AddString(ext);
    }
}

void CFileExtList::RefreshList() {
    int widest = 0;
    if (CDC* dc = m_box.GetDC()) {
        // The box's own font must be in the DC, or the widths would be measured in the DC's
        // default font and the scroll range would not fit the text.
        CFont* old = dc->SelectObject(m_box.GetFont());
        for (int i = 0; i < m_box.GetCount(); ++i) {
            CString text;
            m_box.GetText(i, text);
            CSize size = dc->GetTextExtent(text);
            if (size.cx > widest) widest = size.cx;
        }
        dc->SelectObject(old);
        m_box.ReleaseDC(dc);
    }
    m_box.SetHorizontalExtent(widest);
    m_box.SetFocus();
    if (m_box.GetCount() > 0 && m_box.GetSelCount() == 0) m_box.SetSel(0);
}

bool CFileExtList::CheckEntry(const CString& strText) {
    if (strText.IsEmpty()) {
        MessageBox(Str(IDS_EXT_EMPTY), Str(IDS_EXT_CAPTION), MB_OK | MB_ICONQUESTION);
        return false;
    }
    // A wildcard only brings a message; the entry is still accepted.
    if (strText.Find('*') >= 0) MessageBox(Str(IDS_EXT_WILDCARD), Str(IDS_EXT_CAPTION), MB_OK | MB_ICONQUESTION);
    return true;
}

bool CFileExtList::AskEntry(CString& strText) {
    CFileExtAdd ext(this);
    CFileAdd name(this);
    // The cast gives both operands the same type, so the reference binds to one of the two dialogs
    // and copies neither.
    CFileAdd& dlg = m_nMode ? static_cast<CFileAdd&>(ext) : name;
    dlg.m_strText = strText;
    if (dlg.DoModal() != IDOK) return false;
    strText = dlg.m_strText;
    return true;
}

void CFileExtList::OnAdd() {
    CString text;
    // An entry already in the box is dropped without a message; FindStringExact ignores case, so
    // EXE is not added beside exe.
    if (AskEntry(text) && m_box.FindStringExact(-1, text) == LB_ERR && CheckEntry(text)) {
        int at = m_box.AddString(text);
        if (m_box.GetSelCount() == 0) m_box.SetSel(at);
    }
    RefreshList();
    UpdateData(TRUE);
}

void CFileExtList::OnEdit() {
    const int caret = m_box.GetCaretIndex();
    if (caret < 0 || caret >= m_box.GetCount()) return;
    CString old, text;
    m_box.GetText(caret, old);
    text = old;
    if (AskEntry(text) && text != old && CheckEntry(text)) {
        // Deleted before the search, because the search ignores case: changing exe to EXE would
        // otherwise find the old row and add nothing.
        m_box.DeleteString(caret);
        // An edit onto an entry the list holds merges the two.
        if (m_box.FindStringExact(-1, text) == LB_ERR) {
            int at = m_box.AddString(text);
            if (m_box.GetSelCount() == 0) m_box.SetSel(at);
        }
    }
    RefreshList();
    UpdateData(TRUE);
}

void CFileExtList::OnRemove() {
    // Backwards, since deleting a row moves the later ones up by one.
    for (int i = m_box.GetCount() - 1; i >= 0; --i)
        if (m_box.GetSel(i) > 0) m_box.DeleteString(i);
    const int count = m_box.GetCount();
    if (count > 0) {
        const int caret = m_box.GetCaretIndex();
        int select = 0;
        // With 5 rows left and the caret at 2, row 3 is selected; at 4, the last row, it stays 4;
        // a caret at 0 or past the end gives row 0.
        if (caret > 0 && caret < count) select = caret + 1 < count ? caret + 1 : caret;
        m_box.SetSel(select);
    }
    RefreshList();
    UpdateData(TRUE);
}

void CFileExtList::OnDefaults() {
    if (!m_nMode) return;
    if (AfxMessageBox(Str(IDS_EXT_ASK_DEFAULTS), MB_YESNO | MB_ICONQUESTION) != IDYES) return;
    m_box.ResetContent();
    FillDefaults();
    RefreshList();
    UpdateData(TRUE);
}

void CFileExtList::OnSelChange() { UpdateData(TRUE); }

void CFileExtList::OnOK() {
    m_list.RemoveAll();
    for (int i = 0; i < m_box.GetCount(); ++i) {
        CString text;
        m_box.GetText(i, text);
        m_list.AddTail(text);
    }
    CDialog::OnOK();
}

// ---- CFileAdd, CFileExtAdd

BEGIN_MESSAGE_MAP(CFileAdd, CDialog)
    ON_WM_CTLCOLOR()
END_MESSAGE_MAP()

void CFileAdd::DoDataExchange(CDataExchange* pDX) { DDX_Text(pDX, IDC_FILEEXT_TEXT, m_strText); }

// Closes with IDOK even for an empty text; CheckEntry in the list dialog turns that down.
void CFileAdd::OnOK() {
    UpdateData(TRUE);
    EndDialog(IDOK);
}

HBRUSH CFileAdd::OnCtlColor(CDC* pDC, CWnd*, UINT nCtlColor) { return DialogCtlColor(pDC, nCtlColor); }
