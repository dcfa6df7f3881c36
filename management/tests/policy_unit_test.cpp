// The policy server's pieces in one process: the memory block's list
// images byte for byte and their bounded read-back, the path macros and the
// UNC conversion, the wrapper's text helpers, the registry key list, the
// log file, and the plug-in's reads and writes through the agent's callback.
#include "CVXConfigMemBlock.h"
#include "CVXConfigWrapper.h"
#include "CVXTaskWrapper.h"
#include "ClusterSup.h"
#include "ConfigRecords.h"
#include "ExeModule.h"
#include "MARLOConfig.h"
#include "MARLOTasks.h"
#include "PolicyLogFile.h"
#include "PolicyPaths.h"
#include "ProcAddress.h"
#include "ProductKey.h"
#include "RegistryAccess.h"
#include "ScanSettings.h"
#include "TestKit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

// The module object on which the memory blocks made in this process are counted. The first test
// reads its lock count at the end to see that one Release per block really ended each of them.
CExeModule _Module;

namespace {

using Bytes = std::vector<unsigned char>;

// Builds a string as the list images hold it: one length byte, then the characters with no closing
// zero, so "a" becomes 01 61. The length is narrowed to a single byte, so a text longer than 255
// characters would get a wrong prefix here.
Bytes Str(const std::string& s)
{
    Bytes b{static_cast<unsigned char>(s.size())};
    b.insert(b.end(), s.begin(), s.end());
    return b;
}

void Append(Bytes& to, const Bytes& from) { to.insert(to.end(), from.begin(), from.end()); }

// A new block holding the list's image, with one reference for the caller.
IPersistMemory* BlockOf(CObject& list)
{
    // The raw pointer brings no reference for the caller. QueryInterface below takes the one that
    // is handed out, before the list is serialized, so the object is held while it works and a
    // single Release by the caller ends it.
    cvxatl::ComObject<CCVXConfigMemBlock>* p = nullptr;
    EXPECT_EQ(cvxatl::ComObject<CCVXConfigMemBlock>::CreateInstance(&p), S_OK);
    IPersistMemory* mem = nullptr;
    p->QueryInterface(IID_IPersistMemory, reinterpret_cast<void**>(&mem));
    EXPECT_EQ(p->SerializeListToMemBlock(&list), S_OK);
    return mem;
}

// Asks for the size first and saves into a buffer of exactly that size, so comparing the result
// with an expected image checks the length as well as the bytes.
Bytes Image(IPersistMemory* mem)
{
    ULONG cb = 0;
    EXPECT_EQ(mem->GetSizeMax(&cb), S_OK);
    Bytes b(cb);
    EXPECT_EQ(mem->Save(b.data(), FALSE, cb), S_OK);
    return b;
}

}  // namespace

TEST(ConfigMemBlock, HoldsListImagesByteForByte)
{
    CStringList empty;
    CObList emptyRecords;
    CStringList servers;
    servers.AddTail("a");
    servers.AddTail("ftp.example");
    CObList notify;
    const BYTE id1[] = {0xDE, 0xAD};
    notify.AddTail(new CNotifyObject("Org\\Site", "Ann", "EX", id1, 2, "/o=Org/ou=Site/cn=ann"));
    notify.AddTail(new CNotifyObject("", "Bob", "SMTP", nullptr, 0, "bob@x"));

    // An image opens with the number of entries as a 16-bit value, low byte first: 02 00 for two
    // strings. An empty list is that count alone, which is why both empty cases expect just two
    // zero bytes.
    Bytes stringImage = {2, 0};
    Append(stringImage, Str("a"));
    Append(stringImage, Str("ftp.example"));
    // After the count, FF FF announces a class not yet seen in this archive, followed by its
    // schema number 1 and the length of its name. "CNotifyObject" has 13 letters; renaming the
    // class would change these bytes and so the format the reader expects.
    Bytes recordImage = {2, 0, 0xFF, 0xFF, 1, 0, 13, 0};
    Append(recordImage, Bytes{'C', 'N', 'o', 't', 'i', 'f', 'y', 'O', 'b', 'j', 'e', 'c', 't'});
    // Read low byte first this is 0x8001: the top bit marks a class that was already written, and
    // the rest is its index, 1 for the first class in the archive.
    Append(recordImage, {0x01, 0x80});  // the record's own class reference
    for (const char* s : {"Org\\Site", "Ann", "EX", "/o=Org/ou=Site/cn=ann"}) Append(recordImage, Str(s));
    // The entry ID follows the four strings, although the constructor takes it before the last of
    // them. Its length is a 32-bit value, then come the raw bytes: 02 00 00 00 DE AD. A null ID of
    // length 0 leaves just the four zero bytes.
    Append(recordImage, {2, 0, 0, 0, 0xDE, 0xAD});
    Append(recordImage, {0x01, 0x80, 0x01, 0x80});  // a known class, then the record's own reference
    for (const char* s : {"", "Bob", "SMTP", "bob@x"}) Append(recordImage, Str(s));
    Append(recordImage, {0, 0, 0, 0});

    struct Case {
        const char* what;
        CObject* list;
        Bytes image;
    } cases[] = {
        {"empty string list", &empty, {0, 0}},
        {"empty record list", &emptyRecords, {0, 0}},
        {"server list", &servers, stringImage},
        {"two notification records", &notify, recordImage},
    };
    for (const Case& c : cases) {
        IPersistMemory* mem = BlockOf(*c.list);
        ASSERT_TRUE(mem) << c.what;
        EXPECT_EQ(Image(mem), c.image) << c.what;
        mem->Release();
    }
    EXPECT_EQ(_Module.GetLockCount(), 0);  // each block held the module while it lived
    while (!notify.IsEmpty()) delete notify.RemoveHead();
}

