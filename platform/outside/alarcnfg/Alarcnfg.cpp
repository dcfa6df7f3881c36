// alarcnfg.exe: the configuration program of the outside alert product
// Alarion, as far as its starter (the extension's alerting page) relies on
// it: it records that it ran and ends with exit code 0. Each run appends one
// line to "alarcnfg.runs" in the Windows folder (private to each test
// prefix): the working folder, a tab, the command line after the program's
// name, CR LF.
#include <windows.h>

#include <string>

#include "../ProgramArguments.h"
#include "../RecordFiles.h"

int main()
{
    char windows[MAX_PATH], folder[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    DWORD f = GetCurrentDirectoryA(MAX_PATH, folder);
    std::string line = std::string(folder, f < MAX_PATH ? f : 0) + "\t" + outside::ProgramArguments();
    return outside::AppendRecordLine(std::string(windows, n) + "\\alarcnfg.runs", line) ? 0 : 1;
}
