// Directory storage of CConfigObject: the twelve sections of the server's
// configuration object ("Extension-Data"), the scheduled-scan records, and
// load, save and RemoveScan through the directory API.
//   1. sections out of the object (BuildSections, PackEvent)
//   2. sections into the object (ApplySection, EventFromRecord)
//   3. directory calls (DoLoadReally, SaveConfig, RemoveScan)
#include "ConfigObject.h"

#include "ConfigNames.h"
#include "DapiList.h"
#include "ConfigTrace.h"
#include "MapiInit.h"

#include <afxwin.h>
#include <dapi.h>

#include <memory>

using cvxblob::Prop;
using cvxblob::Section;

namespace {

// Handed to CFG_CATCH_ALL at the end of the methods that catch exceptions.
const char kModule[] = "ConfigObject";
// Longest list a save packs; a longer one fails the save (nothing is cut).
constexpr int kMaxListEntries = 1000;
// SessionParms puts this in dwFlags, so the session DoLoadReally keeps, the one RemoveScan keeps
// and the short one in SaveConfig all start with the same flags.
constexpr ULONG kStartFlags = 0x00800000;
// Equals kRemoveWriteFlags with the kStartFlags bit added (0x30000000 | 0x00800000). The two
// writes send different attribute sets, so keep the two values apart.
constexpr DWORD kSaveWriteFlags = 0x30800000;
constexpr DWORD kRemoveWriteFlags = 0x30000000;

// Str copies by length and CStr reads up to the first zero byte, so a text with an embedded zero
// would come back shorter than it was saved.
std::string Str(const CString& s) { return std::string(static_cast<LPCSTR>(s), s.GetLength()); }
CString CStr(const std::string& s) { return CString(s.c_str()); }

// Texts go in from head to tail, and the load adds them back at the tail, so a text list keeps its
// order over a save and a load.
Prop TextList(ULONG tag, const CStringList& list) {
    Prop p;
    p.tag = tag;
    for (POSITION pos = list.GetHeadPosition(); pos;) p.texts.push_back(Str(list.GetNext(pos)));
    return p;
}

// A null pointer or a zero count gives an empty vector. Callers still push it, so entry n of the
// id list stays beside entry n of the names and other companion lists.
std::vector<uint8_t> Bytes(const BYTE* p, ULONG cb) { return p && cb ? std::vector<uint8_t>(p, p + cb) : std::vector<uint8_t>(); }

// Exactly 1000 entries pass and 1001 fail. Only the lists directly in this section are counted:
// the lists inside a packed schedule record are checked when BuildSections packs that record.
bool TooLong(const Section& s) {
    for (const auto& p : s.props)
        if (p.texts.size() > kMaxListEntries || p.longs.size() > kMaxListEntries || p.bins.size() > kMaxListEntries)
            return true;
    return false;
}

// Stored time form: the wall-clock time at the moment, written as if UTC.
uint64_t StoredTime(CTime tLoaderForm) {
    // Every time leaving the object passes through this conversion, so the caller must hand over
    // the loader form, not a wall-clock value.
    CTime t = TimeToWallClockTime(tLoaderForm);
    struct tm tmLocal {};
    // Zero stands for "no time": LocalFromStored refuses it, and the field on the loaded event
    // then keeps its default.
    if (t.GetTime() < 0 || !t.GetLocalTm(&tmLocal)) return 0;
    SYSTEMTIME st{};
    // The tm fields count years from 1900 and months from 0, so March 2024 arrives as 124 and 2
    // and leaves as 2024 and 3.
    st.wYear = static_cast<WORD>(tmLocal.tm_year + 1900);
    st.wMonth = static_cast<WORD>(tmLocal.tm_mon + 1);
    st.wDay = static_cast<WORD>(tmLocal.tm_mday);
    st.wHour = static_cast<WORD>(tmLocal.tm_hour);
    st.wMinute = static_cast<WORD>(tmLocal.tm_min);
    st.wSecond = static_cast<WORD>(tmLocal.tm_sec);
    FILETIME ft{};
    // SystemTimeToFileTime applies no time zone, which gives the stored form: a start at 09:00
    // local time is written as 09:00 UTC.
    if (!SystemTimeToFileTime(&st, &ft)) return 0;
    return uint64_t(ft.dwHighDateTime) << 32 | ft.dwLowDateTime;
}

// The local moment that shows the stored broken-down time; false when it
// has none.
bool LocalFromStored(uint64_t v, CTime& out) {
    // Undoes the packing at the end of StoredTime: the low 32 bits go into the low half, the rest
    // into the high half.
    FILETIME ft{static_cast<DWORD>(v), static_cast<DWORD>(v >> 32)};
    SYSTEMTIME st{};
    // A FILETIME can reach back to 1601 and far beyond what CTime can show, so years outside 1970
    // to 3000 count as no time, and out stays untouched.
    if (!v || !FileTimeToSystemTime(&ft, &st) || st.wYear < 1970 || st.wYear > 3000) return false;
    // CTime takes the fields of a SYSTEMTIME as local time. A stored 09:00 therefore shows as
    // 09:00 on the reading machine, whatever its time zone.
    out = CTime(st);
    return true;
}

// Value i of a companion list, or empty when the list is missing, of
// another type or shorter.
std::string TextAt(const std::vector<Prop>& props, size_t pos, size_t i) {
    if (pos >= props.size() || props[pos].Type() != CVX_PT_MV_STRING8 || i >= props[pos].texts.size()) return {};
    return props[pos].texts[i];
}
// Same rule as TextAt, with 0 in place of the empty text. A scan target whose type or subfolder
// column is missing is thus loaded with 0 for it.
ULONG LongAt(const std::vector<Prop>& props, size_t pos, size_t i) {
    if (pos >= props.size() || props[pos].Type() != CVX_PT_MV_LONG || i >= props[pos].longs.size()) return 0;
    return props[pos].longs[i];
}

// The group of an address list: entry ids, then the texts; bDisplayFirst
// puts the display name before org/site (the trust group's order).
void AddressGroup(std::vector<Prop>& sec, CObList& list, ULONG eidTag, ULONG orgTag, ULONG dispTag, ULONG typeTag,
                  ULONG mailTag, bool bDisplayFirst) {
    // An empty list writes none of the five properties. The group is either complete or absent,
    // which lets the reader find the columns by their distance from the entry ids.
    if (list.IsEmpty()) return;
    Prop eid, org, disp, type, mail;
    eid.tag = eidTag;
    org.tag = orgTag;
    disp.tag = dispTag;
    type.tag = typeTag;
    mail.tag = mailTag;
    for (POSITION pos = list.GetHeadPosition(); pos;) {
        // The cast is unchecked, so the list may hold only objects derived from CAddressRecord.
        auto* n = static_cast<CAddressRecord*>(list.GetNext(pos));
        eid.bins.push_back(Bytes(n->m_pEntryID, n->m_cbEntryID));
        org.texts.push_back(Str(n->m_strOrgSite));
        disp.texts.push_back(Str(n->m_strDisplayName));
        type.texts.push_back(Str(n->m_strAddressType));
        mail.texts.push_back(Str(n->m_strEmailAddress));
    }
    // ApplySection starts at the entry ids and reads the next four properties by offset. Nothing
    // may be put between these five, and their order may not change without changing the offsets
    // there.
    sec.push_back(eid);
    sec.push_back(bDisplayFirst ? disp : org);
    sec.push_back(bDisplayFirst ? org : disp);
    sec.push_back(type);
    sec.push_back(mail);
}

}  // namespace

