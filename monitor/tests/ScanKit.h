// The worker scanning on arrival over the stand-in server, for its test and
// its benchmark: a product folder of its own (scan DLLs, engine, worker,
// the store's Pestscan key naming it, the outbreak DLL installed), the
// on-access block as the scanning service publishes it, scanning by MAPI in
// the directory's configuration, the worker started by its controller, the
// log database read as it grows, and alice's Inbox as a client finds it.
// Test-only; one thread.
#pragma once

#include <windows.h>

#include "MonitorController.h"

#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

struct VSCONFIG;

namespace scankit {

inline constexpr char kFinished[] = "<HandleScanQueue>Finished with message from queue";
inline constexpr char kAliceAddress[] = "alice@lab.corvane.example";

void SetProductValue(const char* name, DWORD value);

// The product folder (ends in "\"); false in ok when a file is missing.
std::string InstallProduct(bool& ok);

// The scanning service's share, held while the object lives: quarantine,
// bodies scanned, the MAPI road, the running event.
class OnAccess {
public:
    OnAccess();
    ~OnAccess();
    bool Ok() const { return m_block != nullptr; }

private:
    HANDLE m_map = nullptr, m_running = nullptr;
    VSCONFIG* m_block = nullptr;
};

// Attachments and bodies left to the worker in the server's configuration.
HRESULT SaveMapiScanConfig();

// alice's mailbox made, the worker started for her from the folder and
// running; false when it did not report RUNNING.
bool StartWorker(gadrelin::MonitorWorker& worker, const std::string& folder);

// The log database's text as it grows. With the record hook (the log
// database's semaphore, released at each record) a wait wakes at each
// record; without it, which is how the product runs, a wait looks every
// 50 ms.
class LogWatch {
public:
    explicit LogWatch(bool recordHook = true);
    ~LogWatch();
    const std::string& Text();
    int Count(const std::string& part);
    bool WaitFor(const std::string& part, int n, DWORD ms);

private:
    struct Tally {
        size_t from = 0;  // where the next look starts
        int n = 0;
    };
    std::string m_path, m_text;
    std::map<std::string, Tally> m_counts;
    HANDLE m_sem = nullptr;
};

struct Seen {
    std::string subject, body;
    std::vector<std::pair<std::string, std::string>> attachments;  // name, data
    std::vector<Seen> embedded;  // the messages of embedded-message attachments, in order
};
std::map<std::string, Seen> ReadInbox();

// The texts of the work folder's files with the extension.
std::vector<std::string> WorkFileTexts(const std::string& folder, const char* ext);
int CountWith(const std::vector<std::string>& texts, const std::string& part);

// A plain-text mail from Carol, an outside sender, to alice or another address.
std::string TextMail(const std::string& subject, const std::string& body, const std::string& to = kAliceAddress);

}  // namespace scankit
