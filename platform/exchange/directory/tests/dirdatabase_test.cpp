// Tests of the directory database, its file image and the request handler
// (in-process): write rules, listings, corrupt images, malformed requests
// and a failed save.
#include "DirDatabase.h"
#include "DirSeed.h"
#include "DirServer.h"
#include "include/dapi_codes.h"

#include <gtest/gtest.h>

namespace dir {
namespace {

// Checks the directory's rules directly, without the service or its pipe. A test builds a fresh
// seeded database for a server named SRV, changes it with Write, and inspects the result code, the
// stored attributes, a listing or the serialized image. The handler tests pass encoded payloads to
// Handle and decode the reply, where the status precedes the attributes. Saving is a callback
// given to DirServer, so a test decides whether it succeeds.
const std::string kSite = "/o=Corvane/ou=Lab";
// Ends in SRV to match the name passed to MakeSeed, and must stay below kSite, from which it is
// built during initialization.
const std::string kServer = kSite + "/cn=Configuration/cn=Servers/cn=SRV";

// Class and attributes default to empty, which is how the cases below express a write that leaves
// them out.
WriteRequest W(WriteMode m, std::string dn, std::string cls = "", std::vector<Attribute> attrs = {}) {
    return {m, std::move(dn), std::move(cls), std::move(attrs)};
}

TEST(DirDatabase, WriteRulesGiveTheirCodes) {
    DirDatabase db = MakeSeed("SRV");
    // The cases share one database and run in order, so a refused write must leave nothing behind
    // for the next. Each row has one thing wrong: cn=A/cn=B gives a class but has no cn=A to live
    // in, whereas cn=A alone has a parent but no class. The last row must succeed, as class names
    // match regardless of case.
    struct {
        const char* what;
        WriteRequest w;
        uint32_t code;
    } cases[] = {
        {"create existing", W(WriteMode::Create, kServer, "Computer"), DAPI_E_OBJECT_EXISTS},
        {"modify missing", W(WriteMode::Modify, kServer + "/cn=Nope"), DAPI_E_NO_OBJECT},
        {"create without container", W(WriteMode::Create, kServer + "/cn=A/cn=B", "Container"), DAPI_E_NO_PARENT},
        {"create without class", W(WriteMode::Create, kServer + "/cn=A"), DAPI_E_NO_CLASS},
        {"other class", W(WriteMode::Update, kServer, "Mailbox"), DAPI_E_CLASS_MISMATCH},
        {"delete container with objects", W(WriteMode::Delete, kServer), DAPI_E_HAS_CHILDREN},
        {"delete missing", W(WriteMode::Delete, kServer + "/cn=Nope"), DAPI_E_NO_OBJECT},
        {"bad name", W(WriteMode::Update, "cn=x", "Container"), DAPI_E_NO_NAME},
        {"empty RDN value", W(WriteMode::Update, kServer + "/cn=", "Container"), DAPI_E_NO_NAME},
        {"class case differs", W(WriteMode::Modify, kServer, "computer"), 0},
    };
    for (auto& c : cases) EXPECT_EQ(db.Write(c.w).code, c.code) << c.what;
}

TEST(DirDatabase, ValuesReplaceAndNoValueRemoves) {
    DirDatabase db = MakeSeed("SRV");
    // The seed already holds this object, which is why the updates below may omit the class.
    // Creating an object requires one.
    std::string dn = kServer + "/cn=ZytSAdm5";
    auto blobs = [](std::initializer_list<uint8_t> first) {
        // The second value is binary with no bytes. It has to be stored and counted like any other
        // value.
        return Attribute{"Extension-Data", {Value::Binary(std::vector<uint8_t>(first)), Value::Binary({})}};
    };
    ASSERT_EQ(db.Write(W(WriteMode::Update, dn, "", {blobs({1, 2})})).code, 0u);
    ASSERT_EQ(db.Write(W(WriteMode::Update, dn, "", {blobs({3})})).code, 0u);
    // Two values, not four, show that the second write replaced the first. The lower-case name
    // shows that attribute lookup ignores case.
    auto v = db.Get(*db.Find(dn), "extension-data");
    ASSERT_EQ(v.size(), 2u);
    EXPECT_EQ(v[0].bytes, std::vector<uint8_t>({3}));
    // An attribute with an empty value list is an instruction to remove it, unlike an attribute
    // holding one empty value.
    ASSERT_EQ(db.Write(W(WriteMode::Modify, dn, "", {{"Extension-Data", {}}})).code, 0u);
    EXPECT_TRUE(db.Get(*db.Find(dn), "Extension-Data").empty());
    // Derived attributes come from the name.
    EXPECT_EQ(db.Get(*db.Find(dn), "Directory Name")[0].text(), "ZytSAdm5");
    EXPECT_EQ(db.Get(*db.Find(dn), "Obj-Container")[0].text(), kServer);
    EXPECT_EQ(db.Get(*db.Find(dn), "Obj-Class")[0].text(), "Exchange-Admin-Service");
}

TEST(DirDatabase, ListsBaseAndChildrenOrSubtreeByClass) {
    DirDatabase db = MakeSeed("SRV");
    // A sibling whose name extends the base's must not count as below it.
    ASSERT_EQ(db.Write(W(WriteMode::Create, "/o=Corvane/ou=Lab-2", "Organizational-Unit")).code, 0u);
    ASSERT_EQ(db.Write(W(WriteMode::Create, "/o=Corvane/ou=Lab-2/cn=Recipients", "Container")).code, 0u);
    // Copies the names out of the listed objects, which the list merely points to, so that they
    // can be compared as plain strings.
    auto names = [](const std::vector<const DirDatabase::Object*>& list) {
        std::vector<std::string> out;
        for (auto* o : list) out.push_back(o->dn);
        return out;
    };
    // Without the subtree flag just the direct children are considered, so Servers, which lies
    // below Configuration, is absent. The base is not a container itself and is filtered out.
    EXPECT_EQ(names(db.List(kSite, false, {"Container"})),
              (std::vector<std::string>{kSite + "/cn=Configuration", kSite + "/cn=Recipients"}));
    auto all = names(db.List(kSite, true, {"container"}));
    EXPECT_EQ(all.size(), 4u);  // Configuration, Add-Ins, Servers, Recipients
    // The slash is what separates the two sites: /o=Corvane/ou=Lab-2/cn=Recipients begins with
    // kSite too, but not with kSite followed by a slash.
    for (auto& n : all) EXPECT_EQ(n.rfind(kSite + "/", 0), 0u) << n;
    // The base object itself is listed when its class matches.
    EXPECT_EQ(names(db.List(kServer + "/cn=ZytSAdm5", false, {"Exchange-Admin-Service"})).size(), 1u);
}

// A new mailbox without addresses gets them from the site's addressing
// templates; addresses given stay, other classes get none.
TEST(DirDatabase, NewMailboxesGetProxyAddresses) {
    DirDatabase db = MakeSeed("SRV");
    const std::string recipients = kSite + "/cn=Recipients/cn=";
    // The cases append the name and a semicolon, so carol gives an address ending in s=carol;.
    const std::string x400 = "X400:c=US;a= ;p=Corvane;o=Lab;s=";
    auto text = [](const char* name, const char* v) { return Attribute{name, {Value::Text(v)}}; };
    struct {
        const char* cn;
        const char* cls;
        std::vector<Attribute> attrs;
        std::vector<std::string> proxies;
    } cases[] = {
        {"carol", "Mailbox", {}, {"SMTP:carol@lab.corvane.example", x400 + "carol;"}},
        {"ZYTLabEX2", "Mailbox-Agent", {text("Display-Name", "Agent")},
         {"SMTP:ZYTLabEX2@lab.corvane.example", x400 + "ZYTLabEX2;"}},
        // alice@ is alice's already.
        {"alice-too", "Mailbox", {text("Mail-Nickname", "alice")}, {"SMTP:alice2@lab.corvane.example", x400 + "alice;"}},
        {"mary", "Mailbox", {text("Mail-Nickname", "Mary Ann")}, {"SMTP:MaryAnn@lab.corvane.example", x400 + "MaryAnn;"}},
        {"dave", "Mailbox", {text("Proxy-Addresses", "SMTP:dave@elsewhere.example")}, {"SMTP:dave@elsewhere.example"}},
        {"ext", "Custom-Recipient", {}, {}},
    };
    // The rows show how the name part is chosen: Mail-Nickname wins over the common name, spaces
    // are dropped, and an SMTP name already in use gets a number, so alice becomes alice2. The
    // X.400 address keeps the plain alice.
    for (auto& c : cases) {
        std::string dn = recipients + c.cn;
        ASSERT_EQ(db.Write(W(WriteMode::Create, dn, c.cls, c.attrs)).code, 0u) << c.cn;
        std::vector<std::string> got;
        // Values are compared in stored order, so the SMTP address must come first.
        for (const auto& v : db.Get(*db.Find(dn), "Proxy-Addresses")) got.emplace_back(v.text());
        EXPECT_EQ(got, c.proxies) << c.cn;
    }
    // A modify leaves addresses alone, even none.
    ASSERT_EQ(db.Write(W(WriteMode::Modify, recipients + "carol", "", {{"Proxy-Addresses", {}}})).code, 0u);
    EXPECT_TRUE(db.Get(*db.Find(recipients + "carol"), "Proxy-Addresses").empty());
}

TEST(DirDatabase, ImageRoundTripsAndCorruptionIsRefused) {
    DirDatabase db = MakeSeed("SRV");
    ASSERT_EQ(db.Write(W(WriteMode::Update, kServer + "/cn=ZytSAdm5", "",
                         {{"Extension-Data", {Value::Binary(std::vector<uint8_t>(300, 7))}}}))
                  .code,
              0u);
    auto image = db.Serialize();
    auto back = DirDatabase::Parse(image);
    ASSERT_TRUE(back);
    // Serializing the parsed copy must reproduce the image byte for byte, which covers all that
    // the image holds without comparing objects one by one.
    EXPECT_EQ(back->Serialize(), image);

    auto flipped = image;
    // Changes a single bit deep inside the content. The length and the start stay correct, so
    // Parse has to verify the body as well.
    flipped[image.size() / 2] ^= 0x40;
    auto badMagic = image;
    badMagic[0] = 'X';
    // One byte short, the smallest possible truncation.
    std::vector<uint8_t> truncated(image.begin(), image.end() - 1);
    std::vector<uint8_t> headerOnly(image.begin(), image.begin() + 12);
    for (auto* bad : {&flipped, &badMagic, &truncated, &headerOnly}) EXPECT_FALSE(DirDatabase::Parse(*bad));
    EXPECT_FALSE(DirDatabase::Parse({}));
}

TEST(DirServer, MalformedRequestsAreRefused) {
    DirServer server(MakeSeed("SRV"), "SRV", [](const std::vector<uint8_t>&, std::string&) { return true; });
    // A valid request, and the base for the damaged ones. It is sent unchanged with the unknown
    // op, and again at the end, where it must succeed.
    auto read = Encode(ReadRequest{kServer, false, {"Serial-Number"}});
    std::vector<uint8_t> trailing = read;
    trailing.push_back(0);
    std::vector<uint8_t> shortRead(read.begin(), read.end() - 1);
    struct {
        const char* what;
        uint16_t op;
        std::vector<uint8_t> payload;
    } cases[] = {
        {"empty read", uint16_t(Op::Read), {}},
        {"trailing byte", uint16_t(Op::Read), trailing},
        {"short read", uint16_t(Op::Read), shortRead},
        {"bad write mode", uint16_t(Op::Write), Encode(WriteRequest{WriteMode(9), kServer, "", {}})},
        {"unknown op", 99, read},
        {"read of an unnamed attribute", uint16_t(Op::Read), Encode(ReadRequest{kServer, false, {""}})},
        {"list of an unnamed attribute", uint16_t(Op::List), Encode(ListRequest{kServer, false, {}, {"Common-Name", ""}})},
    };
    for (auto& c : cases) {
        auto reply = server.Handle(c.op, c.payload);
        // Handle returns the bare payload without the pipe's frame header, so decoding starts at
        // the first byte.
        Reader r(reply);
        auto s = DecodeStatus(r);
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(s->code, DAPI_E_PROTOCOL) << c.what;
    }
    // Each code's event carries the inserts its message text uses.
    auto unknown = server.Handle(uint16_t(Op::Bind), Encode(BindRequest{"OTHER"}));
    Reader u(unknown);
    auto us = DecodeStatus(u);
    ASSERT_TRUE(us);
    EXPECT_EQ(us->code, DAPI_E_DSA_UNAVAILABLE);
    // Two inserts are expected for a Bind to a server other than SRV.
    EXPECT_EQ(us->inserts.size(), 2u);

    auto reply = server.Handle(uint16_t(Op::Read), read);
    Reader r(reply);
    // Decoding the status also moves the reader forward to the attributes, so it has to come
    // first.
    ASSERT_EQ(DecodeStatus(r)->code, 0u);
    auto attrs = DecodeAttributes(r);
    ASSERT_TRUE(attrs);
    EXPECT_EQ((*attrs)[0].values[0].text(), kSeedSerialNumber);
}

TEST(DirServer, FailedSaveLeavesDatabaseUnchanged) {
    bool allow = false;
    // The callback stands in for writing the image to disk. allow stays false, so the save fails
    // and the text in why is its reason.
    DirServer server(MakeSeed("SRV"), "SRV", [&](const std::vector<uint8_t>&, std::string& why) {
        why = "disk full";
        return allow;
    });
    auto write = Encode(W(WriteMode::Update, kServer, "", {{"Serial-Number", {Value::Text("changed")}}}));
    auto reply = server.Handle(uint16_t(Op::Write), write);
    Reader r(reply);
    auto s = DecodeStatus(r);
    ASSERT_TRUE(s);
    EXPECT_EQ(s->code, DAPI_E_WRITE_FAILED);
    // The callback's reason must reach the client unchanged, as the single insert of the event.
    EXPECT_EQ(s->inserts, std::vector<std::string>{"disk full"});
    auto again = server.Handle(uint16_t(Op::Read), Encode(ReadRequest{kServer, false, {"Serial-Number"}}));
    Reader r2(again);
    // Called for its effect on the reader alone: it skips the status so that the attributes can be
    // decoded next.
    DecodeStatus(r2);
    // The refused write must not show in later reads. Otherwise clients would see a value that is
    // lost at the next restart.
    EXPECT_EQ((*DecodeAttributes(r2))[0].values[0].text(), kSeedSerialNumber);
}

}  // namespace
}  // namespace dir
