// Brelm.exe: the outside command-line scanner, as far as its starters rely
// on it. It records each run ("Brelm.runs" in the Windows folder: "ran", a
// tab, the arguments, CR LF; then "exit" and the ending when it ends) and
// releases the semaphore "Local\BrelmRan" per line when a test made it.
//   /TYPE=Schedule: sets "/EVENT/BRELM/SCHEDULED" and ends (the scan is done).
//   otherwise: reads its command mailslot "\\.\mailslot\<APPID>\CRVScanNow"
//   (APPID "CVX" by default) until "EXIT..." arrives, then ends.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>

#include "../ProgramArguments.h"
#include "ScannerCommands.h"

namespace {


// The value of a "/NAME=" switch (case-insensitive name), without quotes; empty when absent.
std::string Switch(const std::string& args, const char* name)
{
    std::string upper = args;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string key = name;
    size_t at = upper.find(key);
    if (at == std::string::npos) return {};
    size_t p = at + key.size();
    if (p < args.size() && args[p] == '"') {
        size_t end = args.find('"', p + 1);
        return args.substr(p + 1, end == std::string::npos ? std::string::npos : end - p - 1);
    }
    size_t end = args.find_first_of(" \t", p);
    return args.substr(p, end == std::string::npos ? std::string::npos : end - p);
}

void Record(const std::string& text)
{
    char windows[MAX_PATH];
    UINT n = GetWindowsDirectoryA(windows, MAX_PATH);
    std::string line = text;
    for (char& c : line)
        if (c == '\r' || c == '\n') c = ' ';
    line += "\r\n";
    HANDLE f = CreateFileA((std::string(windows, n) + "\\Brelm.runs").c_str(), FILE_APPEND_DATA,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        DWORD put = 0;
        WriteFile(f, line.data(), DWORD(line.size()), &put, nullptr);
        CloseHandle(f);
    }
    if (HANDLE ran = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, "Local\\BrelmRan")) {
        ReleaseSemaphore(ran, 1, nullptr);
        CloseHandle(ran);
    }
}

}  // namespace

int main()
{
    const std::string args = outside::ProgramArguments();
    std::string appId = Switch(args, CVX_SCANNER_APPID_SWITCH);
    if (appId.empty()) appId = CVX_SCANNER_APPID;
    const bool scheduled = _stricmp(Switch(args, CVX_SCANNER_TYPE_SWITCH).c_str(), CVX_SCANNER_TYPE_SCHEDULE) == 0;

    // The mailslot exists before the run is recorded, so a starter that saw
    // the record can talk to it.
    HANDLE slot = INVALID_HANDLE_VALUE;
    if (!scheduled)
        slot = CreateMailslotA(("\\\\.\\mailslot\\" + appId + "\\" CVX_SCANNER_MAILSLOT).c_str(), 1024,
                               MAILSLOT_WAIT_FOREVER, nullptr);
    Record("ran\t" + args);

    if (scheduled) {
        if (HANDLE ev = OpenEventA(EVENT_MODIFY_STATE, FALSE, "/EVENT/BRELM/SCHEDULED")) {
            SetEvent(ev);
            CloseHandle(ev);
        }
        Record("exit\tdone");
        return 0;
    }
    if (slot == INVALID_HANDLE_VALUE) {
        Record("exit\tno mailslot");
        return 2;
    }
    char buf[1025];
    for (;;) {
        DWORD got = 0;
        if (!ReadFile(slot, buf, 1024, &got, nullptr)) {
            Record("exit\tread failed");
            return 3;
        }
        buf[got] = 0;
        if (std::strncmp(buf, CVX_SCANNER_EXIT, sizeof CVX_SCANNER_EXIT - 1) == 0) {
            Record(std::string("exit\t") + buf);
            CloseHandle(slot);
            return 0;
        }
    }
}
