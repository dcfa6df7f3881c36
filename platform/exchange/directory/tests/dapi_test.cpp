// Cross-process tests of dapi.dll against the real MSExchangeDS service
// (Dsamain.exe, started through the service control manager of this
// test's prefix): round trips, restarts, error events, batch files and
// malformed pipe input.
#include "DirPipe.h"
#include "EventLogFile.h"
#include "TestKit.h"
#include "dapi.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <string>
#include <vector>

namespace {

// Drives the directory through two routes: the public DAPI calls, and hand-built frames written
// straight to the service's pipe. The fixture makes sure the service is running, after which a
// test usually opens a session, passes attribute names and values as parallel arrays, and compares
// what comes back. Events, values and site records returned by the calls belong to the caller and
// go back through DAPIFreeMemory, while sessions end with DAPIEnd. The tests work on one live
// directory, so an object saved by one test is still there for the next, and a test that stops the
// service or swaps its database file has to restore both.
const char kService[] = "MSExchangeDS";

using testkit::ComputerName;

// The result is returned rather than asserted because one test expects the start to fail: with a
// corrupt database, Control(true) must give false.
bool Control(bool start) { return start ? testkit::StartAndWait(kService) : testkit::StopAndWait(kService); }

// A service that is still starting or stopping does not count as running here, since nothing but
// SERVICE_RUNNING matches.
bool ServiceRunning() { return testkit::ServiceState(kService) == SERVICE_RUNNING; }

// Borrows the caller's string instead of copying it, so the text must outlive the DAPI call that
// uses the value. The zeroed pNextValue marks it as a single value with nothing chained behind it.
ATT_VALUE Text(const char* s) {
    ATT_VALUE v{};
    v.DapiType = DAPI_STRING8;
    v.Value.pszA = const_cast<char*>(s);
    // The size leaves out the terminating null: "Extension-Data" gives 14.
    v.size = UINT(std::strlen(s));
    return v;
}

// Attribute names and values laid out as callers build them.
struct Entries {
    // names[i] goes with values[i], which Add keeps true. Reads fill names alone and leave values
    // empty.
    std::vector<ATT_VALUE> names, values;
    // Owns the chained ATT_VALUE records that pNextValue points into. Growing the outer vector
    // moves the inner vectors but not their buffers, so links made earlier stay valid.
    std::vector<std::vector<ATT_VALUE>> extra;  // further values, chained
    // Members rather than locals, because Names() and Values() hand out their addresses and the
    // callee reads them after those methods have returned.
    DAPI_ENTRY nameEntry{}, valueEntry{};

    void Add(const char* name, ATT_VALUE v) {
        names.push_back(Text(name));
        values.push_back(v);
    }
    // Call this after the last Add: it captures names.data(), and a later push_back may move that
    // buffer and leave the entry pointing at freed memory. The same holds for Values().
    PDAPI_ENTRY Names() {
        nameEntry = {UINT(names.size()), VALUE_ARRAY, names.data()};
        return &nameEntry;
    }
    PDAPI_ENTRY Values() {
        valueEntry = {UINT(values.size()), VALUE_ARRAY, values.data()};
        return &valueEntry;
    }
};

// A multi-valued binary attribute: first value in place, the rest chained.
void AddBlobs(Entries& e, const char* name, std::vector<std::vector<uint8_t>>& blobs) {
    std::vector<ATT_VALUE> chain;
    for (auto& b : blobs) {
        ATT_VALUE v{};
        v.DapiType = DAPI_BINARY;
        // Points into the caller's blob, so the blobs must stay alive and unchanged until the
        // write has returned.
        v.Value.lpBinary = b.data();
        v.size = UINT(b.size());
        chain.push_back(v);
    }
    // The chain is stored before it is linked. Linking the local vector first would leave the
    // stored copy pointing into a buffer that dies at the end of this function.
    e.extra.push_back(chain);
    auto& c = e.extra.back();
    // With three blobs this links c[0] to c[1] and c[1] to c[2], and c[2] keeps its null end
    // marker. Writing the bound as i + 1 < size also avoids an unsigned wrap on an empty chain.
    for (size_t i = 0; i + 1 < c.size(); ++i) c[i].pNextValue = &c[i + 1];
    // Needs at least one blob, since c[0] is read without a check. The value array receives a copy
    // of c[0], and the remaining values are reached through its pNextValue.
    e.Add(name, c[0]);
    if (c.size() > 1) e.values.back().pNextValue = &c[1];
}

// Follows pNextValue from the first value and copies the bytes out, so the result outlives the
// DAPI memory. One value of another type discards the whole list, which makes the caller's
// comparison fail instead of passing on part of the data.
std::vector<std::vector<uint8_t>> BlobsOf(const ATT_VALUE& first) {
    std::vector<std::vector<uint8_t>> out;
    for (const ATT_VALUE* v = &first; v; v = v->pNextValue) {
        if (v->DapiType != DAPI_BINARY) return {};
        out.emplace_back(v->Value.lpBinary, v->Value.lpBinary + v->size);
    }
    return out;
}

// Looks the error code up in the message table of the module named by the event and fills in the
// event's inserts. The result is an empty string if no text can be formatted.
std::string Message(PDAPI_EVENTA e) {
    char* text = nullptr;
    // ALLOCATE_BUFFER makes the call treat the buffer argument as a place to store a pointer,
    // hence the cast of &text and the LocalFree below. ARGUMENT_ARRAY lets rgpszSubst be passed as
    // a plain array of strings instead of a va_list.
    DWORD n = FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_HMODULE |
                                 FORMAT_MESSAGE_ARGUMENT_ARRAY,
                             e->hinstDAPI, e->dwDAPIError, 0x0400, reinterpret_cast<LPSTR>(&text), 0,
                             reinterpret_cast<va_list*>(e->rgpszSubst));
    std::string s = n ? std::string(text, n) : std::string();
    LocalFree(text);
    return s;
}

