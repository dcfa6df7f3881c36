// Quilse1.dll's export table as the store binds it (EseExports.txt): 186 names over
// 93 entry points, plain names at ordinals 1-93 in ASCII order and their
// underscore twins 93 higher; and, in a program that is not the store, a
// shim that stays inert (no real library, no key, errors instead of calls).
#include "ShimTestUtil.h"

#include <gtest/gtest.h>

#include <windows.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

namespace {

// name -> ordinal of the plain name
const std::map<std::string, int> kIntercepting = {
    {"JetBeginSession@16", 6},  {"JetCloseDatabase@12", 8},     {"JetCloseTable@8", 10},
    {"JetCommitTransaction@8", 11}, {"JetDupSession@8", 28},    {"JetEndSession@8", 30},
    {"JetInit@4", 58},          {"JetOpenDatabase@20", 61},     {"JetOpenTable@28", 63},
    {"JetPrepareUpdate@12", 66}, {"JetSetColumn@28", 78},       {"JetTerm2@8", 89},
    {"JetTerm@4", 90}};

// These names and the 13 above make up the 93 plain ones. In ASCII order digits come before "@",
// so "JetAttachDatabase2@16" precedes "JetAttachDatabase@12", and the lower-case "ese@20" comes
// last, at ordinal 93.
const char* const kPassThrough[] = {
    "JetAddColumn@28", "JetAttachDatabase2@16", "JetAttachDatabase@12", "JetBackup@12",
    "JetBeginExternalBackup@4", "JetBeginTransaction@4", "JetCloseFile@4", "JetCompact@24",
    "JetComputeStats@8", "JetCreateDatabase2@20", "JetCreateDatabase@20", "JetCreateIndex2@16",
    "JetCreateIndex@28", "JetCreateTable@24", "JetCreateTableColumnIndex@12", "JetDBUtilities@4",
    "JetDefragment@24", "JetDelete@8", "JetDeleteColumn@12", "JetDeleteIndex@12", "JetDeleteTable@12",
    "JetDetachDatabase@8", "JetDupCursor@16", "JetEndExternalBackup@0", "JetEscrowUpdate@36",
    "JetExternalRestore@32", "JetGetAttachInfo@12", "JetGetBookmark@20", "JetGetChecksum@12",
    "JetGetColumnInfo@28", "JetGetCounter@12", "JetGetCurrentIndex@16", "JetGetCursorInfo@20",
    "JetGetDatabaseFileInfo@16", "JetGetDatabaseInfo@20", "JetGetIndexInfo@28", "JetGetLock@12",
    "JetGetLogInfo@12", "JetGetObjectInfo@32", "JetGetObjidFromName@20", "JetGetRecordPosition@16",
    "JetGetSystemParameter@24", "JetGetTableColumnInfo@24", "JetGetTableIndexInfo@24", "JetGetTableInfo@20",
    "JetGetVersion@8", "JetGotoBookmark@16", "JetGotoPosition@12", "JetGrowDatabase@16", "JetIdle@8",
    "JetIndexRecordCount@16", "JetMakeKey@20", "JetMove@16", "JetOpenFile@16", "JetOpenTempTable2@28",
    "JetOpenTempTable@24", "JetReadFile@16", "JetRenameTable@16", "JetResetCounter@8", "JetRestore2@12",
    "JetRestore@8", "JetRetrieveColumn@32", "JetRetrieveColumns@16", "JetRetrieveKey@24",
    "JetRetrieveTaggedColumnList@28", "JetRollback@8", "JetSeek@12", "JetSetColumnDefaultValue@28",
    "JetSetColumns@16", "JetSetCurrentIndex2@16", "JetSetCurrentIndex3@20", "JetSetCurrentIndex@12",
    "JetSetDatabaseSize@16", "JetSetIndexRange@12", "JetSetSystemParameter@20", "JetStopBackup@0",
    "JetStopService@0", "JetTruncateLog@0", "JetUpdate@20", "ese@20"};


// Keeps the library loaded for as long as one test needs it. h is null when the load fails, so a
// test has to check it before it looks anything up.
struct Shim {
    HMODULE h = LoadLibraryA((BinFolder() + "Quilse1.dll").c_str());
    ~Shim() { if (h) FreeLibrary(h); }
    FARPROC Name(const std::string& n) const { return GetProcAddress(h, n.c_str()); }
    // GetProcAddress takes an ordinal in the low word of its name argument, with the high part
    // zero.
    FARPROC Ordinal(int o) const { return GetProcAddress(h, MAKEINTRESOURCEA(o)); }
};

TEST(QuilseExports, EveryNameAndOrdinalGivesItsEntryPoint)
{
    Shim shim;
    ASSERT_NE(shim.h, nullptr);
    std::vector<std::string> names(std::begin(kPassThrough), std::end(kPassThrough));
    for (auto& [n, o] : kIntercepting) names.push_back(n);
    // The ordinals below are worked out from positions in this list, so a wrong count ends the
    // test here.
    ASSERT_EQ(names.size(), 93u);
    std::sort(names.begin(), names.end());
    std::vector<FARPROC> seen;
    for (size_t i = 0; i < names.size(); ++i) {
        // The position in sorted order fixes the ordinal: "JetBeginSession@16" is at index 5, so
        // it must have ordinal 6, and its underscore twin 99.
        int ordinal = static_cast<int>(i) + 1;
        FARPROC p = shim.Name(names[i]);
        ASSERT_NE(p, nullptr) << names[i];
        EXPECT_EQ(shim.Name("_" + names[i]), p) << names[i];
        EXPECT_EQ(shim.Ordinal(ordinal), p) << names[i];
        EXPECT_EQ(shim.Ordinal(ordinal + 93), p) << names[i];
        auto it = kIntercepting.find(names[i]);
        if (it != kIntercepting.end()) EXPECT_EQ(it->second, ordinal) << names[i];
        seen.push_back(p);
    }
    // std::unique only finds equal neighbours, so the addresses are sorted first.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end()) << "two names share an entry point";
    // The twins end at 186, so 187 is the first ordinal past the table.
    EXPECT_EQ(shim.Ordinal(187), nullptr);
    EXPECT_EQ(shim.Name("JetInit"), nullptr);

    // The export directory names the library and holds exactly 186 names.
    auto* base = reinterpret_cast<const BYTE*>(shim.h);
    // A module handle is the address where the image is mapped; the offsets used here count from
    // there, so each is added to base before use.
    auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + reinterpret_cast<const IMAGE_DOS_HEADER*>(base)->e_lfanew);
    auto& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_EXPORT];
    auto* exp = reinterpret_cast<const IMAGE_EXPORT_DIRECTORY*>(base + dir.VirtualAddress);
    EXPECT_EQ(exp->NumberOfNames, 186u);
    // With a base of 1 the first slot of the address table is ordinal 1.
    EXPECT_EQ(exp->Base, 1u);
    EXPECT_STREQ(reinterpret_cast<const char*>(base + exp->Name), "Quilse1.dll");
}

