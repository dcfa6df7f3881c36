// The manual run of the scanner stand-in: the mailboxes of the stand-in
// server read through MAPI, each message's body and attachments scanned by
// the engine stand-in (Torscan32.dll beside the program), and the progress
// sent to the starter's message mailslot. One thread (the program's).
#pragma once

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace brelm {

// What the run's commands can do to it between two items.
enum class Command { None, Stop, Pause, Exit, Scan };

struct RunOptions {
    std::string appId;
    std::string server;                 // the "/REMOTE=" computer
    std::vector<std::string> names;     // "/LIST=" (mailbox aliases or display names); empty: every mailbox
    std::string what;                   // "/WHAT=": ALL, SEL or EXPT
    bool body = false;                  // "/BODY"
    DWORD attachmentAction = 0;         // "/OVF=", as the scan code's action
    DWORD messageAction = 0;            // "/OVFM="
    std::vector<std::string> extensions;  // "/EXTN=": only attachments of these; empty: all
    std::vector<std::string> subjects;    // "/SUBJLIST=": subject lines (wildcards) reported
    bool subjectQuarantine = false;       // "/SUBJQTINE": their messages quarantined
};

struct RunTotals {
    unsigned long messages = 0, items = 0, infected = 0, cleaned = 0, notScanned = 0;
};

// Runs one scan. nextCommand is asked between items; it may block while
// the run is paused. Returns the command that ended the run early (Stop,
// Exit) or None when every target was scanned.
Command RunScan(const RunOptions& options, const std::function<Command()>& nextCommand, RunTotals* totals);

// One progress message "<object><kind><v1><v2><v3><v4><key>" to
// "\\.\mailslot\<appId>\CRVDMessage" (nothing when no starter listens).
void SendProgress(const std::string& appId, const std::string& object, const std::string& kind, unsigned long v1,
                  unsigned long v2, unsigned long v3, unsigned long v4, const std::string& key);

// Any message text to that mailslot.
void SendRaw(const std::string& appId, const std::string& text);

}  // namespace brelm
