// The kit's routines against the directory service of this test's prefix
// (through the address book) and over MAPI objects.
#include "AddrBook.h"
#include "AddrBookDir.h"
#include "AddrBookEntryId.h"
#include "Edk.h"
#include "MapiCom.h"
#include "MapiMem.h"
#include "ServiceUnderTest.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using mapicom::Ref;

// Runs the kit's directory routines against a live directory service and compares the results with
// the objects that service is expected to hold. The service is a static local, started once for
// the suite and kept until the process ends, while each test opens its own address book. Some
// tests go through that address book; others name a server, or pass null, and get back text blocks
// they must free. The extension test writes to the directory, so it has to remove what it
// installs.
class EdkAddressBook : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        static ServiceUnderTest directory("MSExchangeDS");
        ASSERT_TRUE(directory.Start()) << "MSExchangeDS did not start";
    }
    void SetUp() override { ASSERT_EQ(S_OK, AbOpenAddressBook(nullptr, book.Out())); }
    Ref<IAddrBook> book;
};

// Decoding the returned ID must give back the name that went in. The server part is built from
// this computer's name, so the test is not tied to one machine.
TEST_F(EdkAddressBook, DirEntryIdsNameAnyDirectoryObject) {
    const std::string server = "/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=" + TestComputerName();
    for (const std::string& name : {server, "EX:" + server + "/cn=Microsoft MTA",
                                    std::string("/o=Corvane/ou=Lab/cn=Recipients/cn=alice")}) {
        SCOPED_TRACE(name);
        ULONG cb = 0;
        mapimem::Buffer<ENTRYID> id;
        ASSERT_EQ(S_OK, HrCreateDirEntryIdEx(book.Get(), name.c_str(), &cb, id.Out()));
        auto dir = ab::DecodeDirEntryId({reinterpret_cast<const uint8_t*>(id.Get()), cb});
        ASSERT_TRUE(dir);
        // The "EX:" type prefix is accepted on input but is not part of the stored name, so its
        // three characters are cut before comparing.
        EXPECT_EQ(name.compare(0, 3, "EX:") == 0 ? name.substr(3) : name, dir->dn);
    }
    // Starts at a nonzero value so that the check for 0 below proves that a failure clears the
    // size.
    ULONG cb = 7;
    mapimem::Buffer<ENTRYID> id;
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrCreateDirEntryIdEx(book.Get(), (server + "/cn=nothing").c_str(), &cb, id.Out()));
    EXPECT_EQ(0u, cb);
    // Text that is not a directory name gets a different error from a well-formed name with no
    // object behind it.
    EXPECT_EQ(MAPI_E_INVALID_ENTRYID, HrCreateDirEntryIdEx(book.Get(), "not a name", &cb, id.Out()));
}

TEST_F(EdkAddressBook, ProxyAddressOfATypeIsThePrimaryOne) {
    auto id = ab::EncodeDirEntryId(ab::kDtMailUser, "/o=Corvane/ou=Lab/cn=Recipients/cn=bob");
    mapimem::Buffer<char> address;
    ASSERT_EQ(S_OK, HrGetProxyAddress(book.Get(), ULONG(id.size()), reinterpret_cast<LPENTRYID>(id.data()), "SMTP",
                                      address.Out()));
    EXPECT_STREQ("bob@lab.corvane.example", address.Get());
    // The lower-case type must still match.
    ASSERT_EQ(S_OK, HrGetProxyAddress(book.Get(), ULONG(id.size()), reinterpret_cast<LPENTRYID>(id.data()), "x400",
                                      address.Out()));
    // Position 0 means that the address begins with this text; merely containing it is not enough.
    EXPECT_EQ(0, std::string(address.Get()).find("c=US;"));
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetProxyAddress(book.Get(), ULONG(id.size()), reinterpret_cast<LPENTRYID>(id.data()),
                                                  "MSMAIL", address.Out()));
    // A one-off has no proxy addresses.
    ULONG cb = 0;
    mapimem::Buffer<ENTRYID> oneOff;
    // Writable arrays, because CreateOneOff takes non-const strings.
    char n[] = "x", t[] = "SMTP", a[] = "x@y.z";
    ASSERT_EQ(S_OK, book->CreateOneOff(n, t, a, 0, &cb, oneOff.Out()));
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrGetProxyAddress(book.Get(), cb, oneOff.Get(), "SMTP", address.Out()));
}

// Splits a block of null-terminated strings that ends with an empty one: "a\0b\0\0" gives "a" and
// "b". An empty string inside the block would end the walk early.
std::vector<std::string> Texts(const char* block) {
    std::vector<std::string> out;
    for (const char* p = block; *p; p += std::strlen(p) + 1) out.emplace_back(p);
    return out;
}

