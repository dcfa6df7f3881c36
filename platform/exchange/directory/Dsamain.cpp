// Dsamain.exe: the directory service "MSExchangeDS". Keeps the directory
// database file and serves it on the directory pipe.
//   Dsamain.exe            run as the service (under the service manager)
//   Dsamain.exe /install   register the service and seed the database when there is none
//   Dsamain.exe /console   serve in the foreground until the input ends
#include "DirFile.h"
#include "DirPipeServer.h"
#include "DirSeed.h"

#include <cstdio>
#include <cstring>
#include <memory>

namespace {

// Runs the same Serve loop either under the service manager or in a console, and can register the
// service. Serve opens or seeds the database, puts a DirServer behind the pipe and then sleeps
// until g_stopEvent is set, by Control in a service or by the end of input in a console. main
// creates that event before it picks a mode, since both ways of stopping depend on it. g_status
// stays null outside the service, which turns Report into a no-op there.
const char kServiceName[] = "MSExchangeDS";
const char kDisplayName[] = "Microsoft Exchange Directory";
const DWORD kEventStartFailed = 1000;

SERVICE_STATUS_HANDLE g_status = nullptr;
HANDLE g_stopEvent = nullptr;

// Used both for the seeded server and for the handler's local server, so that a Bind without a
// name asks for the server that a fresh seed contains.
std::string ComputerName() {
    char name[MAX_COMPUTERNAME_LENGTH + 1] = {};
    // In and out: the size of the buffer going in, the length without the NUL coming back.
    DWORD n = sizeof name;
    if (!GetComputerNameA(name, &n)) return "SERVER";
    return std::string(name, n);
}

// Failures that stop the service go to the Application log as well.
void LogError(const std::string& text) {
    std::fprintf(stderr, "Dsamain: %s\n", text.c_str());
    HANDLE src = RegisterEventSourceA(nullptr, kServiceName);
    // Without an event source the text has still gone to stderr.
    if (!src) return;
    const char* strings[] = {text.c_str()};
    ReportEventA(src, EVENTLOG_ERROR_TYPE, 0, kEventStartFailed, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(src);
}

void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0) {
    if (!g_status) return;
    SERVICE_STATUS s{};
    s.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    s.dwCurrentState = state;
    // Stop and shutdown are accepted only while running, so Control is not asked to stop a service
    // that is still starting.
    s.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    s.dwWin32ExitCode = exitCode;
    s.dwWaitHint = waitHint;
    SetServiceStatus(g_status, &s);
}

// Loads (or, the first time, seeds) the database; a corrupt file is left
// as it is and the service does not start.
DWORD OpenDatabase(const std::string& path, dir::DirDatabase& db) {
    DWORD rc = dir::LoadDatabase(path, db);
    // Only a missing file is seeded. Any other error is passed on, so a damaged or locked database
    // is never overwritten by the seed.
    if (rc == ERROR_FILE_NOT_FOUND) {
        db = dir::MakeSeed(ComputerName());
        std::string reason;
        // The seed is saved before anything is served, so a place that cannot be written to shows
        // up at start and not at the first client write.
        if (!dir::SaveImage(path, db.Serialize(), reason)) {
            LogError("The directory database cannot be created: " + reason);
            return ERROR_WRITE_FAULT;
        }
        return ERROR_SUCCESS;
    }
    if (rc != ERROR_SUCCESS)
        LogError("The directory database " + path + " cannot be loaded (error " + std::to_string(rc) +
                 "); it is left as it is and the service does not start.");
    return rc;
}

// Runs until the stop event is set.
DWORD Serve(bool asService) {
    std::string path = dir::DefaultDatabasePath();
    dir::DirDatabase db;
    DWORD rc = OpenDatabase(path, db);
    if (rc != ERROR_SUCCESS) return rc;
    // The handler is declared before the pipe server and so outlives it when Serve returns. The
    // saver holds its own copy of the path.
    dir::DirServer handler(std::move(db), ComputerName(),
                           [path](const std::vector<uint8_t>& image, std::string& reason) {
                               return dir::SaveImage(path, image, reason);
                           });
    dir::DirPipeServer server(handler);
    rc = server.Start();
    if (rc != 0) {
        LogError("The directory pipe cannot be created (error " + std::to_string(rc) + ").");
        return rc;
    }
    // Reported only once the pipe exists, so a client that waits for the running state finds
    // something to connect to.
    if (asService) Report(SERVICE_RUNNING);
    WaitForSingleObject(g_stopEvent, INFINITE);
    if (asService) Report(SERVICE_STOP_PENDING, NO_ERROR, 5000);
    server.Stop();
    return NO_ERROR;
}

DWORD WINAPI Control(DWORD control, DWORD, LPVOID, LPVOID) {
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        // Reported before the event is set; the other way round, ServiceMain could report
        // SERVICE_STOPPED first and this pending state would then follow it.
        Report(SERVICE_STOP_PENDING, NO_ERROR, 5000);
        SetEvent(g_stopEvent);
    }
    return NO_ERROR;
}