// ---- 1. sections out of the object

Section CConfigObject::PackEvent(CEventObject& ev, bool bAdminSettings) {
    // The record stays unnamed. Its first twelve properties have fixed places, 0 to 11, and
    // EventFromRecord reads them by index, so a new field belongs at the end and not among them.
    Section r;
    auto& p = r.props;
    p.push_back(Prop::Long(PR_EVT_SCANFLAGS, ev.m_dwScanFlags));
    p.push_back(Prop::Long(PR_EVT_SCANACTION, ev.m_dwScanAction));
    p.push_back(Prop::Long(PR_EVT_SCANTYPE, static_cast<ULONG>(ev.m_nScanType)));
    p.push_back(Prop::Text(PR_EVT_NAME, Str(ev.m_strName)));
    p.push_back(Prop::Text(PR_EVT_DESC, Str(ev.m_strDescription)));
    p.push_back(Prop::Long(PR_EVT_TYPE, static_cast<ULONG>(ev.m_nType)));
    p.push_back(Prop::Time(PR_EVT_START, StoredTime(ev.m_tStart)));
    p.push_back(Prop::Time(PR_EVT_UNTILDATE, StoredTime(ev.m_tUntil)));
    p.push_back(Prop::Long(PR_EVT_EXCLDAYS, ev.m_dwExcludeDays));
    p.push_back(Prop::Long(PR_EVT_INTERVAL, static_cast<ULONG>(ev.m_nInterval)));
    p.push_back(Prop::Text(PR_EVT_UNITTEXT, Str(ev.m_strUnit)));
    p.push_back(Prop::Long(PR_EVT_UNIT, static_cast<ULONG>(ev.m_nUnit)));
    // With targets, four columns take places 12 to 15 and the until flag moves from 12 to 16.
    // EventFromRecord recognises the shift by the tag at place 12.
    if (!ev.m_ScanList.IsEmpty()) {
        Prop eid, name, sub, type;
        eid.tag = PR_EVT_TARGET_EID;
        name.tag = PR_EVT_TARGET_NAME;
        sub.tag = PR_EVT_TARGET_SUB;
        type.tag = PR_EVT_TARGET_TYPE;
        for (POSITION pos = ev.m_ScanList.GetHeadPosition(); pos;) {
            // One entry is added to each of the four columns per target, so the same index in all
            // of them describes one target.
            auto* t = static_cast<CScanObject*>(ev.m_ScanList.GetNext(pos));
            eid.bins.push_back(Bytes(t->m_pEntryID, t->m_cbEntryID));
            name.texts.push_back(Str(t->m_strName));
            sub.longs.push_back(t->m_bSubFolders);
            type.longs.push_back(static_cast<ULONG>(t->m_nType));
        }
        p.push_back(eid);
        p.push_back(name);
        p.push_back(sub);
        p.push_back(type);
    }
    p.push_back(Prop::Long(PR_EVT_UNTIL, ev.m_bUntil));
    // The last run as a FILETIME of its local broken-down time (readers ignore it).
    p.push_back(Prop::Time(PR_EVT_LASTRUN, StoredTime(WallClockTimeToTime(ev.GetLastRunTime()))));
    // Two places after the until flag, since the last run lies between them: place 14 without
    // targets, 18 with them. The reader expects this field and the next three at those places and
    // checks their tags.
    p.push_back(Prop::Long(PR_EVT_SELFILE, static_cast<ULONG>(ev.m_nSelectFiles)));
    p.push_back(Prop::Long(PR_EVT_SETTING6E, ev.m_dwSetting6E));
    p.push_back(Prop::Long(PR_EVT_SETTING6F, ev.m_dwSetting6F));
    p.push_back(Prop::Long(PR_EVT_SETTING70, ev.m_dwSetting70));
    // Left out when empty, so whatever follows moves up one place. The reader therefore checks the
    // tag before it takes this place as the extension list.
    if (!ev.m_ExtList.IsEmpty()) p.push_back(TextList(PR_EVT_EXT, ev.m_ExtList));
    // These go last because their place varies with the targets and the extension list. The reader
    // looks for them by tag.
    if (bAdminSettings) {
        p.push_back(Prop::Long(PR_EVT_SETTING38, ev.m_dwSetting38));
        p.push_back(Prop::Long(PR_EVT_SETTING39, ev.m_dwSetting39));
        p.push_back(Prop::Long(PR_EVT_SETTING3A, ev.m_dwSetting3A));
        if (!ev.m_TextList37.IsEmpty()) p.push_back(TextList(PR_EVT_TEXTLIST37, ev.m_TextList37));
    }
    return r;
}

