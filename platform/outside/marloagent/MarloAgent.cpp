// MarloAgent.exe: the central management agent, as far as the plug-in
// relies on it. It registers its own folder as "Installed Path", loads
// "CvxPlug.dll" by name and runs one export per command line:
//   get-properties STORE | enforce-policy STORE | task STORE
//   status COOKIE | stop COOKIE | free COOKIE | installed
// STORE is a section/key file ("[Section]", then "key=text" or "key=#number";
// "key=enc:text" is handed out in zytshr32's encoded form). The property and
// task callbacks serve and keep values there (the file is written back after
// the call) and record every call, one line each, in STORE.calls. The
// export's answer is printed ("result=", "cookie=", "status=") and is the
// exit code (0 for TRUE). One thread.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Hosts a plug-in DLL for the length of one command: main loads it, calls one export and prints
// the answer. For the commands that take STORE, the plug-in calls back into PropertyCallback or
// TaskCallback, which check their contexts and pass the request to Serve. Serve reads and changes
// g_store and logs to g_calls, and Save writes g_store out after the export has returned. The
// store, the call log and g_zytshr32 are set up before the export runs, because Serve works on
// these globals.
const ULONG kContext = 0x4D41;                      // the property callback's context
// The two values differ, so TaskCallback also notices a plug-in that passes them back in the wrong
// order.
const ULONG kTaskContext1 = 0x5441, kTaskContext2 = 0x534B;
const char kAgentKey[] = "SOFTWARE\\Quellant\\Marlo Orchestrator\\Agent";

struct Store {
    // Vectors of pairs keep sections and keys in file order, so Save writes them in the order in
    // which they were first seen.
    std::vector<std::pair<std::string, std::vector<std::pair<std::string, std::string>>>> sections;

    // The result points into the vectors, so it holds only until Set adds an entry. Names are
    // compared with case.
    std::string* Find(const std::string& section, const std::string& key)
    {
        for (auto& s : sections)
            if (s.first == section)
                for (auto& kv : s.second)
                    if (kv.first == key) return &kv.second;
        return nullptr;
    }
    void Set(const std::string& section, const std::string& key, const std::string& value)
    {
        // An existing key keeps its place and takes the new value, so of a key repeated in the
        // file the last value counts.
        if (std::string* p = Find(section, key)) {
            *p = value;
            return;
        }
        for (auto& s : sections)
            if (s.first == section) {
                s.second.emplace_back(key, value);
                return;
            }
        // A section that does not exist yet is added at the end together with its first key.
        sections.push_back({section, {{key, value}}});
    }
};

Store g_store;
std::string g_path;
std::ofstream g_calls;
HMODULE g_zytshr32 = nullptr;