// Supplies a running service, the names of this computer's directory objects, and helpers that
// open a session and save or load one configuration object. There is no teardown: a test closes
// its own sessions, and SetUp starts the service again if an earlier test left it stopped.
class Dapi : public ::testing::Test {
protected:
    // A failed ASSERT in SetUp makes googletest skip the test body, so no test runs against a
    // service that did not start.
    void SetUp() override {
        ASSERT_TRUE(Control(true)) << "MSExchangeDS did not start";
        server = ComputerName();
        // On a computer named SRV this is /CN=CONFIGURATION/CN=SERVERS/CN=SRV. The organization
        // and site parts are left out, so these lookups also check that a shortened name is
        // resolved.
        container = "/CN=CONFIGURATION/CN=SERVERS/CN=" + server;
    }
    // Opens a session with the fixture's container as the default place for objects. A null event
    // means success. A failure is recorded with EXPECT, because ASSERT cannot be used in a
    // function that returns a value, and the handle is returned either way. The caller ends the
    // session.
    DAPI_HANDLE Start(DWORD flags = 0x00800000) {
        DAPI_PARMSA p{};
        p.dwDAPISignature = DAPI_SIGNATURE;
        p.dwFlags = flags;
        // data() gives the writable pointer the structure wants. The strings are fixture members,
        // so they outlive the session.
        p.pszDSAName = server.data();
        p.pszContainer = container.data();
        DAPI_HANDLE h = nullptr;
        PDAPI_EVENTA e = DAPIStartA(&h, &p);
        EXPECT_EQ(e, nullptr) << (e ? Message(e) : "");
        DAPIFreeMemory(e);
        return h;
    }
    // The configuration object's save: five attributes, replacing values.
    PDAPI_EVENTA SaveBlobs(DAPI_HANDLE h, std::vector<std::vector<uint8_t>>& blobs, DWORD flags) {
        Entries e;
        e.Add("Object-Class", Text("Exchange-Admin-Service"));
        ATT_VALUE zero{};
        zero.DapiType = DAPI_INT;
        e.Add("Delivery-Mechanism", zero);
        // Only the bare name is given, and the session's container supplies the rest. That is why
        // LoadBlobs finds the object under container + "/CN=ZytSAdm5".
        e.Add("Directory Name", Text("ZytSAdm5"));
        AddBlobs(e, "Extension-Data", blobs);
        ATT_VALUE hide{};
        hide.DapiType = DAPI_BOOL;
        hide.Value.bool_ = TRUE;
        e.Add("Hide-From-Address-Book", hide);
        // The entries point into the local e, which lives until the call returns. The returned
        // event, null on success, is the caller's to free.
        return DAPIWriteA(h, flags, e.Names(), e.Values(), nullptr, nullptr, nullptr);
    }
    // Reads the object back by its full name and returns copies of its Extension-Data values. A
    // failed read is recorded as a test failure and gives an empty list, so callers need no null
    // check.
    std::vector<std::vector<uint8_t>> LoadBlobs(DAPI_HANDLE h) {
        Entries want;
        // The order matters: results come back in the order requested, and the checks below use
        // positions 0, 2 and 3 for class, name and data.
        for (const char* n : {"Object-Class", "Obj-Container", "Directory Name", "Extension-Data"})
            want.names.push_back(Text(n));
        std::string dn = container + "/CN=ZytSAdm5";
        PDAPI_ENTRY values = nullptr, attrs = nullptr;
        PDAPI_EVENTA e = DAPIReadA(h, 0, dn.data(), want.Names(), &values, &attrs);
        EXPECT_EQ(e, nullptr) << (e ? Message(e) : "");
        DAPIFreeMemory(e);
        std::vector<std::vector<uint8_t>> blobs;
        // Stays null when the read failed. Skipping the checks then reports the event's text
        // instead of crashing the test process.
        if (values) {
            EXPECT_EQ(values->unAttributes, 4u);
            EXPECT_STREQ(values->rgEntryValues[0].Value.pszA, "Exchange-Admin-Service");
            EXPECT_STREQ(values->rgEntryValues[2].Value.pszA, "ZytSAdm5");
            EXPECT_STREQ(attrs->rgEntryValues[3].Value.pszA, "Extension-Data");
            // BlobsOf copies the bytes, which has to happen before values is freed below.
            blobs = BlobsOf(values->rgEntryValues[3]);
        }
        DAPIFreeMemory(values);
        DAPIFreeMemory(attrs);
        return blobs;
    }
    std::string server, container;
};

