// PLIMSETT.EXE: the outside restart helper, as far as the console relies on
// it: each run appends one line "ran<TAB>" + the command line after the
// program name to "Plimsett.runs" in the Windows folder (private to each
// test prefix), and ends with exit code 0 (1 when the record cannot be
// written).
#include <windows.h>

#include <string>

#include "../ProgramArguments.h"
#include "../RecordFiles.h"

int main()
{
    char windows[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string record = std::string(windows, n) + "\\Plimsett.runs";
    return outside::AppendRecordLine(record, "ran\t" + outside::ProgramArguments()) ? 0 : 1;
}
