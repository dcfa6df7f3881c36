// The scenario of the demo and its test (see Scenario.h): the installer's
// steps, the services started through the service control manager, mail
// sent by curl, and what the scanning service filed read back from the
// quarantine folder and the administrator's mailbox. One thread.
#include "Scenario.h"

#include "BsCaller.h"
#include "ExchangeNames.h"
#include "GadrelinService.h"
#include "MapiTestLogon.h"
#include "MirloTestKit.h"
#include "OutsideTestKit.h"
#include "ScanKit.h"
#include "ServiceUnderTest.h"
#include "StoreTestKit.h"
#include "ZytShMem.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace e2e {

namespace {

// The package installs the product's programs and DLLs into the "i386"
// folder of its install folder, beside the engine and the DAT set (the
// update service installs new DAT files into its own "i386" folder).
const char kInstallFolder[] = "C:\\Program Files\\Torvane\\Corvane Exchange\\";
const char kProductFolder[] = "C:\\Program Files\\Torvane\\Corvane Exchange\\i386\\";
const char kServer[] = "C:\\exchsrvr\\bin\\";

using storekit::GetDword;
using storekit::SetDword;
using storekit::SetString;

// The worker's mailbox list: the one mailbox it watches.
const char kWorkerList[] = "Tendo32.lst";

// The first configuration, handed to the package as its configuration file
// (CVXCONFIGFILE), which the installation imports on top of the one it
// writes into the directory: quarantine into a folder, block ".exe"
// attachments and subjects like "*lottery win*", scan attachments and bodies
// in the ESE shim (or by the worker), alert the administrator.
std::string FirstConfiguration(Road road)
{
    const char* method = road == Road::Ese ? "ESE" : "MAPI";
    return std::string("[Product]\r\nCode=$$CVX50E55$$\r\n"
                       "[Administration]\r\nMailboxes=Administrator\r\nQuarantineLocation=Directory\r\n"
                       "DirectoryName=") +
           kQuarantineRoot +
           "\r\n"
           "[On-Access]\r\nOAAttScanMethod=" + method + "\r\nOAAttScanAction=64\r\n"
           "OABlockAttExtensions=EXE\r\nOABlockOnExt=TRUE\r\nOAMsgScanMethod=" + method + "\r\n"
           "OABlockOnSubject=TRUE\r\nOASubjects=*lottery win*\r\nOAQuarantineOnSubject=FALSE\r\n"
           "OAScanMessageBodies=TRUE\r\nOAMsgScanAction=QM\r\n";
}

std::string LastReply(const std::string& log)
{
    std::string last;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("< ", 0) == 0) last = l.substr(2);
    }
    return last;
}

std::vector<std::string> Entries(const std::string& pattern, bool folders)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA(pattern.c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return out;
    do
        if (((fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0) == folders && fd.cFileName[0] != '.')
            out.push_back(fd.cFileName);
    while (FindNextFileA(f, &fd));
    FindClose(f);
    std::sort(out.begin(), out.end());
    return out;
}

} // namespace

bool InstallWithRecipient(Installation& product, std::string& error)
{
    if (!product.Install([](const std::string&) {}, error) || !product.StartStore(error)) return false;
    auto [created, text] =
        storekit::RunTool(std::string(kServer) + "mailbox.exe --create " + kRecipient + " \"Bob Example\"");
    if (created != 0) error = "mailbox.exe --create: " + text;
    return created == 0;
}

std::vector<Filed> Quarantined()
{
    std::vector<Filed> out;
    const std::string root = std::string(kQuarantineRoot) + "\\";
    for (const auto& day : Entries(root + "*", true))
        for (const auto& ticket : Entries(root + day + "\\*", true)) {
            Filed f{root + day + "\\" + ticket, {}};
            f.files = Entries(f.folder + "\\*", false);
            out.push_back(std::move(f));
        }
    return out;
}

