// Loading of the store's ESE library.
#include "JetApi.h"

bool JetApi::Load(const char* library, std::string& error)
{
    module = LoadLibraryA(library);
    if (!module) {
        error = std::string("cannot load ") + library;
        return false;
    }
    if (!Bind(module)) {
        error = std::string("a Jet entry point is missing in ") + library;
        Unload();
        return false;
    }
    return true;
}

// The assignment resets the handle as well, so a second Unload frees nothing; a failed Bind ends
// here too, which leaves the struct as new.
void JetApi::Unload()
{
    if (module) FreeLibrary(module);
    *this = JetApi{};
}