TEST_F(EdkAddressBook, ContainersAndObjectsBelowABase) {
    const std::string site = "/o=Corvane/ou=Lab", server = site + "/cn=Configuration/cn=Servers/cn=" + TestComputerName();
    LPSTR list = nullptr;
    // TRUE walks the whole subtree, each container followed by those below it; FALSE further down
    // stops at the direct children. The block belongs to the caller and goes back through
    // GlobalFree.
    ASSERT_EQ(S_OK, HrEnumContainers(TestComputerName().c_str(), site.c_str(), TRUE, &list));
    EXPECT_EQ((std::vector<std::string>{site + "/cn=Configuration", site + "/cn=Configuration/cn=Add-Ins",
                                        site + "/cn=Configuration/cn=Servers", site + "/cn=Recipients"}),
              Texts(list));
    GlobalFree(list);
    ASSERT_EQ(S_OK, HrEnumContainers(nullptr, site.c_str(), FALSE, &list));
    EXPECT_EQ((std::vector<std::string>{site + "/cn=Configuration", site + "/cn=Recipients"}), Texts(list));
    GlobalFree(list);

    // The class list has no count, so the closing null is what ends it.
    LPCSTR classes[] = {"MTA", "Private-MDB", "Exchange-Admin-Service", nullptr};
    LPSTR dns = nullptr, names = nullptr;
    ASSERT_EQ(S_OK, HrEnumDirObjects(TestComputerName().c_str(), server.c_str(), 0, classes, &dns, &names));
    EXPECT_EQ((std::vector<std::string>{server + "/cn=Microsoft MTA", server + "/cn=Microsoft Private MDB",
                                        server + "/cn=ZytSAdm5"}),
              Texts(dns));
    // Paired by position; the admin service object has no display name.
    const char* n = names;
    // Walked by hand rather than with Texts, since the third name is empty and would be taken for
    // the end of the block.
    for (const char* want : {"Microsoft MTA", "Private Information Store", ""}) {
        EXPECT_STREQ(want, n);
        n += std::strlen(n) + 1;
    }
    GlobalFree(dns);
    GlobalFree(names);
    // Starting at the site, the three objects lie several levels down, so the subtree flag is
    // needed to reach them.
    ASSERT_EQ(S_OK, HrEnumDirObjects(nullptr, site.c_str(), kEdkExportSubtree, classes, &dns, &names));
    EXPECT_EQ(3u, Texts(dns).size());
    GlobalFree(dns);
    GlobalFree(names);

    EXPECT_TRUE(FAILED(HrEnumContainers("NOSUCHSERVER", site.c_str(), TRUE, &list)));
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrEnumContainers(nullptr, (site + "/cn=Nothing").c_str(), TRUE, &list));
    // list last held a block that was already freed, so a failed call has to reset it to null.
    EXPECT_EQ(nullptr, list);
}

}  // namespace

namespace {

// The object's name joins extension and platform with a colon, so "ZytSAdm5" for i386 and for
// Alpha are separate objects.
TEST_F(EdkAddressBook, AdministratorExtensionObjectsInstallAndRemove) {
    const std::string site = "/o=Corvane/ou=Lab", server = TestComputerName();
    const std::string dn = site + "/cn=Configuration/cn=Add-Ins/cn=ZytSAdm5:i386";
    // The object must be absent at the start; one left behind by an interrupted run would fail
    // here.
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrAdminExtensionExists(server.c_str(), site.c_str(), "ZytSAdm5", "i386"));
    ASSERT_EQ(S_OK, HrInstallAdminExtension(server.c_str(), site.c_str(), "Corvane", "ZytSAdm5", 0x00050000,
                                            0x04C20001, "ZytSAdm.dll", "i386"));
    EXPECT_EQ(S_OK, HrAdminExtensionExists(server.c_str(), site.c_str(), "ZytSAdm5", "i386"));
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrAdminExtensionExists(server.c_str(), site.c_str(), "ZytSAdm5", "Alpha"));
    ab::DirObject o;
    ASSERT_EQ(S_OK, ab::DirReadObject(dn, o));
    EXPECT_EQ("Admin-Extension", o.Class());
    EXPECT_EQ("ZytSAdm.dll", o.Text("Admin-Extension-Dll"));
    EXPECT_EQ("Corvane", o.Text("Admin-Display-Name"));
    ASSERT_NE(nullptr, o.Find("File-Version"));
    // The two version numbers are stored as eight little-endian bytes, low half first: 0x04C20001
    // becomes 01 00 C2 04, then 0x00050000 becomes 00 00 05 00.
    EXPECT_EQ((std::vector<uint8_t>{0x01, 0x00, 0xC2, 0x04, 0x00, 0x00, 0x05, 0x00}),
              o.Find("File-Version")->values.at(0).bytes);
    // Installing again updates the object.
    ASSERT_EQ(S_OK, HrInstallAdminExtension(server.c_str(), site.c_str(), "Corvane 2", "ZytSAdm5", 1, 2, "ZytSAdm.dll",
                                            "i386"));
    ASSERT_EQ(S_OK, ab::DirReadObject(dn, o));
    EXPECT_EQ("Corvane 2", o.Text("Admin-Display-Name"));

    EXPECT_EQ(S_OK, HrRemoveAdminExtension(server.c_str(), site.c_str(), "ZytSAdm5", "i386"));
    EXPECT_EQ(MAPI_E_NOT_FOUND, HrAdminExtensionExists(server.c_str(), site.c_str(), "ZytSAdm5", "i386"));
    // Removing an absent object gives E_FAIL, whereas the existence check reports
    // MAPI_E_NOT_FOUND. The name of 2049 characters below ends in the same E_FAIL.
    EXPECT_EQ(E_FAIL, HrRemoveAdminExtension(server.c_str(), site.c_str(), "ZytSAdm5", "i386"));
    EXPECT_EQ(E_FAIL, HrRemoveAdminExtension(server.c_str(), site.c_str(), std::string(2049, 'x').c_str(), "i386"));
    EXPECT_TRUE(FAILED(HrAdminExtensionExists("NOSUCHSERVER", site.c_str(), "ZytSAdm5", "i386")));
}

}  // namespace
