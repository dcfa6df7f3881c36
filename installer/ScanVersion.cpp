// Server::ComputeScanVersion: the "Version" of the store's scan registration,
// made of the engine's code, the DAT version and a counter digit, so that it
// changes with the engine, the DAT set and every installation run.
#include "CvxSetupApp.h"
#include "SetupServer.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {

// The engine code: first and fifth character of the product version's high
// part in hexadecimal, first of the low part, and "0", read as a decimal.
DWORD EngineCode(const CString& path)
{
    DWORD handle = 0, cb = GetFileVersionInfoSizeA(path, &handle);
    if (!cb) return 0;
    std::vector<BYTE> buf(cb);
    VS_FIXEDFILEINFO* info = nullptr;
    UINT cbInfo = 0;
    if (!GetFileVersionInfoA(path, 0, cb, buf.data()) ||
        !VerQueryValueA(buf.data(), "\\", reinterpret_cast<void**>(&info), &cbInfo) || !info || cbInfo < sizeof(*info))
        return 0;
    char high[16], low[16], code[8];
    snprintf(high, sizeof(high), "%lx", static_cast<unsigned long>(info->dwProductVersionMS));
    snprintf(low, sizeof(low), "%lx", static_cast<unsigned long>(info->dwProductVersionLS));
    // A high part of fewer than five digits has no fifth character: '0'.
    snprintf(code, sizeof(code), "%c%c%c0", high[0], strlen(high) > 4 ? high[4] : '0', low[0]);
    return DWORD(strtoul(code, nullptr, 10));
}

}  // namespace

int Server::ComputeScanVersion(LPCSTR pszProgramFolder, DWORD* pdwVersion, DWORD dwPrevious)
{
    CString machine = theApp.m_strComputerName;
    CString folder = pszProgramFolder;
    int colon = folder.Find(':');
    if (colon >= 0) folder.SetAt(colon, '$');
    if (folder.IsEmpty() || folder[folder.GetLength() - 1] != '\\') folder += "\\";
    CString engine, dat;
    engine.Format("\\\\%s\\%s%s", machine.GetString(), folder.GetString(), "Torscan32.dll");
    dat.Format("\\\\%s\\%s%s", machine.GetString(), folder.GetString(), "Scan.dat");

    WIN32_FIND_DATAA fd;
    HANDLE hFind = FindFirstFileA(dat, &fd);
    if (hFind == INVALID_HANDLE_VALUE) return 0;
    FindClose(hFind);
    HANDLE h = CreateFileA(dat, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return kScanDatUnreadable;
    BYTE head[73] = {};
    DWORD got = 0;
    if (!ReadFile(h, head, sizeof(head), &got, nullptr)) got = 0;
    CloseHandle(h);
    // A DAT file too short to hold its version is damaged: reported, and
    // the registration keeps its number.
    if (got < sizeof(head)) return kScanDatUnreadable;
    DWORD datVersion = DWORD(head[69]) | DWORD(head[70]) << 8 | DWORD(head[71]) << 16 | DWORD(head[72]) << 24;

    DWORD counter = 0;
    char prev[16];
    snprintf(prev, sizeof(prev), "%lu", static_cast<unsigned long>(dwPrevious));
    if (strlen(prev) > 8) {
        unsigned long n = strtoul(prev + 8, nullptr, 10);
        counter = n < 9 ? DWORD(n + 1) : 0;
    }
    DWORD code = EngineCode(engine);
    char text[40];
    snprintf(text, sizeof(text), "%04lu%04lu%lu", static_cast<unsigned long>(code),
             static_cast<unsigned long>(datVersion), static_cast<unsigned long>(counter));
    // A number beyond 32 bits (more than four digits in a part) takes each
    // part by its last four digits.
    unsigned long long number = strlen(text) <= 10 ? strtoull(text, nullptr, 10) : ~0ull;
    if (number > 0xFFFFFFFFull) number = (code % 10000) * 100000ull + (datVersion % 10000) * 10ull + counter;
    *pdwVersion = DWORD(number);
    return 0;
}
