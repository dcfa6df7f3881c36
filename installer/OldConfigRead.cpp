// The earlier versions' stored configuration (see OldConfigRead.h). A value
// is taken by position where the old readers took it so, but only when the
// property there has the type the field needs; a shorter array or list
// leaves the field empty.
#include "OldConfigRead.h"

#include "ConfigNames.h"
#include "PropTags.h"

#include <algorithm>

namespace cvxold {

namespace {

using cvxblob::Prop;
using cvxblob::Section;

// The 4.0.4 sets are the first entries of the 4.5 sets.
constexpr uint32_t kLongTags[] = {
    0x000C0003, 0x000D0003, 0x000E0003, 0x000F0003, 0x00150003, 0x00160003, 0x00190003, 0x001A0003, 0x001B0003,
    0x001F0003, 0x00200003, 0x00210003, 0x00400003, 0x00460003, 0x00470003, 0x00480003, 0x00490003, 0x004A0003,
    0x004B0003, 0x004C0003, 0x004D0003, 0x004F0003, 0x00540003, 0x00570003, 0x00590003, 0x00610003, 0x00650003,
    // 4.5 only
    0x00660003, 0x00680003, 0x006A0003, 0x006B0003, 0x006C0003, 0x006D0003, 0x00700003, 0x00730003, 0x00740003,
    0x00770003};
// The number of entries before the "4.5 only" mark. It must be changed together with that part of
// the table, or 4.0.4 would accept 4.5 tags or lose its own.
constexpr size_t kLongTags404 = 27;
constexpr uint32_t kTextTags[] = {0x0004001E, 0x0006001E, 0x0010001E, 0x0011001E, 0x0012001E, 0x0013001E,
                                  0x0014001E, 0x004E001E, 0x0050001E, 0x0051001E, 0x0055001E,
                                  // 4.5 only
                                  0x0067001E, 0x0069001E, 0x0071001E, 0x0072001E};
// Likewise the number of text tags before the mark.
constexpr size_t kTextTags404 = 11;

bool In(const uint32_t* first, size_t n, uint32_t tag) { return std::find(first, first + n, tag) != first + n; }

// The single gate for reading by position: a position past the end and a property of another type
// both give null, so the helpers below need no checks of their own. The pointer is good only while
// the vector stays unchanged.
const Prop* At(const std::vector<Prop>& p, size_t i, uint16_t type) {
    return i < p.size() && p[i].Type() == type ? &p[i] : nullptr;
}
// pos selects the property and i the entry in its list. A missing list and one that is too short
// both give an empty text; LongAt gives 0 in the same cases.
std::string TextAt(const std::vector<Prop>& p, size_t pos, size_t i) {
    const Prop* q = At(p, pos, CVX_PT_MV_STRING8);
    return q && i < q->texts.size() ? q->texts[i] : std::string();
}
uint32_t LongAt(const std::vector<Prop>& p, size_t pos, size_t i) {
    const Prop* q = At(p, pos, CVX_PT_MV_LONG);
    return q && i < q->longs.size() ? q->longs[i] : 0;
}

// Leaves out alone when there is no fitting value, so an absent number stays different from a
// stored 0.
void Long(const std::vector<Prop>& p, size_t i, std::optional<uint32_t>& out) {
    if (const Prop* q = At(p, i, CVX_PT_LONG)) out = q->ul;
}
// Stricter than Long: the exact tag must be there, not just the type, because what stands at these
// positions may vary.
void Tagged(const std::vector<Prop>& p, size_t i, uint32_t tag, std::optional<uint32_t>& out) {
    if (i < p.size() && p[i].tag == tag) Long(p, i, out);
}
void Time(const std::vector<Prop>& p, size_t i, std::optional<uint64_t>& out) {
    if (const Prop* q = At(p, i, CVX_PT_SYSTIME)) out = q->ft;
}
std::string Text(const std::vector<Prop>& p, size_t i) {
    const Prop* q = At(p, i, CVX_PT_STRING8);
    return q ? q->str : std::string();
}

// The records of a binary property at i, built from the lists after it.
void Records(const std::vector<Prop>& p, size_t i, Config& c) {
    const Prop& b = p[i];
    // The lists after the binary property are columns and n is the row: for n = 1 the record gets
    // the second identifier and the second entry of each list. The number of identifiers decides
    // the number of records, and shorter columns give empty texts or zeros.
    for (size_t n = 0; n < b.bins.size(); ++n) {
        const auto& eid = b.bins[n];
        switch (b.tag) {
        case PR_ADMIN_EID:
            c.notify.push_back({{TextAt(p, i + 1, n), TextAt(p, i + 2, n), TextAt(p, i + 3, n), TextAt(p, i + 4, n)}, eid});
            break;
        case PR_TRUST_EID:  // the first two texts swapped, as the current reader takes them
            c.trust.push_back({{TextAt(p, i + 2, n), TextAt(p, i + 1, n), TextAt(p, i + 3, n), TextAt(p, i + 4, n)}, eid});
            break;
        case PR_MBSCAN_EID: c.mailboxOA.push_back({TextAt(p, i + 1, n), eid, 6, 0}); break;
        case PR_FLDSCAN_EID: c.folderOA.push_back({TextAt(p, i + 1, n), eid, 3, LongAt(p, i + 2, n)}); break;
        case PR_ODSCAN_EID:
            // The numbers are taken in the order i + 3, then i + 2. EventFromBlob does the same
            // with 15 and 14.
            c.onDemand.push_back({TextAt(p, i + 1, n), eid, LongAt(p, i + 3, n), LongAt(p, i + 2, n)});
            break;
        }
    }
}

void Singles(Version v, const std::vector<Prop>& p, Config& c) {
    for (size_t i = 0; i < p.size(); ++i) {
        const Prop& q = p[i];
        // The low half of a tag is its type, 0x0003 for a number and 0x001E for a text. The two
        // tables hold one type each, so a match also tells which member of the property to read.
        if (IsLongTag(v, q.tag)) {
            c.longs[q.tag] = q.ul;
        } else if (IsTextTag(v, q.tag)) {
            c.texts[q.tag] = q.str;
        } else if (q.tag == PR_QTINEEID) {
            // Only the first entry is used; an empty property leaves a blob taken earlier in
            // place.
            if (!q.bins.empty()) c.adminBlob = q.bins.front();
        } else if (q.tag == PR_ADMIN_EID || q.tag == PR_TRUST_EID || q.tag == PR_MBSCAN_EID ||
                   q.tag == PR_FLDSCAN_EID || q.tag == PR_ODSCAN_EID) {
            Records(p, i, c);
        } else if (q.tag == PR_UPD_SERVERS || q.tag == PR_ODSCANEXT || q.tag == PR_FLDSCANEXT ||
                   q.tag == PR_MBSCANEXT || (v == Version::v45 && (q.tag == PR_MBSBLOCKEXT || q.tag == PR_MBSBLOCKNAME))) {
            auto& list = c.lists[q.tag];
            // 4.5 keeps only the last stored server and blocking lists.
            if (v == Version::v45 && (q.tag == PR_UPD_SERVERS || q.tag == PR_MBSBLOCKEXT || q.tag == PR_MBSBLOCKNAME))
                list.clear();
            // Lists that are not cleared above grow with each value applied to the same Config, as
            // do the records. CleanUpLists empties them before a fresh read.
            list.insert(list.end(), q.texts.begin(), q.texts.end());
        }
    }
}

}  // namespace

// Gives nullopt for a tag that was not stored. Text below cannot show that difference: it gives an
// empty text in both cases.
std::optional<uint32_t> Config::Long(uint32_t tag) const {
    auto it = longs.find(tag);
    return it == longs.end() ? std::nullopt : std::optional<uint32_t>(it->second);
}

std::string Config::Text(uint32_t tag) const {
    auto it = texts.find(tag);
    return it == texts.end() ? std::string() : it->second;
}

const std::vector<std::string>& Config::List(uint32_t tag) const {
    // One shared empty list, so that a reference can be returned for a missing tag too.
    static const std::vector<std::string> none;
    auto it = lists.find(tag);
    return it == lists.end() ? none : it->second;
}

bool IsLongTag(Version v, uint32_t tag) {
    return In(kLongTags, v == Version::v45 ? std::size(kLongTags) : kLongTags404, tag);
}

bool IsTextTag(Version v, uint32_t tag) {
    return In(kTextTags, v == Version::v45 ? std::size(kTextTags) : kTextTags404, tag);
}

// The starting Config before the stored values are applied. For 4.5 two numbers are preset and
// remain if no value replaces them; for 4.0.4 it is empty.
Config Constructed(Version v) {
    Config c;
    if (v == Version::v45) {
        c.longs[PR_QTINE_TYPE] = 0xFFFFFFFFu;
        c.longs[PR_UPD_INSTALL] = 0;
    }
    return c;
}

// Empties the records, the events and four of the lists. The numbers, the texts and the two
// blocking lists are kept.
void CleanUpLists(Config& c) {
    c.adminBlob.reset();
    c.notify.clear();
    c.trust.clear();
    c.mailboxOA.clear();
    c.folderOA.clear();
    c.onDemand.clear();
    c.events.clear();
    for (uint32_t tag : {PR_ODSCANEXT, PR_FLDSCANEXT, PR_MBSCANEXT, PR_UPD_SERVERS}) c.lists.erase(tag);
}

// Reads an event by position. Positions 0 to 11 are the same in all forms; what follows shifts
// with the version and with the scan targets, and k and ext carry that shift.
Event EventFromBlob(Version v, const Section& blob) {
    const auto& p = blob.props;
    Event e;
    Long(p, 0, e.scanFlags);
    Long(p, 1, e.scanAction);
    Long(p, 2, e.scanType);
    e.name = Text(p, 3);
    e.description = Text(p, 4);
    Long(p, 5, e.type);
    Time(p, 6, e.start);
    Time(p, 7, e.until);
    Long(p, 8, e.weekend);
    Long(p, 9, e.interval);
    e.unitName = Text(p, 10);
    Long(p, 11, e.unit);
    // The long form carries the scan targets at 12 to 15.
    const bool bLong = p.size() > (v == Version::v45 ? 19u : 16u);
    // Without targets the tail begins at 12: three common values at 12 to 14, then for 4.0.4 the
    // extensions at 15, 16 properties in all. 4.5 has three more settings at 15 to 17 and the
    // extensions at 18, 19 in all. A larger count therefore means the long form.
    size_t k = 12;
    if (bLong) {
        if (const Prop* eids = At(p, 12, CVX_PT_MV_BINARY))
            for (size_t n = 0; n < eids->bins.size(); ++n)
                e.targets.push_back({TextAt(p, 13, n), eids->bins[n], LongAt(p, 15, n), LongAt(p, 14, n)});
        // The tail moves behind the four target lists even when position 12 has the wrong type and
        // no target was read.
        k = 16;
    }
    Long(p, k, e.untilFlag);
    Time(p, k + 1, e.lastRun);
    Tagged(p, k + 2, PR_EVT_SELFILE, e.selectFiles);
    size_t ext = k + 3;
    if (v == Version::v45) {
        Tagged(p, k + 3, PR_EVT_SETTING6E, e.setting6E);
        Tagged(p, k + 4, PR_EVT_SETTING6F, e.setting6F);
        Tagged(p, k + 5, PR_EVT_SETTING70, e.setting70);
        ext = k + 6;
    }
    if (ext < p.size() && p[ext].tag == PR_EVT_EXT) e.extensions = p[ext].texts;
    return e;
}

// Applies one stored value to c. A value that cannot be unpacked leaves c unchanged, and its code
// is returned in r.section.
ValueResult ApplyValue(Version v, std::span<const uint8_t> value, Config& c) {
    ValueResult r;
    Section s;
    r.section = cvxblob::Unpack(value, s);
    if (r.section != cvxblob::kOk) return r;
    if (!s.NameIs(CVX_SECTION_SCHEDULE)) {
        Singles(v, s.props, c);
        return r;
    }
    r.schedule = true;
    const Prop* events = At(s.props, 0, CVX_PT_MV_BINARY);
    if (!events) return r;
    for (const auto& bytes : events->bins) {
        Section blob;
        int32_t hr = cvxblob::Unpack(bytes, blob);
        // Each event's code is recorded, in stored order, but only those that unpack are added to
        // c. With one bad event out of three, r.events grows by three and c.events by two.
        r.events.push_back(hr);
        if (hr == cvxblob::kOk) c.events.push_back(EventFromBlob(v, blob));
    }
    return r;
}

namespace {

// The fixed positions 0 to 27.
constexpr uint32_t kTarskFixed[28] = {
    0x001A001E, 0x001B001E, 0x0001001E, 0x0002001E, 0x0003001E, 0x0004001E, 0x0005001E, 0x0006001E, 0x0008001E,
    0x0009001E, 0x000A001E, 0x0010001E, 0x0011001E, 0x0012001E, 0x0013001E, 0x0018001E, 0x0019001E, 0x10020003,
    0x10060003, 0x10040003, 0x10030003, 0x10070003, 0x10050003, 0x10100003, 0x10110003, 0x10120003, 0x10180003,
    0x10190003};
// What positions 28 on may hold besides the folders and times.
constexpr uint32_t kTarskLater[] = {0x001D001E, 0x10200003, 0x10210003, 0x10220003, 0x10230003,
                                    0x10240003, 0x10250003, 0x10260003, 0x10620003};

void TakeTarsk(const std::vector<Prop>& p, size_t i, TarskRecord& r) {
    const Prop& q = p[i];
    // The records are keyed by the upper half of the tag: 0x001A001E is stored under 0x001A.
    const uint32_t id = q.tag >> 16;
    switch (q.Type()) {
    case CVX_PT_STRING8: r.texts[id] = q.str; return;
    case CVX_PT_LONG: r.longs[id] = q.ul; return;
    // 0x3001 is the start; ReadTarsk lets just one other time through, 0x3002, which goes to
    // until. The low 32 bits of the value are kept.
    case CVX_PT_SYSTIME: (id == 0x3001 ? r.start : r.until) = static_cast<uint32_t>(q.ft); return;
    }
    // A folder property: the names are the text list just before it.
    std::vector<Folder> folders;
    for (size_t n = 0; n < q.bins.size(); ++n) folders.push_back({i ? TextAt(p, i - 1, n) : std::string(), q.bins[n]});
    switch (q.tag) {
    case 0x10521102: r.lists[0] = std::move(folders); break;
    case 0x10551102: r.lists[1] = std::move(folders); break;
    case 0x10581102: r.lists[2] = std::move(folders); break;
    case 0x10611102:
        // Takes the first folder only; an empty property leaves r.folder as it was.
        if (!folders.empty()) r.folder = std::move(folders.front());
        break;
    }
}

}  // namespace

// Takes the short key, not the whole tag. Here and in Long a missing entry looks the same as an
// empty text or a 0.
std::string TarskRecord::Text(uint32_t id) const {
    auto it = texts.find(id);
    return it == texts.end() ? std::string() : it->second;
}

uint32_t TarskRecord::Long(uint32_t id) const {
    auto it = longs.find(id);
    return it == longs.end() ? 0 : it->second;
}

// Meant to be filled before ReadTarsk, which replaces the entries found in the section and leaves
// the other defaults standing.
TarskRecord TarskDefaults() {
    TarskRecord r;
    r.texts[0x000A] = "Administrator";
    r.texts[0x0010] = "Attention - Virus found in mailbox";
    r.texts[0x0011] = "Attention - Virus repaired in mailbox";
    r.texts[0x0012] = "Attention - Virus deleted in mailbox";
    r.texts[0x0013] = "Attention - virus could not be repaired in mailbox";
    for (uint32_t id : {0x1002u, 0x1006u, 0x1004u}) r.longs[id] = 7;
    for (uint32_t id : {0x1003u, 0x1007u, 0x1005u}) r.longs[id] = 6;
    for (uint32_t id : {0x1010u, 0x1011u, 0x1012u}) r.longs[id] = 3;
    r.longs[0x1023] = 1;
    r.longs[0x1024] = 2;
    r.longs[0x1025] = 1;
    return r;
}

void ReadTarsk(const Section& s, TarskRecord& r) {
    const auto& p = s.props;
    for (size_t i = 0; i < p.size(); ++i) {
        const uint32_t tag = p[i].tag;
        // Up to position 27 the tag must be exactly the one listed for that position: 0x001A001E
        // counts at 0 and is passed over at 1. From 28 on the place is free, but only the later
        // tags, folder properties and times are taken.
        bool take = i < 28 ? tag == kTarskFixed[i]
                           : In(kTarskLater, std::size(kTarskLater), tag) || tag == 0x10521102 || tag == 0x10551102 ||
                                 tag == 0x10581102 || tag == 0x10611102 || tag == 0x30010040 || tag == 0x30020040;
        if (take) TakeTarsk(p, i, r);
    }
}

}  // namespace cvxold
