// Brelm.exe: the outside command-line scanner, as far as its starters rely
// on it. It records each run ("Brelm.runs" in the Windows folder: "ran", a
// tab, the arguments, CR LF; "scan" and the run's totals after each scan;
// then "exit" and the ending when it ends) and releases the semaphore
// "Local\BrelmRan" per line when a test made it.
//   /TYPE=Schedule: sets "/EVENT/BRELM/SCHEDULED", scans the targets of the
//   "/EVENT=" event in this server's configuration, records the totals
//   with the event's name and ends.
//   otherwise: reads its command mailslot "\\.\mailslot\<APPID>\CRVScanNow"
//   (APPID "CVX" by default), sets "/EVENT/BRELM/DONE" once it is there, runs
//   a scan for each "SCAN..." (BrelmScan.h) with "STOP" and "PAUS" obeyed
//   between items, and ends when "EXIT..." arrives.
#include <windows.h>

#include <cctype>
#include <cstring>
#include <string>
#include <vector>

#include "../ProgramArguments.h"
#include "BrelmActions.h"
#include "BrelmScan.h"
#include "ConfigObject.h"
#include "ConfigRecords.h"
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

// DWORD values under HKLM "SOFTWARE\Torvane\Brelm" that tests set.
bool TestHook(const char* name)
{
    DWORD value = 0, size = sizeof value;
    if (RegGetValueA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Torvane\\Brelm", name, RRF_RT_REG_DWORD, nullptr, &value, &size) !=
        ERROR_SUCCESS)
        return false;
    return value != 0;
}

std::string ComputerNameText()
{
    char name[MAX_COMPUTERNAME_LENGTH + 1] = "";
    DWORD n = sizeof name;
    GetComputerNameA(name, &n);
    return name;
}

bool HasSwitch(const std::string& args, const char* name)
{
    std::string upper = args + " ";
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return upper.find(std::string(name) + " ") != std::string::npos;
}

std::vector<std::string> SplitList(const std::string& list)
{
    std::vector<std::string> out;
    size_t start = 0;
    while (start < list.size()) {
        size_t comma = list.find(',', start);
        if (comma == std::string::npos) comma = list.size();
        if (comma > start) out.push_back(list.substr(start, comma - start));
        start = comma + 1;
    }
    return out;
}

bool StartsWith(const char* text, const char* word) { return std::strncmp(text, word, std::strlen(word)) == 0; }

// The sender's computer of "WORD<computer><tick>".
std::string Sender(const char* text)
{
    std::string s = text + 4;
    return s.substr(0, s.find('<'));
}

// The commands that arrive while a scan runs: STOP and EXIT end it, PAUS
// holds it until the next PAUS (or STOP, EXIT), a SCAN is told it runs.
brelm::Command NextCommand(HANDLE slot, const std::string& appId, const std::string& server, bool wait)
{
    char buf[1025];
    for (;;) {
        DWORD next = 0, count = 0;
        if (!wait && (!GetMailslotInfo(slot, nullptr, &next, &count, nullptr) || next == MAILSLOT_NO_MESSAGE))
            return brelm::Command::None;
        DWORD got = 0;
        if (!ReadFile(slot, buf, 1024, &got, nullptr)) return brelm::Command::Exit;
        buf[got] = 0;
        if (StartsWith(buf, CVX_SCANNER_EXIT)) return brelm::Command::Exit;
        if (StartsWith(buf, CVX_SCANNER_STOP)) return brelm::Command::Stop;
        if (StartsWith(buf, CVX_SCANNER_SCAN)) {
            brelm::SendRaw(appId, "<" + server + "><" CVX_SCANNER_KIND_RUNNING "><" + Sender(buf) + "><0><0><0><R" +
                                      std::to_string(GetTickCount()) + ">");
            continue;
        }
        if (StartsWith(buf, CVX_SCANNER_PAUS)) {
            if (wait) {
                brelm::SendProgress(appId, server, CVX_SCANNER_KIND_RESTART, 0, 0, 0, 0, "G" + std::to_string(GetTickCount()));
                return brelm::Command::None;
            }
            brelm::SendProgress(appId, server, CVX_SCANNER_KIND_PAUSE, 0, 0, 0, 0, "H" + std::to_string(GetTickCount()));
            brelm::Command c = NextCommand(slot, appId, server, true);
            if (c != brelm::Command::None) return c;
        }
    }
}

