// Creates a named mapping and a registry key that a twin run creates at the
// same time in another prefix; each must see only its own objects.
//   harness_isolation SHAREDDIR ME OTHER   (SHAREDDIR as a Windows path)
#include <windows.h>
#include <cstdio>
#include <cstring>
#include <string>

static bool FileExists(const std::string& path)
{
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

int main(int argc, char** argv)
{
    if (argc != 4) { std::puts("usage: harness_isolation DIR ME OTHER"); return 2; }
    const std::string dir = argv[1], me = argv[2], other = argv[3];

    HANDLE hMap = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64,
                                     "CvxHarnessMapping");
    if (!hMap || GetLastError() == ERROR_ALREADY_EXISTS) { std::puts("mapping not new"); return 3; }
    char* view = static_cast<char*>(MapViewOfFile(hMap, FILE_MAP_WRITE, 0, 0, 64));
    std::strncpy(view, me.c_str(), 63);

    HKEY hKey; DWORD disp = 0;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\CvxHarness", 0, nullptr, 0, KEY_ALL_ACCESS,
                        nullptr, &hKey, &disp) != ERROR_SUCCESS || disp != REG_CREATED_NEW_KEY) {
        std::puts("registry key not new"); return 4;
    }
    RegSetValueExA(hKey, "Owner", 0, REG_SZ, reinterpret_cast<const BYTE*>(me.c_str()),
                   DWORD(me.size() + 1));

    // Tell the twin we are up, and wait (bounded) until it is up too, so both
    // sets of objects exist at the same time.
    CloseHandle(CreateFileA((dir + "\\" + me + ".ready").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr));
    for (int i = 0; i < 600 && !FileExists(dir + "\\" + other + ".ready"); ++i) Sleep(100);
    if (!FileExists(dir + "\\" + other + ".ready")) { std::puts("twin never started"); return 5; }

    char owner[64] = {}; DWORD cb = sizeof owner;
    RegQueryValueExA(hKey, "Owner", nullptr, nullptr, reinterpret_cast<BYTE*>(owner), &cb);
    if (me != view || me != owner) { std::printf("saw %s / %s\n", view, owner); return 6; }
    // Stay until the twin has checked too.
    CloseHandle(CreateFileA((dir + "\\" + me + ".done").c_str(), GENERIC_WRITE, 0, nullptr,
                            CREATE_ALWAYS, 0, nullptr));
    for (int i = 0; i < 600 && !FileExists(dir + "\\" + other + ".done"); ++i) Sleep(100);
    return 0;
}