TEST(ConfigMemBlock, SaveRefusesSmallBuffersAndLoadCopies)
{
    CStringList list;
    list.AddTail("abc");
    IPersistMemory* mem = BlockOf(list);
    ASSERT_TRUE(mem);
    ULONG cb = 0;
    ASSERT_EQ(mem->GetSizeMax(&cb), S_OK);
    // Two bytes of count, one length byte and the three letters of "abc" make 6.
    ASSERT_EQ(cb, 6u);
    Bytes buf(10, 0xEE);
    // The refusal is the bare Win32 error number returned as an HRESULT. It is positive, so a
    // SUCCEEDED test would take it for success; callers have to compare with S_OK.
    EXPECT_EQ(mem->Save(buf.data(), TRUE, cb - 1), HRESULT(ERROR_INSUFFICIENT_BUFFER));
    // The 0xEE filling shows that a refused Save writes nothing, not even the part that would have
    // fitted. The larger buffer afterwards gets its first 6 bytes changed and keeps the last 4.
    EXPECT_EQ(buf, Bytes(10, 0xEE));
    EXPECT_EQ(mem->Save(buf.data(), FALSE, 10), S_OK);
    EXPECT_EQ(buf, (Bytes{1, 0, 3, 'a', 'b', 'c', 0xEE, 0xEE, 0xEE, 0xEE}));
    EXPECT_EQ(mem->Save(nullptr, FALSE, 10), E_POINTER);

    BYTE one = 7;
    // Loading zero bytes is valid and empties the block: the 6 bytes held before are gone and the
    // size becomes 0. A null pointer with a nonzero size is refused instead.
    EXPECT_EQ(mem->Load(&one, 0), S_OK);
    EXPECT_EQ(mem->GetSizeMax(&cb), S_OK);
    EXPECT_EQ(cb, 0u);
    EXPECT_EQ(mem->Load(nullptr, 1), E_POINTER);
    EXPECT_EQ(mem->IsDirty(), E_NOTIMPL);
    EXPECT_EQ(mem->InitNew(), E_FAIL);
    CLSID id{};
    EXPECT_EQ(mem->GetClassID(&id), S_OK);
    EXPECT_TRUE(IsEqualCLSID(id, CLSID_CVXConfigMemBlock));
    mem->Release();
}

// The plug-in's reader takes back what the server wrote, and fails a block
// whose bytes are cut short or run on, leaving the list empty.
TEST(ConfigMemBlock, ReaderTakesWholeImagesAndFailsDamagedOnes)
{
    CObList targets;
    const BYTE id[] = {1, 2, 3};
    targets.AddTail(new CScanObject("Public Folders\\Sales", id, 3, 3, 1));
    targets.AddTail(new CScanObject("Ann", nullptr, 0, 6, 1));
    IPersistMemory* mem = BlockOf(targets);
    ASSERT_TRUE(mem);
    // A copy of the good image is kept because the same block is loaded with each damaged version
    // below.
    const Bytes whole = Image(mem);

    CObList back;
    ASSERT_EQ(ReadListFromMemBlock(mem, back), S_OK);
    ASSERT_EQ(back.GetCount(), 2);
    // The reader creates the records on the heap and the list holds plain pointers, so whoever
    // reads a list must delete its records. The cast is valid because the image was made from
    // CScanObject records only.
    auto* first = static_cast<CScanObject*>(back.GetHead());
    EXPECT_EQ(std::string(first->m_strName), "Public Folders\\Sales");
    EXPECT_EQ(first->m_cbEntryID, 3u);
    EXPECT_EQ(first->m_nType, 3);
    EXPECT_EQ(first->m_bSubFolders, 1u);
    while (!back.IsEmpty()) delete back.RemoveHead();

    Bytes longer = whole;
    longer.push_back(0);
    Bytes hugeCount = whole;
    // This is the low byte of the record count. The high byte is 0, so the count goes from 2 to
    // 254 while the bytes still describe two records.
    hugeCount[0] = 0xFE;  // more records than the bytes hold
    // Four kinds of damage: the last byte missing, a cut after 9 bytes, one byte too many, and the
    // false count. The first 8 bytes are the count, the class mark, the schema and the name
    // length, so the second cut falls after the first letter of the class name.
    for (const Bytes& damaged : {Bytes(whole.begin(), whole.end() - 1), Bytes(whole.begin(), whole.begin() + 9), longer,
                                 hugeCount}) {
        ASSERT_EQ(mem->Load(const_cast<unsigned char*>(damaged.data()), ULONG(damaged.size())), S_OK);
        CObList list;
        EXPECT_EQ(ReadListFromMemBlock(mem, list), E_UNEXPECTED) << damaged.size();
        // Even when a first record could be read before the damage was met, none is left in the
        // list, so a caller has nothing to delete after a failure.
        EXPECT_EQ(list.GetCount(), 0);
    }
    mem->Release();
    while (!targets.IsEmpty()) delete targets.RemoveHead();
}