// The targets and options of the scheduled event of that name in this
// server's configuration (the directory); false when there is none.
bool LoadScheduledEvent(const std::string& name, brelm::RunOptions& options)
{
    CConfigObject config;
    config.m_strServerName = ComputerNameText().c_str();
    if (FAILED(config.DoLoadReally())) return false;
    for (POSITION pos = config.m_EventList.GetHeadPosition(); pos;) {
        const auto* e = static_cast<CEventObject*>(config.m_EventList.GetNext(pos));
        if (!e || e->GetName() != name.c_str()) continue;
        static const char* const kWhat[] = {CVX_SCANNER_WHAT_ALL, CVX_SCANNER_WHAT_SEL, CVX_SCANNER_WHAT_EXPT};
        const LONG mode = e->m_nScanType & ~0x30L;
        options.what = mode >= 0 && mode <= 2 ? kWhat[mode] : CVX_SCANNER_WHAT_ALL;
        for (POSITION t = e->m_ScanList.GetHeadPosition(); t;)
            if (const auto* o = static_cast<const CScanObject*>(e->m_ScanList.GetNext(t)))
                options.names.push_back(static_cast<LPCSTR>(o->m_strName));
        options.body = e->m_dwSetting3A != 0;
        return true;
    }
    return false;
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
    if (!scheduled) {
        if (HANDLE done = OpenEventA(EVENT_MODIFY_STATE, FALSE, CVX_SCANNER_DONE_EVENT)) {
            SetEvent(done);
            CloseHandle(done);
        }
    }

    if (scheduled) {
        if (HANDLE ev = OpenEventA(EVENT_MODIFY_STATE, FALSE, "/EVENT/BRELM/SCHEDULED")) {
            SetEvent(ev);
            CloseHandle(ev);
        }
        // The event's own targets and options, from the server's
        // configuration; no command mailslot (the service's start-up
        // instance owns it), so nothing ends the scan early.
        brelm::RunOptions options;
        options.appId = appId;
        options.attachmentAction = options.messageAction = brelm::ActionFromSwitch("");
        const std::string event = Switch(args, CVX_SCANNER_EVENT_SWITCH);
        if (!LoadScheduledEvent(event, options)) {
            Record("exit	no event " + event);
            return 4;
        }
        brelm::RunTotals totals;
        brelm::RunScan(options, [] { return brelm::Command::None; }, &totals);
        Record("scan\tevent=" + event + " messages=" + std::to_string(totals.messages) + " items=" + std::to_string(totals.items) +
               " infected=" + std::to_string(totals.infected) + " notscanned=" + std::to_string(totals.notScanned));
        Record("exit\tdone");
        return 0;
    }
    if (slot == INVALID_HANDLE_VALUE) {
        Record("exit\tno mailslot");
        return 2;
    }
    // One scan of the command line's targets, commands obeyed between items.
    auto runScan = [&] {
        brelm::RunOptions options;
        options.appId = appId;
        options.server = Switch(args, CVX_SCANNER_REMOTE_SWITCH);
        options.names = SplitList(Switch(args, CVX_SCANNER_LIST));
        options.what = Switch(args, CVX_SCANNER_WHAT);
        options.body = HasSwitch(args, CVX_SCANNER_BODY);
        options.attachmentAction = brelm::ActionFromSwitch(Switch(args, CVX_SCANNER_OVF));
        options.messageAction = brelm::ActionFromSwitch(Switch(args, CVX_SCANNER_OVFM));
        options.extensions = SplitList(Switch(args, CVX_SCANNER_EXTN));
        options.subjects = SplitList(Switch(args, CVX_SCANNER_SUBJLIST));
        options.subjectQuarantine = HasSwitch(args, CVX_SCANNER_SUBJQTINE);
        const std::string server = options.server;
        // Test hook: the run holds before its first item as if paused.
        bool hold = TestHook("TestPauseAtStart");
        brelm::RunTotals totals;
        brelm::Command ended = brelm::RunScan(
            options,
            [&] {
                if (!hold) return NextCommand(slot, appId, server, false);
                hold = false;
                brelm::SendProgress(appId, server, CVX_SCANNER_KIND_PAUSE, 0, 0, 0, 0, "H" + std::to_string(GetTickCount()));
                return NextCommand(slot, appId, server, true);
            },
            &totals);
        Record("scan\tmessages=" + std::to_string(totals.messages) + " items=" + std::to_string(totals.items) +
               " infected=" + std::to_string(totals.infected) + " notscanned=" + std::to_string(totals.notScanned) +
               (ended == brelm::Command::Stop ? " stopped" : ""));
        return ended;
    };
    // A manual run without a remote server is a task of the policy server:
    // nobody sends SCAN, so it scans at once and ends.
    if (_stricmp(Switch(args, CVX_SCANNER_TYPE_SWITCH).c_str(), CVX_SCANNER_TYPE_MANUAL) == 0 &&
        args.find(CVX_SCANNER_REMOTE_SWITCH) == std::string::npos) {
        // Test hook: the task holds before its scan as if paused, until a command comes.
        if (TestHook("TestPauseAtStart")) {
            brelm::SendProgress(appId, ComputerNameText(), CVX_SCANNER_KIND_PAUSE, 0, 0, 0, 0, "H" + std::to_string(GetTickCount()));
            if (NextCommand(slot, appId, ComputerNameText(), true) != brelm::Command::None) {
                Record("exit\ttask stopped");
                CloseHandle(slot);
                return 0;
            }
        }
        const brelm::Command ended = runScan();
        Record(ended == brelm::Command::Stop ? "exit\ttask stopped" : "exit\ttask done");
        CloseHandle(slot);
        return 0;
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
        if (StartsWith(buf, CVX_SCANNER_SCAN) && runScan() == brelm::Command::Exit) {
            Record("exit\tEXIT during a scan");
            CloseHandle(slot);
            return 0;
        }
    }
}
