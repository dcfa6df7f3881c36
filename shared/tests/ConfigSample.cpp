// Test support: sample configuration and dump (see ConfigSample.h).
#include "ConfigSample.h"

#include <vector>

namespace {

// Fills a configuration with known values and turns a configuration into plain text, so that a
// test can compare two of them as strings. FillSampleConfig first gives the number and text tags
// running values, then overwrites chosen tags, and last fills the lists and two events. DumpConfig
// walks the same tag tables and lists in a fixed order, using the small helpers above it for
// lists, entry IDs and scan targets. A new field shows up in a comparison only when both functions
// know it.
void AddTexts(CStringList& list, std::initializer_list<const char*> items) {
    for (const char* s : items) list.AddTail(s);
}

// Copies the list's pointers, not the objects: the list keeps them, and the result is good only
// while they live. An empty list gives a null head position and so an empty vector.
std::vector<CObject*> Items(CObList& list, bool reverse) {
    std::vector<CObject*> v;
    for (POSITION pos = list.GetHeadPosition(); pos;) v.push_back(list.GetNext(pos));
    if (reverse) std::reverse(v.begin(), v.end());
    return v;
}

// Two digits a byte keep the text unambiguous: 01 02 becomes "0102", not "12". With n at 0 the
// pointer is not touched, so a null entry ID gives an empty string.
std::string Hex(const BYTE* p, ULONG n) {
    std::string s;
    char b[4];
    for (ULONG i = 0; i < n; ++i) {
        snprintf(b, sizeof b, "%02x", p[i]);
        s += b;
    }
    return s;
}

// Brackets keep item borders visible: EXE and COM give "[EXE][COM]", which differs from one item
// "EXECOM". An empty list gives nothing.
std::string Texts(const CStringList& list) {
    std::string s;
    for (POSITION pos = list.GetHeadPosition(); pos;) s += std::string("[") + static_cast<LPCSTR>(list.GetNext(pos)) + "]";
    return s;
}

// A target alice of type 6 without subfolders and with ID bytes 01 02 reads "alice type=6 sub=0
// eid=0102". Only the two numbers go through the 64-byte buffer; name and ID can be of any length.
std::string Target(CScanObject* t) {
    char b[64];
    snprintf(b, sizeof b, " type=%ld sub=%lu eid=", static_cast<long>(t->m_nType), static_cast<unsigned long>(t->m_bSubFolders));
    return std::string(static_cast<LPCSTR>(t->m_strName)) + b + Hex(t->m_pEntryID, t->m_cbEntryID);
}

}  // namespace