namespace {

// Subjects of the messages in a mailbox's Inbox, from mailbox.exe's listing
// (each message's block opens with "Message:", then its "Subject:").
std::vector<std::string> Subjects(const std::string& listing)
{
    std::vector<std::string> out;
    std::istringstream in(listing);
    bool opened = false;
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (opened && l.rfind("Subject: ", 0) == 0) out.push_back(l.substr(9));
        opened = l.rfind("Message: ", 0) == 0;
    }
    return out;
}

std::vector<std::string> AdminSubjects()
{
    return Subjects(storekit::RunTool(std::string(kServer) + "mailbox.exe " + kAdministrator).second);
}

// Case files the scanning service has still to take up: headers (".hdr",
// or ".wrk" while it files one) and data files.
std::vector<std::string> PendingCases()
{
    std::vector<std::string> out;
    for (const char* ext : {"*.hdr", "*.wrk", "*.qtn"})
        for (auto& f : Entries(std::string(kProductFolder) + "QtineWrk\\" + ext, false)) out.push_back(f);
    return out;
}

// Waits (bounded) until the service has filed every case handed over and
// mailed its alerts, then gives what is new since `items` and `alerts`.
Cases WaitForFiling(std::vector<Filed>& items, std::vector<std::string>& alerts)
{
    const DWORD start = GetTickCount();
    while (!PendingCases().empty() && GetTickCount() - start < 120000) Sleep(100);
    Cases c;
    std::vector<Filed> nowItems = Quarantined();
    for (const auto& f : nowItems)
        if (std::none_of(items.begin(), items.end(), [&](const Filed& g) { return g.folder == f.folder; }))
            c.quarantined.push_back(f);
    // An alert is submitted before its header goes; its delivery follows.
    std::vector<std::string> nowAlerts;
    do {
        nowAlerts = AdminSubjects();
        if (nowAlerts.size() >= alerts.size() + c.quarantined.size()) break;
        Sleep(100);
    } while (GetTickCount() - start < 120000);
    for (size_t i = alerts.size(); i < nowAlerts.size(); ++i) c.alerts.push_back(nowAlerts[i]);
    items = std::move(nowItems);
    alerts = std::move(nowAlerts);
    return c;
}

// mailbox.exe --read: a "Message:" line opens each message's block.
void ReadListing(const std::string& listing, std::vector<Outcome>& outcomes)
{
    Outcome* current = nullptr;
    size_t next = 0;
    bool inBody = false;  // the body's lines run up to the first attachment or the next message
    std::istringstream in(listing);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("Message: ", 0) == 0 || l.rfind("Attachment: ", 0) == 0) inBody = false;
        if (inBody) {
            current->body += "\n" + l;
        } else if (l.rfind("Message: ", 0) == 0) {
            current = nullptr;
        } else if (!current && l.rfind("Subject: ", 0) == 0) {
            for (auto& o : outcomes)
                if (o.subject == l.substr(9)) current = &o;
            if (current) current->inMailbox = true;
            next = 0;
        } else if (current && l.rfind("Body: ", 0) == 0) {
            current->body = l.substr(6);
            inBody = true;
        } else if (current && l.rfind("Attachment: ", 0) == 0 && next < current->attachments.size()) {
            AttachmentSeen& a = current->attachments[next++];
            std::string rest = l.substr(12);
            size_t paren = rest.rfind(" (");
            a.name = rest.substr(0, paren);
            if (paren != std::string::npos) a.size = static_cast<unsigned>(std::strtoul(rest.c_str() + paren + 2, nullptr, 10));
        } else if (current && l.rfind("  Text: ", 0) == 0 && next > 0) {
            current->attachments[next - 1].text = l.substr(8);
        }
    }
}

std::string TextMail(const std::string& to, const std::string& subject, const std::string& body)
{
    return "From: \"Alice Sender\" <alice@example.org>\r\nTo: <" + to + ">\r\nSubject: " + subject +
           "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n" + body + "\r\n";
}