TEST_F(Dapi, ExtensionDataRoundTripsAcrossProcessesAndRestart) {
    // Embedded and trailing zero bytes would be lost by code that treated the data as strings, and
    // the 5000-byte value covers a long one. The order of the three values is part of the
    // comparison.
    std::vector<std::vector<uint8_t>> blobs = {
        {'I', 0, 'N', 0, 0, 0, 0x10, 0x10, 0x10, 0x10, 1, 0, 0, 0},
        std::vector<uint8_t>(5000, 0xA5),
        {0, 0, 0, 0},
    };
    DAPI_HANDLE h = Start();
    ASSERT_NE(h, nullptr);
    PDAPI_EVENTA e = SaveBlobs(h, blobs, 0x30800000);
    ASSERT_EQ(e, nullptr) << Message(e);
    EXPECT_EQ(LoadBlobs(h), blobs);

    // The restart discards whatever the service held in memory, so the next reads can succeed only
    // from what it had saved.
    ASSERT_TRUE(Control(false));
    ASSERT_TRUE(Control(true));
    // The session started before the restart still works, and so does a new one.
    EXPECT_EQ(LoadBlobs(h), blobs);
    DAPI_HANDLE h2 = Start();
    EXPECT_EQ(LoadBlobs(h2), blobs);

    // A later write replaces the values instead of adding to them.
    std::vector<std::vector<uint8_t>> fewer = {blobs[2]};
    e = SaveBlobs(h2, fewer, 0x30000000);
    ASSERT_EQ(e, nullptr) << Message(e);
    // Read through the older session h although h2 did the writing, which shows that sessions do
    // not keep their own view of the object. One value must be left, not four.
    EXPECT_EQ(LoadBlobs(h), fewer);
    DAPIEnd(&h);
    DAPIEnd(&h2);
    // DAPIEnd takes the address of the handle and must clear it.
    EXPECT_EQ(h, nullptr);
}

TEST_F(Dapi, ReadOfMissingObjectGivesNoObjectEvent) {
    DAPI_HANDLE h = Start();
    Entries want;
    want.names.push_back(Text("Extension-Data"));
    std::string dn = container + "/CN=NoSuchObject";
    // The outputs start as non-null junk, so the null checks below prove that the failed read
    // reset them and did not just leave them alone.
    PDAPI_ENTRY values = reinterpret_cast<PDAPI_ENTRY>(1), attrs = reinterpret_cast<PDAPI_ENTRY>(1);
    PDAPI_EVENTA e = DAPIReadA(h, 0, dn.data(), want.Names(), &values, &attrs);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dwDAPIError, DAPI_E_NO_OBJECT);
    EXPECT_EQ(values, nullptr);
    EXPECT_EQ(attrs, nullptr);
    // Fatal on purpose, as the next line reads the first insert.
    ASSERT_EQ(e->unSubst, 1u);
    std::string full = std::string(e->rgpszSubst[0]);
    EXPECT_NE(full.find("/CN=NoSuchObject"), std::string::npos);
    // Joins the two halves of the error report: the insert carries the object's full name, and the
    // message text must place that same name in front of "does not exist".
    EXPECT_NE(Message(e).find(full + " does not exist"), std::string::npos) << Message(e);
    DAPIFreeMemory(e);
    DAPIEnd(&h);
}

