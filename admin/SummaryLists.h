// What the on-access and on-demand summary pages share: their read-only
// lists of settings (set-up, rows, the joined and list values, the width of
// the value column), the names of the actions, and the scan options of the
// scan-options control as one word. User-interface thread only.
#pragma once

#include "PageHelpers.h"
#include "Vantol5.h"

#include <afxcoll.h>

#include <initializer_list>
#include <utility>

class CBodyScan;
class CConfigObject;
class CMailbox;

// The configuration's tags and lists of one summary page.
struct CSummaryTags {
    LPCSTR pszPage;  // for the traces
    ULONG ulScanOpts, ulSelFile, ulAction, ulSubjectFlags, ulMsgAction, ulBodyFlags;
    CStringList CConfigObject::*pExtensions;
    CStringList CConfigObject::*pSubjects;
};
extern const CSummaryTags g_oaSummaryTags;
extern const CSummaryTags g_odSummaryTags;

// A number setting read into v (left unchanged, and traced, when it cannot
// be read) and written (a failure traced).
void ReadSetting(CConfigObject* pConfig, LPCSTR pszPage, ULONG ulTag, DWORD& v);
void WriteSetting(CConfigObject* pConfig, LPCSTR pszPage, ULONG ulTag, DWORD v);

// The attachment and message settings that both summary pages keep and
// hand to their option dialogs.
struct CSummarySettings {
    DWORD dwBlockOptions = 0;  // 1 all; above 1 bits 2, 4, 8, 0x10; 0x20 carried along
    CStringList blockedExtensions;
    CStringList blockedNames;
    DWORD dwBlockSize = 500;
    DWORD dwDetailedBlock = 0;
    CStringList subjects;
    BOOL bSubjectBlocking = TRUE;
    BOOL bScanBodies = TRUE;
    DWORD dwMsgAction = 1024;
    BOOL bQuarantineOnSubject = TRUE;
    CVantolData scanOptions;
    DWORD dwScanOpts = 0;  // the option word, also kept without the control's DLL

    CSummarySettings();
    // From the configuration: the scan options with the extension lists (the
    // engine's unless the page's list has entries), the blocking; the subjects,
    // their flags, the message action and body scanning.
    void LoadAttachments(CConfigObject* pConfig, const CSummaryTags& tags, const CStringList& engine);
    void LoadMessages(CConfigObject* pConfig, const CSummaryTags& tags);
    void Save(CConfigObject* pConfig, const CSummaryTags& tags);
    CString FilesValue() const;
    CString SubjectsValue() const;
    // Into and back from the option dialogs (after IDOK).
    void ToMailbox(CMailbox& dlg) const;
    void FromMailbox(const CMailbox& dlg);
    void ToBodyScan(CBodyScan& dlg);
    void FromBodyScan(const CBodyScan& dlg);
};

// One row per label and value text; the value column as wide as its widest text.
void FillSummaryList(CListCtrl& list, std::initializer_list<std::pair<UINT, CString>> rows);

// The texts of the options that are on, joined by ", "; string 570 for none.
CString JoinedValue(std::initializer_list<std::pair<BOOL, UINT>> options);
// The list's entries joined by ", ", cut with "..." once longer than 200 characters.
CString ListValue(const CStringList& list);
// The language texts of the attachment and message actions (empty for others).
CString AttachmentActionName(DWORD dwAction);
CString MessageActionName(DWORD dwAction);
// The eight yes/no options of the data as the summaries show them (rows of
// two options each).
CString ScanOptionsRow(const CVantolData& data, int nRow);

// The option word in and out of the data; without the control's DLL the
// word is kept in *pdwRaw alone.
void SetScanOptions(CVantolData& data, DWORD dwOptions, DWORD* pdwRaw);
DWORD GetScanOptions(const CVantolData& data, DWORD dwRaw);

// The strings of a list copied into another (emptied first).
void CopyStrings(CStringList& to, const CStringList& from);

// Before a command that works on the saved configuration: when the sheet's
// Apply is enabled, asks (string 2363) whether to apply first; Yes applies,
// No goes on without, Cancel gives the command up (false).
bool ApplySheetFirst(CWnd* pPage);
