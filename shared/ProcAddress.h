// An export of a DLL loaded by name, as the caller's function type (null
// when the DLL lacks it). Thread-safe.
#pragma once

#include <windows.h>

template <class Fn>
Fn GetProcAddressAs(HMODULE hModule, LPCSTR pszName) {
    // void (*)() converts to any function type without a warning.
    return hModule ? reinterpret_cast<Fn>(reinterpret_cast<void (*)()>(GetProcAddress(hModule, pszName))) : nullptr;
}
