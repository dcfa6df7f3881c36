#include "Scenario.h"

#include "BsCaller.h"
#include "ExchangeNames.h"
#include "OnAccessBlock.h"
#include "StoreTestKit.h"

#include <windows.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace e2e {

namespace {

const char kProductFolder[] = "C:\\Program Files\\Corvane\\";
const char kServer[] = "C:\\exchsrvr\\bin\\";

using storekit::GetDword;
using storekit::SetDword;
using storekit::SetString;

// The installer's steps, until the installer exists: the product's files
// into its folder, the engine's daemon, the store's scan DLL on Pestscan.
bool InstallProduct(std::string& error)
{
    // The ESE shim in the ESE library's place, as the swap service puts it
    // before the store starts; the shim puts the library back itself.
    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, MAX_PATH);
    std::string ese = std::string(sys) + "\\Ese.Dll", real = std::string(sys) + "\\RealEse.Dll";
    if (!MoveFileA(ese.c_str(), real.c_str()) || !CopyFileA((BsBinFolder() + "Quilse1.dll").c_str(), ese.c_str(), FALSE)) {
        error = "cannot put the ESE shim in place";
        return false;
    }
    CreateDirectoryA(kProductFolder, nullptr);
    for (const char* f : {"CvxBS.dll", "CvxVS.dll", "Torscan32.dll", "Scan.dat", "Clean.dat", "Names.dat"})
        if (!CopyFileA((BsBinFolder() + f).c_str(), (std::string(kProductFolder) + f).c_str(), FALSE)) {
            error = std::string("cannot copy ") + f + " into the product folder";
            return false;
        }
    // The store runs as a service and does not inherit our environment: the
    // engine finds the daemon through its registry values.
    for (const char* v : {"CVX_CLAMD", "CVX_CLAMD_DB"}) {
        char value[MAX_PATH] = {};
        if (!GetEnvironmentVariableA(v, value, sizeof value)) {
            error = std::string(v) + " is not set: run under tools/clamd";
            return false;
        }
        SetString("SOFTWARE\\Torvane\\Torscan32", std::strcmp(v, "CVX_CLAMD") == 0 ? "Clamd" : "ClamdDatabase", value);
    }
    SetString(exchange::kPestscanKey, exchange::kPestscanLibrary, std::string(kProductFolder) + "CvxVS.dll");
    SetString(exchange::kPestscanKey, exchange::kPestscanParameters, "");
    SetDword(exchange::kPestscanKey, exchange::kPestscanVersion, 1);
    SetDword(exchange::kPestscanKey, exchange::kPestscanEnabled, 1);
    SetDword(exchange::kStoreParametersKey, exchange::kSmtpPortValue, 0);
    return true;
}

// What the scanning service publishes while it runs: the on-access block
// (quarantine, block ".exe" attachments and subjects like "*lottery win*",
// scan bodies in the ESE shim) and its running mark.
struct OnAccess {
    HANDLE map = nullptr, running = nullptr;
    VSCONFIG* block = nullptr;
    bool Open(std::string& error)
    {
        BOOL existed;
        DWORD code = 0;
        block = OpenVsConfig(&map, &existed, &code);
        if (!block) {
            error = "cannot create the on-access block: " + std::to_string(code);
            return false;
        }
        block->Actions = VSACT_QM;
        std::strcpy(block->QuarantineLocation, "C:\\Quarantine");
        block->BlockFlags = 0x2;
        std::memcpy(block->BlockExtensions, "exe\0", 5);
        block->MsgScanMethod = VSMETHOD_ESE;
        block->BodyScan = 0x400000;
        block->SubjectFlags = VSSUBJ_BLOCK;
        std::memcpy(block->Subjects, "*lottery win*\0", 15);
        running = CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);
        return true;
    }
    ~OnAccess()
    {
        if (running) CloseHandle(running);
        if (block) UnmapViewOfFile(block);
        if (map) CloseHandle(map);
    }
};

class Service {
public:
    explicit Service(const char* name)
    {
        m_scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_ALL_ACCESS);
        m_svc = m_scm ? OpenServiceA(m_scm, name, SERVICE_ALL_ACCESS) : nullptr;
    }
    ~Service()
    {
        if (m_svc) CloseServiceHandle(m_svc);
        if (m_scm) CloseServiceHandle(m_scm);
    }
    // Polls the service's own state report, bounded.
    bool WaitState(DWORD state)
    {
        DWORD start = GetTickCount();
        SERVICE_STATUS_PROCESS s{};
        DWORD cb = 0;
        while (m_svc && QueryServiceStatusEx(m_svc, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&s), sizeof s, &cb)) {
            if (s.dwCurrentState == state) return true;
            if (GetTickCount() - start > 60000) return false;
            Sleep(20);
        }
        return false;
    }
    bool Start() { return m_svc && StartServiceA(m_svc, 0, nullptr) && WaitState(SERVICE_RUNNING); }
    bool Stop()
    {
        SERVICE_STATUS s;
        return m_svc && ControlService(m_svc, SERVICE_CONTROL_STOP, &s) && WaitState(SERVICE_STOPPED);
    }

private:
    SC_HANDLE m_scm = nullptr, m_svc = nullptr;
};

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

