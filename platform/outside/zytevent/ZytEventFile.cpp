// Reading zytevent's record file and installing the DLL for tests (see
// ZytEvent.h).
#include "ZytEvent.h"
#include <cstring>
#include "../RecordFiles.h"

// Turns the record file back into entries and enters the DLL's folder in the registry.
// ReadZytEventRecords gets the path from ZytEventRecordFile, loads the whole file and hands its
// bytes to ParseZytEventFile, which copies each record out. InstallZytEvent stands apart from that
// path and touches the registry alone.
std::string ZytEventRecordFile()
{
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    // A return of MAX_PATH or more is the size needed, with no path in dir, so the fixed one
    // serves.
    if (n == 0 || n >= MAX_PATH) return "C:\\windows\\zytevent.rec";
    return std::string(dir, n) + "\\zytevent.rec";
}

std::vector<ZytEventEntry> ReadZytEventRecords()
{
    std::string b = outside::ReadWholeFile(ZytEventRecordFile());
    return ParseZytEventFile(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
}

LONG InstallZytEvent(const std::string& folder)
{
    std::string dir = folder;
    if (dir.empty()) dir = outside::ProgramFolder();
    HKEY key;
    LONG e = RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quellant\\Vendra\\Shared Components\\Qimbly\\CurrentVersion",
                             0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (e) return e;
    e = RegSetValueExA(key, "szInstallDir", 0, REG_SZ, reinterpret_cast<const BYTE*>(dir.c_str()),
                       static_cast<DWORD>(dir.size() + 1));
    RegCloseKey(key);
    return e;
}

std::vector<ZytEventEntry> ParseZytEventFile(std::span<const uint8_t> b)
{
    const size_t size = 16 + kZytEventRecordSize + kZytDetailsRecordSize + kZytSourceRecordSize;
    auto u32 = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at, 4);
        return v;
    };
    std::vector<ZytEventEntry> out;
    // An entry is 16 + 2040 + 4936 + 524 = 7516 bytes. pos advances only after that many were
    // found left, so the unsigned subtraction cannot wrap; 15000 bytes give one entry, and the
    // 7484 left end the loop.
    for (size_t pos = 0; b.size() - pos >= size; pos += size) {
        if (std::memcmp(b.data() + pos, "ZYTE", 4) != 0 || u32(pos + 12) != size) break;
        ZytEventEntry e;
        e.productCode = u32(pos + 4);
        e.alertId = u32(pos + 8);
        const uint8_t* p = b.data() + pos + 16;
        e.eventRecord.assign(p, p + kZytEventRecordSize);
        p += kZytEventRecordSize;
        e.detailsRecord.assign(p, p + kZytDetailsRecordSize);
        p += kZytDetailsRecordSize;
        e.sourceRecord.assign(p, p + kZytSourceRecordSize);
        out.push_back(std::move(e));
    }
    return out;
}
