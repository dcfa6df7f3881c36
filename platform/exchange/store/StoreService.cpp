// Store.exe: the information store service "MSExchangeIS". At each start it
// binds "Ese.Dll", opens the private and public stores, and serves MAPI
// clients on its pipe and mail on its loopback SMTP port until it is stopped.
//   Store.exe             run as the service (under the service manager)
//   Store.exe /console    run the same store outside the service manager,
//                         until the event "MSExchangeIS Stop" is set (tests
//                         that end the process as a crash would)
// Both set the manual-reset event "MSExchangeIS Running" once they serve.
#include "../ExchangeNames.h"
#include "Delivery.h"
#include "MessageStore.h"
#include "PipeServer.h"
#include "SmtpListener.h"
#include "VirusScanInterface.h"

#include <windows.h>

#include <memory>
#include <string>

namespace {

// Hosts the message store as a Windows service or a console process, with RunStore as the shared
// body. RunStore opens the store, connects scanner, delivery, pipe server and SMTP listener to it,
// then sleeps on g_stopEvent and takes the parts down in order. As a service, the control handler
// sets that event; on the console another process can set it by name. Report keeps g_state current
// in both cases, and main takes the console exit code from it.
constexpr char kRunningEvent[] = "MSExchangeIS Running";
constexpr char kStopEvent[] = "MSExchangeIS Stop";

SERVICE_STATUS_HANDLE g_status = nullptr;
SERVICE_STATUS g_state{};
HANDLE g_stopEvent = nullptr;

void Report(DWORD state, DWORD exitCode = NO_ERROR, DWORD waitHint = 0)
{
    static DWORD checkpoint = 1;
    g_state.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_state.dwCurrentState = state;
    // Stop and shutdown are accepted only while running, so the service manager does not send them
    // during startup.
    g_state.dwControlsAccepted = state == SERVICE_RUNNING ? SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_SHUTDOWN : 0;
    // The store's own error goes in the service-specific field, which Windows reads only when the
    // main code is ERROR_SERVICE_SPECIFIC_ERROR.
    g_state.dwWin32ExitCode = exitCode == NO_ERROR ? NO_ERROR : ERROR_SERVICE_SPECIFIC_ERROR;
    g_state.dwServiceSpecificExitCode = exitCode;
    g_state.dwWaitHint = waitHint;
    // The checkpoint must rise with each pending report to show progress, and is 0 in a settled
    // state.
    g_state.dwCheckPoint = (state == SERVICE_RUNNING || state == SERVICE_STOPPED) ? 0 : checkpoint++;
    // On the console there is no status handle, so only g_state is updated.
    if (g_status) SetServiceStatus(g_status, &g_state);
}

// Only reports and signals, so it returns quickly; the actual shutdown runs in RunStore on the
// service's thread.
DWORD WINAPI Handler(DWORD control, DWORD, void*, void*)
{
    if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) {
        Report(SERVICE_STOP_PENDING, NO_ERROR, 10000);
        SetEvent(g_stopEvent);
        return NO_ERROR;
    }
    return control == SERVICE_CONTROL_INTERROGATE ? NO_ERROR : ERROR_CALL_NOT_IMPLEMENTED;
}

DWORD ReadDword(const char* key, const char* name, DWORD fallback)
{
    HKEY k;
    DWORD v = fallback, cb = sizeof v, type = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_READ, &k) != ERROR_SUCCESS) return fallback;
    // A value of another type may already have overwritten v, hence the reset to the fallback.
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) != ERROR_SUCCESS ||
        type != REG_DWORD)
        v = fallback;
    RegCloseKey(k);
    return v;
}

std::string ExchangeFolder()
{
    HKEY k;
    char buf[MAX_PATH] = {};
    // One byte is held back so that the text stays terminated, as registry strings may lack their
    // final zero.
    DWORD cb = sizeof buf - 1, type = 0;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, exchange::kSetupKey, 0, KEY_READ, &k) == ERROR_SUCCESS) {
        if (RegQueryValueExA(k, exchange::kSetupServices, nullptr, &type, reinterpret_cast<BYTE*>(buf), &cb) !=
            ERROR_SUCCESS)
            buf[0] = 0;
        RegCloseKey(k);
    }
    return buf[0] ? buf : exchange::kDefaultExchangeFolder;
}