TEST(PathMacros, ExpandAtTheStartOnly)
{
    char windows[MAX_PATH], system[MAX_PATH];
    GetWindowsDirectoryA(windows, MAX_PATH);
    GetSystemDirectoryA(system, MAX_PATH);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    std::string tempNoSlash = temp;
    // GetTempPathA returns a path with a closing backslash, while the macro expands without it.
    // That way "<TEMP_DIR>\a" gets one separator and not two.
    tempNoSlash.pop_back();
    // The macro must open the path and is matched without regard to case. A macro further in, or
    // one with no closing bracket, is an invalid argument; a well-formed but unknown name gives
    // E_UNEXPECTED. The drive macro stands for the first two characters of the system directory,
    // such as "C:".
    struct Case {
        const char* path;
        HRESULT hr;
        std::string out;  // "untouched": the output keeps its value
    } cases[] = {
        {"<SYSTEM_ROOT>\\Temp", S_OK, std::string(windows) + "\\Temp"},
        {"<system_root>\\Temp", S_OK, std::string(windows) + "\\Temp"},
        {"<SYSTEM_DRIVE>\\Logs", S_OK, std::string(system, 2) + "\\Logs"},
        {"<TEMP_DIR>", S_OK, tempNoSlash},
        {"<PUBLIC_FOLDERS>\\Sales", S_OK, "@PR_IPM_SUBTREE_ENTRYID\\Sales"},
        {"x<TEMP_DIR>", E_INVALIDARG, "untouched"},
        {"<TEMP_DIR", E_INVALIDARG, "untouched"},
        {"<NO_SUCH>\\a", E_UNEXPECTED, "untouched"},
        {"C:\\plain", S_OK, "untouched"},
    };
    for (const Case& c : cases) {
        // The seed shows whether the output was written. A path without macros succeeds and still
        // leaves it alone, so after S_OK a caller cannot assume that the output holds the path.
        CString out = "untouched";
        EXPECT_EQ(ExpandPathMacros(c.path, out), c.hr) << c.path;
        EXPECT_EQ(std::string(out), c.out) << c.path;
    }
    CString out;
    EXPECT_EQ(ExpandPathMacros(nullptr, out), E_INVALIDARG);
}

TEST(UncConversion, MakesTheAdminShareFormUnlessSwitchedOff)
{
    const std::string name = testkit::ComputerName();
    // A drive letter becomes the share of that name with a dollar sign, and blanks around the path
    // are trimmed first. A path that is already in UNC form and a bare "C:" with nothing behind it
    // are refused, with the output left as it was.
    struct Case {
        const char* path;
        HRESULT hr;
        std::string out;
    } cases[] = {
        {"D:\\Quarantine", S_OK, "\\\\" + name + "\\D$\\Quarantine"},
        {"  C:\\a  ", S_OK, "\\\\" + name + "\\C$\\a"},
        {"\\\\srv\\share\\x", E_INVALIDARG, "untouched"},
        {"C:", E_INVALIDARG, "untouched"},
    };
    for (const Case& c : cases) {
        CString out = "untouched";
        EXPECT_EQ(ConvertPathToUNC(c.path, out), c.hr) << c.path;
        EXPECT_EQ(std::string(out), c.out) << c.path;
    }
    // The switch is read again at conversion time: the setting takes effect within this process,
    // and so does its removal below. While it is on, the path is copied unchanged and S_FALSE
    // tells the caller that no conversion took place.
    ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, "Marlo_disableUNCconversion", 1));
    CString out;
    EXPECT_EQ(ConvertPathToUNC("D:\\Quarantine", out), S_FALSE);
    EXPECT_EQ(std::string(out), "D:\\Quarantine");
    // Switched back on for the checks that follow and for the later tests, which read the same
    // registry value.
    ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, "Marlo_disableUNCconversion", 0));
    EXPECT_EQ(ConvertPathToUNC("D:\\Quarantine", out), S_OK);
    EXPECT_EQ(ConvertPathToUNC(nullptr, out), E_INVALIDARG);
}

