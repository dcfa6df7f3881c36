// The helpers every test uses: bounded waits until a condition or a service
// state holds, programs of the build run with their output captured, fresh
// folders and whole files, registry values and the product's shortened
// waits. Win32 and the standard library only (no test framework, so the demo
// links it too). One thread at a time, unless a function says otherwise.
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace testkit {

// How long a test waits for what another process signals before it fails.
inline constexpr DWORD kWaitMs = 60000;
// How long a program run by a test may take.
inline constexpr DWORD kRunMs = 120000;

// ---- folders and files

// The folder of the running program, ending in a backslash.
std::string BinDir();
// The system folder, ending in a backslash.
std::string SystemDir();
std::string ComputerName();
// A fresh, empty folder under the temporary folder, ending in a backslash.
std::string NewFolder(const std::string& stem);
// The names of the files (not folders) in a folder that match a pattern ("*.hdr").
std::vector<std::string> FilesIn(const std::string& folder, const std::string& pattern = "*");
bool FileExists(const std::string& path);
// The whole file, opened shared for read, write and delete (a poll never
// blocks a replace of the file); empty when it cannot be read.
std::string ReadWholeFile(const std::string& path);
// Replaces the file with the bytes; false when it cannot be written whole.
bool WriteWholeFile(const std::string& path, const std::string& bytes);

// A program folder of this prefix's own (ending in a backslash) holding
// copies of the named files of BinDir(), made once per process and stem:
// programs keep work files beside themselves (the scanning service its work
// folder and its saved block), and tests that run side by side each have a
// prefix of their own but share BinDir(). Empty when a file cannot be copied.
std::string ProgramFolder(const std::string& stem, const std::vector<std::string>& files);
// The scanning service's files as its installation lays them out: the
// service with its language DLL, trace library, log database and scanner
// child, the scan DLLs, the engine and the DAT set.
inline const std::vector<std::string> kScanningServiceFiles = {
    "Mirlo32.exe", "MIRL0409.DLL", "jotwell.dll",   "ZytLogDB.dll", "Pelmorn.dll", "Brelm.exe",
    "CvxBS.dll",   "CvxVS.dll",    "Torscan32.dll", "Scan.dat",     "Clean.dat",   "Names.dat"};

// ---- waits

// Calls `condition` until it holds or `timeoutMs` has passed (then false),
// pausing `pollMs` between calls. For what is only seen by asking; wait on
// an event, a process or a change notification where the code signals one.
bool WaitUntil(const std::function<bool()>& condition, DWORD timeoutMs = kWaitMs, DWORD pollMs = 20);

// ---- programs

struct RunResult {
    int exitCode = -1;    // -1: it could not start or did not end in time (then it is ended)
    std::string output;   // what it wrote to its standard output (and error, when asked)
    DWORD processId = 0;
    DWORD threadId = 0;
};

enum class Errors { Inherit, Capture };

// Runs a command line (a program and its arguments) and waits for its end.
// Its output is drained on a thread, so a program that writes much never
// blocks on a full pipe.
RunResult RunCaptured(const std::string& commandLine, DWORD timeoutMs = kRunMs, Errors errors = Errors::Inherit);
// Runs BinDir()\program with the arguments (the program's path quoted).
RunResult RunBuilt(const std::string& program, const std::string& args = {}, DWORD timeoutMs = kRunMs,
                   Errors errors = Errors::Inherit);

// A program started and left running; the destructor ends it if it still runs.
class Process {
public:
    Process() = default;
    explicit Process(const std::string& commandLine, bool inheritHandles = false);
    ~Process();
    Process(const Process&) = delete;
    Process& operator=(const Process&) = delete;

    bool Started() const { return m_pi.hProcess != nullptr; }
    HANDLE Handle() const { return m_pi.hProcess; }
    DWORD Id() const { return m_pi.dwProcessId; }
    // Its exit code once it ended within the time, else -1.
    int Wait(DWORD timeoutMs = kRunMs);
    void Kill(UINT code = 1);

private:
    PROCESS_INFORMATION m_pi{};
};

// ---- services (by name, through the service control manager)

// The state the service reports (SERVICE_RUNNING, ...); 0 when it cannot be asked.
DWORD ServiceState(const std::string& name);
// Waits until the service reports `state` (on any path to it, such as a
// restart); false after `timeoutMs` or when the service cannot be asked.
bool WaitServiceState(const std::string& name, DWORD state, DWORD timeoutMs = kWaitMs);
bool WaitServiceState(SC_HANDLE service, DWORD state, DWORD timeoutMs = kWaitMs);
// After a StartService of the caller's own: waits until the service runs;
// false as soon as it is seen stopped again, or still stopped after 2 s.
bool WaitServiceStarted(SC_HANDLE service, DWORD timeoutMs = kWaitMs);
// Starts the service (one already running is fine) and waits as
// WaitServiceStarted does.
bool StartAndWait(const std::string& name, DWORD timeoutMs = kWaitMs);
// Stops the service and waits until it has stopped; one still starting is
// let finish first (a start-pending service refuses the stop). A stopped
// service is fine.
bool StopAndWait(const std::string& name, DWORD timeoutMs = kWaitMs);
// The same on a handle with SERVICE_STOP and SERVICE_QUERY_STATUS; a stop the
// service cannot take yet is sent again until it is taken.
bool StopServiceAndWait(SC_HANDLE service, DWORD timeoutMs = kWaitMs);

// ---- registry values (under HKEY_LOCAL_MACHINE unless a root is given)

// Creates the key when missing; false when the value cannot be written.
bool SetDword(const std::string& key, const std::string& name, DWORD value, HKEY root = HKEY_LOCAL_MACHINE);
bool SetString(const std::string& key, const std::string& name, const std::string& value,
               HKEY root = HKEY_LOCAL_MACHINE);
// `fallback` when the key or value is missing or of another type.
DWORD GetDword(const std::string& key, const std::string& name, DWORD fallback = 0, HKEY root = HKEY_LOCAL_MACHINE);
std::string GetString(const std::string& key, const std::string& name, const std::string& fallback = {},
                      HKEY root = HKEY_LOCAL_MACHINE);
bool HasValue(const std::string& key, const std::string& name, HKEY root = HKEY_LOCAL_MACHINE);
void DeleteValue(const std::string& key, const std::string& name, HKEY root = HKEY_LOCAL_MACHINE);

// ---- shortened waits

// The product divides its long waits and polls by a test-only DWORD (its
// name and key are the product's: CVX_PRODUCT_KEY, CVX_TEST_WAIT_DIVISOR);
// a process reads it at its first wait, so set it before starting what
// should run shortened. ShortenWaits(key, name, 0) restores the full lengths.
bool ShortenWaits(const std::string& key, const std::string& name, DWORD divisor);

}  // namespace testkit