bool Load(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    std::string line, section;
    while (std::getline(in, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        if (line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            g_store.sections.push_back({section, {}});
            continue;
        }
        // Only the first equals sign splits the line: "a=b=c" gives key "a" and value "b=c". A
        // line without one is not stored, so it is gone from the file after Save.
        const size_t eq = line.find('=');
        if (eq != std::string::npos) g_store.Set(section, line.substr(0, eq), line.substr(eq + 1));
    }
    return true;
}

void Save()
{
    std::ofstream out(g_path, std::ios::binary | std::ios::trunc);
    for (const auto& s : g_store.sections) {
        out << "[" << s.first << "]\r\n";
        // Values go out in their stored form; an "enc:" text stays as it was, since Delivered
        // encodes only a copy.
        for (const auto& kv : s.second) out << kv.first << "=" << kv.second << "\r\n";
    }
}

// The value as the agent hands it out ("enc:" texts encoded by its library).
std::string Delivered(const std::string& stored)
{
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    if (stored.rfind("enc:", 0) != 0) return stored;
    using EncodeFn = ULONG(WINAPI*)(LPCSTR, LPSTR, ULONG);
    auto encode = g_zytshr32 ? reinterpret_cast<EncodeFn>(reinterpret_cast<void*>(GetProcAddress(g_zytshr32, "EncodeString")))
                             : nullptr;
    // This leaves two bytes for each stored character and one for the terminator: "enc:abc" gets
    // 15. Without the encoder, or when it returns 0, the value is handed out as an empty text.
    std::string out(2 * stored.size() + 1, '\0');
    if (!encode || !encode(stored.c_str() + 4, out.data(), ULONG(out.size()))) return {};
    out.resize(strlen(out.c_str()));
    return out;
}

// One callback call: reads pass the address of the capacity, writes the byte count.
ULONG Serve(const char* pszSection, const char* pszKey, void* pData, ULONG ulType, ULONG_PTR ulSize)
{
    if (!pszSection || !pszKey || !pData) {
        g_calls << "bad\tnull argument\r\n";
        return 0;
    }
    const std::string section = pszSection, key = pszKey;
    const bool number = ulType == 1;
    // A write's size is a byte count (small); a read's is the address of one.
    const bool read = ulSize > 0xFFFF;
    if (!read) {
        // The number 5 is stored as "#5". For a text the count includes the terminator, so 6 bytes
        // give the five characters of "hello"; a count of 0 gives an empty text.
        const std::string value = number ? "#" + std::to_string(*static_cast<ULONG*>(pData))
                                         : std::string(static_cast<const char*>(pData), ulSize ? ulSize - 1 : 0);
        g_store.Set(section, key, value);
        g_calls << "set\t" << section << "\t" << key << "\t" << value << "\r\n";
        return 1;
    }
    auto* pcb = reinterpret_cast<ULONG*>(ulSize);
    const std::string* stored = g_store.Find(section, key);
    if (number) {
        // Only an entry that starts with "#" answers a number request; a text under that key is
        // logged as absent.
        const bool ok = stored && !stored->empty() && (*stored)[0] == '#';
        if (ok) *static_cast<ULONG*>(pData) = strtoul(stored->c_str() + 1, nullptr, 10);
        g_calls << "get\t" << section << "\t" << key << "\tnumber\t" << (ok ? stored->substr(1) : "<absent>") << "\r\n";
        return ok ? 1 : 0;
    }
    // The capacity is copied first because *pcb is overwritten with the needed size before the fit
    // test and the log line use it.
    const ULONG capacity = *pcb;
    if (!stored) {
        *pcb = 0;
        g_calls << "get\t" << section << "\t" << key << "\tstring\tcapacity=" << capacity << "\t<absent>\r\n";
        return 0;
    }
    const std::string value = Delivered(*stored);
    *pcb = ULONG(value.size() + 1);
    // A caller can ask twice. For "abc" a capacity of 3 returns 0, leaves pData alone and sets
    // *pcb to 4; a second call with 4 bytes gets the text.
    const bool fits = capacity >= value.size() + 1;
    if (fits) memcpy(pData, value.c_str(), value.size() + 1);
    g_calls << "get\t" << section << "\t" << key << "\tstring\tcapacity=" << capacity << "\tneeded=" << value.size() + 1
            << (fits ? "\t" + value : "\tprobe") << "\r\n";
    return fits ? 1 : 0;
}

ULONG WINAPI PropertyCallback(ULONG ulContext, LPCSTR pszSection, LPCSTR pszKey, void* pData, ULONG ulType, ULONG_PTR ulSize)
{
    if (ulContext != kContext) {
        g_calls << "bad\tcontext " << ulContext << "\r\n";
        return 0;
    }
    return Serve(pszSection, pszKey, pData, ulType, ulSize);
}

ULONG WINAPI TaskCallback(ULONG c1, ULONG c2, LPCSTR pszSection, LPCSTR pszKey, void* pData, ULONG ulType, ULONG_PTR ulSize)
{
    if (c1 != kTaskContext1 || c2 != kTaskContext2) {
        g_calls << "bad\tcontexts " << c1 << " " << c2 << "\r\n";
        return 0;
    }
    return Serve(pszSection, pszKey, pData, ulType, ulSize);
}

std::string OwnFolder()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string s(path, n);
    return s.substr(0, s.find_last_of('\\'));
}

