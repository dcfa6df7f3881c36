// VOMEX32.EXE: the outside update program, as far as its starters rely on
// it: it records that it ran, with its arguments, and ends with exit code 0.
// Each run appends one line "ran<TAB>" + the command line after the program
// name to "Vomex32.runs" in the Windows folder (private to each test prefix),
// then releases the semaphore "Local\Vomex32Ran" when it exists. While the
// event "Local\Vomex32Hold" exists and is not set, it stays (a test holds it
// to see its starter wait; at most 20 minutes).
#include <windows.h>

#include <string>

#include "../ProgramArguments.h"
#include "../RecordFiles.h"

int main()
{
    char windows[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    const std::string record = std::string(windows, n) + "\\Vomex32.runs";
    if (!outside::AppendRecordLine(record, "ran\t" + outside::ProgramArguments())) return 1;
    if (HANDLE ran = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, "Local\\Vomex32Ran")) {
        ReleaseSemaphore(ran, 1, nullptr);
        CloseHandle(ran);
    }
    if (HANDLE hold = OpenEventA(SYNCHRONIZE, FALSE, "Local\\Vomex32Hold")) {
        WaitForSingleObject(hold, 20 * 60 * 1000);
        CloseHandle(hold);
    }
    return 0;
}
