// The helpers every test uses (see TestKit.h).
#include "TestKit.h"

#include <fstream>
#include <map>
#include <sstream>
#include <thread>

namespace testkit {

// ---- folders and files

std::string BinDir()
{
    // The cut keeps the last backslash: a program C:\t\a.exe gives the first five characters. With
    // no backslash, npos + 1 wraps to 0 and the result is empty.
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p(path, n);
    return p.substr(0, p.rfind('\\') + 1);
}

std::string SystemDir()
{
    char path[MAX_PATH] = {};
    GetSystemDirectoryA(path, MAX_PATH);
    return std::string(path) + "\\";
}

std::string ComputerName()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // On entry n is the room including the terminator, on return the length without it.
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    return std::string(name, n);
}

std::string NewFolder(const std::string& stem)
{
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    // The process id keeps programs running side by side apart, the counter keeps calls within one
    // apart: stem "kit" in process 120 gives kit-120-1, then kit-120-2.
    static unsigned counter = 0;
    for (;;) {
        std::string dir = std::string(temp) + stem + "-" + std::to_string(GetCurrentProcessId()) + "-" +
                          std::to_string(++counter);
        if (CreateDirectoryA(dir.c_str(), nullptr)) return dir + "\\";
        // A folder left by an earlier process with the same id is passed over by trying the next
        // number. Any other error would repeat for every number, so it ends the loop.
        if (GetLastError() != ERROR_ALREADY_EXISTS) return {};
    }
}

std::string ProgramFolder(const std::string& stem, const std::vector<std::string>& files)
{
    static std::map<std::string, std::string> made;
    // Only the stem is looked up, so the file list counts just on the first successful call for
    // it.
    if (auto it = made.find(stem); it != made.end()) return it->second;
    std::string dir = NewFolder(stem);
    if (dir.empty()) return {};
    for (const std::string& f : files)
        if (!CopyFileA((BinDir() + f).c_str(), (dir + f).c_str(), FALSE)) return {};
    // Recorded only after every copy succeeded; a failed attempt is tried again in a new folder.
    return made[stem] = dir;
}

std::vector<std::string> FilesIn(const std::string& folder, const std::string& pattern)
{
    std::vector<std::string> names;
    std::string base = folder;
    // An empty folder stays empty, so the pattern is then searched in the current directory.
    if (!base.empty() && base.back() != '\\') base += '\\';
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((base + pattern).c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return names;
    do {
        // This also drops the "." and ".." entries.
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) names.push_back(fd.cFileName);
    } while (FindNextFileA(h, &fd));
    FindClose(h);
    return names;
}

bool FileExists(const std::string& path)
{
    // True for a folder as well as for a file.
    return GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
}

std::string ReadWholeFile(const std::string& path)
{
    // Shared for delete too: a test that polls a file must not make the
    // product's replace of it (a rename over it) fail while the poll reads.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    // A caller cannot tell a missing file from an empty one by the result.
    if (h == INVALID_HANDLE_VALUE) return {};
    std::string bytes;
    char buf[65536];
    DWORD got = 0;
    while (ReadFile(h, buf, sizeof buf, &got, nullptr) && got) bytes.append(buf, got);
    CloseHandle(h);
    return bytes;
}

bool WriteWholeFile(const std::string& path, const std::string& bytes)
{
    std::ofstream f(path, std::ios::binary | std::ios::trunc);
    f.write(bytes.data(), std::streamsize(bytes.size()));
    // Closing flushes what is still buffered, so the state is read only afterwards; a write that
    // fails at the flush would otherwise count as done.
    f.close();
    return bool(f);
}

// ---- waits

bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs, DWORD pollMs)
{
    const DWORD start = GetTickCount();
    for (;;) {
        if (condition()) return true;
        // The unsigned difference stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10
        // is 32 ms. The last call catches a condition that came true during the final pause.
        if (GetTickCount() - start >= timeoutMs) return condition();
        Sleep(pollMs);
    }
}

// ---- programs

RunResult RunCaptured(const std::string& commandLine, DWORD timeoutMs, Errors errors)
{
    RunResult r;
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    HANDLE readEnd = nullptr, writeEnd = nullptr;
    if (!CreatePipe(&readEnd, &writeEnd, &sa, 0)) return r;
    // The pipe was made with both ends inheritable; the program needs only the write end.
    SetHandleInformation(readEnd, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOA si{};
    si.cb = sizeof si;
    // With this flag all three handles are taken from si, so input has to be filled in too.
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdOutput = writeEnd;
    si.hStdError = errors == Errors::Capture ? writeEnd : GetStdHandle(STD_ERROR_HANDLE);
    si.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    PROCESS_INFORMATION pi{};
    // CreateProcessA takes a writable buffer, hence the copy.
    std::string cmd = commandLine;
    BOOL started = CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &si, &pi);
    // Must come before the reading: the pipe reports its end only when every write handle is
    // closed, so with ours open the reader would never finish.
    CloseHandle(writeEnd);
    if (!started) {
        CloseHandle(readEnd);
        return r;
    }
    r.processId = pi.dwProcessId;
    r.threadId = pi.dwThreadId;
    std::thread reader([&] {
        char buf[4096];
        DWORD got = 0;
        while (ReadFile(readEnd, buf, sizeof buf, &got, nullptr) && got) r.output.append(buf, got);
    });
    // Stays -1 when the time runs out, whatever code the ended program has.
    DWORD code = DWORD(-1);
    if (WaitForSingleObject(pi.hProcess, timeoutMs) == WAIT_OBJECT_0)
        GetExitCodeProcess(pi.hProcess, &code);
    else
        TerminateProcess(pi.hProcess, DWORD(-1));
    // Until this returns, the thread owns r.output and uses readEnd, so neither the close nor the
    // return may come earlier.
    reader.join();
    CloseHandle(readEnd);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    r.exitCode = int(code);
    return r;
}