// The write names a class, the Modify mode and an object, but no attribute to change. The outcome
// is therefore purely an answer: no event if the object exists with that class, otherwise a code
// that says which of the two did not hold.
TEST_F(Dapi, ExistenceProbeByModifyTellsMissingFromOtherClass) {
    DAPI_PARMSA p{};
    p.dwDAPISignature = DAPI_SIGNATURE;
    p.pszDSAName = server.data();
    DAPI_HANDLE h = nullptr;
    ASSERT_EQ(DAPIStartA(&h, &p), nullptr);
    PDAPI_SITE_INFOA site = nullptr;
    ASSERT_EQ(DAPIGetSiteInfoA(0, server.data(), &site), nullptr);
    // For site Lab and server SRV this gives /o=Corvane/ou=Lab/cn=Recipients/cn=ZYTLabSRV. The
    // test does not create that object, so the directory must hold it already.
    std::string agent = std::string(site->pszSiteDN) + "/cn=Recipients/cn=ZYT" + site->pszSite + server;
    std::string missing = std::string(site->pszSiteDN) + "/cn=Recipients/cn=Nobody";
    // Both names were copied into std::string above, so the site record can go before they are
    // used.
    DAPIFreeMemory(site);
    struct {
        const char* cls;
        std::string name;
        DWORD code;
    } cases[] = {{"Mailbox-Agent", agent, 0}, {"Mailbox-Agent", missing, DAPI_E_NO_OBJECT},
                 {"Mailbox", agent, DAPI_E_CLASS_MISMATCH}};
    for (auto& c : cases) {
        Entries e;
        e.Add("Obj-Class", Text(c.cls));
        e.Add("Mode", Text("Modify"));
        e.Add("Directory Name", Text(c.name.c_str()));
        PDAPI_EVENTA ev = DAPIWriteA(h, 0x30000000, e.Names(), e.Values(), nullptr, nullptr, nullptr);
        // A null event is counted as code 0, the expected result of the first case.
        EXPECT_EQ(ev ? ev->dwDAPIError : 0, c.code) << c.cls << " " << c.name;
        DAPIFreeMemory(ev);
    }
    DAPIEnd(&h);
}

// Calls through GetProcAddress, as a client without the import library would. The suffix of a
// stdcall name is the byte size of its arguments in 32-bit code: DAPIReadA takes six 4-byte
// arguments, hence @24. Adding or dropping a parameter changes the exported name and fails this
// test.
TEST_F(Dapi, SiteInfoAndServerSerialNumberByDecoratedNames) {
    HMODULE lib = LoadLibraryA("Dapi.dll");
    ASSERT_NE(lib, nullptr);
    using StartFn = PDAPI_EVENTA(WINAPI*)(LPDAPI_HANDLE, PDAPI_PARMSA);
    using ReadFn = PDAPI_EVENTA(WINAPI*)(DAPI_HANDLE, DWORD, LPSTR, PDAPI_ENTRY, PDAPI_ENTRY*, PDAPI_ENTRY*);
    using EndFn = void(WINAPI*)(LPDAPI_HANDLE);
    using FreeFn = void(WINAPI*)(LPVOID);
    // The detour through void* keeps compilers from warning about a cast between unrelated
    // function pointer types.
    auto start = reinterpret_cast<StartFn>(reinterpret_cast<void*>(GetProcAddress(lib, "DAPIStartA@8")));
    auto read = reinterpret_cast<ReadFn>(reinterpret_cast<void*>(GetProcAddress(lib, "DAPIReadA@24")));
    auto end = reinterpret_cast<EndFn>(reinterpret_cast<void*>(GetProcAddress(lib, "DAPIEnd@4")));
    auto freeMem = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(lib, "DAPIFreeMemory@4")));
    ASSERT_TRUE(start && read && end && freeMem);
    for (const char* n : {"DAPIWriteA@28", "DAPIGetSiteInfoA@12", "BatchImportA@4", "BatchExportA@4"})
        EXPECT_NE(GetProcAddress(lib, n), nullptr) << n;

    DAPI_PARMSA p{};
    p.dwDAPISignature = DAPI_SIGNATURE;
    p.dwFlags = 0x00100024;
    p.pszDSAName = server.data();
    DAPI_HANDLE h = nullptr;
    ASSERT_EQ(start(&h, &p), nullptr);
    Entries want;
    want.names = {Text("Object-Class"), Text("Serial-Number")};
    // Written with lower-case cn=, while the fixture uses CN= for the same object. Both spellings
    // have to resolve.
    std::string dn = "/cn=Configuration/cn=Servers/cn=" + server;
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    ASSERT_EQ(read(h, 0, dn.data(), want.Names(), &values, &attrs), nullptr);
    EXPECT_STREQ(values->rgEntryValues[0].Value.pszA, "Computer");
    EXPECT_STREQ(values->rgEntryValues[1].Value.pszA, "Version 5.5 (Build 2653.23: Service Pack 4)");
    freeMem(values);
    freeMem(attrs);
    end(&h);

    PDAPI_SITE_INFOA site = nullptr;
    // With no server named, the call must describe the directory on this computer.
    ASSERT_EQ(DAPIGetSiteInfoA(0, nullptr, &site), nullptr);
    EXPECT_STREQ(site->pszDSA, server.c_str());
    EXPECT_STREQ(site->pszSiteDN, "/o=Corvane/ou=Lab");
    EXPECT_STREQ(site->pszSite, "Lab");
    EXPECT_STREQ(site->pszOrganization, "Corvane");
    EXPECT_EQ(std::string(site->pszServerDN), "/o=Corvane/ou=Lab/cn=Configuration/cn=Servers/cn=" + server);
    DAPIFreeMemory(site);
    FreeLibrary(lib);
}

