// Gadrelin.exe: the body-scan service "GadrelinService" as far as its
// controllers rely on it: it starts, runs, pauses, continues and stops through
// the service control manager, reporting each state, and journals them for
// tests (GadrelinService.h); while it runs it drives the store monitor
// workers named in its parameters (MonitorController.h), one supervisor
// thread each journalling the worker's lines and starting it again when it
// ends without being told to.
// The control handler runs on the dispatcher's thread, the rest on the
// service thread; they meet through one event and the status under a lock.
#include <windows.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "GadrelinService.h"
#include "MonitorController.h"

namespace {

SERVICE_STATUS_HANDLE g_status = nullptr;
SERVICE_STATUS g_st{};
std::mutex g_lock;
HANDLE g_control = nullptr;  // auto-reset: a control is waiting in g_pending
DWORD g_pending = 0;
std::string g_journal;

void Journal(const char* line)
{
    HANDLE f = CreateFileA(g_journal.c_str(), FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (f != INVALID_HANDLE_VALUE) {
        std::string text = std::string(line) + "\r\n";
        DWORD put = 0;
        WriteFile(f, text.data(), DWORD(text.size()), &put, nullptr);
        CloseHandle(f);
    }
    if (HANDLE s = OpenSemaphoreA(SEMAPHORE_MODIFY_STATE, FALSE, gadrelin::kJournalSemaphore)) {
        ReleaseSemaphore(s, 1, nullptr);
        CloseHandle(s);
    }
}

void Report(DWORD state, DWORD waitHint = 0)
{
    std::lock_guard<std::mutex> lock(g_lock);
    g_st.dwServiceType = SERVICE_WIN32_OWN_PROCESS;
    g_st.dwCurrentState = state;
    g_st.dwWin32ExitCode = NO_ERROR;
    g_st.dwControlsAccepted = 0;
    if (state == SERVICE_RUNNING || state == SERVICE_PAUSED)
        g_st.dwControlsAccepted = SERVICE_ACCEPT_STOP | SERVICE_ACCEPT_PAUSE_CONTINUE | SERVICE_ACCEPT_SHUTDOWN;
    const bool pending = state == SERVICE_START_PENDING || state == SERVICE_STOP_PENDING ||
                         state == SERVICE_PAUSE_PENDING || state == SERVICE_CONTINUE_PENDING;
    g_st.dwCheckPoint = pending ? g_st.dwCheckPoint + 1 : 0;
    g_st.dwWaitHint = waitHint;
    SetServiceStatus(g_status, &g_st);
}

DWORD Parameter(const char* name)
{
    DWORD value = 0, size = sizeof value;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, gadrelin::kParametersKey, 0, KEY_READ, &key) == ERROR_SUCCESS) {
        if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS)
            value = 0;
        RegCloseKey(key);
    }
    return value;
}