TEST(ConfigWrapperText, SplitsListsParsesNamesAndVersions)
{
    CStringList list;
    list.AddTail("old");
    // The old content is replaced, not added to, and empty pieces are dropped: "a||b|" has four
    // pieces between its bars but gives two entries. An empty text therefore succeeds and leaves
    // an empty list, while an empty separator is refused.
    ASSERT_EQ(SplitToStringList(L"a||b|", "|", &list), S_OK);
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_EQ(std::string(list.GetHead()), "a");
    EXPECT_EQ(std::string(list.GetTail()), "b");
    ASSERT_EQ(SplitToStringList(L"", "|", &list), S_OK);
    EXPECT_EQ(list.GetCount(), 0);
    EXPECT_EQ(SplitToStringList(nullptr, "|", &list), E_INVALIDARG);
    EXPECT_EQ(SplitToStringList(L"a", "", &list), E_INVALIDARG);

    // Directory names without every part give empty parts, never a bad read.
    struct NameCase {
        const char* email;
        const char* orgSite;
    } names[] = {
        {"/o=Lab/ou=Site/cn=Recipients/cn=ann", "Lab\\Site"},
        {"/o=Lab/cn=ann", "Lab/cn=ann\\"},
        {"/ou=Site/cn=x", "\\Site"},
        {"ann@example.org", "\\"},
        {"/o=Lab/ou=Site", "Lab\\Site"},
    };
    // The organization runs from "/o=" up to "/ou=" or the end of the text, not to the next slash,
    // so "/o=Lab/cn=ann" gives "Lab/cn=ann" with an empty site. The site does end at the next
    // slash. The backslash between them is there even when both are empty.
    for (const NameCase& c : names) EXPECT_EQ(std::string(OrgSiteFromDirectoryName(c.email)), c.orgSite) << c.email;

    // The blank after the equals sign is dropped and "4.0." is put before the number, so " 4123"
    // becomes "4.0.4123". The lines around it stay as they are, and a text without an NDATS line
    // comes back unchanged.
    EXPECT_EQ(std::string(PrefixDatVersion("SRVVERSION=5\r\nNDATS= 4123\r\nNEXVIRUSES=0\r\n")),
              "SRVVERSION=5\r\nNDATS=4.0.4123\r\nNEXVIRUSES=0\r\n");
    EXPECT_EQ(std::string(PrefixDatVersion("NDATS=4123")), "NDATS=4123");  // no line end: left alone
    EXPECT_EQ(std::string(PrefixDatVersion("SRVVERSION=5\r\n")), "SRVVERSION=5\r\n");
}

TEST(RegistryKeys, OnlyTheProductsFourKeysUnderTheMachineRoot)
{
    // The predefined root handles of the Windows registry as plain 32-bit numbers, the form in
    // which the check takes a root.
    const DWORD hklm = 0x80000002u, hkcu = 0x80000001u;
    // A key is compared as a whole, ignoring case and a closing backslash. Being below a permitted
    // key is not enough: "Update" passes because it is permitted itself, "Events" does not. A path
    // that climbs out with ".." is refused too, and so is the right key under another root.
    struct Case {
        DWORD root;
        const char* key;
        HRESULT hr;
    } cases[] = {
        {hklm, "SOFTWARE\\Torvane\\Corvane Exchange", S_OK},
        {hklm, "software\\torvane\\corvane exchange\\", S_OK},
        {hklm, "SOFTWARE\\Torvane\\Corvane Exchange\\Update", S_OK},
        {hklm, "System\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan", S_OK},
        {hklm, "Software\\Quellant\\Vendra\\Shared Components\\LogDB", S_OK},
        {hklm, "SOFTWARE\\Torvane\\Corvane Exchange\\Events", E_ACCESSDENIED},
        {hklm, "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", E_ACCESSDENIED},
        {hklm, "SOFTWARE\\Torvane\\Corvane Exchange\\..\\..\\Microsoft", E_ACCESSDENIED},
        {hkcu, "SOFTWARE\\Torvane\\Corvane Exchange", E_ACCESSDENIED},
    };
    for (const Case& c : cases) EXPECT_EQ(CheckRegistryKey(c.root, c.key), c.hr) << c.key;
    EXPECT_EQ(CheckCallerAccess(), S_OK);  // this process, as an administrator
}

