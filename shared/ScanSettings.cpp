// CSettings: option record and switch string. The switch order and texts are
// what the scanner reads; every list item is checked before it is written,
// since the switch string is part of a command line.
#include "ScanSettings.h"

#include "ConfigRecords.h"
#include "ScannerCommands.h"
#include "TraceLib.h"

// Turns the option record into the switch string for the scanner and checks the texts that go into
// it. BuildSwitches writes m_strSwitches from the current fields and drops, with a trace, whatever
// would break the quoting or the list separators; a later change to a field shows only after
// another call. FindUnsafeItem and FindUnsafeEventItem apply the same character rules without
// building anything and give the first offender, so a caller can report it instead of losing it.
// The settings own their scan objects and delete them at the end.
CSettings::CSettings()
    : m_dwSelection(0), m_bHeuristics(1), m_bMacros(1), m_bArchives(1), m_bZips(1), m_bFAM(0), m_bDAM(0),
      m_bAutoReport(0), m_bMalware(0), m_bJokes(1), m_bExtensionFilter(0), m_dwAction(0x200),
      m_dwSubjectFlags(kSubjectQuarantine), m_bBody(1), m_dwMessageAction(0x400)
{
}

CSettings::~CSettings() { DeleteScanObjects(); }

// GetNext moves pos on before the object is deleted, and RemoveAll then drops the dangling
// pointers, so a second call finds an empty list.
void CSettings::DeleteScanObjects()
{
    POSITION pos = m_ScanObjects.GetHeadPosition();
    while (pos) delete static_cast<CScanObject*>(m_ScanObjects.GetNext(pos));
    m_ScanObjects.RemoveAll();
}

// The value is compared whole, not bit by bit: 0x40 and 0x80 together make 0xC0, which matches no
// case and gets the default, the same text as 0x200.
LPCSTR ScannerActionText(DWORD dwAction)
{
    switch (dwAction) {
    case 0x40: return CVX_SCANNER_ACTION_QM;
    case 0x80: return CVX_SCANNER_ACTION_QA;
    case 0x100: return CVX_SCANNER_ACTION_CQM;
    case 0x200: return CVX_SCANNER_ACTION_CQA;
    case 0x4000: return CVX_SCANNER_ACTION_DM;
    case 0x8000: return CVX_SCANNER_ACTION_DA;
    case 0x10000: return CVX_SCANNER_ACTION_CDM;
    case 0x20000: return CVX_SCANNER_ACTION_CDA;
    case 0x40000: return CVX_SCANNER_ACTION_LC;
    default: return CVX_SCANNER_ACTION_CQA;
    }
}

BOOL IsSafeScannerItem(const CString& strItem, BOOL bExtension)
{
    LPCSTR p = strItem;
    // Runs over the counted length, so a zero byte inside the CString is found rather than taken
    // for its end.
    for (int i = 0; i < strItem.GetLength(); ++i) {
        char c = p[i];
        // The scanner splits every list at its commas.
        if (c == '"' || c == '\r' || c == '\n' || c == '\0' || c == ',') return FALSE;
        // The extension list is written without quotes and ends at a space, so a space inside an
        // item would cut it short. The other lists are quoted and may hold spaces.
        if (bExtension && c == ' ') return FALSE;
    }
    return TRUE;
}

namespace {

// A single quoted value ("/ADMIN="): a comma stays inside its quotes.
BOOL IsSafeQuotedValue(const CString& str)
{
    for (int i = 0; i < str.GetLength(); ++i) {
        const char c = static_cast<LPCSTR>(str)[i];
        if (c == '"' || c == '\r' || c == '\n' || c == '\0') return FALSE;
    }
    return TRUE;
}

// Ties a list to the switch it is written under, so that FindUnsafeItem can name both the item and
// its switch.
struct ItemList {
    const CStringList* pList;
    LPCSTR pszSwitch;
    BOOL bExtension;
};

// Appends each item and a comma; FALSE when nothing was appended.
BOOL AppendItems(CString& str, const CStringList& list, LPCSTR pszSwitch, BOOL bExtension)
{
    BOOL bAny = FALSE;
    POSITION pos = list.GetHeadPosition();
    while (pos) {
        const CString& strItem = list.GetNext(pos);
        // Only the bad item is dropped; the rest of the list is still written.
        if (!IsSafeScannerItem(strItem, bExtension)) {
            MTRACE("CSettings::BuildSwitches: item of %s left out, it holds a quote, line end or separator",
                   pszSwitch);
            continue;
        }
        str += strItem;
        str += ',';
        bAny = TRUE;
    }
    return bAny;
}

// A quoted list: the final comma becomes the closing quote.
void AppendQuotedList(CString& str, const CStringList& list, LPCSTR pszSwitch)
{
    CString strItems;
    // Leaving here writes neither the switch nor an empty pair of quotes, and keeps SetAt below
    // from an index of -1.
    if (!AppendItems(strItems, list, pszSwitch, FALSE)) return;
    // Items A and B arrive as A,B, with a comma at the end; that comma becomes the quote, and with
    // the opening one added below the switch is followed by "A,B" and a space.
    strItems.SetAt(strItems.GetLength() - 1, '"');
    str += pszSwitch;
    str += '"';
    str += strItems;
    str += ' ';
}

} // namespace

