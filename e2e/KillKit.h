// What the kill runs on the ESE road share (the e2e kill test and the soak
// program): the services' processes found and killed through the service
// manager, the store started again with the shim swapped in, the scanning
// daemon killed and started again through tools/clamd, and what the run
// left read back (the quarantine's headers, the mailboxes). One thread each.
#pragma once

#include "Scenario.h"

#include <windows.h>

#include <map>
#include <string>
#include <vector>

namespace killkit {

// The service's work folder and the damaged cases' folder beside it.
const std::string& WorkFolder();
const std::string& DamagedFolder();

// Stops the product on every way out: a service left running would be
// restarted by its guard while the prefix goes down.
struct StopAtEnd {
    e2e::Installation& product;
    ~StopAtEnd() { product.StopAll(); }
};

// The installed product started for a run: rounds, retries and the
// delayed-alert sweep a tenth as long, the store, the recipient's and the
// administrator's mailboxes, the scanning service; false with `error`.
bool StartProduct(e2e::Installation& product, std::string& error);

SERVICE_STATUS_PROCESS Status(const char* service);
bool Alive(DWORD pid);
// Terminated and waited for.
bool KillProcess(DWORD pid);
// The scanning service's live process once its start reports (check-point
// 1 on), or in RUNNING; empty after 120 s.
SERVICE_STATUS_PROCESS WaitScanningStarted();
// The store killed, the shim swapped in as the swap service does before a
// start, and the store started again; false when it did not start.
bool KillStore(bool& killed);

// The test's scanning daemon (run under tools/clamd): whether it answers a
// PING, killed (the host's kill) until it stops answering, and started
// again on its port with the databases it served until it answers.
bool DaemonAnswers();
bool KillDaemon(std::string& error);
bool RestartDaemon(std::string& error);
// The daemon stopped where it is (the host's SIGSTOP): it takes connections
// and data but answers nothing until it is killed.
bool FreezeDaemon(std::string& error);
// Whether a connection to the daemon holds data it has not read: a scan
// sent to a frozen daemon is under way.
bool DaemonHasUnreadData();

// The mail of the runs: EICAR attached, EICAR in a plain-text body, a
// blocked extension, a blocked subject (its subject the caller's), clean.
enum class MailKind { Attached, Body, Extension, Subject, Clean };
std::string Mail(MailKind kind, const std::string& subject);

std::vector<std::string> Entries(const std::string& pattern);
bool WorkFolderEmpty();
// The last value of a header key, or empty.
std::string HeaderValue(const std::string& header, const std::string& key);

// What mailbox.exe --read shows of each message, by subject: its body and
// its attachments' names.
struct Seen {
    int count = 0;
    std::string body;
    std::vector<std::string> attachments;
};
std::map<std::string, Seen> ReadMailbox(const std::string& address);
// Alert mails in the administrator's Inbox by ticket.
std::map<std::string, int> Alerts();

} // namespace killkit