TEST(PolicyLog, WritesNothingWhileOffThenHeaderAndPrefixedLines)
{
    SYSTEMTIME st{};
    st.wYear = 2026;
    st.wMonth = 3;
    st.wDay = 7;
    st.wHour = 9;
    st.wMinute = 5;
    st.wSecond = 4;
    st.wMilliseconds = 12;
    // The time carries milliseconds in three digits, the month comes before the day, and the
    // thread number is in lower-case hex. March 7 is used so that swapped fields would show.
    EXPECT_EQ(std::string(CPolicyLogFile::FormatPrefix(st, 0x1a2b)), "09:05:04:012 03-07-2026:1a2b: ");

    const std::string folder = testkit::NewFolder("policylog");
    ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, "DebugOn", 0));
    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "DebugPath", folder));
    CPolicyLogFile log;
    // The first write makes the log look at the registry, where it finds logging off. State 1
    // means that no file is open; the wait below takes state 0 as the sign that one is.
    log.Write("dropped");
    EXPECT_EQ(log.GetState(), 1u);
    EXPECT_TRUE(testkit::FilesIn(folder).empty());
    // Switched on later, the file comes at the first line written once the
    // last look at the registry is 5 s old.
    ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, "DebugOn", 1));
    // Taken after the first write, and so slightly later than the registry look that starts the 5
    // s interval.
    const DWORD start = GetTickCount();
    log.Write("too early");
    EXPECT_TRUE(testkit::WaitUntil(
        [&] {
            // Each call before the file opens is dropped. The call that opens it also writes its
            // own line, and the wait ends right there, so "line one" is in the file once.
            log.Write("line one");
            return log.GetState() == 0;
        },
        20000, 100));
    // The bound is 4 s and not 5 because the clock was started after the registry look and the
    // tick count is coarse. A log that looked at the registry on every write would fail here.
    EXPECT_GE(GetTickCount() - start, 4000u);
    log.Write("line two");
    auto files = testkit::FilesIn(folder);
    ASSERT_EQ(files.size(), 1u);
    EXPECT_EQ(files[0].rfind("CVX", 0), 0u) << files[0];
    const std::string text = testkit::ReadWholeFile(folder + files[0]);
    const std::string header = "Corvane for Exchange LogFile (MarloCfg.exe)\r\n\r\n";
    ASSERT_EQ(text.rfind(header, 0), 0u) << text;
    // The first line after the header, without its line end. The fixed part of the prefix is 24
    // characters long, 12 of time, a blank, 10 of date and a colon, so the thread number begins at
    // index 24.
    const std::string first = text.substr(header.size(), text.find("\r\n", header.size()) - header.size());
    // "hh:mm:ss:mmm MM-DD-YYYY:<thread in hex>: line one"
    ASSERT_GT(first.size(), 25u) << first;
    EXPECT_EQ(first[2], ':');
    EXPECT_EQ(first[12], ' ');
    EXPECT_EQ(first[15], '-');
    EXPECT_EQ(first[23], ':');
    char tid[16];
    snprintf(tid, sizeof tid, "%x", unsigned(GetCurrentThreadId()));
    EXPECT_EQ(first.substr(24), std::string(tid) + ": line one");
    EXPECT_EQ(text.find("too early"), std::string::npos);
    EXPECT_NE(text.find(": line two\r\n"), std::string::npos);
    // The setting lies in the registry, not in the log object, so it would otherwise stay on for
    // whatever runs next.
    ASSERT_TRUE(testkit::SetDword(CVX_PRODUCT_KEY, "DebugOn", 0));
}

// A stand-in for the agent's property callback: one value per key, each
// call recorded (buffer capacity on reads, byte count on writes).
namespace agent {

struct Call {
    std::string key;
    ULONG type;
    ULONG size;  // read: capacity given; write: byte count
    std::string data;
};
std::vector<Call> g_calls;
std::string g_value;
// Kept apart from the length of g_value so that a test states itself what the callback reports: 11
// for "long value", which is 10 characters and the zero.
ULONG g_reportedSize = 0;  // the count a read reports back
bool g_present = true;

// Answers a string read or write and records it first. A return of 0 with a count of 0 means that
// the key is missing; 0 with a count above 0 means that the buffer was too small and how much is
// needed. A reader that kept asking is refused once ten calls are recorded.
ULONG WINAPI Callback(ULONG, LPCSTR, LPCSTR pszKey, void* pData, ULONG ulType, ULONG_PTR ulSize)
{
    Call c{pszKey, ulType, 0, {}};
    if (ulType == MARLO_AGENT_STRING && g_calls.size() < 10) {
        // One parameter serves both directions, with nothing else to tell them apart. Windows maps
        // no memory for programs below 64 KB, so a larger value is taken as a pointer, and the
        // texts written in these tests are far shorter than that.
        bool read = ulSize > 0xFFFF;  // an address (read) or a byte count (write)
        if (!read) {
            c.size = ULONG(ulSize);
            c.data.assign(static_cast<const char*>(pData), ulSize);
            g_calls.push_back(c);
            return 1;
        }
        auto* pCount = reinterpret_cast<ULONG*>(ulSize);
        c.size = *pCount;
        g_calls.push_back(c);
        if (!g_present) {
            *pCount = 0;
            return 0;
        }
        // The capacity has to be saved first, since the same variable then receives the reported
        // size. That happens even when the value does not fit, so the caller learns how large its
        // second buffer must be.
        ULONG capacity = *pCount;
        *pCount = g_reportedSize;
        if (g_value.size() + 1 > capacity) return 0;
        memcpy(pData, g_value.c_str(), g_value.size() + 1);
        return 1;
    }
    g_calls.push_back(c);
    return 0;
}

}  // namespace agent

