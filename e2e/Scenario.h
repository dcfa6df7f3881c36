// The system's main job end to end on the stand-in server: the product
// installed into a prefix as the installer will, the directory, the store
// (with the ESE shim and the product's scan DLL on its Pestscan key) and the
// scanning service Mirlo32 started, messages delivered over SMTP by curl,
// each detection filed into the quarantine with its alert mail, each message
// read back as the recipient opens it. The demo prints what happened; the
// end-to-end test asserts it; the store benchmark uses the installation.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Progress = std::function<void(const std::string&)>;

inline constexpr char kRecipient[] = "victim@corp.test";
// The seeded administrator's mailbox, to which the alert mails go.
inline constexpr char kAdministrator[] = "Administrator@lab.corvane.example";
inline constexpr char kQuarantineRoot[] = "C:\\Quarantine";

// The product on this prefix's stand-in server: installed as the installer
// will (until it exists), its services started and stopped in order.
class Installation {
public:
    // The product's files, the body-scan service, "Mirlo32.exe install", the
    // product key and Pestscan values, the first configuration in the
    // directory (which starts the directory service).
    bool Install(const Progress& progress, std::string& error);
    // The information store, then the scanning service; false with `error`.
    bool StartStore(std::string& error);
    bool StartScanning(std::string& error);
    bool StopScanning();
    // Everything started, in the reverse order.
    bool StopAll();
    unsigned short SmtpPort() const { return m_port; }

private:
    unsigned short m_port = 0;
};

struct AttachmentSeen {
    std::string sent;  // the name it was sent under
    std::string name;  // the name the recipient finds
    std::string text;  // the first line of what the recipient finds, when it is text
    unsigned size = 0;
};

// An item folder of the quarantine ("<root>\<day>\<ticket>") and its files.
struct Filed {
    std::string folder;
    std::vector<std::string> files;
};

// Every item folder of the quarantine, sorted.
std::vector<Filed> Quarantined();

// What a delivery (or the read) left behind once the scanning service had
// filed its cases.
struct Cases {
    std::vector<Filed> quarantined;
    std::vector<std::string> alerts; // subjects of new mails in the administrator's Inbox
};

struct Outcome {
    std::string label, subject;
    int curlExit = -1;
    std::string reply;      // the server's last reply line
    bool inMailbox = false; // found in the recipient's Inbox
    Cases cases;
    std::vector<AttachmentSeen> attachments;
};

struct Result {
    bool ok = false;
    std::string error;          // why the scenario could not run
    std::string productFolder;
    std::vector<Outcome> outcomes;
    Cases onRead;               // filed after the recipient read the mailbox (none expected)
    std::vector<std::string> leftInWork; // case files the service did not take up
    std::string listing;        // mailbox.exe's listing of the recipient
    std::string adminListing;   // mailbox.exe's listing of the administrator
    std::string eventLog;       // eventlog.exe's output
};

// Runs the whole scenario; `progress` hears one line per step.
Result Run(const Progress& progress);

} // namespace e2e