void RegisterInstalledPath()
{
    HKEY key;
    // A failure here is not reported and the command goes on without the registry value.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, kAgentKey, 0, nullptr, 0, KEY_SET_VALUE, nullptr, &key, nullptr) != ERROR_SUCCESS)
        return;
    const std::string folder = OwnFolder();
    RegSetValueExA(key, "Installed Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(folder.c_str()), DWORD(folder.size() + 1));
    RegCloseKey(key);
}

template <class F>
F Export(HMODULE plugin, const char* name)
{
    // The step through void* keeps compilers from warning about a cast between unlike function
    // types. A missing export comes back as null, which the callers test before calling.
    return reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(plugin, name)));
}

int Usage()
{
    fprintf(stderr, "usage: MarloAgent get-properties|enforce-policy|task STORE | status|stop|free COOKIE | installed\n");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return Usage();
    const std::string command = argv[1];
    // This runs before the plug-in is loaded, so the value is already there when the DLL's
    // start-up code runs.
    RegisterInstalledPath();
    g_zytshr32 = LoadLibraryA((OwnFolder() + "\\zytshr32.dll").c_str());
    HMODULE plugin = LoadLibraryA("CvxPlug.dll");
    if (!plugin) {
        fprintf(stderr, "CvxPlug.dll: error %lu\n", GetLastError());
        return 2;
    }
    using PropertyFn = BOOL (*)(ULONG, ULONG(WINAPI*)(ULONG, LPCSTR, LPCSTR, void*, ULONG, ULONG_PTR));
    using TaskFn = BOOL (*)(ULONG, ULONG, ULONG(WINAPI*)(ULONG, ULONG, LPCSTR, LPCSTR, void*, ULONG, ULONG_PTR), DWORD*);
    using CookieFn = BOOL (*)(DWORD);
    using StatusFn = DWORD (*)(DWORD);
    int rc = 2;
    if (command == "get-properties" || command == "enforce-policy" || command == "task") {
        if (argc < 3) return Usage();
        g_path = argv[2];
        // The result is not checked: a STORE that cannot be opened counts as empty, and Save then
        // tries to create it.
        Load(g_path);
        // Append mode collects the calls of several runs in one log.
        g_calls.open(g_path + ".calls", std::ios::binary | std::ios::app);
        BOOL ok = FALSE;
        DWORD cookie = 0;
        if (command == "task") {
            auto fn = Export<TaskFn>(plugin, "MRPLUGIN_EnforceTask");
            ok = fn && fn(kTaskContext1, kTaskContext2, TaskCallback, &cookie);
            printf("cookie=%lu\n", cookie);
        } else {
            auto fn = Export<PropertyFn>(plugin, command == "get-properties" ? "MRPLUGIN_GetProperties" : "MRPLUGIN_EnforcePolicy");
            ok = fn && fn(kContext, PropertyCallback);
        }
        g_calls.close();
        Save();
        printf("result=%d\n", ok ? 1 : 0);
        rc = ok ? 0 : 1;
    } else if (command == "status" || command == "stop" || command == "free") {
        if (argc < 3) return Usage();
        const DWORD cookie = strtoul(argv[2], nullptr, 10);
        if (command == "status") {
            auto fn = Export<StatusFn>(plugin, "MRPLUGIN_GetTaskStatus");
            // The status is only printed, not used as the exit code, which is 0 if the export
            // exists and 2 if it does not.
            printf("status=%lu\n", fn ? fn(cookie) : 0ul);
            rc = fn ? 0 : 2;
        } else {
            auto fn = Export<CookieFn>(plugin, command == "stop" ? "MRPLUGIN_StopTask" : "MRPLUGIN_FreeCookie");
            const BOOL ok = fn && fn(cookie);
            printf("result=%d\n", ok ? 1 : 0);
            rc = ok ? 0 : 1;
        }
    } else if (command == "installed") {
        auto fn = Export<BOOL (*)()>(plugin, "MRPLUGIN_IsSoftwareInstalled");
        const BOOL ok = fn && fn();
        printf("result=%d\n", ok ? 1 : 0);
        rc = ok ? 0 : 1;
    } else {
        return Usage();
    }
    // The answer is flushed before the plug-in's unload code runs, so it is out whatever that code
    // does.
    fflush(stdout);
    FreeLibrary(plugin);
    return rc;
}
