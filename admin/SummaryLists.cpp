// The summary pages' lists and names (see SummaryLists.h).
#include "SummaryLists.h"
#include "OnAccessBlock.h"

#include "BodyScan.h"
#include "ConfigObject.h"
#include "Mailbox.h"
#include "TraceLib.h"
#include "SAdmin.h"
#include "resource.h"

#include <prsht.h>

namespace {

CString Str(UINT nId) {
    CString s;
    s.LoadString(nId);
    return s;
}

// Bit in the page's body flags property that turns body scanning on. LoadMessages tests this bit
// alone, and Save writes either this value or 0.
constexpr DWORD kBodies = 0x400000;

}  // namespace

// The two tables let one set of load and save code serve both pages: the tags say which properties
// to use, and the member pointers pick the lists inside whichever CConfigObject is passed in. The
// entries are positional, so their order must match the fields of CSummaryTags. Block options,
// block size and the blocked extension and name lists are not in the table, because both pages
// read and write the same ones.
const CSummaryTags g_oaSummaryTags = {"COASummary",         PR_MBSCANOPT,         PR_MBSCANSELFILE,
                                      PR_MBSCANACTION,      PR_MBSOABLOCKFLAGS,   PR_OA_MSG_SCANACTION,
                                      PR_OA_MSG_BDYFLAGS,   &CConfigObject::m_OAExtList,
                                      &CConfigObject::m_OASubjectList};
const CSummaryTags g_odSummaryTags = {"CODSummary",         PR_ODSCANOPT,         PR_ODSCANSELFILE,
                                      PR_ODSCANACTION,      PR_MBSODBLOCKFLAGS,   PR_OD_MSG_SCANACTION,
                                      PR_OD_MSG_BDYFLAGS,   &CConfigObject::m_ODExtList,
                                      &CConfigObject::m_ODSubjectList};

// On failure v keeps the value it came in with, so callers must put the wanted default there
// first. A failed read is only traced, and loading goes on with the next setting.
void ReadSetting(CConfigObject* cfg, LPCSTR page, ULONG tag, DWORD& v) {
    ULONG got = 0;
    HRESULT hr = cfg->GetProperty(tag, &got);
    if (SUCCEEDED(hr))
        v = got;
    else
        MTRACE("%s - GetProperty %#lx failed <hr = %x>", page, static_cast<unsigned long>(tag), static_cast<unsigned>(hr));
}

void WriteSetting(CConfigObject* cfg, LPCSTR page, ULONG tag, DWORD v) {
    HRESULT hr = cfg->SetProperty(tag, static_cast<ULONG>(v));
    if (FAILED(hr))
        MTRACE("%s::bSaveData - SetProperty %#lx failed <hr = %x>", page, static_cast<unsigned long>(tag),
               static_cast<unsigned>(hr));
}

CSummarySettings::CSummarySettings() {
    CStringList engine;
    SplitEngineExtensions(CString(), engine);  // the built-in list
    scanOptions.m_extensions.Copy(engine);
}

// Fills the attachment half from the configuration, with the engine's extensions as the fallback.
// They go in first, and a stored list replaces them only if it has entries: an engine list of EXE
// and DLL with an empty stored list leaves EXE and DLL in force.
void CSummarySettings::LoadAttachments(CConfigObject* cfg, const CSummaryTags& t, const CStringList& engine) {
    scanOptions.m_extensions.Copy(engine);
    scanOptions.m_defaultExtensions.Copy(engine);
    if (!(cfg->*t.pExtensions).IsEmpty()) scanOptions.m_extensions.Copy(cfg->*t.pExtensions);
    DWORD v = dwScanOpts;
    ReadSetting(cfg, t.pszPage, t.ulScanOpts, v);
    SetScanOptions(scanOptions, v, &dwScanOpts);
    // ReadSetting works on a DWORD, so the int members pass through v. Seeding v with the current
    // value is what keeps the member unchanged when the read fails.
    v = static_cast<DWORD>(scanOptions.m_nSelectFiles);
    ReadSetting(cfg, t.pszPage, t.ulSelFile, v);
    scanOptions.m_nSelectFiles = static_cast<int>(v);
    v = static_cast<DWORD>(scanOptions.m_nAction);
    ReadSetting(cfg, t.pszPage, t.ulAction, v);
    scanOptions.m_nAction = static_cast<int>(v);
    ReadSetting(cfg, t.pszPage, PR_MBSBLOCKOPT, dwBlockOptions);
    ReadSetting(cfg, t.pszPage, PR_MBSBLOCKSIZE, dwBlockSize);
    // An empty extension list means the engine's list here, while an empty name list is taken as
    // it stands.
    CopyStrings(blockedExtensions, cfg->m_BlockExtList.IsEmpty() ? engine : cfg->m_BlockExtList);
    CopyStrings(blockedNames, cfg->m_BlockNameList);
}