// The order of the sections matters: SaveConfig matches its first ten trace lines to sections 0 to
// 9 and treats 10 and 11 as the two subject sections.
HRESULT CConfigObject::BuildSections(std::vector<Section>& out) {
    out.clear();
    // The returned reference points into the last element of out. The next call may move the whole
    // vector, so finish one section before naming the next and don't use an earlier reference
    // afterwards.
    auto named = [&](const char* name) -> std::vector<Prop>& {
        out.emplace_back();
        out.back().hasName = true;
        out.back().name = cvxblob::Widen(name);
        return out.back().props;
    };
    auto num = [&](ULONG tag) { return Prop::Long(tag, Number(tag)); };
    auto txt = [&](ULONG tag) { return Prop::Text(tag, Str(Text(tag))); };

    auto& install = named(CVX_SECTION_INSTALL);
    install.push_back(txt(PR_INSTALL_PATH));
    install.push_back(txt(PR_PALOMIR_PATH));

    auto& admin = named(CVX_SECTION_ADMIN);
    admin.push_back(txt(PR_TEMPPATH));
    admin.push_back(txt(PR_QTINEEID_NAME));
    {
        // Written even when the object holds no entry id. The list then has one zero-length value
        // instead of none, and ApplySection takes its first value.
        Prop eid;
        eid.tag = PR_QTINEEID;
        eid.bins.push_back(Bytes(m_pQtineEID, m_cbQtineEID));
        admin.push_back(eid);
    }
    // The notification group carries org/site before the display name.
    AddressGroup(admin, m_NotifyList, PR_ADMIN_EID, PR_ADMIN_ORGSITE, PR_ADMIN_DISPNAME, PR_ADMIN_ADDRTYPE,
                 PR_ADMIN_EMAIL, false);
    admin.push_back(num(PR_QTINE_TYPE));
    admin.push_back(txt(PR_QTINE_DIRNAME));
    admin.push_back(txt(PR_QTINE_DBNAME));

    auto& notify = named(CVX_SECTION_NOTIFY);
    // The type encoded in the tag picks the source, so numbers and texts can stand in one list.
    // Whatever isn't a long is fetched as text, so a tag of a third type can't simply be added
    // here.
    for (ULONG tag : {PR_MSGOPTSQTATTACH, PR_MSGOPTQTINE, PR_MSGOPTSDISINFECT, PR_MSGOPTSDISINFECTQT, PR_MSGQTINE,
                      PR_MSGQTATTACH, PR_MSGDISINFECT, PR_MSGDISINFECTQT, PR_MSGREPLACEATTACH, PR_MSGOPTSOAADMIN,
                      PR_MSGOPTSDELMSG, PR_MSGDELMSG, PR_MSGOPTSLOGCONT, PR_MSGLOGCONT, PR_MSGREPLACEATTACH_G,
                      PR_MSGREPLACEATTACH_E, PR_MSGREPLACEATTACH_U, PR_MSGREPLACEMSG_V, PR_MSGREPLACEMSG_G,
                      PR_MSGREPLACEMSG_E, PR_MSGREPLACEMSG_U})
        notify.push_back(CVX_PROP_TYPE(tag) == CVX_PT_LONG ? num(tag) : txt(tag));

    // Packs a list of scan targets as parallel columns. A zero subTag or typeTag leaves that
    // column out: mailboxes have neither, folders only the subfolder flag, and the m_ODList
    // targets have both.
    auto targets = [&](std::vector<Prop>& sec, CObList& list, ULONG eidTag, ULONG nameTag, ULONG subTag,
                       ULONG typeTag) {
        if (list.IsEmpty()) return;
        Prop eid, name, sub, type;
        eid.tag = eidTag;
        name.tag = nameTag;
        sub.tag = subTag;
        type.tag = typeTag;
        for (POSITION pos = list.GetHeadPosition(); pos;) {
            auto* t = static_cast<CScanObject*>(list.GetNext(pos));
            eid.bins.push_back(Bytes(t->m_pEntryID, t->m_cbEntryID));
            name.texts.push_back(Str(t->m_strName));
            sub.longs.push_back(t->m_bSubFolders);
            type.longs.push_back(static_cast<ULONG>(t->m_nType));
        }
        sec.push_back(eid);
        sec.push_back(name);
        if (subTag) sec.push_back(sub);
        if (typeTag) sec.push_back(type);
    };
    // An empty list leaves no property behind. Loading such a section adds nothing, which gives an
    // empty list again because DoLoadReally clears the lists first.
    auto texts = [&](std::vector<Prop>& sec, CStringList& list, ULONG tag) {
        if (!list.IsEmpty()) sec.push_back(TextList(tag, list));
    };

    auto& oam = named(CVX_SECTION_OAM);
    for (ULONG tag : {PR_MBSCANOPT, PR_MBSCANACTION, PR_MBSCANSELFILE, PR_OA_ATT_SCANOPT, PR_OA_MSG_SCANOPT,
                      PR_OA_MSG_BDYFLAGS, PR_OA_MSG_SCANACTION})
        oam.push_back(num(tag));
    targets(oam, m_OAMailboxList, PR_MBSCAN_EID, PR_MBSCAN_NAME, 0, 0);
    texts(oam, m_OAExtList, PR_MBSCANEXT);
    oam.push_back(num(PR_MBSBLOCKOPT));
    oam.push_back(num(PR_MBSBLOCKSIZE));
    texts(oam, m_BlockExtList, PR_MBSBLOCKEXT);
    texts(oam, m_BlockNameList, PR_MBSBLOCKNAME);

    auto& oaf = named(CVX_SECTION_OAF);
    for (ULONG tag : {PR_FLDSCANOPT, PR_FLDSCANACTION, PR_FLDSCANWHAT, PR_FOLDSCANSELFILE}) oaf.push_back(num(tag));
    targets(oaf, m_FolderList, PR_FLDSCAN_EID, PR_FLDSCAN_NAME, PR_FLDSCAN_SUB, 0);
    texts(oaf, m_FolderExtList, PR_FLDSCANEXT);

    auto& od = named(CVX_SECTION_OD);
    for (ULONG tag : {PR_ODSCANOPT, PR_ODSCANACTION, PR_ODSCANWHAT, PR_ODSCANSELFILE, PR_OD_MSG_BDYFLAGS,
                      PR_OD_MSG_SCANACTION})
        od.push_back(num(tag));
    targets(od, m_ODList, PR_ODSCAN_EID, PR_ODSCAN_NAME, PR_ODSCAN_SUB, PR_ODSCAN_TYPE);
    texts(od, m_ODExtList, PR_ODSCANEXT);
    for (ULONG tag : {PR_ODSCANINC, PR_ODSCANINCSINCE, PR_ODSCANDOREPORT}) od.push_back(num(tag));

    auto& sched = named(CVX_SECTION_SCHEDULE);
    {
        // The schedule is nested: each event is packed into a blob of its own, and these blobs are
        // the values of one property. One event can therefore fail to pack without stopping the
        // others.
        Prop s;
        s.tag = PR_SCHEDULE;
        for (POSITION pos = m_EventList.GetHeadPosition(); pos;) {
            auto* ev = static_cast<CEventObject*>(m_EventList.GetNext(pos));
            Section rec = PackEvent(*ev);
            std::vector<uint8_t> bytes;
            HRESULT hr = TooLong(rec) ? E_INVALIDARG : cvxblob::Pack(rec, bytes);
            CFGTRACE("<CConfigObject::SaveConfig> PackSchedule returned %#lx", static_cast<unsigned long>(hr));
            if (FAILED(hr)) bytes.clear();  // stored as a zero-length value; the save goes on
            s.bins.push_back(std::move(bytes));
        }
        // Without events the property still gets one zero-length value. DoLoadReally skips empty
        // records, so this doesn't turn into an event.
        if (s.bins.empty()) s.bins.emplace_back();
        sched.push_back(std::move(s));
    }

    auto& trust = named(CVX_SECTION_TRUST);
    trust.push_back(num(PR_TRUST_TYPE));
    // With true the display name comes directly after the entry ids and org/site after that.
    // ApplySection swaps its offsets for this group to match.
    AddressGroup(trust, m_TrustList, PR_TRUST_EID, PR_TRUST_ORGSITE, PR_TRUST_DISPNAME, PR_TRUST_ADDRTYPE,
                 PR_TRUST_EMAIL, true);
    trust.push_back(num(PR_TRUST_PGP));

    auto& log = named(CVX_SECTION_LOG);
    for (ULONG tag : {PR_LOG_SYS, PR_LOG_ERROR, PR_LOG_WARN, PR_LOG_INFO, PR_LOG_USER, PR_LOG_SERV, PR_LOG_SERVER,
                      PR_LOG_SIZE})
        log.push_back(num(tag));
    log.push_back(txt(PR_LOG_PATH));
    log.push_back(num(PR_ALERTING));

    auto& upd = named(CVX_SECTION_UPDATE);
    upd.push_back(num(PR_UPD_SOURCE));
    upd.push_back(txt(PR_UPD_SOURCEDIR));
    upd.push_back(num(PR_UPD_INSTALL));
    texts(upd, m_UpdateServerList, PR_UPD_SERVERS);

    // SaveConfig packs the two subject sections again through SaveSubjectBlockingAll and stores
    // that result. A change to their layout here has no effect on the saved bytes unless it is
    // made there too.
    auto& oas = named(CVX_SECTION_OASUBJ);
    texts(oas, m_OASubjectList, PR_MBSOASUBJECTS);
    oas.push_back(num(PR_MBSOABLOCKFLAGS));
    auto& ods = named(CVX_SECTION_ODSUBJ);
    texts(ods, m_ODSubjectList, PR_MBSODSUBJECTS);
    ods.push_back(num(PR_MBSODBLOCKFLAGS));
    return S_OK;
}

