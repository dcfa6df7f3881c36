// exsetup.exe: registers the installed server in a machine, as Exchange setup
// leaves it: the Setup key, the store's keys, the system attendant and the
// store services (demand start, stopped) with their dependencies, and the
// Administrator's add-in folder shared as "Add-ins". The files are already in place.
//   exsetup EXCHANGE-FOLDER
#include "../ExchangeNames.h"

#include <windows.h>

#include <cstdio>
#include <string>

namespace {

bool SetString(HKEY root, const char* key, const char* name, const std::string& value)
{
    HKEY k;
    if (RegCreateKeyExA(root, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS) return false;
    LONG r = RegSetValueExA(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                            static_cast<DWORD>(value.size() + 1));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

bool CreateKey(const char* key)
{
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    RegCloseKey(k);
    return true;
}

bool Service(SC_HANDLE scm, const char* name, const char* display, const std::string& path, const char* depends)
{
    // Dependencies are a multi-string: names each ended by NUL, one NUL more.
    std::string deps;
    if (depends) {
        deps = depends;
        deps.push_back('\0');
        deps.push_back('\0');
    }
    SC_HANDLE s = CreateServiceA(scm, name, display, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                 SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, ("\"" + path + "\"").c_str(), nullptr,
                                 nullptr, depends ? deps.c_str() : nullptr, nullptr, nullptr);
    if (!s && GetLastError() == ERROR_SERVICE_EXISTS) {
        s = OpenServiceA(scm, name, SERVICE_ALL_ACCESS);
        if (s)
            ChangeServiceConfigA(s, SERVICE_NO_CHANGE, SERVICE_DEMAND_START, SERVICE_NO_CHANGE,
                                 ("\"" + path + "\"").c_str(), nullptr, nullptr, depends ? deps.c_str() : nullptr,
                                 nullptr, nullptr, display);
    }
    if (!s) {
        std::fprintf(stderr, "exsetup: cannot register %s (%lu)\n", name, GetLastError());
        return false;
    }
    CloseServiceHandle(s);
    // Kept where Windows keeps it, also for service managers that drop it.
    std::string key = std::string("System\\CurrentControlSet\\Services\\") + name;
    if (depends) {
        HKEY k;
        if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) ==
            ERROR_SUCCESS) {
            RegSetValueExA(k, "DependOnService", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(deps.data()),
                           static_cast<DWORD>(deps.size()));
            RegCloseKey(k);
        }
    }
    return true;
}

// A share of this computer where the server service keeps it: a value named
// after the share under its Shares key, lines "Path=..." and the others.
bool Share(const char* name, const std::string& path, const char* remark)
{
    std::string lines = "CSCFlags=0";
    lines.push_back('\0');
    lines += "MaxUses=4294967295";
    lines.push_back('\0');
    lines += "Path=" + path;
    lines.push_back('\0');
    lines += "Permissions=0";
    lines.push_back('\0');
    lines += std::string("Remark=") + remark;
    lines.push_back('\0');
    lines += "Type=0";
    lines.push_back('\0');
    lines.push_back('\0');
    HKEY k;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Services\\LanmanServer\\Shares", 0, nullptr, 0,
                        KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    LONG r = RegSetValueExA(k, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(lines.data()),
                            static_cast<DWORD>(lines.size()));
    RegCloseKey(k);
    return r == ERROR_SUCCESS;
}

} // namespace

int main(int argc, char** argv)
{
    std::string folder = argc > 1 ? argv[1] : exchange::kDefaultExchangeFolder;
    std::string bin = folder + "\\bin\\";
    bool ok = SetString(HKEY_LOCAL_MACHINE, exchange::kSetupKey, exchange::kSetupServices, folder);
    ok &= SetString(HKEY_LOCAL_MACHINE, exchange::kSetupKey, exchange::kSetupAdminDestVersion, "5.5.2653.23");
    ok &= CreateKey(exchange::kStoreParametersKey);
    ok &= CreateKey(exchange::kPestscanKey);
    std::string addins = folder + "\\add-ins";
    CreateDirectoryA(addins.c_str(), nullptr);
    ok &= Share("Add-ins", addins, "Exchange Administrator extensions");
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) {
        std::fprintf(stderr, "exsetup: no service control manager (%lu)\n", GetLastError());
        return 1;
    }
    ok &= Service(scm, exchange::kServiceSA, "Microsoft Exchange System Attendant", bin + "mad.exe", nullptr);
    // MSExchangeDS is registered by its own program (Dsamain.exe /install).
    ok &= Service(scm, exchange::kServiceIS, "Microsoft Exchange Information Store", bin + "Store.exe",
                  exchange::kServiceDS);
    CloseServiceHandle(scm);
    return ok ? 0 : 1;
}