bool SetGadrelinParameter(const char* name, DWORD type, const std::string& data)
{
    HKEY k = nullptr;
    if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, gadrelin::kParametersKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k,
                        nullptr) != ERROR_SUCCESS)
        return false;
    bool ok = RegSetValueExA(k, name, 0, type, reinterpret_cast<const BYTE*>(data.c_str()),
                             static_cast<DWORD>(data.size() + 1)) == ERROR_SUCCESS;
    RegCloseKey(k);
    return ok;
}

// The body-scan service starts the worker for the recipient's mailbox:
// its program, its one range and the list file naming the mailbox.
bool ConfigureWorker(std::string& error)
{
    const std::string list = std::string(kProductFolder) + kWorkerList;
    if (!outsidetest::WriteWholeFile(list, MailboxDN(kRecipientAlias) + " ZYTDisplayName=Bob Example\r\n") ||
        !SetGadrelinParameter(gadrelin::kMonitorProgram, REG_SZ, std::string(kProductFolder) + "Tendo32.exe") ||
        !SetGadrelinParameter(gadrelin::kMonitorRanges, REG_MULTI_SZ, "1,1," + list + '\0')) {
        error = "cannot set up the store monitor worker";
        return false;
    }
    return true;
}

// Waits (bounded) until the body-scan service's journal has the line.
bool WaitJournal(const std::string& line, DWORD ms)
{
    const std::string journal = std::string(kProductFolder) + gadrelin::kJournalName;
    const DWORD start = GetTickCount();
    while (storekit::ReadFileText(journal).find(line) == std::string::npos)
        if (GetTickCount() - start > ms)
            return false;
        else
            Sleep(100);
    return true;
}

} // namespace

const char* RoadName(Road road) { return road == Road::Ese ? "ESE" : "MAPI"; }

const char* ProductFolder() { return kProductFolder; }

namespace {

// The last lines of a text (CR LF or LF), joined by "\n".
std::string LastLines(const std::string& text, size_t n)
{
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (!l.empty()) lines.push_back(l);
    }
    std::string out;
    for (size_t i = lines.size() > n ? lines.size() - n : 0; i < lines.size(); ++i) out += (out.empty() ? "" : "\n") + lines[i];
    return out;
}

// The lines of the installer's log that tell of a failure.
std::string FailureLines(const std::string& log)
{
    std::string out;
    std::istringstream in(log);
    for (std::string l; std::getline(in, l);)
        if (l.find("ailed") != std::string::npos || l.find("rror") != std::string::npos ||
            l.find("Return value 3") != std::string::npos)
            out += l + "\n";
    return out;
}

// The package the build makes, installed by the prefix's msiexec without a
// user interface, the settings as installer properties (the service account,
// the configuration file); 0 or msiexec's code.
int InstallPackage(const std::string& configFile, std::string& msiLog)
{
    char user[256];
    DWORD cch = sizeof user;
    GetUserNameA(user, &cch);
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string log = std::string(temp) + "cvx-e2e-msi.log";
    const std::string command = "msiexec /i \"" + BsBinFolder() + "Corvane.msi\" /qn SERVICE_USER=" + user +
                                " CVXCONFIGFILE=\"" + configFile + "\" /l*v \"" + log + "\"";
    STARTUPINFOA si = {};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi = {};
    std::vector<char> line(command.begin(), command.end());
    line.push_back('\0');
    if (!CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi))
        return static_cast<int>(GetLastError());
    WaitForSingleObject(pi.hProcess, 300000);
    DWORD code = 1;
    GetExitCodeProcess(pi.hProcess, &code);
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    msiLog = storekit::ReadFileText(log);
    return static_cast<int>(code);
}

// The state a service reports; 0 when it is not installed (or gives none).
DWORD StateOf(const char* name)
{
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE h = scm ? OpenServiceA(scm, name, SERVICE_QUERY_STATUS) : nullptr;
    SERVICE_STATUS st{};
    const DWORD state = h && QueryServiceStatus(h, &st) ? st.dwCurrentState : 0;
    if (h) CloseServiceHandle(h);
    if (scm) CloseServiceHandle(scm);
    return state;
}

