// The command line of the running program after its own name (quoted or
// not), for the outside programs that record or parse their arguments.
// Header only; any thread.
#pragma once

#include <windows.h>

#include <string>

namespace outside {

inline std::string ProgramArguments()
{
    const char* p = GetCommandLineA();
    if (*p == '"') {
        ++p;
        while (*p && *p != '"') ++p;
        if (*p) ++p;
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

}  // namespace outside