void FillSampleConfig(CConfigObject& cfg) {
    ULONG i = 1;
    // Numbers run on from 0x101, 0x102 and so forth, so two tags mixed up by the code under test
    // show in the dump. This pass must come first, or it would overwrite the chosen values below.
    for (ULONG tag : CConfigObject::s_numberTags) cfg.SetProperty(tag, 0x100 + i++);
    // Values the text file's syntaxes can carry, in the combinations its rules keep.
    cfg.SetProperty(PR_QTINE_TYPE, 1);
    // The upper 16 bits of a MAPI tag are its property ID; the remainder plus 1 gives 1 to 7,
    // never 0. An ID of 0x6600 (26112) leaves 2 and so stores 3.
    for (ULONG tag : {PR_MSGOPTQTINE, PR_MSGOPTSQTATTACH, PR_MSGOPTSDISINFECT, PR_MSGOPTSDISINFECTQT,
                      PR_MSGOPTSOAADMIN, PR_MSGOPTSDELMSG, PR_MSGOPTSLOGCONT})
        cfg.SetProperty(tag, 1 + (tag >> 16) % 7);
    cfg.SetProperty(PR_MBSOABLOCKFLAGS, 0x1000000);
    cfg.SetProperty(PR_MBSODBLOCKFLAGS, 0x3000000);
    cfg.SetProperty(PR_MBSCANOPT, 0x1 | 0x8 | 0x80000 | 0x100000 | 0x4000000);
    cfg.SetProperty(PR_MBSCANACTION, 0x200);
    cfg.SetProperty(PR_MBSCANSELFILE, 1);
    cfg.SetProperty(PR_MBSBLOCKOPT, 0x2 | 0x8 | 0x10);
    cfg.SetProperty(PR_MBSBLOCKSIZE, 5000000);
    cfg.SetProperty(PR_OA_ATT_SCANOPT, 2);
    cfg.SetProperty(PR_OA_MSG_SCANOPT, 2);
    cfg.SetProperty(PR_OA_MSG_BDYFLAGS, 0x400000);
    cfg.SetProperty(PR_OA_MSG_SCANACTION, 0x400);
    cfg.SetProperty(PR_ODSCANWHAT, 0x21);
    cfg.SetProperty(PR_ODSCANOPT, 0x2 | 0x4 | 0x8000000);
    cfg.SetProperty(PR_ODSCANACTION, 0x20000);
    cfg.SetProperty(PR_ODSCANSELFILE, 0);
    cfg.SetProperty(PR_ODSCANINC, 2);
    cfg.SetProperty(PR_ODSCANINCSINCE, 1000000000);
    cfg.SetProperty(PR_ODSCANDOREPORT, 1);
    cfg.SetProperty(PR_OD_MSG_BDYFLAGS, 0);
    cfg.SetProperty(PR_OD_MSG_SCANACTION, 0x10000);
    cfg.SetProperty(PR_TRUST_TYPE, 2);
    cfg.SetProperty(PR_TRUST_PGP, 1);
    for (ULONG tag : {PR_LOG_SYS, PR_LOG_WARN, PR_LOG_SERV}) cfg.SetProperty(tag, 1);
    for (ULONG tag : {PR_LOG_ERROR, PR_LOG_INFO}) cfg.SetProperty(tag, 0);
    cfg.SetProperty(PR_LOG_SERVER, 2);
    cfg.SetProperty(PR_LOG_SIZE, 20000);
    cfg.SetProperty(PR_ALERTING, 1);
    cfg.SetProperty(PR_UPD_SOURCE, 2);
    // The count starts again at 1 for the texts. The CR LF inside each value puts line breaks to
    // the test as well.
    i = 1;
    for (ULONG tag : CConfigObject::s_textTags) {
        CString s;
        s.Format("text %lu of %#lx, line one\r\nline two", i++, tag);
        cfg.SetProperty(tag, s);
    }
    // Set after the loop, so that these paths stand even if the loop has written the same tags.
    cfg.SetProperty(PR_INSTALL_PATH, "C:\\Program Files\\Corvane");
    cfg.SetProperty(PR_QTINE_DIRNAME, "C:\\Program Files\\Corvane\\Quarantine");
    const BYTE q[] = {0x00, 0x11, 0x22, 0x33, 0x44};
    cfg.SetInstallBlob(q, sizeof q);

    // The entries below take e1 at different lengths (9, 3, 4, 2 and 5 bytes among them), so an ID
    // stored with the wrong length shows in the dump.
    const BYTE e1[] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, e2[] = {0xFE};
    // The list holds bare pointers, so its entries must be heap objects that outlive this
    // function.
    cfg.m_NotifyList.AddTail(new CNotifyObject("/o=Corvane/ou=Lab", "Administrator", "EX", e1, sizeof e1,
                                               "/o=Corvane/ou=Lab/cn=Recipients/cn=Administrator"));
    cfg.m_NotifyList.AddTail(new CNotifyObject("/o=Corvane/ou=Lab", "alice", "EX", e2, 1, "/o=Corvane/ou=Lab/cn=alice"));
    cfg.m_NotifyList.AddTail(new CNotifyObject("/o=Corvane/ou=Lab", "bob", "EX", e1, 3, "/o=Corvane/ou=Lab/cn=bob"));
    cfg.m_TrustList.AddTail(new CTrustObject("/o=Corvane/ou=Lab", "carol", "SMTP", e2, 1, "carol@lab"));
    // An entry without an ID: null with length 0, dumped as nothing after the last "|".
    cfg.m_TrustList.AddTail(new CTrustObject("/o=Other/ou=Far", "dave", "SMTP", nullptr, 0, "dave@far"));
    cfg.m_OAMailboxList.AddTail(new CScanObject("alice", e1, 4, 6, 0));
    cfg.m_OAMailboxList.AddTail(new CScanObject("bob", e2, 1, 6, 0));
    cfg.m_FolderList.AddTail(new CScanObject("Public Folders\\All Public Folders\\Team", e1, 2, 3, 1));
    cfg.m_FolderList.AddTail(new CScanObject("Public Folders\\All Public Folders\\Sales", nullptr, 0, 3, 0));
    cfg.m_ODList.AddTail(new CScanObject("alice", e1, 5, 6, 0));
    cfg.m_ODList.AddTail(new CScanObject("Public Folders\\All Public Folders\\Team", e2, 1, 3, 1));
    AddTexts(cfg.m_OAExtList, {"EXE", "COM", "DO?"});
    AddTexts(cfg.m_BlockExtList, {"VBS", "SCR"});
    AddTexts(cfg.m_BlockNameList, {"love-letter.txt", "setup.exe"});
    AddTexts(cfg.m_FolderExtList, {"ZIP"});
    AddTexts(cfg.m_ODExtList, {"XL?", "PP?", "MSI"});
    AddTexts(cfg.m_OASubjectList, {"ILOVEYOU", "Free money"});
    AddTexts(cfg.m_ODSubjectList, {"Kournikova"});
    AddTexts(cfg.m_UpdateServerList, {"ftp.corvane.example", "http://update.corvane.example/dat"});

    // Pass 0 makes "Nightly", with a description, targets and extensions; pass 1 makes "Weekly",
    // which leaves all three empty. Most fields take n into account so that the two events differ.
    for (int n = 0; n < 2; ++n) {
        auto* ev = new CEventObject;
        ev->m_nScanType = 1 + n;
        ev->m_dwScanFlags = 0x1000 + n;
        // 0x80 for the first event, 0x100 for the second.
        ev->m_dwScanAction = 0x80 << n;
        ev->SetName(n ? "Weekly" : "Nightly");
        ev->SetDescription(n ? "" : "all mailboxes at night");
        ev->m_nType = 1 - n;
        // CTime reads these parts as local time, so the seconds that DumpConfig prints depend on
        // the time zone; compare dumps made in the same one.
        ev->m_tStart = CTime(2001, 3, 5, 14, 7, 9 + n);
        ev->m_tUntil = CTime(2002, 3, 5, 0, 0, 0);
        ev->m_dwExcludeDays = 0x80 | 0x41;
        ev->m_bUntil = n;
        ev->m_nInterval = 1 + n;
        ev->SetUnitName(n ? "Weeks" : "Days");
        ev->m_nUnit = 1 + n;
        ev->m_nSelectFiles = n;
        // The three settings differ within one event (0x6E, 0x6F, 0x70, then 0x6F, 0x70, 0x71),
        // which shows up a swap between them.
        ev->m_dwSetting6E = 0x6E + n;
        ev->m_dwSetting6F = 0x6F + n;
        ev->m_dwSetting70 = 0x70 + n;
        if (n == 0) {
            ev->m_ScanList.AddTail(new CScanObject("alice", e1, 3, 6, 0));
            ev->m_ScanList.AddTail(new CScanObject("Public Folders\\All Public Folders\\Team", e2, 1, 3, 1));
            AddTexts(ev->m_ExtList, {"EXE", "DOC"});
        }
        cfg.m_EventList.AddTail(ev);
    }
}

