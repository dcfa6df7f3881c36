// The shared parts of the what-to-scan dialogs (see ScanTaskControls.h).
#include "ScanTaskControls.h"

#include <algorithm>
#include <initializer_list>
#include <utility>

namespace {

// Fills the scan-type combo boxes and the summary lists, and moves list lines and combo values
// between controls and variables. Combo entries carry their value as item data, so selection and
// exchange go by value and not by position or text. One table of scan types drives both the
// compact and the open form of the box. A summary list needs PrepareSummaryList once for its
// columns; each fill then clears the rows, adds label and value pairs and fits the value column
// last.
struct ScanTypeEntry {
    int nValue;
    UINT nHeading, nIndented;
};
// The order matters twice: the compact texts are taken by counting up from IDS_ST_TYPE_FIRST, and
// the open form starts a heading whenever nHeading changes, so entries of one heading must stay
// adjacent. Example: 0x11 is the fifth entry and gets text 2375 + 4 = 2379.
const ScanTypeEntry kScanTypes[] = {
    {0x00, IDS_ST_HEAD_SCAN, IDS_ST_ENTRY_ALL},        {0x01, IDS_ST_HEAD_SCAN, IDS_ST_ENTRY_SEL},
    {0x02, IDS_ST_HEAD_SCAN, IDS_ST_ENTRY_EXPT},       {0x10, IDS_ST_HEAD_RESOLVE, IDS_ST_ENTRY_ALL},
    {0x11, IDS_ST_HEAD_RESOLVE, IDS_ST_ENTRY_SEL},     {0x12, IDS_ST_HEAD_RESOLVE, IDS_ST_ENTRY_EXPT},
    {0x20, IDS_ST_HEAD_SCANRESOLVE, IDS_ST_ENTRY_ALL}, {0x21, IDS_ST_HEAD_SCANRESOLVE, IDS_ST_ENTRY_SEL},
    {0x22, IDS_ST_HEAD_SCANRESOLVE, IDS_ST_ENTRY_EXPT},
};

CString Load(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

CString Join(std::initializer_list<std::pair<BOOL, UINT>> parts) {
    CString out;
    for (const auto& [on, id] : parts) {
        if (!on) continue;
        // The separator goes in only before a second or later text, so skipped parts leave no
        // stray comma; with all parts off the result is empty.
        if (!out.IsEmpty()) out += ", ";
        out += Load(id);
    }
    return out;
}

}  // namespace

CString ActionText(std::span<const CvxActionText> table, unsigned long nCode) {
    for (const auto& a : table)
        if (a.nCode == nCode) return Load(a.nTextId);
    return CString();
}

void FillActionCombo(CComboBox* pCombo, std::span<const CvxActionText> table) {
    // The data is set at the index AddString returns, which keeps code and text together even in a
    // sorted box.
    for (const auto& a : table) pCombo->SetItemData(pCombo->AddString(Load(a.nTextId)), a.nCode);
}

void AFXAPI DDX_ListLines(CDataExchange* pDX, CListCtrl& list, CStringList& lines)
{
    if (pDX->m_bSaveAndValidate) {
        // Emptied first, so that the control's lines replace the old ones instead of being added
        // to them.
        lines.RemoveAll();
        for (int i = 0; i < list.GetItemCount(); ++i) lines.AddTail(list.GetItemText(i, 0));
    } else {
        list.DeleteAllItems();
        int i = 0;
        for (POSITION pos = lines.GetHeadPosition(); pos; ++i) list.InsertItem(i, lines.GetNext(pos));
        if (list.GetItemCount()) list.SetItemState(0, LVIS_SELECTED, LVIS_SELECTED);
    }
}

void AFXAPI DDX_CBItemData(CDataExchange* pDX, int nIDC, int& nData) {
    HWND hCombo = pDX->PrepareCtrl(nIDC);
    if (pDX->m_bSaveAndValidate) {
        int sel = static_cast<int>(::SendMessageA(hCombo, CB_GETCURSEL, 0, 0));
        if (sel != CB_ERR) nData = static_cast<int>(::SendMessageA(hCombo, CB_GETITEMDATA, sel, 0));
        return;
    }
    // When no entry carries nData, the loop runs out and the box keeps the selection it had.
    int n = static_cast<int>(::SendMessageA(hCombo, CB_GETCOUNT, 0, 0));
    for (int i = 0; i < n; ++i)
        if (static_cast<int>(::SendMessageA(hCombo, CB_GETITEMDATA, i, 0)) == nData) {
            ::SendMessageA(hCombo, CB_SETCURSEL, i, 0);
            return;
        }
}

// These messages end in empty handlers that do not call the base class, so the list control's own
// mouse and key handling for them never runs.
BEGIN_MESSAGE_MAP(CDisabledListCtrl, CListCtrl)
    ON_WM_MOUSEMOVE()
    ON_WM_LBUTTONDOWN()
    ON_WM_RBUTTONDOWN()
    ON_WM_LBUTTONUP()
    ON_WM_RBUTTONUP()
    ON_WM_KEYDOWN()
END_MESSAGE_MAP()

void FillCompactScanTypes(CComboBox* pCombo) {
    // Clearing the box also drops its selection, so SelectScanType has to follow a refill.
    pCombo->ResetContent();
    UINT id = IDS_ST_TYPE_FIRST;
    for (const auto& e : kScanTypes) pCombo->SetItemData(pCombo->AddString(Load(id++)), e.nValue);
}

void FillOpenScanTypes(CComboBox* pCombo) {
    pCombo->ResetContent();
    // 0 is none of the heading ids, so the first entry always writes its heading.
    UINT heading = 0;
    for (const auto& e : kScanTypes) {
        if (e.nHeading != heading) {
            heading = e.nHeading;
            // The mask keeps only the operation bits, so a heading has the same value as its ALL
            // entry: the heading above 0x10 to 0x12 carries 0x10, and picking it means the same.
            pCombo->SetItemData(pCombo->AddString(Load(heading)), e.nValue & 0x30);
        }
        pCombo->SetItemData(pCombo->AddString("   " + Load(e.nIndented)), e.nValue);
    }
}

void SelectScanType(CComboBox* pCombo, int nValue) {
    // The loop runs on after a match so that the last one wins. In the open form 0x20 sits at
    // index 8 (heading) and 9 (entry), and 9 is selected. With no match, -1 clears the selection.
    int found = -1;
    for (int i = 0; i < pCombo->GetCount(); ++i)
        if (static_cast<int>(pCombo->GetItemData(i)) == nValue) found = i;
    pCombo->SetCurSel(found);
}

void PrepareSummaryList(CListCtrl& list) {
    list.InsertColumn(0, "Setting", LVCFMT_LEFT, 100);
    list.InsertColumn(1, "Value", LVCFMT_LEFT, 800);
    const COLORREF face = ::GetSysColor(COLOR_BTNFACE);
    list.SetBkColor(face);
    list.SetTextBkColor(face);
    list.SetExtendedStyle(0x960);
    // Without the tab stop, the Tab key passes over this display-only list.
    list.ModifyStyle(WS_TABSTOP, 0);
}

void AddSummaryRow(CListCtrl& list, UINT nLabel, const CString& strValue) {
    int i = list.InsertItem(list.GetItemCount(), Load(nLabel));
    list.SetItemText(i, 1, strValue);
}

void FitSummaryList(CListCtrl& list) {
    int widest = 0;
    for (int i = 0; i < list.GetItemCount(); ++i) widest = std::max(widest, list.GetStringWidth(list.GetItemText(i, 1)));
    list.SetColumnWidth(1, widest + 16);
}

CString JoinSummary(const CStringList& list) {
    CString out;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        out += list.GetNext(pos) + ", ";
        // The length is tested after an item is added, so items stay whole and the text may run
        // past 200: two items of 99 characters make 202, and the mark follows.
        if (out.GetLength() > 200) {
            out += "..., ";
            break;
        }
    }
    // Takes off the last ", "; the max keeps an empty list from asking for -2 characters.
    return out.Left(std::max(0, out.GetLength() - 2));
}