// ---- 2. sections into the object

CEventObject* CConfigObject::EventFromRecord(const Section& r, bool bAppend) {
    // Reads the layout PackEvent writes. A property that is missing or of another type is passed
    // over, so a short or odd record still gives an event, with defaults in the gaps.
    const auto& p = r.props;
    auto num = [&](size_t i, auto& dst) {
        if (i < p.size() && p[i].Type() == CVX_PT_LONG) dst = static_cast<std::remove_reference_t<decltype(dst)>>(p[i].ul);
    };
    auto text = [&](size_t i) { return i < p.size() && p[i].Type() == CVX_PT_STRING8 ? CStr(p[i].str) : CString(); };
    // The setter runs only for a stored time that gives a usable date. A stored 0 leaves the time
    // set by the constructor.
    auto time = [&](size_t i, void (CEventObject::*set)(CTime), CEventObject& ev) {
        CTime t;
        if (i < p.size() && p[i].Type() == CVX_PT_SYSTIME && LocalFromStored(p[i].ft, t)) (ev.*set)(t);
    };
    // Held by a unique_ptr while it is filled, so an exception on the way frees the event.
    auto ev = std::make_unique<CEventObject>();
    ev->SetName(text(3));
    ev->SetDescription(text(4));
    num(5, ev->m_nType);
    time(6, &CEventObject::SetStartTime, *ev);
    time(7, &CEventObject::SetUntilTime, *ev);
    num(8, ev->m_dwExcludeDays);
    num(9, ev->m_nInterval);
    ev->SetUnitName(text(10));
    num(11, ev->m_nUnit);
    num(2, ev->m_nScanType);
    num(0, ev->m_dwScanFlags);
    num(1, ev->m_dwScanAction);
    // Place of the until flag, and the base for the fields after it. Everything from here on
    // depends on whether the target columns are present.
    size_t k = 12;
    if (p.size() > 12 && p[12].tag == PR_EVT_TARGET_EID) {
        for (size_t i = 0; i < p[12].bins.size(); ++i) {
            // The number of entry ids decides how many targets there are. Names are at place 13,
            // subfolder flags at 14 and types at 15; the constructor takes the type before the
            // flag, hence 15 before 14.
            const auto& eid = p[12].bins[i];
            auto* t = new CScanObject(CStr(TextAt(p, 13, i)), eid.data(), ULONG(eid.size()), LongAt(p, 15, i),
                                      LongAt(p, 14, i));
            // Adding at the head turns the stored order round: targets 1, 2, 3 end up as 3, 2, 1.
            // bAppend keeps the order.
            if (bAppend)
                ev->m_ScanList.AddTail(t);
            else
                ev->m_ScanList.AddHead(t);
        }
        // Skips all four columns, 12 to 15, as PackEvent writes them together or not at all.
        k = 16;
    }
    num(k, ev->m_bUntil);
    // Checks the tag besides the place, so a record that ends early or holds something else there
    // leaves the default alone.
    auto tagged = [&](size_t i, ULONG tag, auto& dst) {
        if (i < p.size() && p[i].tag == tag) num(i, dst);
    };
    // Place k + 1 is passed over: it holds the last run.
    tagged(k + 2, PR_EVT_SELFILE, ev->m_nSelectFiles);
    tagged(k + 3, PR_EVT_SETTING6E, ev->m_dwSetting6E);
    tagged(k + 4, PR_EVT_SETTING6F, ev->m_dwSetting6F);
    tagged(k + 5, PR_EVT_SETTING70, ev->m_dwSetting70);
    if (k + 6 < p.size() && p[k + 6].tag == PR_EVT_EXT)
        for (const auto& t : p[k + 6].texts) ev->m_ExtList.AddTail(CStr(t));
    // These fields have no fixed place. The first is at 18 when targets and extensions are both
    // absent and at 23 when both are present, so the search goes by tag over everything behind the
    // twelve fixed places.
    for (size_t i = 12; i < p.size(); ++i) {
        switch (p[i].tag) {
        case PR_EVT_SETTING38: ev->m_dwSetting38 = p[i].ul; break;
        case PR_EVT_SETTING39: ev->m_dwSetting39 = p[i].ul; break;
        case PR_EVT_SETTING3A: ev->m_dwSetting3A = p[i].ul; break;
        case PR_EVT_TEXTLIST37:
            for (const auto& t : p[i].texts) ev->m_TextList37.AddTail(CStr(t));
            break;
        }
    }
    // Ownership passes to the caller; DoLoadReally puts the event into m_EventList.
    return ev.release();
}

