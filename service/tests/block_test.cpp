// The on-access block as the service writes it: every field at the offset
// the block's layout table gives, read back as raw little-endian bytes; the
// list packing and its cut; failed reads and quarantine types leave fields;
// a block someone else filled is reset at start; the default extensions.
#include "Mirlo32.h"
#include "ProductKey.h"
#include "PropTags.h"
#include "ServiceTestConfig.h"
#include "ScanMode.h"
#include "SharedConfig.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct RawBlock {
    std::vector<unsigned char> bytes = std::vector<unsigned char>(49580);
    VSCONFIG* get() { return reinterpret_cast<VSCONFIG*>(bytes.data()); }
    DWORD Word(size_t off) const
    {
        return DWORD(bytes[off]) | DWORD(bytes[off + 1]) << 8 | DWORD(bytes[off + 2]) << 16 | DWORD(bytes[off + 3]) << 24;
    }
    std::string Text(size_t off) const { return reinterpret_cast<const char*>(&bytes[off]); }
    std::string Field(size_t off, size_t n) const { return std::string(reinterpret_cast<const char*>(&bytes[off]), n); }
};

std::string Packed(std::initializer_list<const char*> entries, size_t size = 4096)
{
    std::string s;
    for (const char* e : entries) s += std::string(e) + '\0';
    s.resize(size, '\0');
    return s;
}

// Lengths shortened through the test-only divisor (read once per process,
// so set before any test): the mutex wait is 120 ms.
const bool g_shortWaits = [] {
    HKEY h = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr)) return false;
    DWORD div = 1000;
    RegSetValueExA(h, "TestWaitDivisor", 0, REG_DWORD, reinterpret_cast<BYTE*>(&div), sizeof div);
    RegCloseKey(h);
    return true;
}();

struct HoldCtx {
    HANDLE held, release;
};

DWORD WINAPI HoldMutex(LPVOID pv)
{
    auto* c = static_cast<HoldCtx*>(pv);
    HANDLE m = AcquireVsConfigMutex();
    SetEvent(c->held);
    WaitForSingleObject(c->release, INFINITE);
    ReleaseVsConfigMutex(m);
    return 0;
}

}  // namespace

TEST(OnAccessBlockWriter, WritesEveryFieldAtItsOffset)
{
    CConfigObject cfg;
    FillBlockConfig(cfg);
    RawBlock b;
    VsConfigCreationContents(b.get());
    ASSERT_TRUE(CopyConfigToBlock(cfg, b.get(), FALSE));

    ExpectFilledBlock(b.bytes.data());

    // The database path when the quarantine is a database.
    cfg.SetProperty(PR_QTINE_TYPE, ULONG(2));
    ASSERT_TRUE(CopyConfigToBlock(cfg, b.get(), FALSE));
    EXPECT_EQ(b.Text(4140), "C:\\Qtine\\db.mdb");
    // Any other type leaves the location as it was.
    cfg.SetProperty(PR_QTINE_TYPE, ULONG(0));
    cfg.SetProperty(PR_QTINE_DBNAME, CString("elsewhere"));
    ASSERT_TRUE(CopyConfigToBlock(cfg, b.get(), FALSE));
    EXPECT_EQ(b.Text(4140), "C:\\Qtine\\db.mdb");
}

TEST(OnAccessBlockWriter, ListsAreCutAtTheFirstEntryThatDoesNotFit)
{
    CStringList list;
    list.AddTail(CString('a', 4000));
    list.AddTail(CString('b', 95));   // 4001 + 96 = 4097: does not fit
    list.AddTail("c");                // would fit, but the list has ended
    std::vector<char> field(4096, 'x');
    WriteVsList(field.data(), list);
    EXPECT_EQ(std::string(field.data(), 4096), std::string(4000, 'a') + std::string(96, '\0'));

    // Entries that end exactly at byte 4095: no double NUL inside the field.
    CStringList exact2;
    exact2.AddTail(CString('d', 4093));
    exact2.AddTail("e");  // 4094 + 2 = 4096: fits, its NUL in byte 4095
    WriteVsList(field.data(), exact2);
    EXPECT_EQ(field[4094], 'e');
    EXPECT_EQ(field[4095], '\0');
    WriteVsList(field.data(), CStringList());
    EXPECT_EQ(std::string(field.data(), 4096), std::string(4096, '\0'));

    // A text longer than its field is cut with its NUL inside the field.
    std::vector<char> loc(360, 'x');
    WriteVsText(loc.data(), loc.size(), CString('q', 500));
    EXPECT_EQ(std::string(loc.data(), 360), std::string(359, 'q') + '\0');
}

TEST(OnAccessBlockWriter, ResetAtStartDropsWhatAnotherWriterLeft)
{
    RawBlock b;
    std::memset(b.bytes.data(), 0x5A, b.bytes.size());
    CConfigObject cfg;  // nothing set: every read of an unset value succeeds with 0 or empty
    cfg.m_OAExtList.AddTail("EXE");
    ASSERT_TRUE(CopyConfigToBlock(cfg, b.get(), TRUE));
    EXPECT_EQ(b.Word(49564), 0u);
    EXPECT_EQ(b.Field(4140, 360), std::string(360, '\0'));  // quarantine type 0: the reset value stays
    EXPECT_EQ(b.Field(44, 4096), Packed({"EXE"}));
    for (size_t off : {size_t(4500), size_t(8596), size_t(12692)}) EXPECT_EQ(b.Field(off, 4096), std::string(4096, '\0'));
}