// Checks the lists in the order of the array, then the administrator's mailbox, and stops at the
// first offender. Lists are checked even when BuildSwitches would not write them, such as the
// extensions while their filter is off. Either pointer may be null.
BOOL CSettings::FindUnsafeItem(CString* pItem, CString* pSwitch) const
{
    const ItemList lists[] = {{&m_Extensions, CVX_SCANNER_EXTN, TRUE},
                              {&m_ObjectNames, CVX_SCANNER_LIST, FALSE},
                              {&m_SubjectLines, CVX_SCANNER_SUBJLIST, FALSE}};
    for (const ItemList& list : lists) {
        POSITION pos = list.pList->GetHeadPosition();
        while (pos) {
            const CString& strItem = list.pList->GetNext(pos);
            if (IsSafeScannerItem(strItem, list.bExtension)) continue;
            if (pItem) *pItem = strItem;
            if (pSwitch) *pSwitch = list.pszSwitch;
            return TRUE;
        }
    }
    if (!IsSafeQuotedValue(m_strAdminMailbox)) {
        if (pItem) *pItem = m_strAdminMailbox;
        if (pSwitch) *pSwitch = CVX_SCANNER_ADMIN;
        return TRUE;
    }
    return FALSE;
}

void CSettings::BuildSwitches()
{
    // Starts from nothing, so repeated calls do not pile up switches. Each part written below ends
    // in a space, which lets the next one follow directly.
    m_strSwitches.Empty();
    CString& s = m_strSwitches;
    const struct {
        DWORD dwFlag;
        LPCSTR pszSwitch;
    } flags[] = {{m_bHeuristics, CVX_SCANNER_HEUR " "}, {m_bMacros, CVX_SCANNER_MACRO " "},
                 {m_bArchives, CVX_SCANNER_ARC " "},    {m_bZips, CVX_SCANNER_ZIPS " "},
                 {m_bFAM, CVX_SCANNER_FAM " "},         {m_bDAM, CVX_SCANNER_DAM " "},
                 {m_bAutoReport, CVX_SCANNER_AUTOREPORT " "}, {m_bMalware, CVX_SCANNER_MALWARE " "}};
    for (const auto& f : flags)
        if (f.dwFlag) s += f.pszSwitch;
    // The reverse of the flags above: this switch is written when the option is off.
    if (!m_bJokes) s += CVX_SCANNER_JOKES " ";

    s += CVX_SCANNER_OVF;
    s += ScannerActionText(m_dwAction);
    s += ' ';

    if (m_bExtensionFilter && !m_Extensions.IsEmpty()) {
        CString strItems;
        if (AppendItems(strItems, m_Extensions, CVX_SCANNER_EXTN, TRUE)) {
            // The final comma becomes the space that ends the unquoted list: exe,com, turns into
            // exe,com and a space.
            strItems.SetAt(strItems.GetLength() - 1, ' ');
            s += CVX_SCANNER_EXTN;
            s += strItems;
        }
    }

    if (!m_strAdminMailbox.IsEmpty()) {
        if (IsSafeQuotedValue(m_strAdminMailbox))
            s += CVX_SCANNER_ADMIN "\"" + m_strAdminMailbox + "\" ";
        else
            MTRACE("CSettings::BuildSwitches: %s left out, the mailbox holds a quote or line end", CVX_SCANNER_ADMIN);
    }

    // The operation bits are masked off so that the rest compares as a plain number; a rest other
    // than 0, 1 or 2 writes no selection switch.
    switch (m_dwSelection & ~kSelectOperationBits) {
    case 0: s += CVX_SCANNER_WHAT CVX_SCANNER_WHAT_ALL " "; break;
    case 1: s += CVX_SCANNER_WHAT CVX_SCANNER_WHAT_SEL " "; break;
    case 2: s += CVX_SCANNER_WHAT CVX_SCANNER_WHAT_EXPT " "; break;
    default: break;
    }
    if (m_dwSelection & kSelectResolve) s += CVX_SCANNER_OPERATION CVX_SCANNER_OPERATION_RESOLVE " ";
    if (m_dwSelection & kSelectScanResolve) s += CVX_SCANNER_OPERATION CVX_SCANNER_OPERATION_SCANRESOLVE " ";

    AppendQuotedList(s, m_ObjectNames, CVX_SCANNER_LIST);

    if (m_bBody) s += CVX_SCANNER_BODY " ";

    if ((m_dwSubjectFlags & kSubjectFilterOn) && !m_SubjectLines.IsEmpty()) {
        // The length shows whether AppendQuotedList wrote anything. When every subject line was
        // dropped, the quarantine switch is left out as well, since it would have no list to go
        // with.
        const int nBefore = s.GetLength();
        AppendQuotedList(s, m_SubjectLines, CVX_SCANNER_SUBJLIST);
        if (s.GetLength() != nBefore && (m_dwSubjectFlags & kSubjectQuarantine)) s += CVX_SCANNER_SUBJQTINE " ";
    }

    s += CVX_SCANNER_OVFM;
    s += ScannerActionText(m_dwAction);
    s += ' ';
}

// Checks scan object names first, then the extensions under the stricter rule without spaces, then
// m_TextList37. Null entries in the scan list are skipped, and pItem, which may be null, is set
// only when TRUE is returned.
BOOL FindUnsafeEventItem(const CEventObject& e, CString* pItem)
{
    for (POSITION pos = e.m_ScanList.GetHeadPosition(); pos;) {
        const auto* o = static_cast<const CScanObject*>(e.m_ScanList.GetNext(pos));
        if (o && !IsSafeScannerItem(o->m_strName, FALSE)) {
            if (pItem) *pItem = o->m_strName;
            return TRUE;
        }
    }
    const struct {
        const CStringList* pList;
        BOOL bExtension;
    } lists[] = {{&e.m_ExtList, TRUE}, {&e.m_TextList37, FALSE}};
    for (const auto& l : lists)
        for (POSITION pos = l.pList->GetHeadPosition(); pos;) {
            const CString& s = l.pList->GetNext(pos);
            if (IsSafeScannerItem(s, l.bExtension)) continue;
            if (pItem) *pItem = s;
            return TRUE;
        }
    return FALSE;
}
