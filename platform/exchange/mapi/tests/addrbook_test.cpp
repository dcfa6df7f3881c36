// The address book against the real directory service (MSExchangeDS of this
// test's prefix, seeded with Administrator, alice, bob and the hidden agent):
// name resolution, containers and tables, mail users, entry ids (one-off,
// long and short forms, malformed ones) and writing back "Extension-Data".
#include "AddrBook.h"
#include "AddrBookDir.h"
#include "AddrBookEntryId.h"
#include "AddrBookTags.h"
#include "DirPipe.h"
#include "MapiCom.h"
#include "MapiMem.h"
#include "ServiceUnderTest.h"

#include <mapiutil.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using mapicom::Ref;

// Exercises the address book through its MAPI interfaces against a running directory service, from
// names and entry ids down to the stored attributes. Each test opens its own IAddrBook, while the
// service handle is shared by the whole suite. AdrList supplies the one-entry list that
// ResolveName rewrites, and Text turns the resulting properties into comparable strings. The
// directory is shared state too: a test that adds an object has to remove it, and the one that
// stops the service has to start it again.
const char kRecipients[] = "/o=Corvane/ou=Lab/cn=Recipients";

// A missing property, or one of another type such as PT_ERROR, reads as an empty string, so a
// comparison with real text fails cleanly instead of following a wrong union member.
std::string Text(const SPropValue* v) { return v && PROP_TYPE(v->ulPropTag) == PT_STRING8 ? v->Value.lpszA : ""; }

// A one-entry address list holding a display name and a recipient type.
struct AdrList {
    mapimem::Buffer<ADRLIST> list;
    // Follows the MAPI rule for address lists: the list and each entry's property array are
    // separate allocations. ResolveName may free and replace the array, which it could not do if
    // the array were part of the list's block.
    explicit AdrList(const char* name) {
        EXPECT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(list.Out())));
        list->cEntries = 1;
        ADRENTRY& e = list->aEntries[0];
        e.ulReserved1 = 0;
        e.cValues = 2;
        EXPECT_EQ(S_OK, MAPIAllocateBuffer(2 * sizeof(SPropValue), reinterpret_cast<void**>(&e.rgPropVals)));
        char* copy = nullptr;
        // The name is chained to the property array and so is freed along with it. The extra byte
        // is for the terminator: "bob" takes 4.
        EXPECT_EQ(S_OK, MAPIAllocateMore(ULONG(std::strlen(name) + 1), e.rgPropVals, reinterpret_cast<void**>(&copy)));
        std::strcpy(copy, name);
        e.rgPropVals[0] = mapimem::StringValue(PR_DISPLAY_NAME_A, copy);
        e.rgPropVals[1] = mapimem::LongValue(PR_RECIPIENT_TYPE, MAPI_TO);
    }
    // Release hands over the pointer so that the Buffer does not free it a second time.
    // FreePadrlist is needed because it frees the entry's property array as well as the list.
    ~AdrList() { FreePadrlist(list.Release()); }
    // Looks the array up afresh on each call, because resolving may have replaced it. A pointer
    // obtained before ResolveName must not be used after it.
    const SPropValue* Find(ULONG tag) const {
        const ADRENTRY& e = list->aEntries[0];
        return PpropFindProp(e.rgPropVals, e.cValues, tag);
    }
};

class AddrBookTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { ASSERT_TRUE(Directory().Start()) << "MSExchangeDS did not start"; }
    static ServiceUnderTest& Directory() {
        // A function-local static keeps one handle for the suite, so the test that stops the
        // service acts on the same service that the suite setup started.
        static ServiceUnderTest s("MSExchangeDS");
        return s;
    }
    void SetUp() override { ASSERT_EQ(S_OK, AbOpenAddressBook(nullptr, book.Out())); }

    Ref<IAddrBook> book;
};