void FillAttachmentSummary(CListCtrl& l, const CAttachmentSummary& s) {
    l.DeleteAllItems();
    const BOOL* o = s.bOptions;
    AddSummaryRow(l, IDS_ST_ROW_SCAN1, Join({{o[0], IDS_ST_VAL_OPT1}, {o[1], IDS_ST_VAL_OPT2}}));
    AddSummaryRow(l, IDS_ST_ROW_SCAN2, Join({{o[2], IDS_ST_VAL_OPT3}, {o[3], IDS_ST_VAL_OPT4}}));
    AddSummaryRow(l, IDS_ST_ROW_SCAN3, Join({{o[4], IDS_ST_VAL_OPT5}, {o[5], IDS_ST_VAL_OPT6}}));
    AddSummaryRow(l, IDS_ST_ROW_SCAN4, Join({{o[6], IDS_ST_VAL_OPT7}, {o[7], IDS_ST_VAL_OPT8}}));
    const CStringList none;
    // Only the value 1 shows the extension list; a null pExtensions then counts as an empty list.
    AddSummaryRow(l, IDS_ST_ROW_FILES,
                  s.nSelectFiles == 1 ? Load(IDS_ST_VAL_LISTED) + " " + JoinSummary(s.pExtensions ? *s.pExtensions : none)
                                      : Load(IDS_ST_VAL_ALLFILES));
    AddSummaryRow(l, IDS_ST_ROW_ACTION,
                  ActionText(kCvxAttachmentActions, static_cast<unsigned long>(s.nAction)));
    FitSummaryList(l);
}

void FillMessageSummary(CListCtrl& l, BOOL bSubjectFilter, const CStringList& subjects, BOOL bBodies, int nAction) {
    l.DeleteAllItems();
    // A filter that is switched on but has no subjects is shown as none, like one that is off.
    AddSummaryRow(l, IDS_ST_ROW_SUBJECTS, bSubjectFilter && !subjects.IsEmpty() ? JoinSummary(subjects) : Load(IDS_ST_VAL_NONE));
    AddSummaryRow(l, IDS_ST_ROW_BODIES, Load(bBodies ? IDS_ST_VAL_BODIES_ON : IDS_ST_VAL_BODIES_OFF));
    AddSummaryRow(l, IDS_ST_ROW_ACTION,
                  ActionText(kCvxMessageActions, static_cast<unsigned long>(nAction)));
    FitSummaryList(l);
}