TEST(PluginConfig, ReadsAgentStringsInOneOrTwoCalls)
{
    CMARLOConfig cfg;
    struct Case {
        bool present;
        std::string value;
        ULONG reported;
        HRESULT hr;
        std::string out;
        std::vector<ULONG> capacities;
    } cases[] = {
        {false, "", 0, E_UNEXPECTED, "before", {1}},
        {true, "", 1, S_OK, "", {1}},
        {true, "x", 2, S_OK, "x", {1, 2}},  // one character: the first buffer holds only the zero
        {true, "long value", 11, S_OK, "long value", {1, 11}},
    };
    for (const Case& c : cases) {
        agent::g_calls.clear();
        agent::g_present = c.present;
        agent::g_value = c.value;
        agent::g_reportedSize = c.reported;
        CString out = "before";
        EXPECT_EQ(cfg.GetMARLOStringProperty(7, agent::Callback, "General", "szKey", out), c.hr) << c.value;
        EXPECT_EQ(std::string(out), c.out) << c.value;
        // The recorded capacities fix both the number of reads and their sizes: always one byte
        // first, which is enough for an empty string, then exactly the reported size. A missing
        // key must not lead to a second call, and it leaves the output alone.
        std::vector<ULONG> capacities;
        for (const auto& call : agent::g_calls) capacities.push_back(call.size);
        EXPECT_EQ(capacities, c.capacities) << c.value;
    }
    // Writes hand over the text with its zero; no wrapper means no copies.
    agent::g_calls.clear();
    EXPECT_EQ(cfg.SetMARLOStringProperty(7, agent::Callback, "General", "szKey", ""), S_OK);
    ASSERT_EQ(agent::g_calls.size(), 1u);
    // The empty text still has its closing zero, so one byte is written.
    EXPECT_EQ(agent::g_calls[0].size, 1u);
    EXPECT_EQ(cfg.SetMARLOStringProperty(7, agent::Callback, "General", "szKey", nullptr), E_INVALIDARG);
    EXPECT_EQ(cfg.GetMARLODWORDProperty(7, agent::Callback, "General", "dw", nullptr), E_INVALIDARG);
    EXPECT_EQ(cfg.CopyAgentStringToRegValue(7, agent::Callback, CVX_PRODUCT_KEY, "v", "General", "szKey"),
              E_UNEXPECTED);
    CString s;
    EXPECT_EQ(cfg.ReadCVXStringProperty(0x004E001E, &s), E_UNEXPECTED);
    // The null check comes before the check for a wrapper: this object has none, yet the answer is
    // E_POINTER and not E_UNEXPECTED.
    EXPECT_EQ(cfg.ReadCVXStringProperty(0x004E001E, nullptr), E_POINTER);
}

TEST(PluginConfig, AgentLibraryPathGetsOneBackslash)
{
    const std::string folder = testkit::NewFolder("agent");  // ends in a backslash
    ASSERT_TRUE(testkit::SetString(MARLO_AGENT_KEY, "Installed Path", folder));
    CMARLOConfig cfg;
    EXPECT_EQ(cfg.LoadAgentSharedLibrary(), nullptr);  // not there yet
    // Any DLL stands in for the agent's library here.
    ASSERT_TRUE(CopyFileA((testkit::BinDir() + "MarloCfgPS.dll").c_str(), (folder + "zytshr32.dll").c_str(), FALSE));
    HMODULE h = cfg.LoadAgentSharedLibrary();
    ASSERT_NE(h, nullptr);
    char path[MAX_PATH] = "";
    GetModuleFileNameA(h, path, MAX_PATH);
    // The loader may return the path in another letter case, so the comparison ignores it. A
    // doubled backslash or a library found in another folder would still fail.
    EXPECT_EQ(_stricmp(path, (folder + "zytshr32.dll").c_str()), 0) << path;
    EXPECT_EQ(CMARLOConfig::DecodeAgentString(h, "x"), nullptr);  // it has no "DecodeString"
}

