// Helpers of the diagnostics tests (see DiagTestUtil.h).
#include "DiagTestUtil.h"
#include "ProductKey.h"

#include <fstream>
#include <sstream>

namespace diagtest {

std::string BinDir() {
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.rfind('\\'));
}

int RunProgram(const std::string& program, const std::string& args, DWORD* pid, DWORD* tid) {
    std::string cmd = "\"" + BinDir() + "\\" + program + "\" " + args;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return -1;
    if (pid) *pid = pi.dwProcessId;
    if (tid) *tid = pi.dwThreadId;
    int rc = -1;
    if (WaitForSingleObject(pi.hProcess, 120000) == WAIT_OBJECT_0) {
        DWORD code = 0;
        GetExitCodeProcess(pi.hProcess, &code);
        rc = static_cast<int>(code);
    } else {
        TerminateProcess(pi.hProcess, 1);
    }
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return rc;
}

std::string NewFolder(const std::string& stem) {
    char tmp[MAX_PATH];
    GetTempPathA(MAX_PATH, tmp);
    static int counter = 0;
    std::string dir = std::string(tmp) + stem + std::to_string(GetCurrentProcessId()) + "_" + std::to_string(++counter);
    CreateDirectoryA(dir.c_str(), nullptr);
    return dir;
}

std::vector<std::string> FilesIn(const std::string& folder, const std::string& pattern) {
    std::vector<std::string> names;
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((folder + "\\" + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

std::string ReadFile(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

namespace {
HKEY ProductKey() {
    HKEY h = nullptr;
    RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    return h;
}
} // namespace

void SetProductDword(const char* name, DWORD value) {
    HKEY h = ProductKey();
    RegSetValueExA(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(h);
}

void SetProductString(const char* name, const std::string& value) {
    HKEY h = ProductKey();
    RegSetValueExA(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                   static_cast<DWORD>(value.size() + 1));
    RegCloseKey(h);
}

void DeleteProductValue(const char* name) {
    HKEY h = ProductKey();
    RegDeleteValueA(h, name);
    RegCloseKey(h);
}

} // namespace diagtest