RunResult RunBuilt(const std::string& program, const std::string& args, DWORD timeoutMs, Errors errors)
{
    std::string cmd = "\"" + BinDir() + program + "\"";
    if (!args.empty()) cmd += " " + args;
    return RunCaptured(cmd, timeoutMs, errors);
}

Process::Process(const std::string& commandLine, bool inheritHandles)
{
    STARTUPINFOA si{};
    si.cb = sizeof si;
    std::string cmd = commandLine;
    // On failure everything is zeroed, and the null process handle makes the other methods and the
    // destructor do nothing.
    if (!CreateProcessA(nullptr, cmd.data(), nullptr, nullptr, inheritHandles, 0, nullptr, nullptr, &si, &m_pi))
        m_pi = {};
}

Process::~Process()
{
    if (!m_pi.hProcess) return;
    if (WaitForSingleObject(m_pi.hProcess, 0) == WAIT_TIMEOUT) Kill();
    CloseHandle(m_pi.hThread);
    CloseHandle(m_pi.hProcess);
}

int Process::Wait(DWORD timeoutMs)
{
    // An object without a process gives -1 at once, without waiting.
    if (!m_pi.hProcess || WaitForSingleObject(m_pi.hProcess, timeoutMs) != WAIT_OBJECT_0) return -1;
    DWORD code = DWORD(-1);
    GetExitCodeProcess(m_pi.hProcess, &code);
    return int(code);
}

void Process::Kill(UINT code)
{
    if (!m_pi.hProcess) return;
    TerminateProcess(m_pi.hProcess, code);
    // TerminateProcess only asks for the end. Waiting here means the program has normally let go
    // of its files when the caller goes on.
    WaitForSingleObject(m_pi.hProcess, kWaitMs);
}

// ---- registry values

namespace {

bool SetValue(HKEY root, const std::string& key, const std::string& name, DWORD type, const void* data, DWORD size)
{
    HKEY k;
    if (RegCreateKeyExA(root, key.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExA(k, name.c_str(), 0, type, static_cast<const BYTE*>(data), size) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

// The value's type and bytes; false when the key or the value is missing.
bool QueryValue(HKEY root, const std::string& key, const std::string& name, DWORD& type, std::string& data)
{
    HKEY k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_QUERY_VALUE, &k) != ERROR_SUCCESS) return false;
    // The first query gives the size, the second the bytes; cb then holds the count really read,
    // to which data is cut.
    DWORD cb = 0;
    LONG rc = RegQueryValueExA(k, name.c_str(), nullptr, &type, nullptr, &cb);
    if (rc == ERROR_SUCCESS) {
        data.assign(cb, '\0');
        rc = RegQueryValueExA(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(data.data()), &cb);
        data.resize(cb);
    }
    RegCloseKey(k);
    return rc == ERROR_SUCCESS;
}

}  // namespace

bool SetDword(const std::string& key, const std::string& name, DWORD value, HKEY root)
{
    return SetValue(root, key, name, REG_DWORD, &value, sizeof value);
}

bool SetString(const std::string& key, const std::string& name, const std::string& value, HKEY root)
{
    // The terminator belongs to the stored data: "text" is written as five bytes.
    return SetValue(root, key, name, REG_SZ, value.c_str(), DWORD(value.size() + 1));
}

DWORD GetDword(const std::string& key, const std::string& name, DWORD fallback, HKEY root)
{
    DWORD type = 0;
    std::string data;
    // The size check keeps the copy below within data.
    if (!QueryValue(root, key, name, type, data) || type != REG_DWORD || data.size() != sizeof(DWORD)) return fallback;
    DWORD v;
    memcpy(&v, data.data(), sizeof v);
    return v;
}

std::string GetString(const std::string& key, const std::string& name, const std::string& fallback, HKEY root)
{
    DWORD type = 0;
    std::string data;
    // REG_EXPAND_SZ text is returned with its variables unexpanded. Trailing nulls are stripped,
    // as the registry stores them or not as the writer chose.
    if (!QueryValue(root, key, name, type, data) || (type != REG_SZ && type != REG_EXPAND_SZ)) return fallback;
    while (!data.empty() && data.back() == '\0') data.pop_back();
    return data;
}

bool HasValue(const std::string& key, const std::string& name, HKEY root)
{
    DWORD type = 0;
    std::string data;
    return QueryValue(root, key, name, type, data);
}

void DeleteValue(const std::string& key, const std::string& name, HKEY root)
{
    HKEY k;
    if (RegOpenKeyExA(root, key.c_str(), 0, KEY_SET_VALUE, &k) != ERROR_SUCCESS) return;
    RegDeleteValueA(k, name.c_str());
    RegCloseKey(k);
}

// ---- shortened waits

bool ShortenWaits(const std::string& key, const std::string& name, DWORD divisor)
{
    // Divisors 0 and 1 both mean full lengths, so the value is removed rather than stored.
    // DeleteValue reports nothing, so success is judged by the value being gone.
    if (divisor > 1) return SetDword(key, name, divisor);
    DeleteValue(key, name);
    return !HasValue(key, name);
}

}  // namespace testkit