// The store stopped with the ESE swap services around it (where the
// installation put them): the post service, which needs the store, first,
// the pre service, which the store needs, last. The pre service starts the
// store and the post service again when it finds the post service gone
// before it held that service's stop event (a post service that started
// late, as on a loaded machine), so the round is repeated until all three
// are stopped at once.
bool StopStore()
{
    const char* order[] = {"QuilseSvcPost", exchange::kServiceIS, "QuilseSvcPre"};
    return testkit::WaitUntil(
        [&] {
            for (const char* name : order)
                if (StateOf(name) != 0 && StateOf(name) != SERVICE_STOPPED) ServiceUnderTest(name).Stop();
            for (const char* name : order)
                if (StateOf(name) != 0 && StateOf(name) != SERVICE_STOPPED) return false;
            return true;
        },
        2 * testkit::kWaitMs, 100);
}

// The state each service of the scenario reports, for a failure's message.
std::string ServiceStates()
{
    std::string out;
    for (const char* name : {mirlotest::kService, gadrelin::kServiceName, "RODAZService", "QuilseSvcPost",
                             exchange::kServiceIS, "QuilseSvcPre", exchange::kServiceDS})
        out += std::string(out.empty() ? "" : ", ") + name + ": state " + std::to_string(StateOf(name));
    return out;
}


} // namespace

bool Installation::Install(const Progress& progress, std::string& error)
{
    const bool ese = m_road == Road::Ese;
    // The services do not inherit our environment: the engine finds the
    // daemon through its registry values.
    std::string missing;
    if (!BsUseTestDaemon(&missing)) {
        error = missing + " is not set: run under tools/clamd";
        return false;
    }
    SetDword(exchange::kStoreParametersKey, exchange::kSmtpPortValue, 0);
    // The set-up works in the directory and the store: both run before it.
    progress("starting the directory MSExchangeDS and the information store MSExchangeIS for the set-up");
    if (!ServiceUnderTest(exchange::kServiceDS).Start() || !ServiceUnderTest(exchange::kServiceIS).Start()) {
        error = "the stand-in server did not start";
        return false;
    }
    char temp[MAX_PATH];
    GetTempPathA(MAX_PATH, temp);
    const std::string configFile = std::string(temp) + "cvx-e2e-config.ini";
    if (!outsidetest::WriteWholeFile(configFile, FirstConfiguration(m_road))) {
        error = "cannot write the configuration file " + configFile;
        return false;
    }
    progress(std::string("installing the product from the package the build makes: msiexec /i Corvane.msi /qn "
                         "SERVICE_USER=<this user> CVXCONFIGFILE=") +
             configFile + " (its files into " + kProductFolder +
             ", the scanning, body-scan and update services, Pestscan -> cvxvs.dll, " +
             (ese ? "the ESE swap services, " : "") +
             "the scanning mode and the first configuration in the directory: quarantine into " + kQuarantineRoot +
             ", block *.exe and subjects like *lottery win*, " +
             (ese ? "attachments and bodies in the ESE shim" : "attachments and bodies by the worker (method 3)") +
             ", alert the Administrator)");
    std::string msiLog;
    if (int e = InstallPackage(configFile, msiLog)) {
        error = "msiexec /i Corvane.msi failed with " + std::to_string(e) + "; the install log:\n" +
                storekit::ReadFileText(std::string(kInstallFolder) + "Install.log") + "\nthe failures of the installer log:\n" +
                FailureLines(msiLog);
        return false;
    }
    m_installReport = LastLines(storekit::ReadFileText(std::string(kInstallFolder) + "Install.log"), 4);
    progress("the install log's final report (" + std::string(kInstallFolder) + "Install.log):\n" + m_installReport);
    // The installation started what it installed; the scenario starts it
    // again in its own order once the rest is set.
    for (const char* service : {mirlotest::kService, gadrelin::kServiceName, "RODAZService"})
        ServiceUnderTest(service).Stop();
    if (!StopStore() || !ServiceUnderTest(exchange::kServiceDS).Stop()) {
        error = "the stand-in server did not stop after the installation (" +
                ServiceStates() +
                ")";
        return false;
    }
    // The outside components' own set-up on the MAPI road: the outbreak DLL
    // and the body-scan service's worker.
    if (!ese) {
        progress("setting up the outside components: the outbreak DLL and the store monitor worker Tendo32 for " +
                 std::string(kRecipient));
        if (!ConfigureWorker(error) || !InstallZytShMem(kProductFolder)) {
            if (error.empty()) error = "cannot set up the outbreak DLL";
            return false;
        }
    }
    return true;
}