// The scan DLLs read the block while the service publishes at its start:
// a restarted service's reset must never show them a block without the
// blocked subjects, extensions or size limit, not even for a moment.
TEST(OnAccessBlockWriter, ResetAtStartNeverShowsReadersTheCreationContents)
{
    CConfigObject cfg;
    FillBlockConfig(cfg);
    RawBlock b;
    ASSERT_TRUE(CopyConfigToBlock(cfg, b.get(), FALSE));
    struct Watch {
        const volatile VSCONFIG* block;
        volatile LONG stop = 0, looks = 0, bare = 0;
    } watch{b.get()};
    HANDLE reader = CreateThread(
        nullptr, 0,
        [](LPVOID pv) WINAPI -> DWORD {
            auto* w = static_cast<Watch*>(pv);
            while (!w->stop) {
                if (w->block->BlockSize == 0 || w->block->Subjects[0] == 0 || w->block->BlockExtensions[0] == 0)
                    InterlockedIncrement(&w->bare);
                InterlockedIncrement(&w->looks);
            }
            return 0;
        },
        &watch, 0, nullptr);
    ASSERT_TRUE(reader);
    for (int i = 0; i < 300; ++i) ASSERT_TRUE(CopyConfigToBlock(cfg, b.get(), TRUE));
    InterlockedExchange(&watch.stop, 1);
    WaitForSingleObject(reader, 30000);
    CloseHandle(reader);
    EXPECT_GT(watch.looks, 0);
    EXPECT_EQ(watch.bare, 0) << "reads of a reset block among " << watch.looks;
    EXPECT_EQ(b.Word(40), 123456u);
}

TEST(OnAccessBlockWriter, ListsAndTextsWaitWhenTheMutexIsHeld)
{
    HANDLE held = CreateEventA(nullptr, TRUE, FALSE, nullptr), release = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(g_shortWaits);
    HoldCtx ctx{held, release};
    HANDLE t = CreateThread(nullptr, 0, HoldMutex, &ctx, 0, nullptr);
    ASSERT_EQ(WaitForSingleObject(held, 30000), WAIT_OBJECT_0);

    CConfigObject cfg;
    FillBlockConfig(cfg);
    RawBlock b;
    VsConfigCreationContents(b.get());
    EXPECT_FALSE(CopyConfigToBlock(cfg, b.get(), FALSE));
    EXPECT_EQ(b.Word(40), 123456u);                      // numbers are written without the mutex
    EXPECT_EQ(b.Field(44, 4096), std::string(4096, '\0'));  // lists and texts are not written unlocked
    EXPECT_EQ(b.Text(4140), "");

    SetEvent(release);
    WaitForSingleObject(t, 30000);
    EXPECT_TRUE(CopyConfigToBlock(cfg, b.get(), FALSE));  // the next reload writes them
    EXPECT_EQ(b.Text(4140), "C:\\Qtine");
    CloseHandle(t);
    CloseHandle(held);
    CloseHandle(release);
}

TEST(EngineExtensions, FromTheRegistryOrTheDefaults)
{
    HKEY h = nullptr;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr), 0);
    const char text[] = "EXE||COM|";
    RegSetValueExA(h, "EngineExtensions", 0, REG_SZ, reinterpret_cast<const BYTE*>(text), sizeof text);
    CStringList list;
    ASSERT_TRUE(CMirlo32App::GetEngineExtensions(&list));
    ASSERT_EQ(list.GetCount(), 2);
    EXPECT_STREQ(list.GetHead(), "EXE");
    EXPECT_STREQ(list.GetTail(), "COM");

    const char empty[] = "||";
    RegSetValueExA(h, "EngineExtensions", 0, REG_SZ, reinterpret_cast<const BYTE*>(empty), sizeof empty);
    ASSERT_TRUE(CMirlo32App::GetEngineExtensions(&list));
    EXPECT_EQ(list.GetCount(), 84);
    EXPECT_STREQ(list.GetHead(), "??_");
    EXPECT_STREQ(list.GetTail(), "ZIP");
    RegDeleteValueA(h, "EngineExtensions");
    RegCloseKey(h);
    EXPECT_FALSE(CMirlo32App::GetEngineExtensions(nullptr));
}

TEST(EseModeFallback, StoreInterfaceScanningNeedsFiveFiveSp3WithTheHotfixOrLater)
{
    struct Case {
        HRESULT hrVersion;
        DWORD major, minor, sp;
        HRESULT hotfix;
        BOOL possible;
    } cases[] = {
        {S_OK, 5, 5, 4, -1, TRUE},       // SP4: the hot-fix is not asked
        {S_OK, 5, 5, 3, 0, TRUE},        // SP3 with the hot-fix's files
        {S_OK, 5, 5, 3, 1, TRUE},        // newer files
        {S_OK, 5, 5, 3, E_FAIL, FALSE},  // older files
        {S_OK, 5, 5, 2, 0, FALSE},
        {S_OK, 5, 6, 0, -1, TRUE},
        {S_OK, 5, 0, 9, 0, FALSE},
        {S_OK, 6, 0, 0, 0, FALSE},
        {E_FAIL, 5, 5, 4, 0, FALSE},     // no version: not possible
    };
    for (const auto& c : cases)
        EXPECT_EQ(VsapiScanningPossible(c.hrVersion, MAKELONG(c.minor, c.major), c.sp, c.hotfix), c.possible)
            << c.major << "." << c.minor << " sp" << c.sp;
}