void WINAPI ServiceMain(DWORD, LPSTR*) {
    g_status = RegisterServiceCtrlHandlerExA(kServiceName, Control, nullptr);
    if (!g_status) return;
    // Must come after the handler is registered, because Report does nothing while g_status is
    // null.
    Report(SERVICE_START_PENDING, NO_ERROR, 10000);
    DWORD rc = Serve(true);
    Report(SERVICE_STOPPED, rc);
}

int Install() {
    char exe[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, exe, MAX_PATH);
    // The quotes keep a path with spaces in one piece. No argument is added, so a start by the
    // service manager reaches the dispatcher in main.
    std::string cmd = std::string("\"") + exe + "\"";
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
    if (!scm) {
        std::fprintf(stderr, "Dsamain: OpenSCManager failed (%lu)\n", GetLastError());
        return 1;
    }
    SC_HANDLE svc = CreateServiceA(scm, kServiceName, kDisplayName, SERVICE_ALL_ACCESS, SERVICE_WIN32_OWN_PROCESS,
                                   SERVICE_DEMAND_START, SERVICE_ERROR_NORMAL, cmd.c_str(), nullptr, nullptr,
                                   nullptr, nullptr, nullptr);
    // A service that is already registered is no failure: its registration stays as it is and the
    // database is still checked or seeded.
    if (!svc && GetLastError() != ERROR_SERVICE_EXISTS) {
        std::fprintf(stderr, "Dsamain: CreateService failed (%lu)\n", GetLastError());
        CloseServiceHandle(scm);
        return 1;
    }
    if (svc) CloseServiceHandle(svc);
    CloseServiceHandle(scm);
    dir::DirDatabase db;
    // Opened for the side effect of creating the file when there is none; failures have already
    // been logged by OpenDatabase.
    DWORD rc = OpenDatabase(dir::DefaultDatabasePath(), db);
    if (rc != ERROR_SUCCESS) return 1;
    std::printf("Dsamain: service %s installed, %zu directory objects\n", kServiceName, db.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // Manual reset, so a stop signalled before Serve reaches its wait is not lost.
    g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    if (argc > 1 && _stricmp(argv[1], "/install") == 0) return Install();
    if (argc > 1 && _stricmp(argv[1], "/console") == 0) {
        // Detached because it may still be blocked in getchar when Serve returns early with an
        // error; the end of the process then ends it.
        std::thread([] {
            while (std::getchar() != EOF) {
            }
            SetEvent(g_stopEvent);
        }).detach();
        return int(Serve(false));
    }
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(kServiceName), ServiceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped, and fails at once when the program was started by
    // hand.
    if (!StartServiceCtrlDispatcherA(table)) {
        std::fprintf(stderr, "Dsamain: not started by the service manager (%lu); use /install or /console\n",
                     GetLastError());
        return 1;
    }
    return 0;
}