void CSummarySettings::LoadMessages(CConfigObject* cfg, const CSummaryTags& t) {
    if (!(cfg->*t.pSubjects).IsEmpty()) CopyStrings(subjects, cfg->*t.pSubjects);
    // Starting from 0 means that a failed read switches both subject options off. The message
    // action below has no such reset and keeps its earlier value.
    DWORD flags = 0;
    ReadSetting(cfg, t.pszPage, t.ulSubjectFlags, flags);
    bSubjectBlocking = (flags & VSSUBJ_BLOCK) != 0;
    bQuarantineOnSubject = (flags & VSSUBJ_QUARANTINE) != 0;
    ReadSetting(cfg, t.pszPage, t.ulMsgAction, dwMsgAction);
    DWORD body = 0;
    ReadSetting(cfg, t.pszPage, t.ulBodyFlags, body);
    bScanBodies = (body & kBodies) != 0;
}

// Raw options are refreshed from scanOptions before being written. A failed write is traced and
// does not stop the later ones, so a save can be partly stored.
void CSummarySettings::Save(CConfigObject* cfg, const CSummaryTags& t) {
    dwScanOpts = GetScanOptions(scanOptions, dwScanOpts);
    WriteSetting(cfg, t.pszPage, t.ulScanOpts, dwScanOpts);
    WriteSetting(cfg, t.pszPage, t.ulAction, static_cast<DWORD>(scanOptions.m_nAction));
    WriteSetting(cfg, t.pszPage, t.ulSelFile, static_cast<DWORD>(scanOptions.m_nSelectFiles));
    CopyStrings(cfg->*t.pExtensions, scanOptions.m_extensions);
    WriteSetting(cfg, t.pszPage, PR_MBSBLOCKOPT, dwBlockOptions);
    WriteSetting(cfg, t.pszPage, PR_MBSBLOCKSIZE, dwBlockSize);
    CopyStrings(cfg->m_BlockExtList, blockedExtensions);
    CopyStrings(cfg->m_BlockNameList, blockedNames);
    WriteSetting(
        cfg, t.pszPage, t.ulSubjectFlags,
        (bSubjectBlocking ? DWORD(VSSUBJ_BLOCK) : 0u) | (bQuarantineOnSubject ? DWORD(VSSUBJ_QUARANTINE) : 0u));
    CopyStrings(cfg->*t.pSubjects, subjects);
    WriteSetting(cfg, t.pszPage, t.ulMsgAction, dwMsgAction);
    WriteSetting(cfg, t.pszPage, t.ulBodyFlags, bScanBodies ? kBodies : 0);
}

// Only the value 1 selects the listed extensions; any other value shows as all files.
CString CSummarySettings::FilesValue() const {
    return scanOptions.m_nSelectFiles == 1 ? Str(IDS_SUM_LISTED_FILES) + " " + ListValue(scanOptions.m_extensions)
                                           : Str(IDS_SUM_ALL_FILES);
}

CString CSummarySettings::SubjectsValue() const {
    return bSubjectBlocking && !subjects.IsEmpty() ? ListValue(subjects) : Str(IDS_SUM_NONE);
}

void CSummarySettings::ToMailbox(CMailbox& dlg) const {
    dlg.m_dwBlockSize = dwBlockSize;
    dlg.m_dwBlockMode = dwBlockOptions;
    dlg.m_dwBlockCriteria = dwDetailedBlock;
    CopyStrings(dlg.m_blockedExtensions, blockedExtensions);
    CopyStrings(dlg.m_blockedNames, blockedNames);
    dlg.m_scanOptions = scanOptions;
}

void CSummarySettings::FromMailbox(const CMailbox& dlg) {
    dwBlockSize = dlg.m_dwBlockSize;
    dwBlockOptions = dlg.m_dwBlockMode;
    dwDetailedBlock = dlg.m_dwBlockCriteria;
    CopyStrings(blockedExtensions, dlg.m_blockedExtensions);
    CopyStrings(blockedNames, dlg.m_blockedNames);
    scanOptions = dlg.m_scanOptions;
    // The raw options must follow the object just copied in, otherwise dwScanOpts would still
    // describe the state before the dialog.
    dwScanOpts = GetScanOptions(scanOptions, dwScanOpts);
}

// Not const, because subject blocking is switched off here when there are no subjects to match.
// FromBodyScan applies the same rule on the way back, so the flag is never left on with an empty
// list after either call.
void CSummarySettings::ToBodyScan(CBodyScan& dlg) {
    if (subjects.IsEmpty()) bSubjectBlocking = FALSE;
    dlg.m_bSubjectBlocking = bSubjectBlocking;
    dlg.m_bScanBodies = bScanBodies;
    dlg.m_bQuarantineOnSubject = bQuarantineOnSubject;
    dlg.m_nMessageAction = static_cast<int>(dwMsgAction);
    CopyStrings(dlg.m_subjects, subjects);
}

