// What the policy server's tests share: the proxies and the server
// registered as the installation registers them, and a writable wide copy
// of a text for the interfaces' LPWSTR arguments.
#pragma once

#include "ProcAddress.h"
#include "TestKit.h"

#include <windows.h>

#include <cstring>
#include <string>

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

}  // namespace marlotest
