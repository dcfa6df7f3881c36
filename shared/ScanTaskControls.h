// What the what-to-scan dialogs of the administration extension and of the
// console share: the scan-type combo box (nine compact entries while closed,
// three headings with their entries while open), the read-only summary lists
// of the attachment and message options, a combo box exchanged by item data,
// and the ids of their texts (ScanTask.rc, included by both language DLLs).
// UI thread only.
#pragma once

#include <afxcmn.h>
#include <afxcoll.h>
#include <afxwin.h>

#include <span>

#include "ScanTaskIds.h"

// A combo box's entry by item data: taking, the selected entry's data
// (unchanged when none is selected); giving, the first entry with the value.
void AFXAPI DDX_CBItemData(CDataExchange* pDX, int nIDC, int& nData);

// A one-column list and its lines: taking, the lines in list order; giving,
// the list filled from the lines with the first one selected.
void AFXAPI DDX_ListLines(CDataExchange* pDX, CListCtrl& list, CStringList& lines);

// A list the user can look at but neither select in nor move through.
class CDisabledListCtrl : public CListCtrl {
protected:
    afx_msg void OnMouseMove(UINT, CPoint) {}
    afx_msg void OnLButtonDown(UINT, CPoint) {}
    afx_msg void OnRButtonDown(UINT, CPoint) {}
    afx_msg void OnLButtonUp(UINT, CPoint) {}
    afx_msg void OnRButtonUp(UINT, CPoint) {}
    afx_msg void OnKeyDown(UINT, UINT, UINT) {}
    DECLARE_MESSAGE_MAP()
};

// The scan-type combo box: the compact entries, the open form, and the
// selection of the last entry whose data is the value (the indented entry,
// not its heading, while open).
void FillCompactScanTypes(CComboBox* pCombo);
void FillOpenScanTypes(CComboBox* pCombo);
void SelectScanType(CComboBox* pCombo, int nValue);

// The text that names an action code of the table (empty for another code),
// and a combo box filled with the table's texts, each with its code as data.
CString ActionText(std::span<const CvxActionText> table, unsigned long nCode);
void FillActionCombo(CComboBox* pCombo, std::span<const CvxActionText> table);

// A summary list's two columns ("Setting" and "Value"), colours and styles.
void PrepareSummaryList(CListCtrl& list);
// Label in column 0, value in column 1.
void AddSummaryRow(CListCtrl& list, UINT nLabel, const CString& strValue);
// Column 1 as wide as its widest text plus 16 pixels.
void FitSummaryList(CListCtrl& list);
// A list joined by ", ", cut with "..., " once past 200 characters.
CString JoinSummary(const CStringList& list);

// The attachment options: the eight yes/no options in the control's order,
// the select-files value, the extensions and the attachment action.
struct CAttachmentSummary {
    BOOL bOptions[8] = {};
    int nSelectFiles = 0;
    const CStringList* pExtensions = nullptr;
    int nAction = 0;
};
void FillAttachmentSummary(CListCtrl& list, const CAttachmentSummary& s);
void FillMessageSummary(CListCtrl& list, BOOL bSubjectFilter, const CStringList& subjects, BOOL bBodies, int nAction);
