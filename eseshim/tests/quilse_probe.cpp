// Loads the shim named on the command line into this program (whatever this
// program's file is called) and prints what it finds: whether the load
// succeeded, whether the real library and the "Ese" key are there while the
// shim is loaded, and whether the key is gone after it is freed.
#include <windows.h>

#include <cstdio>

namespace {
bool EseKey()
{
    HKEY k;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Quellant\\Vendra\\Shared Components\\Ese", 0, KEY_READ, &k) !=
        ERROR_SUCCESS)
        return false;
    DWORD v = 0, cb = sizeof v;
    bool ok = RegQueryValueExA(k, "Ese", nullptr, nullptr, reinterpret_cast<BYTE*>(&v), &cb) == ERROR_SUCCESS && v == 1;
    RegCloseKey(k);
    return ok;
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 2;
    HMODULE h = LoadLibraryA(argv[1]);
    bool real = GetModuleHandleA("RealEse.Dll") != nullptr;
    bool key = EseKey();
    if (h)
        FreeLibrary(h);
    std::printf("loaded=%d real=%d key=%d keyafter=%d\n", h != nullptr, real, key, EseKey());
    return 0;
}
