// What the update service's tests look at around an update: a DAT file's
// version, the store's "Version" value, the DAT folder set to a known set,
// and this process as an engine holder (the body-scan DLL of the DAT folder)
// that unloads under the global lock and loads the installed set again.
#pragma once

#include "BsCaller.h"
#include "OnAccessBlock.h"
#include "TestKit.h"
#include "UpdateKey.h"

#include <string>

namespace freshelkit {

inline unsigned DatOf(const std::string& path)
{
    std::string b = testkit::ReadWholeFile(path);
    return b.size() < 73 ? 0u : static_cast<unsigned char>(b[69]) | static_cast<unsigned char>(b[70]) << 8;
}

// The three DAT files' versions when they agree, else 0.
inline unsigned SetVersion(const std::string& folder)
{
    unsigned v = DatOf(folder + "Scan.dat");
    return DatOf(folder + "Clean.dat") == v && DatOf(folder + "Names.dat") == v ? v : 0u;
}

inline DWORD StoreVersion()
{
    return testkit::GetDword("System\\CurrentControlSet\\Services\\MSExchangeIS\\Pestscan", "Version");
}

// Copies Scan.dat, Clean.dat and Names.dat of update_cases\set-NNNN (or of
// the build's folder for an empty name) into the folder.
inline bool InstallSet(const std::string& folder, const std::string& set)
{
    std::string from = BsBinFolder() + (set.empty() ? "" : "update_cases\\" + set + "\\");
    for (const char* f : {"Scan.dat", "Clean.dat", "Names.dat"})
        if (!CopyFileA((from + f).c_str(), (folder + f).c_str(), FALSE)) return false;
    return true;
}

// This process as an engine holder: the body-scan DLL from the DAT folder.
struct Holder {
    std::string folder;
    BsDll dll;
    DLLConfig* client = nullptr;
    HANDLE running = nullptr, map = nullptr;
    VSCONFIG* block = nullptr;
    explicit Holder(std::string f) : folder(std::move(f)) {}
    ~Holder()
    {
        if (client) dll.pfnTerm(client);
        if (running) CloseHandle(running);
    }
    bool Start()
    {
        BOOL existed;
        DWORD error;
        block = OpenVsConfig(&map, &existed, &error);
        if (!block) return false;
        block->BodyScan = 1;
        block->Actions = VSACT_QM;
        running = CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);
        return dll.Load(folder) && dll.pfnInit2((folder + "cvxvs.dll").c_str(), "", &g_support, nullptr, &client) == 0;
    }
    // The scan's verdict text: "" when the body passed unchanged.
    std::string Scan(const std::string& body)
    {
        BsSetItem(body);
        int r = dll.pfnAndClean2(client, L"Message", "update test", nullptr, nullptr, nullptr, 0, nullptr, 0, 4, nullptr,
                                 nullptr, nullptr, 1000);
        return r == BSR_UNCHANGED ? "" : BsItemText();
    }
    // Waits (bounded) until a scan of the body names the signature: the holder
    // has loaded the set that holds it.
    bool Catches(const std::string& body, const std::string& signature)
    {
        return testkit::WaitUntil([&] { return Scan(body).find(signature) != std::string::npos; }, 30000, 100);
    }
};

inline std::string Pattern() { return testkit::ReadWholeFile(BsBinFolder() + "update_cases\\newsig.txt"); }

}  // namespace freshelkit