std::vector<std::string> MultiText(const char* name)
{
    std::vector<std::string> out;
    HKEY key;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, gadrelin::kParametersKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return out;
    DWORD type = 0, size = 0;
    if (RegQueryValueExA(key, name, nullptr, &type, nullptr, &size) == ERROR_SUCCESS &&
        (type == REG_MULTI_SZ || type == REG_SZ) && size) {
        std::vector<char> buf(size + 2, 0);
        if (RegQueryValueExA(key, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS)
            for (const char* p = buf.data(); *p; p += std::strlen(p) + 1) out.emplace_back(p);
    }
    RegCloseKey(key);
    return out;
}

std::string ReadText(const std::string& path)
{
    std::string text;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return text;
    char buf[4096];
    DWORD got = 0;
    while (ReadFile(f, buf, sizeof buf, &got, nullptr) && got) text.append(buf, got);
    CloseHandle(f);
    return text;
}

// A worker's list file, written again for a restart when the worker took it
// away after reading it.
void RestoreList(const std::string& path, const std::string& text)
{
    if (GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES) return;
    HANDLE f = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
    if (f == INVALID_HANDLE_VALUE) return;
    DWORD put = 0;
    WriteFile(f, text.data(), DWORD(text.size()), &put, nullptr);
    CloseHandle(f);
}

// One range's worker and the thread that journals its lines and starts it
// again when it ends without being told to stop.
struct Monitor {
    int first = 0, last = 0;
    std::string list, listText;
    std::mutex lock;  // guards worker against the stop
    std::unique_ptr<gadrelin::MonitorWorker> worker;
    std::thread supervisor;
};
std::vector<std::unique_ptr<Monitor>> g_monitors;
std::string g_program;
HANDLE g_stopping = nullptr;  // manual-reset: the service stops its workers

bool Stopping() { return WaitForSingleObject(g_stopping, 0) == WAIT_OBJECT_0; }

bool StartWorker(Monitor& m)
{
    std::lock_guard<std::mutex> lock(m.lock);
    m.worker.reset();  // the old pipe and events go first: one instance of each name
    if (Stopping()) return false;
    RestoreList(m.list, m.listText);
    auto w = std::make_unique<gadrelin::MonitorWorker>();
    if (!w->Start(g_program, m.first, m.last, m.list)) {
        Journal(("monitor " + std::to_string(m.first) + " failed to start").c_str());
        return false;
    }
    Journal(("monitor " + std::to_string(m.first) + " started, process " + std::to_string(GetProcessId(w->Process())))
                .c_str());
    m.worker = std::move(w);
    return true;
}

// Reads the worker's lines until its pipe breaks; a worker that ended by
// itself is started again with the same range and list, after a delay that
// doubles while it keeps ending (from "RestartDelayMs", 1000 by default, to
// 60 s), at most "RestartsPerMinute" (5 by default) times a minute.
void Supervise(Monitor& m)
{
    const DWORD dwBase = Parameter(gadrelin::kRestartDelayMs) ? Parameter(gadrelin::kRestartDelayMs) : 1000;
    const DWORD nCap = Parameter(gadrelin::kRestartsPerMinute) ? Parameter(gadrelin::kRestartsPerMinute) : 5;
    const std::string name = "monitor " + std::to_string(m.first);
    std::vector<DWORD> restarts;
    DWORD dwDelay = dwBase;
    for (bool bRunning = true;;) {
        const DWORD dwStarted = GetTickCount();
        std::string line;
        while (bRunning && m.worker->ReadLine(line, INFINITE)) Journal((name + ": " + line).c_str());
        if (Stopping()) return;
        Journal((name + " ended without being stopped").c_str());
        if (GetTickCount() - dwStarted >= 60000) dwDelay = dwBase;  // it had run a while
        const DWORD now = GetTickCount();
        std::erase_if(restarts, [&](DWORD t) { return now - t >= 60000; });
        DWORD dwWait = dwDelay;
        if (restarts.size() >= nCap) {
            Journal((name + " restart cap reached: " + std::to_string(nCap) + " a minute").c_str());
            dwWait = 60000 - (now - restarts.front());
            if (dwWait < dwDelay) dwWait = dwDelay;
        }
        if (WaitForSingleObject(g_stopping, dwWait) == WAIT_OBJECT_0) return;
        dwDelay = dwDelay >= 30000 ? 60000 : dwDelay * 2;
        restarts.push_back(GetTickCount());
        bRunning = StartWorker(m);
        if (bRunning) Journal((name + " restarted").c_str());
        else if (Stopping()) return;
    }
}

void StartMonitors()
{
    std::vector<std::string> program = MultiText(gadrelin::kMonitorProgram);
    if (program.empty()) return;
    g_program = program[0];
    ResetEvent(g_stopping);
    for (const std::string& range : MultiText(gadrelin::kMonitorRanges)) {
        size_t c1 = range.find(','), c2 = c1 == std::string::npos ? c1 : range.find(',', c1 + 1);
        if (c2 == std::string::npos) {
            Journal(("monitor range refused: " + range).c_str());
            continue;
        }
        auto m = std::make_unique<Monitor>();
        m->first = std::atoi(range.substr(0, c1).c_str());
        m->last = std::atoi(range.substr(c1 + 1, c2 - c1 - 1).c_str());
        m->list = range.substr(c2 + 1);
        m->listText = ReadText(m->list);
        if (!StartWorker(*m)) continue;
        Monitor* pm = m.get();
        pm->supervisor = std::thread([pm] { Supervise(*pm); });
        g_monitors.push_back(std::move(m));
    }
}

void StopMonitors()
{
    SetEvent(g_stopping);
    for (auto& m : g_monitors) {
        std::lock_guard<std::mutex> lock(m->lock);
        if (!m->worker) continue;
        DWORD code = 0;
        bool ended = m->worker->Stop(60000, &code);
        if (!ended) TerminateProcess(m->worker->Process(), 1);  // its reader must see the pipe break
        Journal(("monitor " + std::to_string(m->first) + (ended ? " ended" : " did not end")).c_str());
    }
    for (auto& m : g_monitors)
        if (m->supervisor.joinable()) m->supervisor.join();
    g_monitors.clear();
}

// A test hook: stay pending, with moving check-points, until the process is
// ended or the hook's value is taken away.
void HoldPending(DWORD state, const char* hook)
{
    while (Parameter(hook)) {
        Report(state, 2000);
        WaitForSingleObject(g_control, 1000);
    }
}

DWORD WINAPI Handler(DWORD control, DWORD, LPVOID, LPVOID)
{
    switch (control) {
    case SERVICE_CONTROL_STOP:
    case SERVICE_CONTROL_SHUTDOWN:
    case SERVICE_CONTROL_PAUSE:
    case SERVICE_CONTROL_CONTINUE: {
        std::lock_guard<std::mutex> lock(g_lock);
        g_pending = control;
        SetEvent(g_control);
        return NO_ERROR;
    }
    case SERVICE_CONTROL_INTERROGATE: {
        std::lock_guard<std::mutex> lock(g_lock);
        SetServiceStatus(g_status, &g_st);
        return NO_ERROR;
    }
    default:
        return ERROR_CALL_NOT_IMPLEMENTED;
    }
}

void WINAPI ServiceMain(DWORD, LPSTR*)
{
    g_status = RegisterServiceCtrlHandlerExA(gadrelin::kServiceName, Handler, nullptr);
    if (!g_status) return;
    Report(SERVICE_START_PENDING, 3000);
    Journal("start");
    HoldPending(SERVICE_START_PENDING, gadrelin::kHoldStartPending);
    Report(SERVICE_RUNNING);
    Journal("running");
    StartMonitors();
    for (;;) {
        WaitForSingleObject(g_control, INFINITE);
        DWORD control;
        {
            std::lock_guard<std::mutex> lock(g_lock);
            control = g_pending;
        }
        if (control == SERVICE_CONTROL_STOP || control == SERVICE_CONTROL_SHUTDOWN) break;
        if (control == SERVICE_CONTROL_PAUSE && g_st.dwCurrentState == SERVICE_RUNNING) {
            Report(SERVICE_PAUSE_PENDING, 2000);
            Report(SERVICE_PAUSED);
            Journal("paused");
        } else if (control == SERVICE_CONTROL_CONTINUE && g_st.dwCurrentState == SERVICE_PAUSED) {
            Report(SERVICE_CONTINUE_PENDING, 2000);
            Report(SERVICE_RUNNING);
            Journal("continued");
        }
    }
    Report(SERVICE_STOP_PENDING, 3000);
    Journal("stopping");
    StopMonitors();
    HoldPending(SERVICE_STOP_PENDING, gadrelin::kHoldStopPending);
    Journal("stopped");
    Report(SERVICE_STOPPED);
}

}  // namespace

int main()
{
    char path[MAX_PATH];
    DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string self(path, n);
    g_journal = self.substr(0, self.rfind('\\') + 1) + gadrelin::kJournalName;
    g_control = CreateEventA(nullptr, FALSE, FALSE, nullptr);
    g_stopping = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    SERVICE_TABLE_ENTRYA table[] = {{const_cast<LPSTR>(gadrelin::kServiceName), ServiceMain}, {nullptr, nullptr}};
    return StartServiceCtrlDispatcherA(table) ? 0 : 1;
}
