// TestScan.dll: a scan DLL for the store's virus-scanning interface in
// tests. Appends one line per DavodIruzAndClean2 call, "scan <name> <size>",
// to the file named by its parameters text; an item whose data holds
// "INFECTED" is replaced through the support table: renamed "alert.txt",
// content "Replaced by the scanner.", result 0x80040202.
#include "../../VirusScan.h"

#include <string>

namespace {
DavodIruzSupport* g_sup = nullptr;
std::string g_log;
}

extern "C" {

__declspec(dllexport) LONG WINAPI DavodIruzInit2(const char*, const char* parameters, DavodIruzSupport* support,
                                                  HANDLE, void** client)
{
    g_sup = support;
    g_log = parameters ? parameters : "";
    void* block = support->pfnAlloc(sizeof(void*));
    if (!block) return -1;
    *static_cast<DavodIruzSupport**>(block) = support;
    *client = block;
    return 0;
}

__declspec(dllexport) void WINAPI DavodIruzTerm(void* client)
{
    if (g_sup && client) g_sup->pfnFree(client);
}

__declspec(dllexport) LONG WINAPI DavodIruzAndClean2(void* client, const WCHAR* name, DWORD*, char*, DWORD, DWORD,
                                                      DWORD)
{
    DavodIruzSupport* s = *static_cast<DavodIruzSupport**>(client);
    std::string data;
    char buf[7];
    DWORD got = 0;
    while (s->pfnRead(buf, sizeof buf, &got) == 0 && got) data.append(buf, got);
    std::string n;
    for (const WCHAR* p = name; p && *p; ++p) n += static_cast<char>(*p);
    HANDLE h = CreateFileA(g_log.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                           0, nullptr);
    if (h != INVALID_HANDLE_VALUE) {
        std::string line = "scan " + n + " " + std::to_string(s->pfnSize()) + "\r\n";
        DWORD done;
        WriteFile(h, line.data(), static_cast<DWORD>(line.size()), &done, nullptr);
        CloseHandle(h);
    }
    if (data.find("INFECTED") == std::string::npos) return 0;
    if (s->pfnReplace(L"alert.txt") != 0) return 0;
    const char text[] = "Replaced by the scanner.";
    s->pfnWrite(text, sizeof text - 1);
    return kScanReplaced;
}

} // extern "C"