TEST_F(AddrBookTest, ResolvesByDisplayNameAliasAndSmtpAddress) {
    struct Case {
        const char* name;
        const char* dn;
        const char* shown;
    } cases[] = {
        {"Alice Example", "/cn=alice", "Alice Example"},
        {"alice example", "/cn=alice", "Alice Example"},
        {"bob", "/cn=bob", "Bob Example"},
        {"Ali", "/cn=alice", "Alice Example"},
        {"alice@lab.corvane.example", "/cn=alice", "Alice Example"},
        {"SMTP:BOB@lab.corvane.example", "/cn=bob", "Bob Example"},
        {"EX:/o=Corvane/ou=Lab/cn=Recipients/cn=Administrator", "/cn=Administrator", "Administrator"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        AdrList l(c.name);
        // Flags of 0 ask for 8-bit strings and no dialog, so a doubtful name comes back as an
        // error and not as a prompt.
        ASSERT_EQ(S_OK, book->ResolveName(0, 0, nullptr, l.list.Get()));
        EXPECT_EQ(std::string(kRecipients) + c.dn, Text(l.Find(PR_EMAIL_ADDRESS_A)));
        EXPECT_EQ("EX", Text(l.Find(PR_ADDRTYPE_A)));
        EXPECT_EQ(c.shown, Text(l.Find(PR_DISPLAY_NAME_A)));
        ASSERT_NE(nullptr, l.Find(PR_RECIPIENT_TYPE));  // the caller's value stays
        EXPECT_EQ(MAPI_TO, l.Find(PR_RECIPIENT_TYPE)->Value.l);
        const SPropValue* id = l.Find(PR_ENTRYID);
        ASSERT_NE(nullptr, id);
        // Decodes the returned id to check that it names the same object as the e-mail address
        // property; the two could otherwise disagree unnoticed.
        auto dir = ab::DecodeDirEntryId({id->Value.bin.lpb, id->Value.bin.cb});
        ASSERT_TRUE(dir);
        EXPECT_EQ(std::string(kRecipients) + c.dn, dir->dn);
        EXPECT_NE(std::string::npos, Text(l.Find(ab::kPrHomeMta)).find(TestComputerName()));
    }
}

TEST_F(AddrBookTest, AmbiguousAndUnknownNamesStayUnresolved) {
    {
        AdrList l("Example");  // starts a word of both Alice's and Bob's names
        EXPECT_EQ(MAPI_E_AMBIGUOUS_RECIP, book->ResolveName(0, 0, nullptr, l.list.Get()));
        // An entry counts as resolved once it has an entry id, so a failed lookup must not leave
        // one behind.
        EXPECT_EQ(nullptr, l.Find(PR_ENTRYID));
    }
    for (const char* name : {"Nobody", "nobody@lab.corvane.example", "", "Corvane for Exchange"}) {
        SCOPED_TRACE(name);
        AdrList l(name);  // the agent is hidden from the address book
        EXPECT_EQ(MAPI_E_NOT_FOUND, book->ResolveName(0, 0, nullptr, l.list.Get()));
        EXPECT_EQ(nullptr, l.Find(PR_ENTRYID));
    }
}

TEST_F(AddrBookTest, ExactNameWinsOverLongerNames) {
    // A second mailbox whose name begins with another's whole name.
    dir::WriteRequest w;
    // The mailbox is created by a request straight to the directory's pipe, without passing
    // through the address book under test.
    w.mode = dir::WriteMode::Create;
    w.dn = std::string(kRecipients) + "/cn=bobby";
    w.objectClass = "Mailbox";
    w.attributes = {{"Display-Name", {dir::Value::Text("Bob Example Junior")}},
                    {"Proxy-Addresses", {dir::Value::Text("SMTP:bobby@lab.corvane.example")}}};
    std::vector<uint8_t> reply;
    ASSERT_EQ(0u, dir::PipeTransact(dir::Op::Write, dir::Encode(w), reply));
    AdrList exact("Bob Example");
    // "Bob Example" is also the start of "Bob Example Junior", so prefix matching alone would find
    // two entries. The complete match has to win.
    ASSERT_EQ(S_OK, book->ResolveName(0, 0, nullptr, exact.list.Get()));
    EXPECT_EQ(std::string(kRecipients) + "/cn=bob", Text(exact.Find(PR_EMAIL_ADDRESS_A)));
    // "Bob Ex" is no one's whole name and begins both, so here the result is ambiguous.
    AdrList prefix("Bob Ex");
    EXPECT_EQ(MAPI_E_AMBIGUOUS_RECIP, book->ResolveName(0, 0, nullptr, prefix.list.Get()));
    // The same request is reused with its DN kept. The mailbox has to go again because the
    // contents-table test expects exactly three names.
    w.mode = dir::WriteMode::Delete;
    w.attributes.clear();
    ASSERT_EQ(0u, dir::PipeTransact(dir::Op::Write, dir::Encode(w), reply));
}

TEST_F(AddrBookTest, UnicodeResolutionGivesUnicodeStrings) {
    mapimem::Buffer<ADRLIST> list;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(CbNewADRLIST(1), reinterpret_cast<void**>(list.Out())));
    list->cEntries = 1;
    ADRENTRY& e = list->aEntries[0];
    e.cValues = 1;
    ASSERT_EQ(S_OK, MAPIAllocateBuffer(sizeof(SPropValue), reinterpret_cast<void**>(&e.rgPropVals)));
    // The text lies outside the MAPI allocation, so replacing or freeing the property array does
    // not touch it.
    static wchar_t name[] = L"Bob Example";
    e.rgPropVals[0].ulPropTag = PR_DISPLAY_NAME_W;
    e.rgPropVals[0].Value.lpszW = name;
    ASSERT_EQ(S_OK, book->ResolveName(0, MAPI_UNICODE, nullptr, list.Get()));
    // The tag includes the string type, so this lookup finds the address only if it was returned
    // as Unicode; an 8-bit one would give null.
    const SPropValue* mail = PpropFindProp(e.rgPropVals, e.cValues, PR_EMAIL_ADDRESS_W);
    ASSERT_NE(nullptr, mail);
    EXPECT_EQ(std::wstring(L"/o=Corvane/ou=Lab/cn=Recipients/cn=bob"), mail->Value.lpszW);
    FreePadrlist(list.Release());
}