void PublishPort(DWORD port)
{
    HKEY k;
    // A volatile key disappears at reboot, so a port from an earlier boot is not left behind in
    // it.
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, exchange::kStoreRuntimeKey, 0, nullptr, REG_OPTION_VOLATILE,
                        KEY_WRITE, nullptr, &k, nullptr) == ERROR_SUCCESS) {
        RegSetValueExA(k, exchange::kSmtpBoundPortValue, 0, REG_DWORD, reinterpret_cast<BYTE*>(&port), sizeof port);
        RegCloseKey(k);
    }
}

// Does nothing when the event source can't be opened, so a logging failure doesn't stop the store.
void LogEvent(WORD type, const std::string& text)
{
    HANDLE h = RegisterEventSourceA(nullptr, exchange::kServiceIS);
    if (!h) return;
    const char* strings[1] = {text.c_str()};
    ReportEventA(h, type, 0, 1000, nullptr, 1, 0, strings, nullptr);
    DeregisterEventSource(h);
}

void RunStore()
{
    Report(SERVICE_START_PENDING, NO_ERROR, 30000);

    std::string data = ExchangeFolder() + "\\" + exchange::kDataFolder;
    auto store = std::make_unique<MessageStore>();
    VirusScanInterface scanner;
    std::string error;
    // Negative results are failures. The code goes into the stopped report, which also makes the
    // console process return 1.
    long e = store->Open(data, error);
    if (e < 0) {
        LogEvent(EVENTLOG_ERROR_TYPE, "The information store cannot start: " + error);
        Report(SERVICE_STOPPED, static_cast<DWORD>(e));
        return;
    }
    store->SetScanner(&scanner);
    Delivery delivery(*store);
    PipeServer pipes(*store, delivery);
    // The callback holds a reference to pipes, so nothing may deliver once pipes is gone.
    delivery.onStored = [&pipes](storepipe::Store s, uint64_t f, uint64_t m) { pipes.Notify(s, f, m); };
    SmtpListener smtp(delivery, *store,
                      ReadDword(exchange::kStoreParametersKey, exchange::kMaxMessageSizeValue,
                                exchange::kDefaultMaxMessageSize));
    unsigned short port = smtp.Start(static_cast<unsigned short>(
        ReadDword(exchange::kStoreParametersKey, exchange::kSmtpPortValue, 0)));
    pipes.Start();
    // Published before the running event is set, so whoever waits for that event can already read
    // the port. It is 0 when SMTP could not start, and the store then goes on with its pipe alone.
    PublishPort(port);
    if (!port) LogEvent(EVENTLOG_WARNING_TYPE, "The information store cannot listen for SMTP mail.");
    Report(SERVICE_RUNNING);
    HANDLE running = CreateEventA(nullptr, TRUE, FALSE, kRunningEvent);
    if (running) SetEvent(running);

    WaitForSingleObject(g_stopEvent, INFINITE);
    if (running) {
        ResetEvent(running);
        CloseHandle(running);
    }
    // SMTP stops first, because its sessions can still deliver and so notify through the pipes.
    // The scanner is detached before it is unloaded, and the store closes last, after its users
    // have stopped.
    smtp.Stop();
    pipes.Stop();
    store->SetScanner(nullptr);
    scanner.Unload();
    store->Close();
    Report(SERVICE_STOPPED);
}

void WINAPI ServiceMain(DWORD, char**)
{
    g_status = RegisterServiceCtrlHandlerExA(exchange::kServiceIS, Handler, nullptr);
    if (!g_status) return;
    g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    RunStore();
}

} // namespace

int main(int argc, char** argv)
{
    if (argc > 1 && lstrcmpiA(argv[1], "/console") == 0) {
        // Named, so that another process can open and set it; the service's own event has no name
        // because Handler sets it.
        g_stopEvent = CreateEventA(nullptr, TRUE, FALSE, kStopEvent);
        RunStore();
        return g_state.dwServiceSpecificExitCode ? 1 : 0;
    }
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<char*>(exchange::kServiceIS), ServiceMain}, {nullptr, nullptr}};
    // Blocks until the service has stopped. It fails at once when the program is started by hand
    // without /console.
    if (!StartServiceCtrlDispatcherA(table)) return static_cast<int>(GetLastError());
    return 0;
}
