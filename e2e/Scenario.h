// The system's main job end to end on the stand-in server: the product
// installed into a prefix from the package the build makes, the directory, the store
// and the scanning service Mirlo32 started, messages delivered over SMTP by
// curl and scanned on arrival on one of two roads (in the ESE shim inside
// the store, or by the store monitor worker Tendo32 through MAPI), each
// detection filed into the quarantine with its alert mail, each message read
// back as the recipient opens it. The demo prints what happened; the
// end-to-end test asserts it; the store benchmark uses the installation.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace e2e {

using Progress = std::function<void(const std::string&)>;

// The recipient: a mailbox of the directory, so the worker can watch it.
inline constexpr char kRecipient[] = "bob@lab.corvane.example";
inline constexpr char kRecipientAlias[] = "bob";
// The seeded administrator's mailbox, to which the alert mails go.
inline constexpr char kAdministrator[] = "Administrator@lab.corvane.example";
inline constexpr char kQuarantineRoot[] = "C:\\Quarantine";

// Where messages are scanned as they arrive. Ese: bodies and subjects in the
// ESE shim, attachments through the store's scan interface. Mapi: the store
// monitor worker, which the body-scan service starts for the recipient's
// mailbox, scans attachments and bodies after delivery.
enum class Road { Ese, Mapi };
const char* RoadName(Road road);  // "ESE", "MAPI"
// Where Installation puts the product's files, ending in a backslash.
const char* ProductFolder();

// The product on this prefix's stand-in server: installed from the package
// the build makes, its services started and stopped in order.
class Installation {
public:
    explicit Installation(Road road = Road::Ese) : m_road(road) {}
    // "msiexec /i Corvane.msi /qn" with the settings as installer properties
    // (the service account, the first configuration as the package's
    // configuration file): the files, the services, the Pestscan values,
    // the scanning mode, the ESE swap services on the ESE road and the first
    // configuration in the directory. The engine is pointed at the test's
    // daemon and the directory and store started first; everything the
    // installation started is stopped again, and on the MAPI road the
    // outside components' own set-up follows (the outbreak DLL, the worker).
    bool Install(const Progress& progress, std::string& error);
    // The last lines of the installation's "Install.log".
    const std::string& InstallReport() const { return m_installReport; }
    // The information store, then the scanning service (on the MAPI road
    // until the worker it starts watches the recipient); false with `error`.
    bool StartStore(std::string& error);
    bool StartScanning(std::string& error);
    bool StopScanning();
    // Everything started, in the reverse order.
    bool StopAll();
    unsigned short SmtpPort() const { return m_port; }
    Road GetRoad() const { return m_road; }

private:
    Road m_road;
    unsigned short m_port = 0;
    std::string m_installReport;
};

// Installs the product, starts the store and creates the recipient's
// mailbox; false with `error`.
bool InstallWithRecipient(Installation& product, std::string& error);

// Stops everything the installation started when it goes.
struct StopAllAtEnd {
    Installation& product;
    ~StopAllAtEnd() { product.StopAll(); }
};

struct AttachmentSeen {
    std::string sent;  // the name it was sent under
    std::string bytes; // what it was sent with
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
    std::string body;       // the body the recipient finds (lines joined by "\n")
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
    std::string installReport;  // the last lines of the installation's "Install.log"
    std::vector<Outcome> outcomes;
    Cases onRead;               // filed after the recipient read the mailbox (none expected)
    std::vector<std::string> leftInWork; // case files the service did not take up
    std::string listing;        // mailbox.exe's listing of the recipient
    std::string adminListing;   // mailbox.exe's listing of the administrator
    std::string eventLog;       // eventlog.exe's output
    std::string appLog;         // the log database's application log, one record a line
};

// One message to the recipient: files attached, or a plain-text body.
struct Letter {
    std::string label, subject;
    std::vector<std::pair<std::string, std::string>> files;  // name, bytes
    std::string body;  // a plain-text message of this body instead of the files
};

// Messages sent one at a time on a started installation, each with what it
// left behind once the scanning service filed its cases (on the MAPI road
// after the worker finished with it).
class Deliveries {
public:
    explicit Deliveries(const Installation& product);
    ~Deliveries();
    Outcome Send(const Letter& letter, const Progress& progress);
    // mailbox.exe --read of the recipient: its listing, what it shows of
    // each outcome's message (body, attachments), and what the read filed;
    // false when mailbox.exe failed.
    bool Read(std::vector<Outcome>& outcomes, std::string& listing, Cases& onRead);
    // Case files the scanning service has still to take up.
    static std::vector<std::string> Pending();

private:
    struct State;
    State* m;
};

// Runs the whole scenario on the road; `progress` hears one line per step.
Result Run(Road road, const Progress& progress);

} // namespace e2e