TEST_F(AddrBookTest, RootListsTheGlobalListFirstWithVisibleMailboxes) {
    ULONG type = 0;
    Ref<IABContainer> root;
    // A zero-length entry id stands for the root container of the address book.
    ASSERT_EQ(S_OK, book->OpenEntry(0, nullptr, nullptr, MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(root.Out())));
    EXPECT_EQ(ULONG(MAPI_ABCONT), type);
    Ref<IMAPITable> hier;
    ASSERT_EQ(S_OK, root->GetHierarchyTable(0, hier.Out()));
    // The order of the tags fixes the column order: in each row lpProps[0] is the entry id and
    // lpProps[1] the display name.
    SizedSPropTagArray(2, cols) = {2, {PR_ENTRYID, PR_DISPLAY_NAME_A}};
    LPSRowSet rows = nullptr;
    ASSERT_EQ(S_OK, HrQueryAllRows(hier.Get(), reinterpret_cast<LPSPropTagArray>(&cols), nullptr, nullptr, 0, &rows));
    ASSERT_GE(rows->cRows, 2u);
    EXPECT_EQ("Global Address List", Text(&rows->aRow[0].lpProps[1]));
    EXPECT_EQ("Recipients", Text(&rows->aRow[1].lpProps[1]));

    Ref<IABContainer> gal;
    // A reference into the row set, so the rows may be freed only after OpenEntry has used the id.
    const SBinary& id = rows->aRow[0].lpProps[0].Value.bin;
    ASSERT_EQ(S_OK, root->OpenEntry(id.cb, reinterpret_cast<LPENTRYID>(id.lpb), nullptr, MAPI_BEST_ACCESS, &type,
                                    reinterpret_cast<LPUNKNOWN*>(gal.Out())));
    FreeProws(rows);
    Ref<IMAPITable> contents;
    ASSERT_EQ(S_OK, gal->GetContentsTable(0, contents.Out()));
    SizedSPropTagArray(3, ccols) = {3, {PR_DISPLAY_NAME_A, PR_ENTRYID, ab::kPrHomeMta}};
    ASSERT_EQ(S_OK, HrQueryAllRows(contents.Get(), reinterpret_cast<LPSPropTagArray>(&ccols), nullptr, nullptr, 0, &rows));
    std::vector<std::string> names;
    for (ULONG i = 0; i < rows->cRows; ++i) {
        names.push_back(Text(&rows->aRow[i].lpProps[0]));
        EXPECT_NE(std::string::npos, Text(&rows->aRow[i].lpProps[2]).find(TestComputerName()));
    }
    FreeProws(rows);
    // The comparison covers order as well as content: names ascending, and no row for the hidden
    // agent.
    EXPECT_EQ((std::vector<std::string>{"Administrator", "Alice Example", "Bob Example"}), names);
}

