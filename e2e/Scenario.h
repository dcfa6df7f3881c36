// The system's main job end to end on the stand-in server: the product
// installed into a prefix, the store started with the product's scan DLL on
// its Pestscan key, messages delivered over SMTP by curl, each read back as
// the recipient opens it. The demo prints what happened; the end-to-end test
// asserts it.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

struct AttachmentSeen {
    std::string sent;  // the name it was sent under
    std::string name;  // the name the recipient finds
    std::string text;  // the first line of what the recipient finds, when it is text
    unsigned size = 0;
    std::vector<std::string> workFiles; // quarantine work files of its alert's ticket (scanned on read)
};

struct Outcome {
    std::string label, subject;
    int curlExit = -1;
    std::string reply;      // the server's last reply line
    bool inMailbox = false; // found in the recipient's Inbox
    std::vector<std::string> workFiles; // quarantine work files that appeared with its delivery
    std::vector<AttachmentSeen> attachments;
};

struct Result {
    bool ok = false;
    std::string error;          // why the scenario could not run
    std::string productFolder;
    std::vector<Outcome> outcomes;
    std::string listing;        // mailbox.exe's listing of the recipient
    std::string eventLog;       // eventlog.exe's output
};

inline constexpr char kRecipient[] = "victim@corp.test";

// Runs the whole scenario; `progress` hears one line per step.
Result Run(const std::function<void(const std::string&)>& progress);

} // namespace e2e