// Works by property tag and never looks at the section's name. Numbers and texts replace the old
// value, but list entries are added to what is there, so a full load must clear the lists first.
void CConfigObject::ApplySection(const Section& section, bool bAppend) {
    auto put = [bAppend](CObList& list, CObject* p) {
        if (bAppend)
            list.AddTail(p);
        else
            list.AddHead(p);
    };
    const auto& p = section.props;
    auto appendTexts = [](CStringList& list, const Prop& prop) {
        for (const auto& t : prop.texts) list.AddTail(CStr(t));
    };
    for (size_t i = 0; i < p.size(); ++i) {
        const Prop& prop = p[i];
        const ULONG tag = prop.tag;
        // These two are written straight into their slots instead of through SetProperty. The
        // pointer isn't tested, so TextSlot must know both tags.
        if (tag == PR_INSTALL_PATH || tag == PR_PALOMIR_PATH) {
            *TextSlot(tag) = CStr(prop.str);
        } else if (NumberSlot(tag)) {
            SetProperty(tag, prop.ul);
        } else if (TextSlot(tag)) {
            SetProperty(tag, CStr(prop.str));
        } else if (tag == PR_QTINEEID) {
            // Only the first value is used; BuildSections writes exactly one.
            const auto& b = prop.bins.front();
            SetInstallBlob(b.data(), ULONG(b.size()));
        } else if (tag == PR_ADMIN_EID || tag == PR_TRUST_EID) {
            // One object per entry id. If a companion column is shorter, TextAt supplies empty
            // texts; extra companion entries are ignored.
            for (size_t n = 0; n < prop.bins.size(); ++n) {
                const auto& eid = prop.bins[n];
                // Both constructors are given org/site before the display name. The notification
                // group stores them in that order (i + 1, i + 2), the trust group the other way
                // round, so its two offsets are swapped.
                if (tag == PR_ADMIN_EID)
                    put(m_NotifyList, new CNotifyObject(CStr(TextAt(p, i + 1, n)), CStr(TextAt(p, i + 2, n)),
                                                           CStr(TextAt(p, i + 3, n)), eid.data(), ULONG(eid.size()),
                                                           CStr(TextAt(p, i + 4, n))));
                else
                    put(m_TrustList, new CTrustObject(CStr(TextAt(p, i + 2, n)), CStr(TextAt(p, i + 1, n)),
                                                         CStr(TextAt(p, i + 3, n)), eid.data(), ULONG(eid.size()),
                                                         CStr(TextAt(p, i + 4, n))));
            }
        } else if (tag == PR_MBSCAN_EID || tag == PR_FLDSCAN_EID || tag == PR_ODSCAN_EID) {
            // The tag of the entry ids decides which list receives the targets and which of the
            // companion columns exist.
            CObList& list = tag == PR_MBSCAN_EID ? m_OAMailboxList : tag == PR_FLDSCAN_EID ? m_FolderList : m_ODList;
            for (size_t n = 0; n < prop.bins.size(); ++n) {
                const auto& eid = prop.bins[n];
                // Mailboxes and folders are saved without a type column, so their kind is fixed
                // here: 6 for mailboxes, 3 for folders. Only the PR_ODSCAN_EID group carries a
                // stored type, three places after the ids.
                ULONG kind = tag == PR_MBSCAN_EID ? 6 : tag == PR_FLDSCAN_EID ? 3 : LongAt(p, i + 3, n);
                // Mailboxes have no subfolder column either. At i + 2 the reader would meet an
                // unrelated property, so the flag is set to 0.
                ULONG sub = tag == PR_MBSCAN_EID ? 0 : LongAt(p, i + 2, n);
                put(list, new CScanObject(CStr(TextAt(p, i + 1, n)), eid.data(), ULONG(eid.size()), kind, sub));
            }
        } else {
            switch (tag) {
            case PR_MBSCANEXT: appendTexts(m_OAExtList, prop); break;
            case PR_MBSBLOCKEXT: appendTexts(m_BlockExtList, prop); break;
            case PR_MBSBLOCKNAME: appendTexts(m_BlockNameList, prop); break;
            case PR_FLDSCANEXT: appendTexts(m_FolderExtList, prop); break;
            case PR_ODSCANEXT: appendTexts(m_ODExtList, prop); break;
            case PR_UPD_SERVERS: appendTexts(m_UpdateServerList, prop); break;
            case PR_MBSOASUBJECTS: appendTexts(m_OASubjectList, prop); break;
            case PR_MBSODSUBJECTS: appendTexts(m_ODSubjectList, prop); break;
            default: break;  // companions and unknown tags
            }
        }
    }
}

// ---- 3. directory calls

namespace {

// The pointers in parms lead into the two strings of the same object. Keep it alive until
// DAPIStart has returned, and don't copy it: the copied parms would still point into the first
// object's strings.
struct SessionParms {
    CString server, container;
    DAPI_PARMSA parms{};
    explicit SessionParms(const CString& strServer) : server(strServer) {
        container = CString(CVX_SERVERS_CONTAINER) + strServer;
        parms.dwDAPISignature = DAPI_SIGNATURE;
        parms.dwFlags = kStartFlags;
        // GetBuffer is used to get the non-const pointers the structure takes.
        parms.pszDSAName = server.GetBuffer(0);
        parms.pszContainer = container.GetBuffer(0);
    }
};

// The server name is joined directly to the container prefix, so the prefix must already end with
// everything that comes before the name. For a server MAIL1 the result ends in MAIL1/CN= and the
// object name.
CString ObjectName(const CString& server) {
    return CString(CVX_SERVERS_CONTAINER) + server + "/CN=" + CVX_CONFIG_OBJECT_NAME;
}

// The order is relied on elsewhere: ExtensionData takes the fourth attribute, and RemoveScan
// copies the first three and drops the second. Add or move a name only together with those places.
void ReadNames(DapiList& names) {
    names.Text("Object-Class");
    names.Text("Obj-Container");
    names.Text("Directory Name");
    names.Text("Extension-Data");
}

// Index 3 is Extension-Data, the last name added by ReadNames. With fewer than four attributes
// returned the result is null, and callers treat that as nothing stored.
const ATT_VALUE* ExtensionData(PDAPI_ENTRY values) {
    if (!values || values->unAttributes < 4 || !values->rgEntryValues) return nullptr;
    return &values->rgEntryValues[3];
}

// An event always becomes a failure code. An error with the top bit set is already a failing
// HRESULT and is passed on, such as 0x80004005; a plain number such as 1234 would read as success,
// so it becomes E_FAIL.
HRESULT DapiResult(PDAPI_EVENTA e) {
    if (!e) return S_OK;
    return (e->dwDAPIError & 0x80000000u) ? static_cast<HRESULT>(e->dwDAPIError) : E_FAIL;
}

}  // namespace