TEST(PluginConfig, DecodesAgentStringsAskingOnceMoreForMoreRoom)
{
    HMODULE h = LoadLibraryA((testkit::BinDir() + "agent_decoder.dll").c_str());
    ASSERT_TRUE(h);
    // The decoder library counts its calls in a running total that is never set back here, so each
    // case compares the difference from before its own call.
    auto calls = GetProcAddressAs<ULONG(WINAPI*)()>(h, "DecodeCalls");
    ASSERT_TRUE(calls);
    struct Case {
        const char* encoded;
        const wchar_t* decoded;
        ULONG calls;
    } cases[] = {{"drowssap", L"password", 1}, {"big:x", L"x:gib", 2}, {"", L"", 1}};
    for (const Case& c : cases) {
        const ULONG before = calls();
        // The caller owns the returned string and frees it with SysFreeString. An empty input
        // gives an empty string, not null; null is kept for failure, as with the library above
        // that has no decoder.
        BSTR b = CMARLOConfig::DecodeAgentString(h, c.encoded);
        ASSERT_TRUE(b) << c.encoded;
        EXPECT_EQ(std::wstring(b), c.decoded) << c.encoded;
        EXPECT_EQ(calls() - before, c.calls) << c.encoded;
        SysFreeString(b);
    }
    FreeLibrary(h);
}

// On a stand-in cluster: the store's resource owned by the other node makes
// this one passive; owned here, active; the UNC form names the store's
// network name. Without the cluster, a stand-alone server.
TEST(ClusterTest, TellsPassiveFromActiveNodesAndNamesTheStoresNetworkName)
{
    const std::string me = testkit::ComputerName();
    auto ctl = [](const std::string& args) {
        return testkit::RunCaptured("clusterctl.exe " + args).exitCode;
    };
    ASSERT_EQ(ctl("create EXCLUSTER NODEB"), 0u);
    // One command line builds the whole group: the plus signs separate the steps, and the network
    // name EXVS1 is tied to the store's service through the dependency. That link is how the name
    // is found from the service.
    ASSERT_EQ(ctl("group ExGroup NODEB + netname ExName ExGroup EXVS1 + service ExStore ExGroup MSExchangeIS"
                  " + depend ExStore ExName"),
              0u);
    struct Step {
        const char* owner;
        BOOL passive;
    } steps[] = {{"NODEB", TRUE}, {nullptr, FALSE}};
    for (const Step& s : steps) {
        if (!s.owner) ASSERT_EQ(ctl("owner ExGroup " + me), 0u);
        // A new object for each step, so nothing learned about the first owner can carry over to
        // the second. CheckCluster runs before Init, and the network name is available on the
        // passive node as well as on the active one.
        ClusterSup cluster;
        BOOL node = FALSE;
        ASSERT_EQ(cluster.CheckCluster(me.c_str(), &node), 0u);
        EXPECT_TRUE(node);
        ASSERT_EQ(cluster.Init(), 0u);
        EXPECT_EQ(cluster.IsPassiveNode(), s.passive) << (s.owner ? s.owner : "this node");
        CString name;
        ASSERT_EQ(cluster.GetRequiredInfo(name), 0u);
        EXPECT_EQ(std::string(name), "EXVS1");
    }
    CString out;
    EXPECT_EQ(ConvertPathToUNC("D:\\Quarantine", out), S_OK);
    // On a cluster the share is named after the store's network name and not after this computer,
    // so the path stays right when the group moves to the other node.
    EXPECT_EQ(std::string(out), "\\\\EXVS1\\D$\\Quarantine");

    ASSERT_EQ(ctl("destroy"), 0u);
    ClusterSup alone;
    // Starts as TRUE so that the FALSE below proves that the call wrote it.
    BOOL node = TRUE;
    EXPECT_EQ(alone.CheckCluster(me.c_str(), &node), 0u);  // 1722 from the cluster: no cluster
    EXPECT_FALSE(node);
    EXPECT_EQ(alone.Init(), 0u);
    EXPECT_FALSE(alone.IsPassiveNode());
}

namespace {

// Copies four bytes, low byte first on this platform, at an offset that need not be aligned. The
// offset is not checked: offset plus 4 must stay within the block.
void PutDword(std::vector<BYTE>& block, size_t offset, DWORD value) { memcpy(block.data() + offset, &value, 4); }

}  // namespace