TEST_F(AddrBookTest, MailUserCarriesAddressesAndCompareIgnoresFormAndCase) {
    const std::string dn = std::string(kRecipients) + "/cn=alice";
    ULONG cbIdentity = 0;
    mapimem::Buffer<ENTRYID> identity;
    ASSERT_EQ(S_OK, AbMailUserEntryID(dn.c_str(), &cbIdentity, identity.Out()));
    // Copies the id into a vector, so that its size travels with it through the calls below.
    std::vector<uint8_t> longForm(reinterpret_cast<uint8_t*>(identity.Get()),
                                  reinterpret_cast<uint8_t*>(identity.Get()) + cbIdentity);
    ULONG type = 0;
    Ref<IMailUser> user;
    ASSERT_EQ(S_OK, book->OpenEntry(ULONG(longForm.size()), reinterpret_cast<LPENTRYID>(longForm.data()), nullptr,
                                    MAPI_BEST_ACCESS, &type, reinterpret_cast<LPUNKNOWN*>(user.Out())));
    EXPECT_EQ(ULONG(MAPI_MAILUSER), type);
    SizedSPropTagArray(5, tags) = {5, {PR_EMAIL_ADDRESS_A, PR_OBJECT_TYPE, ab::kPrProxyAddresses, ab::kPrSmtpAddress,
                                       PR_DISPLAY_NAME_A}};
    ULONG n = 0;
    mapimem::Buffer<SPropValue> v;
    // GetProps returns values in the order of the requested tags, which is what the fixed indexes
    // below rely on.
    ASSERT_EQ(S_OK, user->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, v.Out()));
    EXPECT_EQ(dn, Text(&v.Get()[0]));
    EXPECT_EQ(MAPI_MAILUSER, v.Get()[1].Value.l);
    // The tag is checked first, because an error value in this slot would make the MVszA access
    // below read the wrong union member.
    ASSERT_EQ(ab::kPrProxyAddresses, v.Get()[2].ulPropTag);
    EXPECT_STREQ("SMTP:alice@lab.corvane.example", v.Get()[2].Value.MVszA.lppszA[0]);
    // The single SMTP address comes without the "SMTP:" prefix that the proxy address above
    // carries.
    EXPECT_EQ("alice@lab.corvane.example", Text(&v.Get()[3]));

    std::string upper = dn;
    for (char& c : upper) c = char(toupper(c));
    // Differs from the long form in two ways at once, upper-case DN and short-term flag, yet has
    // to compare as the same user.
    auto shortForm = ab::EncodeDirEntryId(ab::kDtMailUser, upper, ab::kShortTermFlag);
    auto other = ab::EncodeDirEntryId(ab::kDtMailUser, std::string(kRecipients) + "/cn=bob");
    ULONG same = 0;
    ASSERT_EQ(S_OK, book->CompareEntryIDs(ULONG(longForm.size()), reinterpret_cast<LPENTRYID>(longForm.data()),
                                          ULONG(shortForm.size()), reinterpret_cast<LPENTRYID>(shortForm.data()), 0,
                                          &same));
    EXPECT_TRUE(same);
    // same is still true from the call before, so the false expected below proves that this call
    // wrote its result.
    ASSERT_EQ(S_OK, book->CompareEntryIDs(ULONG(longForm.size()), reinterpret_cast<LPENTRYID>(longForm.data()),
                                          ULONG(other.size()), reinterpret_cast<LPENTRYID>(other.data()), 0, &same));
    EXPECT_FALSE(same);
}