TEST_F(Dapi, SiteObjectCarriesAValidSecurityDescriptorWithEveryone) {
    DAPI_PARMSA p{};
    p.dwDAPISignature = DAPI_SIGNATURE;
    p.dwFlags = 0x00800000;
    p.pszDSAName = server.data();
    p.pszBasePoint = const_cast<char*>("/o=Corvane");
    DAPI_HANDLE h = nullptr;
    ASSERT_EQ(DAPIStartA(&h, &p), nullptr);
    Entries want;
    want.names = {Text("Object-Class"), Text("Obj-Container"), Text("Directory Name"), Text("NT-Security-Descriptor")};
    PDAPI_ENTRY values = nullptr, attrs = nullptr;
    ASSERT_EQ(DAPIReadA(h, 0, const_cast<char*>("/o=Corvane/ou=Lab"), want.Names(), &values, &attrs), nullptr);
    EXPECT_STREQ(values->rgEntryValues[1].Value.pszA, "/o=Corvane");
    // A reference into the memory behind values, as are desc and dacl below, so values is freed
    // only after the last check on them.
    const ATT_VALUE& sd = values->rgEntryValues[3];
    ASSERT_EQ(sd.DapiType, DAPI_BINARY);
    auto* desc = reinterpret_cast<PSECURITY_DESCRIPTOR>(sd.Value.lpBinary);
    EXPECT_TRUE(IsValidSecurityDescriptor(desc));
    // Equal lengths mean that the attribute holds exactly one descriptor, neither cut short nor
    // followed by extra bytes.
    EXPECT_EQ(GetSecurityDescriptorLength(desc), sd.size);
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    ASSERT_TRUE(GetSecurityDescriptorDacl(desc, &present, &dacl, &defaulted));
    // Both conditions are needed: a descriptor can be marked as having a DACL while the pointer is
    // null, and the loop below reads through it.
    ASSERT_TRUE(present && dacl);
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    PSID everyone = nullptr;
    AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone);
    bool found = false;
    for (DWORD i = 0; i < dacl->AceCount; ++i) {
        ACCESS_ALLOWED_ACE* ace = nullptr;
        // SidStart is the first DWORD of a SID stored inside the entry, so its address serves as
        // the SID to compare.
        if (GetAce(dacl, i, reinterpret_cast<void**>(&ace)) && EqualSid(&ace->SidStart, everyone)) found = true;
    }
    EXPECT_TRUE(found);
    FreeSid(everyone);
    DAPIFreeMemory(values);
    DAPIFreeMemory(attrs);
    DAPIEnd(&h);
}

// Eight threads, each with its own session, work on the same object at once. In 15 rounds a thread
// writes when i is 0, 3, 6, 9 or 12 and reads in the other ten, which makes 40 writes and 80 reads
// in all.
TEST_F(Dapi, ConcurrentClientsAllGetThrough) {
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int t = 0; t < 8; ++t) {
        // t is captured by value because the loop goes on changing it while the threads run. The
        // rest is shared by reference, which is why failures is atomic.
        threads.emplace_back([&, t] {
            DAPI_HANDLE h = Start();
            for (int i = 0; i < 15; ++i) {
                std::vector<std::vector<uint8_t>> blobs = {{uint8_t(t), uint8_t(i)}};
                // Round 0 is a write, so a thread's reads come after the object holds a single
                // blob. A read may return another thread's bytes, so the number of values is
                // checked and not their content.
                if (i % 3 == 0) {
                    PDAPI_EVENTA e = SaveBlobs(h, blobs, 0x30800000);
                    if (e) ++failures;
                    DAPIFreeMemory(e);
                } else if (LoadBlobs(h).size() != 1) {
                    ++failures;
                }
            }
            DAPIEnd(&h);
        });
    }
    // The threads use this function's locals by reference, so they must all end before the count
    // is read and the locals go away.
    for (auto& t : threads) t.join();
    EXPECT_EQ(failures.load(), 0);
    EXPECT_TRUE(ServiceRunning());
}