void CSummarySettings::FromBodyScan(const CBodyScan& dlg) {
    bSubjectBlocking = dlg.m_bSubjectBlocking;
    bScanBodies = dlg.m_bScanBodies;
    bQuarantineOnSubject = dlg.m_bQuarantineOnSubject;
    dwMsgAction = static_cast<DWORD>(dlg.m_nMessageAction);
    CopyStrings(subjects, dlg.m_subjects);
    if (subjects.IsEmpty()) bSubjectBlocking = FALSE;
}

// Replaces the rows with label and value pairs. The list must already have its second column,
// which is then sized to the widest value plus 16 pixels of room; the header text is not measured.
void FillSummaryList(CListCtrl& list, std::initializer_list<std::pair<UINT, CString>> rows) {
    list.DeleteAllItems();
    int widest = 0, row = 0;
    for (const auto& [label, value] : rows) {
        int at = list.InsertItem(row++, Str(label));
        list.SetItemText(at, 1, value);
        int w = list.GetStringWidth(value);
        if (w > widest) widest = w;
    }
    list.SetColumnWidth(1, widest + 16);
}

CString JoinedValue(std::initializer_list<std::pair<BOOL, UINT>> options) {
    CString text;
    for (const auto& [on, id] : options)
        if (on) text += Str(id) + ", ";
    if (text.IsEmpty()) return Str(IDS_SUM_NONE);
    // Each option that is on adds its text and a two-character separator, so the last two
    // characters are cut. The empty case has returned by now, which keeps the length at 2 or more.
    return text.Left(text.GetLength() - 2);
}

CString ListValue(const CStringList& list) {
    CString text;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        text += list.GetNext(pos) + ", ";
        // The length is tested after an entry is added, so entries are never cut in the middle.
        // With three-character entries, each adds 5: forty give exactly 200 and go on, the next
        // gives 205 and stops. The dots then take the same separator, so the final trim leaves
        // them whole.
        if (text.GetLength() > 200) {
            text += "..., ";
            break;
        }
    }
    return text.GetLength() >= 2 ? text.Left(text.GetLength() - 2) : text;
}

CString AttachmentActionName(DWORD dwAction) {
    return ActionText(kCvxAttachmentActions, dwAction);
}

CString MessageActionName(DWORD dwAction) {
    return ActionText(kCvxMessageActions, dwAction);
}

// Rows 0 to 2 use six resource ids counted up from IDS_SUM_OPT_1, so those strings must stay
// consecutive. Any other row number gives the malware and jokes pair.
CString ScanOptionsRow(const CVantolData& d, int nRow) {
    switch (nRow) {
    case 0: return JoinedValue({{d.m_bHeuristics, IDS_SUM_OPT_1}, {d.m_bMacros, IDS_SUM_OPT_1 + 1}});
    case 1: return JoinedValue({{d.m_bCompressed, IDS_SUM_OPT_1 + 2}, {d.m_bArchives, IDS_SUM_OPT_1 + 3}});
    case 2: return JoinedValue({{d.m_bFindAllMacros, IDS_SUM_OPT_1 + 4}, {d.m_bDeleteAllMacros, IDS_SUM_OPT_1 + 5}});
    default: return JoinedValue({{d.m_bMalware, IDS_SUM_OPT_7}, {d.m_bJokes, IDS_SUM_OPT_8}});
    }
}

// The raw value is stored before the library is tried, so it survives when LoadVantol5 fails.
// GetScanOptions then hands that value back, and a load followed by a save leaves the stored
// options unchanged. pdwRaw may be null.
void SetScanOptions(CVantolData& data, DWORD dwOptions, DWORD* pdwRaw) {
    if (pdwRaw) *pdwRaw = dwOptions;
    if (LoadVantol5()) data.SetScanOpts(dwOptions);
}

DWORD GetScanOptions(const CVantolData& data, DWORD dwRaw) { return LoadVantol5() ? data.GetScanOpts() : dwRaw; }

// The target is emptied before the source is read, so passing the same list twice would lose its
// contents.
void CopyStrings(CStringList& to, const CStringList& from) {
    to.RemoveAll();
    for (POSITION pos = from.GetHeadPosition(); pos;) to.AddTail(from.GetNext(pos));
}

// Offers to apply pending changes before the caller goes on; false means the user cancelled. A
// missing or disabled Apply button counts as nothing pending, and answering No continues without
// applying.
bool ApplySheetFirst(CWnd* pPage) {
    constexpr int kApplyButton = 0x3021;
    CWnd* sheet = pPage->GetParent();
    CWnd* apply = sheet ? sheet->GetDlgItem(kApplyButton) : nullptr;
    if (!apply || !apply->IsWindowEnabled()) return true;
    int answer = AfxMessageBox(Str(IDS_CFG_ASK_APPLY), MB_YESNOCANCEL | MB_ICONQUESTION);
    if (answer == IDCANCEL) return false;
    // Sent rather than posted, so the sheet has handled the button press before this function
    // returns.
    if (answer == IDYES) sheet->SendMessage(PSM_PRESSBUTTON, PSBTN_APPLYNOW, 0);
    return true;
}