TEST_F(AddrBookTest, OneOffOpensWithItsAddressAndComparesWithoutCase) {
    ULONG cb = 0;
    mapimem::Buffer<ENTRYID> id;
    // Writable arrays, because CreateOneOff takes non-const strings.
    char name[] = "Carol", type[] = "SMTP", addr[] = "carol@example.net", addr2[] = "CAROL@EXAMPLE.NET";
    ASSERT_EQ(S_OK, book->CreateOneOff(name, type, addr, 0, &cb, id.Out()));
    ULONG objType = 0;
    Ref<IMailUser> user;
    ASSERT_EQ(S_OK, book->OpenEntry(cb, id.Get(), nullptr, 0, &objType, reinterpret_cast<LPUNKNOWN*>(user.Out())));
    SizedSPropTagArray(3, tags) = {3, {PR_DISPLAY_NAME_A, PR_ADDRTYPE_A, PR_EMAIL_ADDRESS_A}};
    ULONG n = 0;
    mapimem::Buffer<SPropValue> v;
    ASSERT_EQ(S_OK, user->GetProps(reinterpret_cast<LPSPropTagArray>(&tags), 0, &n, v.Out()));
    EXPECT_EQ("Carol", Text(&v.Get()[0]));
    EXPECT_EQ("SMTP", Text(&v.Get()[1]));
    EXPECT_EQ("carol@example.net", Text(&v.Get()[2]));

    ULONG cb2 = 0;
    mapimem::Buffer<ENTRYID> id2;
    ASSERT_EQ(S_OK, book->CreateOneOff(name, type, addr2, 0, &cb2, id2.Out()));
    ULONG same = 0;
    // The two ids differ only in the case of the address, and this goes through the free function
    // instead of the interface method.
    ASSERT_EQ(S_OK, AbCompareEntryIDs(cb, id.Get(), cb2, id2.Get(), &same));
    EXPECT_TRUE(same);
    EXPECT_TRUE(AbIsAddressBookEntryID(cb, id.Get()));
}

TEST_F(AddrBookTest, MalformedEntryIdsAreRefusedAsInvalid) {
    const std::string dn = std::string(kRecipients) + "/cn=alice";
    auto good = ab::EncodeDirEntryId(ab::kDtMailUser, dn);
    auto oneOff = ab::EncodeOneOff({"A", "SMTP", "a@b.c", 0});
    // Takes the bytes by value, so each case alters its own copy and the good id stays intact for
    // the comparisons below.
    auto with = [](std::vector<uint8_t> b, auto change) { change(b); return b; };
    // The ids are broken one property at a time. Flags (4 bytes) and provider uid (16) fill the
    // first 20 bytes, so the "uid only" case ends there and the version cases change byte 20.
    // Cutting 5 bytes from the directory id removes the terminator and "lice", leaving a name that
    // ends in "/cn=a".
    struct Case {
        const char* what;
        std::vector<uint8_t> id;
    } cases[] = {
        {"three bytes", {0, 0, 0}},
        {"uid only", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
        {"cut in the name", std::vector<uint8_t>(good.begin(), good.end() - 5)},
        {"no terminator", std::vector<uint8_t>(good.begin(), good.end() - 1)},
        {"version 2", with(good, [](auto& b) { b[20] = 2; })},
        {"junk after the name", with(good, [](auto& b) { b.push_back('x'); })},
        {"not a DN", with(ab::EncodeDirEntryId(ab::kDtMailUser, "alice"), [](auto&) {})},
        {"empty DN of a mail user", ab::EncodeDirEntryId(ab::kDtMailUser, "")},
        {"one-off without address", std::vector<uint8_t>(oneOff.begin(), oneOff.end() - 3)},
        {"one-off version 1", with(oneOff, [](auto& b) { b[20] = 1; })},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.what);
        ULONG type = 0;
        // Starts as a non-null dummy, so the null check below proves that the failing call cleared
        // the output.
        IUnknown* obj = reinterpret_cast<IUnknown*>(1);
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, book->OpenEntry(ULONG(c.id.size()), reinterpret_cast<LPENTRYID>(c.id.data()),
                                                          nullptr, 0, &type, &obj));
        EXPECT_EQ(nullptr, obj);
        ULONG same = 7;
        // A malformed id must be reported as such, even beside a good one, and not merely compare
        // as different.
        EXPECT_EQ(MAPI_E_INVALID_ENTRYID, AbCompareEntryIDs(ULONG(c.id.size()), reinterpret_cast<LPENTRYID>(c.id.data()),
                                                            ULONG(good.size()), reinterpret_cast<LPENTRYID>(good.data()),
                                                            &same));
    }
    ULONG type = 0;
    IUnknown* obj = nullptr;
    // A length of 8 with a null pointer must be refused before anything is read from it.
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, book->OpenEntry(8, nullptr, nullptr, 0, &type, &obj));
    // Well formed but naming no object, so the answer is "not found" and not "invalid".
    auto missing = ab::EncodeDirEntryId(ab::kDtMailUser, std::string(kRecipients) + "/cn=nobody");
    EXPECT_EQ(MAPI_E_NOT_FOUND, book->OpenEntry(ULONG(missing.size()), reinterpret_cast<LPENTRYID>(missing.data()),
                                                nullptr, 0, &type, &obj));
}

