// zytevent.dll loaded and called by name as the logging front end does; what
// it was sent is read back from its record file.
#include "ZytEvent.h"
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

std::string BinDir()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.rfind('\\') + 1);
}

std::vector<uint8_t> RecordFile()
{
    char dir[MAX_PATH];
    GetWindowsDirectoryA(dir, MAX_PATH);
    std::ifstream f(std::string(dir) + "\\zytevent.rec", std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string b = s.str();
    return std::vector<uint8_t>(b.begin(), b.end());
}

TEST(ZytEvent, RecordsEachAlertItIsSentWithItsThreeRecords)
{
    HMODULE dll = LoadLibraryA((BinDir() + "zytevent.dll").c_str());
    ASSERT_TRUE(dll);
    auto send = reinterpret_cast<PFN_EVENT_SendZYTMessage>(reinterpret_cast<void*>(GetProcAddress(dll, "EVENT_SendZYTMessage")));
    auto query = reinterpret_cast<PFN_EVENT_QueryMessageText>(reinterpret_cast<void*>(GetProcAddress(dll, "EVENT_QueryMessageText")));
    auto populate = GetProcAddress(dll, "EVENT_PopulateEventStructures");
    ASSERT_TRUE(send && query && populate);

    std::vector<uint8_t> ev(kZytEventRecordSize), details(kZytDetailsRecordSize), source(kZytSourceRecordSize);
    std::memcpy(&ev[20], "5.0.1218.1", 11);
    char text[256] = {};
    EXPECT_EQ(query(4, 1704, ev.data(), details.data(), source.data(), text, 255), 0u);
    EXPECT_STRNE(text, "");
    std::memcpy(&details[140], "W32/Eicar found", 16);
    std::memcpy(&details[1292], "sender@example.com", 19);
    DWORD count = 12;
    std::memcpy(&details[40], &count, 4);
    ASSERT_EQ(send(4, 1704, ev.data(), details.data(), source.data()), 0u);
    ASSERT_EQ(send(4, 1800, ev.data(), details.data(), source.data()), 0u);
    EXPECT_EQ(send(4, 1801, ev.data(), nullptr, source.data()), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    auto file = RecordFile();
    auto entries = ParseZytEventFile(file);
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].productCode, 4u);
    EXPECT_EQ(entries[0].alertId, 1704u);
    EXPECT_EQ(entries[1].alertId, 1800u);
    EXPECT_EQ(entries[0].eventRecord, ev);
    EXPECT_EQ(entries[0].detailsRecord, details);
    EXPECT_EQ(entries[0].sourceRecord, source);
    EXPECT_STREQ(reinterpret_cast<const char*>(&entries[0].detailsRecord[140]), "W32/Eicar found");

    // A file cut inside its second entry still gives the first whole.
    file.resize(file.size() - 100);
    EXPECT_EQ(ParseZytEventFile(file).size(), 1u);
    FreeLibrary(dll);
}

} // namespace