HRESULT CConfigObject::LoadFromDirectory() {
    // If the application object is missing or doesn't offer this interface, the cast gives null
    // and the load goes on with the names the object already holds.
    if (auto* pNames = dynamic_cast<CConfigDirectoryNames*>(AfxGetApp())) {
        m_strSiteDN = pNames->GetDirectoryTextA();
        m_strServerName = pNames->GetDirectoryTextB();
    }
    return DoLoadReally();
}

// Leaves the session in m_hDAPISession, where later loads and RemoveScan find it and skip the
// start.
bool CConfigObject::OpenSession() {
    SessionParms sp(m_strServerName);
    PDAPI_EVENTA e = DAPIStart(&m_hDAPISession, &sp.parms);
    CFGTRACE("<CConfigObject::DoLoadReally> DAPIStart returned %#lx", static_cast<unsigned long>(reinterpret_cast<DWORD_PTR>(e)));
    if (e) {
        KeepDapiError(e);
        RecordDapiError(e);
        return false;
    }
    return true;
}

// Returns S_OK once Extension-Data had a value, even if single sections were skipped, S_FALSE when
// there was nothing to load, and E_FAIL after an exception.
HRESULT CConfigObject::DoLoadReally() {
    bool bMapi = false;
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    // Called on each way out, including the exception handler. It resets what it has released, so
    // a second call does nothing. MAPI is uninitialised only if this call initialised it, which
    // keeps the two in balance.
    auto finish = [&] {
        if (values) DAPIFreeMemory(values);
        if (attrs) DAPIFreeMemory(attrs);
        values = attrs = nullptr;
        if (bMapi) CvxMapiUninitialize();
        bMapi = false;
    };
    try {
        CFGTRACE("<CConfigObject::DoLoadReally> START");
        // Cleared before the first directory call, because the branch for missing values asks
        // HasDapiError whether the read failed or the object was just empty.
        m_dapiError.Clear();
        CFGTRACE("<CConfigObject::DoLoadReally> m_hDAPISession = %#lx",
                 static_cast<unsigned long>(reinterpret_cast<DWORD_PTR>(m_hDAPISession)));
        if (!m_hDAPISession) {
            HRESULT hr = CvxMapiInitialize(CVX_MAPI_NT_SERVICE | CVX_MAPI_MULTITHREAD_NOTIFICATIONS);
            CFGTRACE("<CConfigObject::DoLoadReally> MAPIInitialise returned %#lx", static_cast<unsigned long>(hr));
            if (FAILED(hr))
                CFGTRACE("<CConfigObject::DoLoadReally> MAPIInitialise failed %#lx", static_cast<unsigned long>(hr));
            else
                bMapi = true;
            OpenSession();
        }
        DapiList names;
        ReadNames(names);
        CString dn = ObjectName(m_strServerName);
        PDAPI_EVENTA e = DAPIRead(m_hDAPISession, 0, dn.GetBuffer(0), names.Entry(), &values, &attrs);
        CFGTRACE("<CConfigObject::DoLoadReally> DAPIRead returned %#lx", static_cast<unsigned long>(reinterpret_cast<DWORD_PTR>(e)));
        if (e) {
            KeepDapiError(e);
            RecordDapiError(e);
        }
        const ATT_VALUE* ext = ExtensionData(values);
        if (!values || !values->unAttributes || !ext) {
            CFGTRACE("<CConfigObject::DoLoadReally> END - No values");
            // A read the directory failed says nothing of the configuration:
            // the object keeps what it holds (HasDapiError tells the caller).
            if (!HasDapiError()) CleanUpLists();
            finish();
            return S_FALSE;
        }
        // From here on the stored configuration replaces the old one. The lists are emptied before
        // any section is applied, since ApplySection only adds to them; an attribute without a
        // value leaves them empty.
        CleanUpLists();
        if (ext->DapiType == DAPI_NO_VALUE) {
            CFGTRACE("<CConfigObject::DoLoadReally> END - DAPI_NO_VALUE");
            finish();
            return S_FALSE;
        }
        // Each value in the chain is one packed section. One that isn't binary or can't be
        // unpacked is passed over and the rest still load.
        for (const ATT_VALUE* v = ext; v; v = v->pNextValue) {
            if (v->DapiType != DAPI_BINARY || !v->Value.lpBinary) continue;
            Section s;
            HRESULT hr = cvxblob::Unpack({v->Value.lpBinary, v->size}, s);
            CFGTRACE("<CConfigObject::DoLoadReally> UnpackProps returned %#lx", static_cast<unsigned long>(hr));
            if (FAILED(hr)) continue;
            // The schedule is kept away from ApplySection because its property holds packed
            // records, which need a second unpacking.
            if (!s.NameIs(CVX_SECTION_SCHEDULE)) {
                ApplySection(s);
                continue;
            }
            if (s.props.empty() || s.props[0].Type() != CVX_PT_MV_BINARY) continue;
            for (const auto& rec : s.props[0].bins) {
                Section r;
                // A zero-length record is the filler for an empty schedule, or stands for an event
                // that couldn't be packed.
                hr = rec.empty() ? E_FAIL : cvxblob::Unpack(rec, r);
                CFGTRACE("<CConfigObject::DoLoadReally> UnpackMVbin returned %#lx", static_cast<unsigned long>(hr));
                if (FAILED(hr)) continue;
                // Each event goes to the head, so records read as A, B, C stand in the list as C,
                // B, A.
                m_EventList.AddHead(EventFromRecord(r));
            }
        }
        finish();
        CFGTRACE("<CConfigObject::DoLoadReally> END - Normal");
        return S_OK;
    }
    CFG_CATCH_ALL(kModule, finish(); return E_FAIL)
}