TEST_F(AddrBookTest, ExtensionDataWrittenThroughAnEntryReachesTheDirectory) {
    const std::string dn = "/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=" + TestComputerName() + "/cn=ZytSAdm5";
    auto id = ab::EncodeDirEntryId(ab::kDtMailUser, dn);
    ULONG type = 0;
    Ref<IMailUser> entry;
    ASSERT_EQ(S_OK, book->OpenEntry(ULONG(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr, MAPI_MODIFY,
                                    &type, reinterpret_cast<LPUNKNOWN*>(entry.Out())));
    BYTE one[] = {1, 2, 3}, two[] = {0xFF};
    // Two values of unequal length, 3 bytes and 1, so that a mix-up of lengths or order would
    // show.
    SBinary bins[] = {{sizeof one, one}, {sizeof two, two}};
    SPropValue v{};
    v.ulPropTag = ab::kPrExtensionData;
    v.Value.MVbin = {2, bins};
    ASSERT_EQ(S_OK, entry->SetProps(1, &v, nullptr));
    // SetProps changes only the open object; SaveChanges is the step that carries the change to
    // the directory.
    ASSERT_EQ(S_OK, entry->SaveChanges(KEEP_OPEN_READWRITE));

    ab::DirObject o;
    // Reads the object by its DN and not through entry, so a value merely held in the open object
    // could not pass.
    ASSERT_EQ(S_OK, ab::DirReadObject(dn, o));
    const dir::Attribute* a = o.Find("Extension-Data");
    ASSERT_NE(nullptr, a);
    ASSERT_EQ(2u, a->values.size());
    EXPECT_EQ(std::vector<uint8_t>(one, one + 3), a->values[0].bytes);
    EXPECT_EQ(std::vector<uint8_t>(two, two + 1), a->values[1].bytes);

    Ref<IMailUser> readOnly;
    ASSERT_EQ(S_OK, book->OpenEntry(ULONG(id.size()), reinterpret_cast<LPENTRYID>(id.data()), nullptr, 0, &type,
                                    reinterpret_cast<LPUNKNOWN*>(readOnly.Out())));
    // Opened without MAPI_MODIFY, so even writing the value that is already stored is refused.
    EXPECT_EQ(MAPI_E_NO_ACCESS, readOnly->SetProps(1, &v, nullptr));
}

// Last: the directory stops.
TEST_F(AddrBookTest, StoppedDirectoryGivesNetworkError) {
    ASSERT_TRUE(Directory().Stop());
    AdrList l("Alice Example");
    // An unreachable directory must not look like an unknown name, which would give
    // MAPI_E_NOT_FOUND.
    EXPECT_EQ(MAPI_E_NETWORK_ERROR, book->ResolveName(0, 0, nullptr, l.list.Get()));
    ASSERT_TRUE(Directory().Start());
    // Uses the address book opened before the stop, so it shows that the object recovers once the
    // service is back.
    EXPECT_EQ(S_OK, book->ResolveName(0, 0, nullptr, l.list.Get()));
}

}  // namespace
