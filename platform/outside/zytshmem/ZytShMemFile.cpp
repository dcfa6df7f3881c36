// Reading ZytShMem's record file and installing the DLL for tests (see
// ZytShMem.h).
#include "ZytShMem.h"
#include <cstring>
#include "../RecordFiles.h"

// Locates the record file in the Windows folder, splits its contents back into submitted blocks
// and writes the INI entry through which the DLL is found. Reading goes from the path through the
// whole file to the parser, which works on bytes alone.
std::string ZytShMemRecordFile()
{
    char dir[MAX_PATH];
    UINT n = GetWindowsDirectoryA(dir, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return "C:\\windows\\zytshmem.rec";
    return std::string(dir, n) + "\\zytshmem.rec";
}

std::vector<std::vector<uint8_t>> ParseZytShMemFile(std::span<const uint8_t> b)
{
    std::vector<std::vector<uint8_t>> out;
    size_t pos = 0;
    while (b.size() - pos >= 8 && std::memcmp(b.data() + pos, "ZSHM", 4) == 0) {
        uint32_t size;
        std::memcpy(&size, b.data() + pos + 4, 4);
        // Comparing with what remains avoids an overflowing sum: with 20 bytes left, size 12 fits
        // and 13 ends the parse, keeping the blocks before it.
        if (b.size() - pos - 8 < size) break;
        out.emplace_back(b.data() + pos + 8, b.data() + pos + 8 + size);
        pos += 8 + size;
    }
    return out;
}

std::vector<std::vector<uint8_t>> ReadZytShMemRecords()
{
    std::string b = outside::ReadWholeFile(ZytShMemRecordFile());
    return ParseZytShMemFile(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(b.data()), b.size()));
}

BOOL InstallZytShMem(const std::string& folder)
{
    std::string dir = folder;
    if (dir.empty()) dir = outside::ProgramFolder();
    // Readers append the DLL's name directly, so the separator must be stored.
    if (dir.empty() || dir.back() != '\\') dir += '\\';
    char win[MAX_PATH];
    UINT n = GetWindowsDirectoryA(win, MAX_PATH);
    if (n == 0 || n >= MAX_PATH) return FALSE;
    std::string ini = std::string(win, n) + "\\OUTBREAK.INI";
    return WritePrivateProfileStringA("OUTBREAK", "OBInstallPath", dir.c_str(), ini.c_str());
}