TEST_F(Dapi, StoppedServiceGivesUnavailableAndNoSession) {
    ASSERT_TRUE(Control(false));
    DAPI_PARMSA p{};
    p.dwDAPISignature = DAPI_SIGNATURE;
    p.pszDSAName = server.data();
    // Starts as a non-null junk value so that the check below proves a failed start clears the
    // handle.
    DAPI_HANDLE h = reinterpret_cast<DAPI_HANDLE>(1);
    PDAPI_EVENTA e = DAPIStartA(&h, &p);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dwDAPIError, DAPI_E_DSA_UNAVAILABLE);
    EXPECT_EQ(h, nullptr);
    EXPECT_NE(Message(e).find(server), std::string::npos) << Message(e);
    DAPIFreeMemory(e);
    PDAPI_SITE_INFOA site = nullptr;
    e = DAPIGetSiteInfoA(0, nullptr, &site);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dwDAPIError, DAPI_E_DSA_UNAVAILABLE);
    DAPIFreeMemory(e);
    // The read that follows a failed start fails cleanly.
    PDAPI_ENTRY values = nullptr;
    // The handle is null after the failed start. The expected code blames the parameter, not the
    // stopped service, so the bad handle has to take precedence over the missing server.
    e = DAPIReadA(h, 0, const_cast<char*>("/cn=Configuration"), nullptr, &values, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dwDAPIError, DAPI_E_INVALID_PARAMETER);
    DAPIFreeMemory(e);
    ASSERT_TRUE(Control(true));
}