// Packs one subject section into a buffer made with new[], which the caller must release with
// delete[]. If packing fails, the buffer pointer stays null and the size 0.
HRESULT CConfigObject::SaveSubjectBlockingAll(CStringList& list, ULONG ulFlags, ULONG ulListTag, ULONG ulFlagsTag,
                                              LPCSTR pszSection, LPBYTE* ppBlob, ULONG* pcbBlob) {
    try {
        CFGTRACE("CConfigObject::SaveSubjectBlockingAll START");
        if (!ppBlob || !pcbBlob) return E_POINTER;
        *ppBlob = nullptr;
        *pcbBlob = 0;
        Section s;
        s.hasName = true;
        // A null section name is packed as an empty one.
        s.name = cvxblob::Widen(pszSection ? pszSection : "");
        // The layout must match the subject sections in BuildSections: the list first, if there is
        // one, then the flags.
        if (!list.IsEmpty()) s.props.push_back(TextList(ulListTag, list));
        s.props.push_back(Prop::Long(ulFlagsTag, ulFlags));
        std::vector<uint8_t> bytes;
        HRESULT hr = TooLong(s) ? E_INVALIDARG : cvxblob::Pack(s, bytes);
        CFGTRACE("<CConfigObject::SaveSubjectBlocking> PackProps returned %#lx", static_cast<unsigned long>(hr));
        if (SUCCEEDED(hr)) {
            *ppBlob = new BYTE[bytes.size()];
            memcpy(*ppBlob, bytes.data(), bytes.size());
            *pcbBlob = ULONG(bytes.size());
        }
        CFGTRACE("CConfigObject::SaveSubjectBlockingAll END");
        return hr;
    }
    CFG_CATCH_ALL(kModule, return E_FAIL)
}

// Packs everything before it contacts the directory, so a section that fails to pack leaves the
// stored configuration as it was. It uses a session of its own and doesn't touch m_hDAPISession.
HRESULT CConfigObject::SaveConfig() {
    CFGTRACE("CConfigObject::SaveConfig START");
    // One line for each of the first ten sections, in the order BuildSections creates them.
    static const char* const kLines[10] = {
        "<CConfigObject::SaveConfig> PackInstall returned %#lx",   "<CConfigObject::SaveConfig> PackAdmin returned %#lx",
        "<CConfigObject::SaveConfig> PackNotify returned %#lx",    "<CConfigObject::SaveConfig> PackOAM returned %#lx",
        "<CConfigObject::SaveConfig> PackOAF returned %#lx",       "<CConfigObject::SaveConfig> PackOD returned %#lx",
        "<CConfigObject::SaveConfig> PackSchedProps returned %#lx", "<CConfigObject::SaveConfig> PackTrust returned %#lx",
        "<CConfigObject::SaveConfig> PackLogging returned %#lx",   "<CConfigObject::SaveConfig> PackUpdate returned %#lx",
    };
    std::vector<Section> sections;
    BuildSections(sections);
    std::vector<std::vector<uint8_t>> blobs(sections.size());
    for (size_t i = 0; i < sections.size(); ++i) {
        HRESULT hr = TooLong(sections[i]) ? E_INVALIDARG : cvxblob::Pack(sections[i], blobs[i]);
        if (i < 10) CFGTRACE(kLines[i], static_cast<unsigned long>(hr));
        // For these two, the result of the general packing above is replaced, both the code and
        // the bytes.
        if (i >= 10) {
            // The subject sections, packed as the administration pages pack them.
            LPBYTE p = nullptr;
            ULONG cb = 0;
            // Index 10 is the first subject section, and any later index is taken as the second. A
            // section added at the end of BuildSections would be packed wrongly unless this test
            // changes too.
            bool oa = i == 10;
            hr = SaveSubjectBlockingAll(oa ? m_OASubjectList : m_ODSubjectList,
                                        Number(oa ? PR_MBSOABLOCKFLAGS : PR_MBSODBLOCKFLAGS),
                                        oa ? PR_MBSOASUBJECTS : PR_MBSODSUBJECTS,
                                        oa ? PR_MBSOABLOCKFLAGS : PR_MBSODBLOCKFLAGS,
                                        oa ? CVX_SECTION_OASUBJ : CVX_SECTION_ODSUBJ, &p, &cb);
            // The bytes are copied, so the buffer can go at once. After a failure p is still null,
            // which delete[] accepts.
            if (SUCCEEDED(hr)) blobs[i].assign(p, p + cb);
            delete[] p;
        }
        if (FAILED(hr)) {
            CFGTRACE("CConfigObject::SaveConfig END");
            // A failure in the install section is reported as E_FAIL, others with their own code.
            // A list of 1001 subjects, for example, gives E_INVALIDARG.
            return i == 0 ? E_FAIL : hr;
        }
    }

    HRESULT hrWrite = S_OK;
    m_dapiError.Clear();
    DAPI_HANDLE hSession = nullptr;
    SessionParms sp(m_strServerName);
    PDAPI_EVENTA e = DAPIStart(&hSession, &sp.parms);
    // Converted and kept because e is reused for the write, and the reason for a failed start may
    // still be needed there.
    HRESULT hrStart = DapiResult(e);
    if (e) {
        KeepDapiError(e);
        RecordDapiError(e);
    }
    // Two parallel lists: the first name belongs to the first value, and so on. Add to both in
    // step, or values land under the wrong attribute.
    DapiList names, values;
    names.Text("Object-Class");
    values.Text(CVX_CONFIG_OBJECT_CLASS);
    names.Text("Delivery-Mechanism");
    values.Int(DAPI_INT, 0);
    names.Text("Directory Name");
    values.Text(CVX_CONFIG_OBJECT_NAME);
    names.Text("Extension-Data");
    // All twelve blobs become values of the one Extension-Data attribute, one section per value,
    // the form DoLoadReally walks through.
    values.Blobs(blobs);
    names.Text("Hide-From-Address-Book");
    values.Int(DAPI_BOOL, TRUE);
    e = DAPIWrite(hSession, kSaveWriteFlags, names.Entry(), values.Entry(), nullptr, nullptr, nullptr);
    CFGTRACE("<CConfigObject::SaveConfig> DAPIWrite returned %#lx", static_cast<unsigned long>(reinterpret_cast<DWORD_PTR>(e)));
    // Only an event from the write makes the save fail. An event from the start alone is recorded,
    // but the result stays S_OK if the write went through.
    if (e) {
        // A write that did not land is the save's failure.
        // without a session, the reason is the session's failure.
        hrWrite = FAILED(hrStart) ? hrStart : DapiResult(e);
        KeepDapiError(e);
        RecordDapiError(e);
    }
    if (hSession) DAPIEnd(&hSession);
    CFGTRACE("CConfigObject::SaveConfig END");
    return hrWrite;
}