std::vector<std::string> WorkFiles(const std::string& ticket)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA((std::string(kProductFolder) + "QtineWrk\\" + ticket + ".*").c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return out;
    do
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) out.push_back(fd.cFileName);
    while (FindNextFileA(f, &fd));
    FindClose(f);
    return out;
}

std::vector<std::string> NewFiles(const std::vector<std::string>& before, const std::vector<std::string>& now)
{
    std::vector<std::string> out;
    for (const auto& f : now)
        if (std::find(before.begin(), before.end(), f) == before.end()) out.push_back(f);
    return out;
}

// mailbox.exe --read: a "Message:" line opens each message's block.
void ReadListing(const std::string& listing, std::vector<Outcome>& outcomes)
{
    Outcome* current = nullptr;
    size_t next = 0;
    std::istringstream in(listing);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("Message: ", 0) == 0) {
            current = nullptr;
        } else if (l.rfind("Subject: ", 0) == 0) {
            for (auto& o : outcomes)
                if (o.subject == l.substr(9)) current = &o;
            if (current) current->inMailbox = true;
            next = 0;
        } else if (current && l.rfind("Attachment: ", 0) == 0 && next < current->attachments.size()) {
            AttachmentSeen& a = current->attachments[next++];
            std::string rest = l.substr(12);
            size_t paren = rest.rfind(" (");
            a.name = rest.substr(0, paren);
            if (paren != std::string::npos) a.size = static_cast<unsigned>(std::strtoul(rest.c_str() + paren + 2, nullptr, 10));
            if (a.name.rfind("alert_", 0) == 0 && a.name.size() > 11)
                a.workFiles = WorkFiles(a.name.substr(6, a.name.size() - 11));
        } else if (current && l.rfind("  Text: ", 0) == 0 && next > 0) {
            current->attachments[next - 1].text = l.substr(8);
        }
    }
}

struct Case {
    const char* label;
    const char* subject;
    std::vector<std::pair<std::string, std::string>> files;
};

} // namespace

Result Run(const std::function<void(const std::string&)>& progress)
{
    Result r;
    r.productFolder = kProductFolder;
    progress("installing the product into " + r.productFolder + " (CvxBS, CvxVS, Torscan32, DAT files; Pestscan -> CvxVS; the ESE shim as Ese.Dll)");
    if (!InstallProduct(r.error)) return r;
    OnAccess onAccess;
    progress("publishing the on-access settings: quarantine infected items, block *.exe and subjects like *lottery win*");
    if (!onAccess.Open(r.error)) return r;

    Service store(exchange::kServiceIS);
    progress("starting the information store MSExchangeIS");
    if (!store.Start()) {
        r.error = "MSExchangeIS did not start";
        return r;
    }
    unsigned short port = static_cast<unsigned short>(GetDword(exchange::kStoreRuntimeKey, exchange::kSmtpBoundPortValue));
    progress("store running, SMTP on 127.0.0.1:" + std::to_string(port));
    auto [created, createdText] = storekit::RunTool(std::string(kServer) + "mailbox.exe --create " + kRecipient + " Victim");
    if (created != 0) {
        r.error = "cannot create the mailbox: " + createdText;
        store.Stop();
        return r;
    }

    std::string zip = storekit::ReadFileText(BsBinFolder() + "e2e_eicar.zip");
    const std::vector<Case> cases = {
        {"clean", "Minutes of the meeting", {{"minutes.txt", "Nothing to report.\r\n"}}},
        {"EICAR attached", "Test file attached", {{"eicar.com", BsEicar()}}},
        {"EICAR in a zip", "Archive attached", {{"archive.zip", zip}}},
        {"blocked extension", "A tool for you", {{"tool.exe", "harmless bytes, blocked by name\r\n"}}},
        {"blocked subject", "Your lottery win", {{"ticket.txt", "Claim it now.\r\n"}}},
    };
    std::vector<std::string> before = WorkFiles("*");
    for (const Case& c : cases) {
        Outcome o;
        o.label = c.label;
        o.subject = c.subject;
        for (auto& f : c.files) o.attachments.push_back({f.first});
        storekit::CurlResult sent = storekit::SendWithCurl(port, "alice@example.org", {kRecipient},
                                                           storekit::MimeWithAttachments(kRecipient, c.subject, c.files));
        std::vector<std::string> after = WorkFiles("*");
        o.workFiles = NewFiles(before, after);
        before = after;
        o.curlExit = sent.exitCode;
        o.reply = LastReply(sent.log);
        progress("sent \"" + o.subject + "\" (" + o.label + "): curl " + std::to_string(o.curlExit) + ", " + o.reply);
        r.outcomes.push_back(std::move(o));
    }

    progress("the recipient opens each message (the store scans attachments on read)");
    auto [listed, listing] = storekit::RunTool(std::string(kServer) + "mailbox.exe --read " + kRecipient);
    r.listing = listing;
    ReadListing(listing, r.outcomes);
    r.eventLog = storekit::RunTool(BsBinFolder() + "eventlog.exe").second;

    progress("stopping the store");
    SetDword(exchange::kPestscanKey, exchange::kPestscanEnabled, 0);
    bool stopped = store.Stop();
    if (listed != 0) {
        r.error = "mailbox.exe failed: " + listing;
        return r;
    }
    if (!stopped) {
        r.error = "MSExchangeIS did not stop";
        return r;
    }
    r.ok = true;
    return r;
}

} // namespace e2e
