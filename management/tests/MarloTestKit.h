// What the policy server's tests share: the proxies and the server
// registered as the installation registers them, and a writable wide copy
// of a text for the interfaces' LPWSTR arguments.
#pragma once

#include "ProcAddress.h"
#include "ProductKey.h"
#include "TestKit.h"

#include <windows.h>

#include <cstring>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace marlotest {

// MarloCfgPS.dll's DllRegisterServer, then "MarloCfg.exe /RegServer".
inline bool RegisterPolicyServer()
{
    HMODULE ps = LoadLibraryA((testkit::BinDir() + "MarloCfgPS.dll").c_str());
    auto reg = ps ? GetProcAddressAs<HRESULT(STDAPICALLTYPE*)()>(ps, "DllRegisterServer") : nullptr;
    return reg && reg() == S_OK && testkit::RunBuilt("MarloCfg.exe", "/RegServer").exitCode == 0;
}

struct Wide {
    explicit Wide(const char* s) : text(s, s + std::strlen(s)) {}
    LPWSTR get() { return text.data(); }
    std::wstring text;
};

// The scanning service installed from a program folder of this prefix and
// started, its waits shortened; true once it has published.
inline bool StartScanningService()
{
    testkit::SetDword(CVX_PRODUCT_KEY, "TestWaitDivisor", 1000);
    testkit::SetDword(CVX_PRODUCT_KEY, "Mode", 2);
    // From a program folder of this prefix: the service keeps its work folder there.
    const std::string folder = testkit::ProgramFolder("mirlo", testkit::kScanningServiceFiles);
    if (folder.empty() || testkit::RunCaptured("\"" + folder + "Mirlo32.exe\" install").exitCode != 0) return false;
    if (!testkit::StartAndWait("Mirlo32Service")) return false;
    // "Enabled" is the last step of the service's start.
    return testkit::WaitUntil(
        [] { return testkit::HasValue("System\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan", "Enabled"); },
        120000, 50);
}

// A file of the Windows folder (where the scanner and update stand-ins record their runs).
inline std::string WindowsFile(const char* name)
{
    char windows[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    return std::string(windows, n) + "\\" + name;
}

// ConfigDir (set) with the scanner and the update program in its i386
// folder, as the task wrapper starts them; that folder, or "" on failure.
inline std::string TaskPrograms()
{
    const std::string dir = testkit::NewFolder("tasks");
    if (dir.empty() || !CreateDirectoryA((dir + "i386").c_str(), nullptr)) return {};
    const char* files[][2] = {{"Brelm.exe", "Brelm.exe"}, {"mapi32.dll", "mapi32.dll"}, {"VOMEX32.exe", "Vomex32.exe"}};
    for (auto& f : files)
        if (!CopyFileA((testkit::BinDir() + f[0]).c_str(), (dir + "i386\\" + f[1]).c_str(), FALSE)) return {};
    if (!testkit::SetString(CVX_PRODUCT_KEY, "ConfigDir", dir.substr(0, dir.size() - 1))) return {};
    return dir + "i386\\";
}

// The agent stand-in's program folder: the agent, the plug-in and the agent's library.
inline std::string AgentFolder()
{
    return testkit::ProgramFolder("agent", {"MarloAgent.exe", "CvxPlug.dll", "zytshr32.dll"});
}

// One run of the agent: its command and arguments; the printed answer.
inline testkit::RunResult RunAgent(const std::string& args)
{
    return testkit::RunCaptured("\"" + AgentFolder() + "MarloAgent.exe\" " + args, 120000);
}

// The agent's store file: section -> key -> value ("#n" for numbers).
using AgentStore = std::map<std::string, std::map<std::string, std::string>>;

inline AgentStore ReadAgentStore(const std::string& path)
{
    AgentStore store;
    std::istringstream in(testkit::ReadWholeFile(path));
    std::string section;
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.size() > 1 && line.front() == '[' && line.back() == ']') {
            section = line.substr(1, line.size() - 2);
            store[section];
        } else if (size_t eq = line.find('='); eq != std::string::npos) {
            store[section][line.substr(0, eq)] = line.substr(eq + 1);
        }
    }
    return store;
}

inline bool WriteAgentStore(const std::string& path, const AgentStore& store)
{
    std::string text;
    for (const auto& [section, keys] : store) {
        text += "[" + section + "]\r\n";
        for (const auto& [key, value] : keys) text += key + "=" + value + "\r\n";
    }
    return testkit::WriteWholeFile(path, text);
}

}  // namespace marlotest
