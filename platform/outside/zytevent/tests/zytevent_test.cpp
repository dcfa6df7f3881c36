// zytevent.dll loaded and called by name as the logging front end does; what
// it was sent is read back from its record file.
#include "ZytEvent.h"
#include <gtest/gtest.h>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Takes one alert path from end to end: installs the DLL's folder in the registry, reads it back,
// loads the DLL from there and calls its entries by name. Two sends with filled records and one
// refused send are followed by a parse of the record file, compared byte for byte with what was
// passed. The same file, shortened in memory, then goes through the parser again.
TEST(ZytEvent, RecordsEachAlertItIsSentWithItsThreeRecords)
{
    // Found the way the logging front end finds it.
    ASSERT_EQ(InstallZytEvent(), 0);
    HKEY key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quellant\\Vendra\\Shared Components\\Qimbly\\CurrentVersion", 0,
                            KEY_QUERY_VALUE, &key), 0);
    char dir[MAX_PATH] = {};
    // One byte is held back, so the zero-filled buffer stays terminated even if the stored value
    // has no terminator.
    DWORD size = sizeof dir - 1;
    ASSERT_EQ(RegQueryValueExA(key, "szInstallDir", nullptr, nullptr, reinterpret_cast<BYTE*>(dir), &size), 0);
    RegCloseKey(key);
    HMODULE dll = LoadLibraryA((std::string(dir) + "\\zytevent.dll").c_str());
    ASSERT_TRUE(dll);
    auto send = reinterpret_cast<PFN_EVENT_SendZYTMessage>(reinterpret_cast<void*>(GetProcAddress(dll, "EVENT_SendZYTMessage")));
    auto query = reinterpret_cast<PFN_EVENT_QueryMessageText>(reinterpret_cast<void*>(GetProcAddress(dll, "EVENT_QueryMessageText")));
    auto populate = GetProcAddress(dll, "EVENT_PopulateEventStructures");
    ASSERT_TRUE(send && query && populate);

    std::vector<uint8_t> ev(kZytEventRecordSize), details(kZytDetailsRecordSize), source(kZytSourceRecordSize);
    // The copied lengths count the terminator: 10 characters and a zero make 11.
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
    // The null record is refused before anything is appended, which is why two entries are
    // expected below and not three.
    EXPECT_EQ(send(4, 1801, ev.data(), nullptr, source.data()), static_cast<DWORD>(ERROR_INVALID_PARAMETER));

    auto entries = ReadZytEventRecords();
    // This counts the whole file, and sends append to it, so the record file has to be missing or
    // empty when the test starts.
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].productCode, 4u);
    EXPECT_EQ(entries[0].alertId, 1704u);
    EXPECT_EQ(entries[1].alertId, 1800u);
    EXPECT_EQ(entries[0].eventRecord, ev);
    EXPECT_EQ(entries[0].detailsRecord, details);
    EXPECT_EQ(entries[0].sourceRecord, source);
    EXPECT_STREQ(reinterpret_cast<const char*>(&entries[0].detailsRecord[140]), "W32/Eicar found");

    // A file cut inside its second entry still gives the first whole.
    std::ifstream f(ZytEventRecordFile(), std::ios::binary);
    std::stringstream s;
    s << f.rdbuf();
    std::string file = s.str();
    // Two entries are 15032 bytes; less 100 leaves 14932, of which 7416 follow the first entry,
    // short of the 7516 a second needs.
    file.resize(file.size() - 100);
    EXPECT_EQ(ParseZytEventFile(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(file.data()), file.size())).size(), 1u);
    FreeLibrary(dll);
}

} // namespace
