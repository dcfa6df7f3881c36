// The Jet entry points of the store, bound by name from "Ese.Dll" at each
// start: the library is loaded by its bare name, so the copy in the system
// folder is the one used (the ESE shim's swap relies on that). Bind once,
// then call from any thread the caller serialises.
#pragma once
#include "EseBinding.h"
#include "EseColumns.h"

#include <string>

struct JetApi : ese::EseFunctions {
    HMODULE module = nullptr;

    // Loads the library and binds every entry; false with `error` set.
    bool Load(const char* library, std::string& error);
    void Unload();
};