bool Installation::StartStore(std::string& error)
{
    // On the ESE road the store starts through the swap service, which puts
    // the shim in place of the ESE library.
    if (!ServiceUnderTest(exchange::kServiceDS).Start() || !ServiceUnderTest(exchange::kServiceIS).Start()) {
        error = "MSExchangeIS did not start";
        return false;
    }
    m_port = static_cast<unsigned short>(GetDword(exchange::kStoreRuntimeKey, exchange::kSmtpBoundPortValue));
    return true;
}

bool Installation::StartScanning(std::string& error)
{
    ServiceUnderTest service(mirlotest::kService);
    if (service.WaitState(SERVICE_RUNNING, 0)) return true;
    // Written again as the last step of the start, which is waited for.
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, KEY_SET_VALUE, &key) == ERROR_SUCCESS) {
        RegDeleteValueA(key, exchange::kPestscanEnabled);
        RegCloseKey(key);
    }
    if (!service.Start()) {
        error = std::string(mirlotest::kService) + " did not start";
        return false;
    }
    if (!mirlotest::WaitScanEnabled()) {
        error = std::string(mirlotest::kService) + " did not finish its start";
        return false;
    }
    // The service started the body-scan service, which started the worker:
    // its sinks are registered once it reports running.
    if (m_road == Road::Mapi && !WaitJournal("monitor 1: RUNNING", 120000)) {
        error = "the store monitor worker did not report running";
        return false;
    }
    return true;
}

bool Installation::StopScanning() { return ServiceUnderTest(mirlotest::kService).Stop(); }

bool Installation::StopAll()
{
    bool ok = StopScanning();
    // The body-scan service stops its workers with it.
    if (m_road == Road::Mapi) ok = ServiceUnderTest(gadrelin::kServiceName).Stop() && ok;
    SetDword(exchange::kPestscanKey, exchange::kPestscanEnabled, 0);
    ok = StopStore() && ok;
    return ServiceUnderTest(exchange::kServiceDS).Stop() && ok;
}

struct Deliveries::State {
    Road road;
    unsigned short port;
    scankit::LogWatch log;  // the worker's traces, read as they reach the log database
    std::vector<Filed> items;
    std::vector<std::string> alerts;
};

Deliveries::Deliveries(const Installation& product)
    : m(new State{product.GetRoad(), product.SmtpPort(), {}, Quarantined(), AdminSubjects()})
{
}

Deliveries::~Deliveries() { delete m; }

std::vector<std::string> Deliveries::Pending() { return PendingCases(); }

Outcome Deliveries::Send(const Letter& letter, const Progress& progress)
{
    Outcome o;
    o.label = letter.label;
    o.subject = letter.subject;
    for (auto& f : letter.files) o.attachments.push_back({f.first, f.second});
    const int scanned = m->log.Count(scankit::kFinished);
    storekit::CurlResult sent = storekit::SendWithCurl(
        m->port, "alice@example.org", {kRecipient},
        letter.files.empty() ? TextMail(kRecipient, letter.subject, letter.body)
                             : storekit::MimeWithAttachments(kRecipient, letter.subject, letter.files));
    o.curlExit = sent.exitCode;
    o.reply = LastReply(sent.log);
    // On the MAPI road the worker scans after the delivery: its case
    // files are there once it has finished with the message.
    if (m->road == Road::Mapi && o.curlExit == 0 && !m->log.WaitFor(scankit::kFinished, scanned + 1, 120000))
        progress("the worker did not finish with \"" + o.subject + "\" within 120 s");
    o.cases = WaitForFiling(m->items, m->alerts);
    progress("sent \"" + o.subject + "\" (" + o.label + "): curl " + std::to_string(o.curlExit) + ", " + o.reply +
             "; quarantined " + std::to_string(o.cases.quarantined.size()) + ", alerts " +
             std::to_string(o.cases.alerts.size()));
    return o;
}

