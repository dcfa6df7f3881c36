// Test fixtures: see OldFixtures.h. Each section lists its properties in the
// order the old version stored them; a bracketed group of that order is
// present because its list is not empty.
#include "OldFixtures.h"

namespace oldfix {

using cvxblob::Prop;
using cvxblob::Section;

namespace {
// The low word of a tag is its MAPI property type: 0003 for a long, 001E for a text. Callers must
// pair the helper with a matching tag, since nothing here checks it.
Prop L(uint32_t tag, uint32_t v) { return Prop::Long(tag, v); }
Prop T(uint32_t tag, std::string v) { return Prop::Text(tag, std::move(v)); }
}  // namespace

// For server SRV1 the unescaped result is \\SRV1\C$\Old Corvane.
std::string InstallPath(const std::string& server) { return "\\\\" + server + "\\C$\\Old Corvane"; }

// Sets hasName together with the widened name. The event blobs and the add-in record leave both at
// their defaults and so are unnamed sections.
Section Named(const char* name, std::vector<Prop> props) {
    Section s;
    s.hasName = true;
    s.name = cvxblob::Widen(name);
    s.props = std::move(props);
    return s;
}
// Fills only the text list, so the tag must end in 101E. Longs and Bins work the same way with
// 1003 and 1102.
Prop Texts(uint32_t tag, std::vector<std::string> v) {
    Prop p;
    p.tag = tag;
    p.texts = std::move(v);
    return p;
}
Prop Longs(uint32_t tag, std::vector<uint32_t> v) {
    Prop p;
    p.tag = tag;
    p.longs = std::move(v);
    return p;
}
Prop Bins(uint32_t tag, std::vector<Blob> v) {
    Prop p;
    p.tag = tag;
    p.bins = std::move(v);
    return p;
}
// Returns the packed bytes by value, so a whole section can itself become one element of a Bins
// property, as the schedule's events do.
Blob Pack(const Section& s) {
    Blob b;
    cvxblob::Pack(s, b);
    return b;
}
// Ten bytes, the last four repeating n: Eid(0x11) ends in 11 11 11 11. A different n for each use
// lets a test see which entry it got back.
Blob Eid(uint8_t n) { return Blob{0, 0, 0, 0, 0xDC, 0xA7, n, n, n, n}; }
// A 28-byte head is followed by the DN and its closing null. The number is written in decimal, so
// MailboxEid(0x41) ends in cn=MB65 and is 28 + 36 + 1 = 65 bytes long.
Blob MailboxEid(uint8_t n) {
    Blob b = {0,    0,    0,    0,    0xDC, 0xA7, 0x40, 0xC8, 0xC0, 0x42, 0x10, 0x1A, 0xB4, 0xB9,
              0x08, 0x00, 0x2B, 0x2F, 0xE1, 0x82, 1,    0,    0,    0,    0,    0,    0,    0};
    const std::string dn = "/o=Org/ou=Site/cn=Recipients/cn=MB" + std::to_string(n);
    b.insert(b.end(), dn.begin(), dn.end());
    b.push_back(0);
    return b;
}

namespace {

// The properties both event versions begin with. They are in stored order, not tag order (0x0027
// and 0x0028 come before 0x0026), so do not sort them. The description follows from the name, as
// in "Nightly description".
std::vector<Prop> EventHead(const std::string& name) {
    return {L(0x00270003, 0x0800000F), L(0x00280003, 0x200), L(0x00260003, 1), T(0x002D001E, name),
            T(0x002E001E, name + " description"), L(0x002F0003, 1), Prop::Time(0x00300040, kStart),
            Prop::Time(0x00310040, kUntil), L(0x00320003, 1), L(0x00330003, 2), T(0x0034001E, "Days"),
            L(0x00350003, 1)};
}
// Four lists that belong together by index: entry 0 is Dave Example's mailbox with 0 and 6, entry
// 1 the folder Public\Sales with 1 and 3. Adding a target means adding to all four.
void Targets(std::vector<Prop>& p) {
    p.push_back(Bins(0x00291102, {MailboxEid(0x41), Eid(0x42)}));
    p.push_back(Texts(0x002A101E, {"Dave Example", "Public\\Sales"}));
    p.push_back(Longs(0x002B1003, {0, 1}));
    p.push_back(Longs(0x002C1003, {6, 3}));
}
Blob EventBlob(std::vector<Prop> p) {
    Section s;
    s.props = std::move(p);
    return Pack(s);
}

}  // namespace

// Targets go directly after the head and the extension list goes last. The three properties that
// Event404 lacks stand between 0x0063 and 0x0064, each with its own tag number as value (0x006E
// holds 0x6E), so that a mix-up shows.
Blob Event45(const std::string& name, bool withTargets, bool withExt) {
    auto p = EventHead(name);
    if (withTargets) Targets(p);
    p.push_back(L(0x00520003, 1));
    p.push_back(Prop::Time(0x00530040, kLastRun));
    p.push_back(L(0x00630003, 1));
    p.push_back(L(0x006E0003, 0x6E));
    p.push_back(L(0x006F0003, 0x6F));
    p.push_back(L(0x00700003, 0x70));
    if (withExt) p.push_back(Texts(0x0064101E, {"ZIP", "EXE"}));
    return EventBlob(std::move(p));
}

Blob Event404(const std::string& name, bool withTargets, bool withExt) {
    auto p = EventHead(name);
    if (withTargets) Targets(p);
    p.push_back(L(0x00520003, 1));
    p.push_back(Prop::Time(0x00530040, kLastRun));
    p.push_back(L(0x00630003, 1));
    if (withExt) p.push_back(Texts(0x0064101E, {"ZIP", "EXE"}));
    return EventBlob(std::move(p));
}

namespace {

// The sections both versions share, with the 4.5-only properties when b45.
std::vector<Blob> Sections(const std::string& server, bool b45) {
    // Appends the extra properties for 4.5 and does nothing for 4.0.4. Each call comes after the
    // shared properties and before the section is packed, so the additions stand at the section's
    // end.
    auto only45 = [b45](std::vector<Prop>& to, std::vector<Prop> more) {
        if (b45) to.insert(to.end(), more.begin(), more.end());
    };
    std::vector<Blob> out;
    out.push_back(Pack(Named("TRSKINSTALL", {T(0x0050001E, InstallPath(server)), T(0x0051001E, "D:\\Palomir")})));

    // The lists from 0x0007 to 0x000B describe two people by index: Alice Example is EX with the
    // id Eid(0x11), Bob Example is SMTP with Eid(0x12). The single id under 0x0005 is not part of
    // them.
    std::vector<Prop> admin = {T(0x0004001E, "D:\\Temp"), T(0x0006001E, "Old Quarantine"),
                               Bins(0x00051102, {Blob{0xEE, 1, 2, 3, 4, 5}}),
                               Bins(0x00071102, {Eid(0x11), Eid(0x12)}),
                               Texts(0x0008101E, {"/o=Org/ou=Site", "/o=Org/ou=Site"}),
                               Texts(0x0009101E, {"Alice Example", "Bob Example"}),
                               Texts(0x000A101E, {"EX", "SMTP"}),
                               Texts(0x000B101E, {"alice@org.example", "bob@org.example"})};
    only45(admin, {L(0x00700003, 1), T(0x0071001E, "D:\\QDir"), T(0x0072001E, "D:\\QDb")});
    out.push_back(Pack(Named("TRSKADMIN", admin)));

    std::vector<Prop> notify = {L(0x000D0003, 1), L(0x000C0003, 5), L(0x000E0003, 0), L(0x000F0003, 1),
                                T(0x0010001E, "Quarantined: %s"), T(0x0011001E, "Attachment quarantined"),
                                T(0x0012001E, "Disinfected"), T(0x0013001E, "Disinfected and quarantined"),
                                T(0x0014001E, "Attachment replaced")};
    only45(notify, {L(0x00660003, 1), L(0x00680003, 1), T(0x0067001E, "Message deleted"), L(0x006A0003, 1),
                    T(0x0069001E, "Log contents")});
    out.push_back(Pack(Named("TRSKNTFY", notify)));

    // The single mailbox id and the name Carol Example belong together; the other lists are
    // extensions and file names of their own lengths.
    std::vector<Prop> mb = {L(0x00150003, 0x3), L(0x00160003, 0x40), L(0x00610003, 1),
                            Bins(0x00171102, {MailboxEid(0x21)}), Texts(0x0018101E, {"Carol Example"}),
                            Texts(0x0062101E, {"EXE", "COM"})};
    only45(mb, {L(0x00730003, 0), L(0x00740003, 2048), Texts(0x0075101E, {"VBS", "SCR"}),
                Texts(0x0076101E, {"LOVE-LETTER-FOR-YOU.TXT.VBS"})});
    out.push_back(Pack(Named("TRSKMBONACCESS", mb)));

    out.push_back(Pack(Named("TRSKFOLDONACCESS",
                             {L(0x001A0003, 7), L(0x001B0003, 0x100), L(0x00190003, 2), L(0x00590003, 1),
                              Bins(0x001C1102, {Eid(0x31)}), Texts(0x001D101E, {"Public\\Sales"}),
                              Longs(0x001E1003, {1}), Texts(0x0060101E, {"DOC"})})));

    // Holds the same two targets, with the same ids and numbers, as the events made with Targets.
    // A change to one should be made to the other if tests compare them.
    std::vector<Prop> od = {L(0x00200003, 0xF), L(0x00210003, 0x200), L(0x001F0003, 1), L(0x00570003, 1),
                            Bins(0x00221102, {MailboxEid(0x41), Eid(0x42)}),
                            Texts(0x0023101E, {"Dave Example", "Public\\Sales"}), Longs(0x00241003, {0, 1}),
                            Longs(0x00251003, {6, 3}), Texts(0x0058101E, {"ZIP"})};
    only45(od, {L(0x006B0003, 1), L(0x006C0003, 1700000000), L(0x006D0003, 1)});
    out.push_back(Pack(Named("TRSKONDEMAND", od)));

    // Both versions get one event without targets but with extensions, and one with targets but
    // without extensions. Each optional block is thus seen both present and absent.
    std::vector<Blob> events = b45 ? std::vector<Blob>{Event45("Nightly", false, true), Event45("Weekly", true, false)}
                                   : std::vector<Blob>{Event404("Nightly", false, true), Event404("Weekly", true, false)};
    // The events are packed sections stored as binary values inside this one, so a reader has to
    // unpack twice.
    out.push_back(Pack(Named("TRSKSCHEDULE", {Bins(0x00361102, events)})));

    // One trusted mailbox, spread over five lists of one element each.
    std::vector<Prop> trust = {L(0x00400003, 2), Bins(0x00411102, {Eid(0x51)}), Texts(0x0042101E, {"Erin Example"}),
                               Texts(0x0043101E, {"/o=Org/ou=Site"}), Texts(0x0044101E, {"EX"}),
                               Texts(0x0045101E, {"erin@org.example"})};
    only45(trust, {L(0x00770003, 1)});
    out.push_back(Pack(Named("TRSKTRUST", trust)));

    out.push_back(Pack(Named("TRSKLOG", {L(0x00460003, 1), L(0x00470003, 1), L(0x00480003, 0), L(0x00490003, 1),
                                          L(0x004A0003, 1), L(0x004B0003, 0), L(0x004C0003, 1), L(0x004D0003, 4096),
                                          T(0x004E001E, "D:\\Logs"), L(0x004F0003, 1)})));
    out.push_back(Pack(Named("TRSKUPDATE", {L(0x00540003, 2), T(0x0055001E, "\\\\updates\\dat"), L(0x00650003, 1),
                                             Texts(0x0056101E, {"UPD1", "UPD2"})})));
    // Both versions return ten sections in the same order.
    return out;
}

}  // namespace

// An unnamed section whose first part is laid out by position. Counted from zero, the first
// 0x10120003 with value 9 stands at 24 and the second with value 3 at 25, so a reader that ignored
// the position would meet the tag twice. Inserting or removing a property before 28 shifts all
// that follow.
Blob TarskRecord() {
    // The three folder lists are pairs of names and ids with equal counts: one under 0x1051 and
    // 0x1052, two under 0x1054 and 0x1055, one under 0x1060 and 0x1061.
    std::vector<Prop> p = {T(0x001A001E, "a"), T(0x001B001E, "b"), T(0x0001001E, "1"), T(0x0002001E, "2"),
                           T(0x0003001E, "3"), T(0x0004001E, "4"), T(0x0005001E, "5"), T(0x0006001E, "6"),
                           T(0x0008001E, "8"), T(0x0009001E, "9"), T(0x000A001E, "Alice Example;Bob Example"),
                           T(0x0010001E, "Found"), T(0x0011001E, "Repaired"), T(0x0012001E, "Deleted"),
                           T(0x0013001E, "Not repaired"), T(0x0018001E, "18"), T(0x0019001E, "19"),
                           L(0x10020003, 1), L(0x10060003, 0), L(0x10040003, 1), L(0x10030003, 2), L(0x10070003, 6),
                           L(0x10050003, 6), L(0x10100003, 5), L(0x10120003, 9) /* 24: not its tag */,
                           L(0x10120003, 3), L(0x10180003, 2), L(0x10190003, 1),
                           // 28 on, by tag
                           L(0x10260003, 1), L(0x10250003, 2), L(0x10240003, 3), L(0x10230003, 0), L(0x10200003, 1),
                           Texts(0x1051101E, {"Public\\Sales"}), Bins(0x10521102, {Eid(0x61)}),
                           Texts(0x1054101E, {"Recipients\\Alice Example", "Public\\Sales"}),
                           Bins(0x10551102, {Eid(0x62), Eid(0x63)}),
                           Texts(0x1060101E, {"Public\\Quarantine"}), Bins(0x10611102, {Eid(0x64)}),
                           Prop::Time(0x30010040, kTarskStart), Prop::Time(0x30020040, kTarskUntil),
                           L(0x7FFF0003, 1) /* unknown: skipped */};
    Section s;
    s.props = std::move(p);
    return Pack(s);
}

// The flag is the only difference between the versions: it adds the 4.5 properties and picks the
// event form.
std::vector<Blob> Config45(const std::string& server) { return Sections(server, true); }
std::vector<Blob> Config404(const std::string& server) { return Sections(server, false); }

}  // namespace oldfix