TEST(QuilseExports, OutsideTheStoreTheShimIsInertAndAnswersErrors)
{
    // Removes a key that an earlier run may have left, so that finding none after the load shows
    // that this load made none. The result is ignored because the key may well be absent.
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quellant\\Vendra\\Shared Components\\Ese");
    Shim shim;
    ASSERT_NE(shim.h, nullptr);
    EXPECT_EQ(GetModuleHandleA("RealEse.Dll"), nullptr);
    HKEY k;
    EXPECT_NE(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quellant\\Vendra\\Shared Components\\Ese", 0, KEY_READ, &k),
              ERROR_SUCCESS);
    EXPECT_NE(GetFileAttributesA((BinFolder() + "Quilse1.dll").c_str()), INVALID_FILE_ATTRIBUTES);

    using Init = long(WINAPI*)(void*);
    using Begin = long(WINAPI*)(ULONG_PTR, ULONG_PTR*, const char*, const char*);
    using NoArgs = long(WINAPI*)();
    using Update = long(WINAPI*)(ULONG_PTR, ULONG_PTR, void*, unsigned long, unsigned long*);
    ULONG_PTR inst = 0, ses = 0;
    // The function types must match the exports in calling convention and arguments, because a
    // stdcall function takes its own arguments off the stack in 32-bit code: "@4" stands for four
    // bytes, one pointer.
    EXPECT_EQ(reinterpret_cast<Init>(reinterpret_cast<void*>(shim.Name("JetInit@4")))(&inst), -1030);
    EXPECT_EQ(reinterpret_cast<Begin>(reinterpret_cast<void*>(shim.Name("JetBeginSession@16")))(inst, &ses, "", ""),
              -1030);
    EXPECT_EQ(reinterpret_cast<NoArgs>(reinterpret_cast<void*>(shim.Name("JetStopService@0")))(), -1030);
    // JetUpdate and JetStopService are pass-through names, JetInit and JetBeginSession
    // intercepting ones, so both kinds are seen to answer -1030 with no real library behind them.
    EXPECT_EQ(reinterpret_cast<Update>(reinterpret_cast<void*>(shim.Name("_JetUpdate@20")))(1, 2, nullptr, 0, nullptr),
              -1030);
}

} // namespace