bool Deliveries::Read(std::vector<Outcome>& outcomes, std::string& listing, Cases& onRead)
{
    auto [listed, text] = storekit::RunTool(std::string(kServer) + "mailbox.exe --read " + kRecipient);
    listing = text;
    ReadListing(listing, outcomes);
    onRead = WaitForFiling(m->items, m->alerts);
    return listed == 0;
}

Result Run(Road road, const Progress& progress)
{
    Result r;
    r.productFolder = kProductFolder;
    Installation product(road);
    if (!product.Install(progress, r.error)) return r;
    r.installReport = product.InstallReport();

    progress("starting the information store MSExchangeIS");
    if (!product.StartStore(r.error)) return r;
    progress("store running, SMTP on 127.0.0.1:" + std::to_string(product.SmtpPort()));
    for (auto [address, name] : {std::pair{kRecipient, "Bob Example"}, std::pair{kAdministrator, "Administrator"}}) {
        auto [created, createdText] =
            storekit::RunTool(std::string(kServer) + "mailbox.exe --create " + address + " \"" + name + "\"");
        if (created != 0) {
            r.error = "cannot create the mailbox " + std::string(address) + ": " + createdText;
            product.StopAll();
            return r;
        }
    }
    progress(road == Road::Ese
                 ? "starting the scanning service Mirlo32Service (it publishes the on-access settings and files the cases)"
                 : "starting the scanning service Mirlo32Service (it publishes the on-access settings, files the cases "
                   "and starts GadrelinService, which starts the worker Tendo32 for " + std::string(kRecipient) + ")");
    if (!product.StartScanning(r.error)) {
        product.StopAll();
        return r;
    }

    std::string zip = storekit::ReadFileText(BsBinFolder() + "e2e_eicar.zip");
    const std::vector<Letter> letters = {
        {"clean", "Minutes of the meeting", {{"minutes.txt", "Nothing to report.\r\n"}}, ""},
        {"EICAR attached", "Test file attached", {{"eicar.com", BsEicar()}}, ""},
        {"EICAR in a zip", "Archive attached", {{"archive.zip", zip}}, ""},
        {"blocked extension", "A tool for you", {{"tool.exe", "harmless bytes, blocked by name\r\n"}}, ""},
        {"blocked subject", "Your lottery win", {{"ticket.txt", "Claim it now.\r\n"}}, ""},
        {"EICAR in the body", "Read this at once", {}, "Look: " + BsEicar()},
        {"signature text in the body", "Figures for the review", {}, "Dear Bob,\r\n" + outsidetest::TextTestSignature()},
    };
    Deliveries deliveries(product);
    for (const Letter& letter : letters) r.outcomes.push_back(deliveries.Send(letter, progress));

    progress(road == Road::Ese ? "the recipient opens each message (the store scans attachments on read)"
                               : "the recipient opens each message");
    const bool listed = deliveries.Read(r.outcomes, r.listing, r.onRead);
    r.leftInWork = Deliveries::Pending();
    r.adminListing = storekit::RunTool(std::string(kServer) + "mailbox.exe " + kAdministrator).second;
    r.eventLog = storekit::RunTool(BsBinFolder() + "eventlog.exe").second;
    r.appLog = scankit::LogWatch().Text();

    progress(road == Road::Ese ? "stopping the scanning service, the store and the directory"
                               : "stopping the scanning service, the body-scan service with its worker, the store and "
                                 "the directory");
    bool stopped = product.StopAll();
    if (!listed) {
        r.error = "mailbox.exe failed: " + r.listing;
        return r;
    }
    if (!stopped) {
        r.error = "a service did not stop (" +
                  ServiceStates() +
                  ")";
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace e2e