// The central console's scan settings through the record to the scanner's
// command line, byte for byte.
TEST(ScanTask, BlockAndListsBecomeTheScannersCommandLine)
{
    ASSERT_TRUE(testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", "C:\\Cvx"));
    // The filter decides alone whether the subject switches appear: with 0 they are absent
    // although a subject line is in the list. The quarantine switch needs the filter and a nonzero
    // number, such as the 5 here.
    struct Case {
        DWORD dwSubjectFilter, dwSubjectQuarantine;
        const char* pszSubjectSwitches;
    } cases[] = {
        {0, 0, ""},  // member 19 rebuilt as 0: no subject switches at all
        {1, 0, "/SUBJLIST=\"Win now\" "},
        {1, 5, "/SUBJLIST=\"Win now\" /SUBJQTINE "},
    };
    for (const Case& c : cases) {
        std::vector<BYTE> block(kScanTaskBlockSize, 0);
        memcpy(block.data(), "Admin", 6);
        PutDword(block, 264, 3);
        PutDword(block, 268, 0x11);
        PutDword(block, 272, 0x1 | 0x2 | 0x4000000 | 0x8000000);  // heuristics, macros; malware and jokes not read
        PutDword(block, 276, 1);
        PutDword(block, 280, 0x200);
        PutDword(block, 284, 1);
        PutDword(block, 300, c.dwSubjectFilter);
        PutDword(block, 304, c.dwSubjectQuarantine);
        PutDword(block, 308, 1);
        PutDword(block, 312, 0x400);
        CSettings settings;
        // The helpers append to the lists, so a list is emptied first where the command line must
        // hold just the entries given here.
        settings.m_ObjectNames.RemoveAll();
        // The macro takes its folder from ConfigDir, set above. The closing backslash and the
        // empty piece between the bars disappear, which gives "C:\Cvx,Sales" in the list switch.
        ASSERT_EQ(AppendScanObjectNames("<CORVANE_INSTALLED_DIR>\\||Sales", settings.m_ObjectNames), S_OK);
        ASSERT_EQ(ApplyScanTaskBlock(block.data(), settings), S_OK);
        settings.m_Extensions.RemoveAll();
        AppendPieces("doc||exe|", settings.m_Extensions);
        AppendPieces("Win now|", settings.m_SubjectLines);
        EXPECT_EQ(settings.m_bMalware, 0u);
        EXPECT_EQ(settings.m_bJokes, 1u);
        EXPECT_EQ(settings.m_dwMessageAction, 0x400u);
        // The switch string is put together from the fields and lists as they stand at this
        // moment, so it has to come after all of them are filled.
        settings.BuildSwitches();
        EXPECT_EQ(std::string(ScanTaskCommandLine("C:\\Cvx\\i386\\", settings.GetSwitches())),
                  std::string("\"C:\\Cvx\\i386\\Brelm.exe\" /NOGUI /TYPE=MANUAL /APPID=ALONE "
                              "/HEUR /MACRO /AUTOREPORT /OVF=CQA /EXTN=doc,exe /ADMIN=\"Admin\" /WHAT=SEL "
                              "/OPERATION=RESOLVE /LIST=\"C:\\Cvx,Sales\" /BODY ") +
                      c.pszSubjectSwitches + "/OVFM=CQA ");
    }

    // A mailbox that fills its field has no end: refused. A macro that cannot be expanded ends the list.
    std::vector<BYTE> full(kScanTaskBlockSize, 0);
    memset(full.data(), 'a', 264);
    CSettings settings;
    EXPECT_EQ(ApplyScanTaskBlock(full.data(), settings), E_INVALIDARG);
    EXPECT_EQ(AppendScanObjectNames("<NO_SUCH>\\a", settings.m_ObjectNames), E_UNEXPECTED);
    EXPECT_EQ(std::string(ScanStopCommand("HOST", 1234)), "STOPHOST<1234>");
}

TEST(PluginTasks, AgentNumbersAndListsAsTheTaskWrapperTakesThem)
{
    EXPECT_EQ(ScanScopeFromAgent(5), 0x12u);
    EXPECT_EQ(ScanScopeFromAgent(9), 0u);
    EXPECT_EQ(AttachmentActionFromAgent(2), 0x200u);
    EXPECT_EQ(MessageActionFromAgent(2), 0x400u);
    // Both action tables answer 0x40000 for 0 and for 5, unlike the scope table, which gives 0 for
    // the 9 above.
    for (ULONG v : {0u, 5u}) {
        EXPECT_EQ(AttachmentActionFromAgent(v), 0x40000u);
        EXPECT_EQ(MessageActionFromAgent(v), 0x40000u);
    }
    // A comma is added only when both parts have text and the first does not end in one already.
    // Bars within a part are left as they are for the later split.
    const char* cases[][3] = {{"A|B", "C", "A|B,C"}, {"A,", "C", "A,C"}, {"A", "", "A"}, {"", "C", "C"}};
    for (auto& c : cases) EXPECT_EQ(std::string(JoinScanObjects(c[0], c[1])), c[2]) << c[0];
}
