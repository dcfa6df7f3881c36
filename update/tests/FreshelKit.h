// The update service from outside, as the installer, the service manager and
// the administration's update page reach it: its files installed into a
// folder, "Freshel.exe" run with a command line, the service controlled, the
// Update key written, one connection to the pipe "EXConfigureServer". For
// the service's tests, the end-to-end update and the benchmark. One thread.
#pragma once

#include <windows.h>

#include <string>

namespace freshelkit {

inline constexpr char kService[] = "Torvane Corvane Update Services";

// Copies the service, its language DLL, the driver, the download and archive
// libraries and the trace library into the folder (ending in a backslash),
// keeping those it holds already; false when one cannot be copied.
bool CopyFiles(const std::string& folder);
// Runs "Freshel.exe ARGS" from the folder; its console output.
std::string Run(const std::string& folder, const std::string& args, int* pExit = nullptr);
// Starts (control 0) or controls the service and waits (bounded) for the
// state; the state reached, 0 when the service cannot be opened.
DWORD Control(DWORD dwControl, DWORD dwWanted);
bool Exists();

void SetUpdateString(const char* name, const std::string& value);
void SetUpdateNumber(const char* name, DWORD value);
// The Update key for the FTP server of tools/ftpd, folder "/upd" of its root
// holding the archives named (copied from the build's update_cases).
bool UseFtpServer(std::initializer_list<const char*> archives);

// One connection to the pipe: what is sent, then each line or everything
// the server writes until it disconnects.
class Client {
public:
    Client() = default;
    ~Client();
    Client(const Client&) = delete;
    Client& operator=(const Client&) = delete;
    bool Open(DWORD timeoutMs = 60000);
    bool Send(const std::string& text);
    std::string Line();
    std::string Rest();
    void Close();
    HANDLE Handle() const { return m_h; }

private:
    HANDLE m_h = INVALID_HANDLE_VALUE;
};

// One command's whole exchange; "<no pipe>" when the pipe cannot be opened.
std::string Exchange(const std::string& text);

}  // namespace freshelkit