// bReverse turns round the object lists, including each event's targets, for comparing with a
// configuration whose lists came back in opposite order. The string lists keep their order either
// way.
std::string DumpConfig(CConfigObject& cfg, bool bReverse, bool bWithEvents) {
    std::string out;
    char line[512];
    for (ULONG tag : CConfigObject::s_numberTags) {
        // Starts at 0 so that a lookup that leaves it alone does not print a stray value.
        ULONG v = 0;
        cfg.GetProperty(tag, &v);
        snprintf(line, sizeof line, "%08lx=%lu\n", tag, v);
        out += line;
    }
    for (ULONG tag : CConfigObject::s_textTags) {
        CString v;
        cfg.GetProperty(tag, v);
        // Only the tag goes through the fixed buffer; the value is appended whole. Its own line
        // breaks stay in, so one text can take several lines of the dump.
        snprintf(line, sizeof line, "%08lx=", tag);
        out += line + std::string(static_cast<LPCSTR>(v)) + "\n";
    }
    out += "qtineeid=" + Hex(cfg.m_pQtineEID, cfg.m_cbQtineEID) + "\n";
    for (auto* p : Items(cfg.m_NotifyList, bReverse)) {
        auto* n = static_cast<CNotifyObject*>(p);
        out += std::string("notify ") + static_cast<LPCSTR>(n->m_strOrgSite) + "|" + static_cast<LPCSTR>(n->m_strDisplayName) +
               "|" + static_cast<LPCSTR>(n->m_strAddressType) + "|" + static_cast<LPCSTR>(n->m_strEmailAddress) + "|" +
               Hex(n->m_pEntryID, n->m_cbEntryID) + "\n";
    }
    for (auto* p : Items(cfg.m_TrustList, bReverse)) {
        auto* n = static_cast<CTrustObject*>(p);
        out += std::string("trust ") + static_cast<LPCSTR>(n->m_strOrgSite) + "|" + static_cast<LPCSTR>(n->m_strDisplayName) +
               "|" + static_cast<LPCSTR>(n->m_strAddressType) + "|" + static_cast<LPCSTR>(n->m_strEmailAddress) + "|" +
               Hex(n->m_pEntryID, n->m_cbEntryID) + "\n";
    }
    for (auto* p : Items(cfg.m_OAMailboxList, bReverse)) out += "oa " + Target(static_cast<CScanObject*>(p)) + "\n";
    for (auto* p : Items(cfg.m_FolderList, bReverse)) out += "folder " + Target(static_cast<CScanObject*>(p)) + "\n";
    for (auto* p : Items(cfg.m_ODList, bReverse)) out += "od " + Target(static_cast<CScanObject*>(p)) + "\n";
    out += "oaext " + Texts(cfg.m_OAExtList) + "\nblockext " + Texts(cfg.m_BlockExtList) + "\nblockname " +
           Texts(cfg.m_BlockNameList) + "\nfolderext " + Texts(cfg.m_FolderExtList) + "\nodext " +
           Texts(cfg.m_ODExtList) + "\noasubj " + Texts(cfg.m_OASubjectList) + "\nodsubj " +
           Texts(cfg.m_ODSubjectList) + "\nupd " + Texts(cfg.m_UpdateServerList) + "\n";
    // The events come last, so a dump without them is exactly the beginning of the full one.
    if (!bWithEvents) return out;
    for (auto* p : Items(cfg.m_EventList, bReverse)) {
        auto* e = static_cast<CEventObject*>(p);
        // Times are printed as whole seconds since 1970, cast to long long to match the format.
        snprintf(line, sizeof line,
                 "event %s|%s type=%ld scantype=%ld flags=%lx action=%lx start=%lld until=%lld excl=%lx buntil=%lu "
                 "interval=%ld unit=%s/%ld sel=%ld 6e=%lx 6f=%lx 70=%lx ext=%s\n",
                 static_cast<LPCSTR>(e->m_strName), static_cast<LPCSTR>(e->m_strDescription), static_cast<long>(e->m_nType),
                 static_cast<long>(e->m_nScanType), e->m_dwScanFlags, e->m_dwScanAction,
                 static_cast<long long>(e->m_tStart.GetTime()), static_cast<long long>(e->m_tUntil.GetTime()),
                 e->m_dwExcludeDays, e->m_bUntil, static_cast<long>(e->m_nInterval), static_cast<LPCSTR>(e->m_strUnit),
                 static_cast<long>(e->m_nUnit), static_cast<long>(e->m_nSelectFiles), e->m_dwSetting6E, e->m_dwSetting6F,
                 e->m_dwSetting70, Texts(e->m_ExtList).c_str());
        out += line;
        for (auto* t : Items(e->m_ScanList, bReverse)) out += "  target " + Target(static_cast<CScanObject*>(t)) + "\n";
    }
    return out;
}