// Edits the stored schedule directly instead of saving the whole object, so other unsaved changes
// in this object aren't written. m_EventList isn't touched, and errors are only recorded, as there
// is no return value.
void CConfigObject::RemoveScan(CEventObject* pEvent) {
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    try {
        CFGTRACE("CConfigObject::RemoveScan START");
        if (!pEvent) return;
        if (!m_hDAPISession) {
            // The flag remembers that MAPI was initialised here, so a later call doesn't do it
            // again. This method neither uninitialises it nor closes the session, which stays open
            // for further calls.
            if (!m_bMapiFromRemoveScan &&
                SUCCEEDED(CvxMapiInitialize(CVX_MAPI_NT_SERVICE | CVX_MAPI_MULTITHREAD_NOTIFICATIONS)))
                m_bMapiFromRemoveScan = true;
            SessionParms sp(m_strServerName);
            PDAPI_EVENTA e = DAPIStart(&m_hDAPISession, &sp.parms);
            if (e) {
                KeepDapiError(e);
                RecordDapiError(e);
            }
        }
        DapiList names;
        ReadNames(names);
        CString dn = ObjectName(m_strServerName);
        PDAPI_EVENTA e = DAPIRead(m_hDAPISession, 0, dn.GetBuffer(0), names.Entry(), &values, &attrs);
        CFGTRACE("<CConfigObject::RemoveScan> DAPIRead returned %#lx", static_cast<unsigned long>(reinterpret_cast<DWORD_PTR>(e)));
        if (e) RecordDapiError(e);
        const ATT_VALUE* ext = ExtensionData(values);
        if (ext && ext->DapiType != DAPI_NO_VALUE) {
            // Every value keeps its bytes and place; the first schedule
            // section is replaced by one without the event's records.
            std::vector<std::vector<uint8_t>> blobs;
            bool replaced = false, packFailed = false;
            for (const ATT_VALUE* v = ext; v; v = v->pNextValue) {
                // A value that isn't binary leaves this empty but is still added to blobs below,
                // so the number and order of the values stay the same.
                std::vector<uint8_t> bytes;
                if (v->DapiType == DAPI_BINARY && v->Value.lpBinary) bytes.assign(v->Value.lpBinary, v->Value.lpBinary + v->size);
                Section s;
                HRESULT hr = bytes.empty() ? E_FAIL : cvxblob::Unpack(bytes, s);
                CFGTRACE("<CConfigObject::RemoveScan> Unpack returned %#lx", static_cast<unsigned long>(hr));
                if (SUCCEEDED(hr) && !replaced && s.NameIs(CVX_SECTION_SCHEDULE) && !s.props.empty() &&
                    s.props[0].Type() == CVX_PT_MV_BINARY) {
                    Prop kept;
                    kept.tag = PR_SCHEDULE;
                    for (const auto& rec : s.props[0].bins) {
                        Section r;
                        HRESULT hrRec = rec.empty() ? E_FAIL : cvxblob::Unpack(rec, r);
                        CFGTRACE("<CConfigObject::RemoveScan> UnpackMVBin returned %#lx", static_cast<unsigned long>(hrRec));
                        // A record that can't be read, the zero-length filler included, isn't
                        // carried over into the new section.
                        if (FAILED(hrRec)) continue;
                        // Place 3 is the event's name, as PackEvent writes it. The comparison is
                        // exact, including case, and every record with that name goes, not just
                        // the first.
                        if (r.props.size() > 3 && r.props[3].Type() == CVX_PT_STRING8 &&
                            CStr(r.props[3].str) == pEvent->m_strName)
                            continue;
                        // Kept as the original bytes rather than packed anew, so fields that
                        // EventFromRecord ignores survive.
                        kept.bins.push_back(rec);
                    }
                    // Same filler as in BuildSections: when the last event is removed, the
                    // property keeps one zero-length value.
                    if (kept.bins.empty()) kept.bins.emplace_back();
                    Section ns;
                    ns.hasName = true;
                    ns.name = cvxblob::Widen(CVX_SECTION_SCHEDULE);
                    ns.props.push_back(std::move(kept));
                    std::vector<uint8_t> packed;
                    HRESULT hrPack = cvxblob::Pack(ns, packed);
                    CFGTRACE("<CConfigObject::RemoveScan> PackInsert returned %#lx", static_cast<unsigned long>(hrPack));
                    // Blocks the write below. Otherwise the empty result of a failed packing would
                    // replace the stored schedule.
                    if (FAILED(hrPack)) packFailed = true;
                    bytes.swap(packed);
                    replaced = true;
                }
                blobs.push_back(std::move(bytes));
            }
            if (!packFailed && !blobs.empty()) {
                DapiList wnames, wvalues;
                ReadNames(wnames);
                // Points into the memory of values, which is therefore released only after the
                // write.
                const ATT_VALUE* in = values->rgEntryValues;
                for (int i = 0; i < 3; ++i) {
                    if (in[i].DapiType == DAPI_STRING8 && in[i].Value.pszA)
                        wvalues.Text(in[i].Value.pszA);
                    else
                        wvalues.items.push_back(ATT_VALUE{});  // DAPI_NO_VALUE: derived or absent
                }
                // Derived attributes are not written: leave them out.
                wnames.items.erase(wnames.items.begin() + 1);
                // The same index is taken out of both lists, so they stay paired: Object-Class,
                // Directory Name and then Extension-Data, whose blobs are added next.
                wvalues.items.erase(wvalues.items.begin() + 1);
                wvalues.Blobs(blobs);
                e = DAPIWrite(m_hDAPISession, kRemoveWriteFlags, wnames.Entry(), wvalues.Entry(), nullptr, nullptr,
                              nullptr);
                if (e) {
                    KeepDapiError(e);
                    RecordDapiError(e);
                }
            }
        }
        if (values) DAPIFreeMemory(values);
        if (attrs) DAPIFreeMemory(attrs);
        CFGTRACE("CConfigObject::RemoveScan END");
    }
    // values and attrs are declared outside the try block so that they can be released here too.
    CFG_CATCH_ALL(kModule, if (values) DAPIFreeMemory(values); if (attrs) DAPIFreeMemory(attrs); return)
}
