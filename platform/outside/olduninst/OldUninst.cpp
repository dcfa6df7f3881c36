// An older product's uninstaller as the set-up starts it: records the path
// it was started from and its arguments in "<own path>.log", then ends.
#include "RecordFiles.h"

#include <windows.h>

#include <cstring>
#include <string>

namespace {

// The command line after the program, as the starter wrote it.
std::string Arguments()
{
    const char* p = GetCommandLineA();
    if (*p == '"') {
        p = std::strchr(p + 1, '"');
        p = p ? p + 1 : "";
    } else {
        while (*p && *p != ' ' && *p != '\t') ++p;
    }
    while (*p == ' ' || *p == '\t') ++p;
    return p;
}

}  // namespace

int main()
{
    char self[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
    const std::string path(self, n), args = Arguments();
    outside::AppendRecordLine(path + ".log", path + "|" + args);
    return 0;
}