TEST_F(Dapi, BatchImportCreatesAndDeletesAndExportListsContainers) {
    char tmp[MAX_PATH], file[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    // With 0 as its number, the call picks an unused name and creates the file. The same file then
    // serves the first import, the export and the second import.
    GetTempFileNameA(tmp, "EXCH", 0, file);
    PDAPI_SITE_INFOA site = nullptr;
    ASSERT_EQ(DAPIGetSiteInfoA(0, server.data(), &site), nullptr);
    std::string recipients = std::string(site->pszSiteDN) + "/cn=Recipients";
    std::string siteDN = site->pszSiteDN;
    DAPIFreeMemory(site);

    // Replaces the file's content with the given text and imports it below the Recipients
    // container. A return of 0 is taken as success. The file is opened without sharing, so it has
    // to be closed before BatchImportA can open it.
    auto import = [&](const std::string& text) {
        HANDLE f = CreateFileA(file, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        DWORD put;
        WriteFile(f, text.data(), DWORD(text.size()), &put, nullptr);
        CloseHandle(f);
        BIMPORT_PARMSA b{};
        b.dwDAPISignature = DAPI_SIGNATURE;
        b.dwFlags = 0x01800F81;
        b.pszImportFile = file;
        b.pszDSAName = server.data();
        b.pszBasePoint = recipients.data();
        // The separators are a tab between columns, a double quote for quoting and a percent sign
        // between values of one attribute. SMTP:a@x%X400:c=US is therefore two addresses.
        b.chColSep = 9;
        b.chQuote = 0x22;
        b.chMVSep = 0x25;
        return BatchImportA(&b);
    };
    // The first line names the columns for the rows after it. Common-Name holds just NewAgent, so
    // the new object's full name comes from the base point, as in dn below.
    EXPECT_EQ(import("Obj-Class\tMode\tCommon-Name\tDisplay-Name\tHide-From-Address-Book\tProxy-Addresses\r\n"
                     "Mailbox-Agent\tCreate\tNewAgent\tNew Agent\t1\tSMTP:a@x%X400:c=US\r\n"),
              0u);

    DAPI_PARMSA p{};
    p.dwDAPISignature = DAPI_SIGNATURE;
    p.pszDSAName = server.data();
    DAPI_HANDLE h = nullptr;
    ASSERT_EQ(DAPIStartA(&h, &p), nullptr);
    std::string dn = recipients + "/cn=NewAgent";
    PDAPI_ENTRY values = nullptr;
    // No attribute names are passed, and the returned values are freed unread. This call matters
    // for its null event, which shows that the import created the object.
    ASSERT_EQ(DAPIReadA(h, 0, dn.data(), nullptr, &values, nullptr), nullptr);
    bool hidden = false, proxies = false;
    PDAPI_ENTRY names = nullptr;
    DAPIFreeMemory(values);
    Entries want;
    want.names = {Text("Hide-From-Address-Book"), Text("Proxy-Addresses")};
    ASSERT_EQ(DAPIReadA(h, 0, dn.data(), want.Names(), &values, &names), nullptr);
    // The import file held the character 1, yet the attribute must come back typed as a boolean,
    // so the type is checked as well as the number.
    hidden = values->rgEntryValues[0].DapiType == DAPI_BOOL && values->rgEntryValues[0].Value.iValue == 1;
    const ATT_VALUE& px = values->rgEntryValues[1];
    // pNextValue is tested first because the last comparison reads through it.
    proxies = px.pNextValue && std::string(px.Value.pszA) == "SMTP:a@x" &&
              std::string(px.pNextValue->Value.pszA) == "X400:c=US";
    EXPECT_TRUE(hidden);
    EXPECT_TRUE(proxies);
    DAPIFreeMemory(values);
    DAPIFreeMemory(names);

    // Listing containers of the site, as the agent session looks for one.
    BEXPORT_PARMSA x{};
    x.dwDAPISignature = DAPI_SIGNATURE;
    x.dwFlags = 0x28601;
    x.pszExportFile = file;
    x.pszDSAName = server.data();
    x.pszBasePoint = siteDN.data();
    x.chColSep = ';';
    Entries cols;
    cols.names = {Text("Obj-Class"), Text("Obj-Dist-Name")};
    x.pAttributes = cols.Names();
    char cls[] = "Container";
    // The class list has no count, so the null pointer marks its end.
    LPSTR classes[] = {cls, nullptr};
    x.rgpszClasses = classes;
    EXPECT_EQ(BatchExportA(&x), 0u);
    // One byte is kept free, so at most 4095 bytes of the export are examined.
    char buf[4096] = {};
    HANDLE f = CreateFileA(file, GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    DWORD got = 0;
    ReadFile(f, buf, sizeof buf - 1, &got, nullptr);
    CloseHandle(f);
    std::string out(buf, got);
    // rfind with position 0 can match only at the start, so this demands that the output begins
    // with the header line.
    EXPECT_EQ(out.rfind("Obj-Class;Obj-Dist-Name\r\n", 0), 0u) << out;
    EXPECT_NE(out.find("Container;" + recipients + "\r\n"), std::string::npos) << out;
    // The class filter must hold back objects of other classes, such as the mailbox agent created
    // above.
    EXPECT_EQ(out.find("Mailbox"), std::string::npos) << out;

    // The delete names the object in full instead of by Common-Name. It also clears the way for
    // another run, whose Create would otherwise meet an existing object.
    EXPECT_EQ(import("Obj-Class\tMode\tDirectory Name\r\nMailbox-Agent\tDelete\t" + dn + "\r\n"), 0u);
    PDAPI_EVENTA e = DAPIReadA(h, 0, dn.data(), nullptr, &values, nullptr);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->dwDAPIError, DAPI_E_NO_OBJECT);
    DAPIFreeMemory(e);
    DAPIEnd(&h);
    DeleteFileA(file);
}

// A file that cannot be opened gives an empty vector, the same as an empty file, so callers that
// need content check the size. The final resize drops whatever was not actually read.
std::vector<uint8_t> FileBytes(const std::string& path) {
    std::vector<uint8_t> bytes;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return bytes;
    bytes.resize(GetFileSize(f, nullptr));
    DWORD got = 0;
    ReadFile(f, bytes.data(), DWORD(bytes.size()), &got, nullptr);
    bytes.resize(got);
    CloseHandle(f);
    return bytes;
}

// CREATE_ALWAYS truncates an existing file, so no tail of a longer old image remains.
void PutFile(const std::string& path, const std::vector<uint8_t>& bytes) {
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    DWORD put = 0;
    WriteFile(f, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    CloseHandle(f);
}

TEST_F(Dapi, CorruptDatabaseIsKeptAndStopsTheStartWithAnEvent) {
    const std::string path = "C:\\exchsrvr\\dsadata\\Directory.dat";
    ASSERT_TRUE(Control(false));
    auto good = FileBytes(path);
    // Makes sure the real image was read before anything overwrites it, since good is the copy put
    // back later.
    ASSERT_GT(good.size(), 100u);
    auto bad = good;
    // XOR with a nonzero value is certain to change the byte, whatever it was, and leaves the file
    // length as it is.
    bad[bad.size() / 2] ^= 0x55;
    PutFile(path, bad);
    EXPECT_FALSE(Control(true));
    EXPECT_FALSE(ServiceRunning());
    // The refused file must stay byte for byte as it was, so the failed start may not replace it
    // with a fresh database.
    EXPECT_EQ(FileBytes(path), bad);
    std::vector<cvx::eventlog::EventRecord> events;
    cvx::eventlog::ReadSource(u"MSExchangeDS", events);
    // Fatal checks, because the next line uses the last event and its first string.
    ASSERT_FALSE(events.empty());
    ASSERT_FALSE(events.back().strings.empty());
    EXPECT_NE(events.back().strings[0].find(u"Directory.dat"), std::u16string::npos);

    // A half-written new image left by a crash does not count; the next save replaces it.
    PutFile(path, good);
    PutFile(path + ".new", std::vector<uint8_t>(40, 0xCC));
    ASSERT_TRUE(Control(true));
    DAPI_HANDLE h = Start();
    std::vector<std::vector<uint8_t>> blobs = {{1, 2, 3}};
    PDAPI_EVENTA e = SaveBlobs(h, blobs, 0x30800000);
    EXPECT_EQ(e, nullptr);
    DAPIFreeMemory(e);
    EXPECT_EQ(LoadBlobs(h), blobs);
    // The save must leave no .new file behind, neither the planted 40 bytes nor one of its own.
    EXPECT_EQ(GetFileAttributesA((path + ".new").c_str()), INVALID_FILE_ATTRIBUTES);
    DAPIEnd(&h);
}

// Raw bytes on the directory pipe; the reply (if any) must refuse them.
std::vector<uint8_t> SendRaw(const std::vector<uint8_t>& bytes, bool& closedWithoutReply) {
    // Opens a connection of its own, so whatever the service does to it after bad input cannot
    // affect the next case.
    HANDLE h = CreateFileA(dir::kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    std::vector<uint8_t> reply;
    // Assumed until the first bytes arrive, so a connection that could not be opened is reported
    // the same way.
    closedWithoutReply = true;
    if (h == INVALID_HANDLE_VALUE) return reply;
    DWORD put = 0;
    WriteFile(h, bytes.data(), DWORD(bytes.size()), &put, nullptr);
    // A frame cut short: the client hangs up, the service must just drop it.
    uint8_t buf[4096];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got > 0) {
        reply.insert(reply.end(), buf, buf + got);
        closedWithoutReply = false;
        // A reply may arrive in pieces. Once the header is complete, its length tells when the
        // payload is too, and the loop stops there instead of waiting for more on a pipe the
        // service may keep open.
        if (reply.size() >= dir::kHeaderSize) {
            auto hdr = dir::DecodeHeader(std::span<const uint8_t>(reply).first(dir::kHeaderSize));
            if (hdr && reply.size() >= dir::kHeaderSize + hdr->length) break;
        }
    }
    CloseHandle(h);
    return reply;
}

TEST_F(Dapi, MalformedPipeInputIsRefusedAndServiceKeepsServing) {
    // Wraps a payload in a header with the true length, so what the service has to reject is the
    // operation or the content and not the framing.
    auto frame = [](uint16_t op, std::vector<uint8_t> payload) {
        auto h = dir::EncodeHeader(op, uint32_t(payload.size()));
        std::vector<uint8_t> out(h.size() + payload.size());
        std::memcpy(out.data(), h.data(), h.size());
        if (!payload.empty()) std::memcpy(out.data() + h.size(), payload.data(), payload.size());
        return out;
    };
    auto badType = dir::Encode(dir::WriteRequest{dir::WriteMode::Update, "/o=Corvane/ou=Lab/cn=X", "Container",
                                                 {{"A", {dir::Value::Text("v")}}}});
    // The request ends with this value: one type byte, four length bytes and the single character
    // v, six bytes in all.
    badType[badType.size() - 6] = 9;  // the value's type byte
    // Announces 0x7FFFFFFF payload bytes and sends none. The service has to answer on the header
    // alone, as waiting for the payload would hang the test.
    auto hugeHeader = dir::EncodeHeader(uint16_t(dir::Op::Read), 0x7FFFFFFF);
    struct {
        const char* what;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {"garbage", std::vector<uint8_t>(64, 0xEE)},
        {"huge length", {hugeHeader.data(), hugeHeader.data() + hugeHeader.size()}},
        {"unknown op", frame(77, {})},
        {"bad value type", frame(uint16_t(dir::Op::Write), badType)},
        {"count past end", frame(uint16_t(dir::Op::Read), {1, 0, 0, 0, '/', 0, 0xFF, 0xFF, 0, 0})},
        {"string past end", frame(uint16_t(dir::Op::Bind), {0xFF, 0xFF, 0xFF, 0x7F, 'x'})},
    };
    for (auto& c : cases) {
        bool closed = false;
        auto reply = SendRaw(c.bytes, closed);
        ASSERT_FALSE(closed) << c.what;
        // The status starts with its code, so a shorter reply could not be decoded.
        ASSERT_GE(reply.size(), dir::kHeaderSize + 4) << c.what;
        dir::Reader r(std::span<const uint8_t>(reply).subspan(dir::kHeaderSize));
        auto s = dir::DecodeStatus(r);
        ASSERT_TRUE(s) << c.what;
        EXPECT_EQ(s->code, DAPI_E_PROTOCOL) << c.what;
    }
    // A frame cut short, then the client hangs up.
    auto cut = frame(uint16_t(dir::Op::Read), dir::Encode(dir::ReadRequest{"/o=Corvane", false, {}}));
    // The header still promises the full payload, so the service is left waiting for three bytes
    // when the pipe closes.
    cut.resize(cut.size() - 3);
    bool closed = false;
    HANDLE raw = CreateFileA(dir::kPipeName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(raw, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    WriteFile(raw, cut.data(), DWORD(cut.size()), &put, nullptr);
    CloseHandle(raw);
    (void)closed;

    // Still running is not enough: the ordinary request after this shows that the service also
    // continues to answer.
    EXPECT_TRUE(ServiceRunning());
    PDAPI_SITE_INFOA site = nullptr;
    PDAPI_EVENTA e = DAPIGetSiteInfoA(0, nullptr, &site);
    EXPECT_EQ(e, nullptr);
    DAPIFreeMemory(e);
    DAPIFreeMemory(site);
}

}  // namespace
