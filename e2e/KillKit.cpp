// The kill runs' shared pieces (see KillKit.h).
#include "KillKit.h"

#include "BsCaller.h"
#include "ExchangeNames.h"
#include "MirloTestKit.h"
#include "ProductKey.h"
#include "Scenario.h"
#include "ServiceUnderTest.h"
#include "StoreTestKit.h"
#include "TestKit.h"

#include <winsock2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>

namespace killkit {

namespace {

const char kServer[] = "C:\\exchsrvr\\bin\\";

// An unset variable gives an empty string, and so does one that does not fit: the call then
// returns the size it needs, which is not below the buffer's 520 bytes, and no cut-off value is
// used.
std::string Env(const char* name)
{
    char buf[MAX_PATH * 2] = {};
    DWORD n = GetEnvironmentVariableA(name, buf, sizeof buf);
    return n && n < sizeof buf ? std::string(buf, n) : std::string();
}

// A host program run through Wine; Wine gives no handle to wait on for one,
// so callers wait for what it does.
bool RunHost(std::string command, std::string& error)
{
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    // Under load Wine now and then fails to start a host program (193): it
    // is tried three times.
    bool started = false;
    for (int tries = 0; tries < 3 && !started; ++tries)
        started = CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi);
    if (!started) {
        error = "cannot run " + command + " (" + std::to_string(GetLastError()) + ")";
        return false;
    }
    // Closing the handles does not end the program. A true result says only that it was started,
    // not that it succeeded.
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
    return true;
}

} // namespace

const std::string& WorkFolder()
{
    // Built on the first call and kept for the whole run, so the reference stays valid.
    // ProductFolder() already ends in a backslash.
    static const std::string s = std::string(e2e::ProductFolder()) + "qtinewrk\\";
    return s;
}

const std::string& DamagedFolder()
{
    static const std::string s = std::string(e2e::ProductFolder()) + "QtineDamaged\\";
    return s;
}

// The order matters: the mailboxes are created in a running store, and scanning starts last. On
// failure the services already started keep running; a StopAtEnd in the caller stops them.
bool StartProduct(e2e::Installation& product, std::string& error)
{
    storekit::SetDword(CVX_PRODUCT_KEY, "TestWaitDivisor", 10);
    if (!product.StartStore(error)) return false;
    for (auto [address, name] : {std::pair{e2e::kRecipient, "Bob Example"},
                                 std::pair{e2e::kAdministrator, "Administrator"}})
        if (storekit::RunTool(std::string(kServer) + "mailbox.exe --create " + address + " \"" + name + "\"").first != 0) {
            error = std::string("cannot create the mailbox ") + address;
            return false;
        }
    return product.StartScanning(error);
}

SERVICE_STATUS_PROCESS Status(const char* service)
{
    // Stays all zero when the manager or the service cannot be opened or queried. A stopped
    // service has process id 0 as well, so callers test dwProcessId before using it.
    SERVICE_STATUS_PROCESS st{};
    SC_HANDLE scm = OpenSCManagerA(nullptr, nullptr, SC_MANAGER_CONNECT);
    SC_HANDLE h = scm ? OpenServiceA(scm, service, SERVICE_QUERY_STATUS) : nullptr;
    DWORD got = 0;
    if (h) QueryServiceStatusEx(h, SC_STATUS_PROCESS_INFO, reinterpret_cast<BYTE*>(&st), sizeof st, &got);
    if (h) CloseServiceHandle(h);
    if (scm) CloseServiceHandle(scm);
    return st;
}

bool Alive(DWORD pid)
{
    HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
    // Opening the process is not proof of life, since an ended process can still be opened while
    // someone holds a handle to it. A wait of 0 ms that times out shows that it has not ended.
    bool alive = p && WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
    if (p) CloseHandle(p);
    return alive;
}

bool KillProcess(DWORD pid)
{
    HANDLE p = OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, pid);
    if (!p) return false;
    // TerminateProcess only starts the ending, so the wait is what guarantees that the process is
    // gone when this returns true. The 9 becomes its exit code.
    bool ok = TerminateProcess(p, 9) && WaitForSingleObject(p, 30000) == WAIT_OBJECT_0;
    CloseHandle(p);
    return ok;
}

SERVICE_STATUS_PROCESS WaitScanningStarted()
{
    // The unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 it
    // gives 32 ms.
    for (DWORD start = GetTickCount(); GetTickCount() - start < 120000; Sleep(20)) {
        SERVICE_STATUS_PROCESS st = Status(mirlotest::kService);
        // The process is checked as well as the reported state, so that a status still naming a
        // killed process is not taken for a new start.
        if (st.dwProcessId && Alive(st.dwProcessId) &&
            (st.dwCurrentState == SERVICE_RUNNING ||
             (st.dwCurrentState == SERVICE_START_PENDING && st.dwCheckPoint >= 1)))
            return st;
    }
    SERVICE_STATUS_PROCESS st = Status(mirlotest::kService);
    std::fprintf(stderr, "kill run: the service stays in state %lu (check-point %lu, process %lu, %s)\n",
                 st.dwCurrentState, st.dwCheckPoint, st.dwProcessId, Alive(st.dwProcessId) ? "alive" : "gone");
    return {};
}

bool KillStore(bool& killed)
{
    killed = false;
    DWORD store = Status(exchange::kServiceIS).dwProcessId;
    // With no store process, or one that could not be killed, nothing is swapped or started: the
    // result is true with `killed` false, so callers must look at both.
    if (!store || !KillProcess(store)) return true;
    killed = true;
    char sys[MAX_PATH];
    GetSystemDirectoryA(sys, MAX_PATH);
    std::string lib = std::string(sys) + "\\Ese.Dll", real = std::string(sys) + "\\RealEse.Dll";
    // The library is set aside only while no RealEse.Dll exists. After an earlier swap Ese.Dll is
    // already the shim, and the real library must stay where it is. The store has to be dead by
    // now, because a loaded DLL cannot be overwritten.
    if (GetFileAttributesA(real.c_str()) == INVALID_FILE_ATTRIBUTES) MoveFileA(lib.c_str(), real.c_str());
    CopyFileA((BsBinFolder() + "Quilse1.dll").c_str(), lib.c_str(), FALSE);
    // A start right after the kill may find the old process's pipes not yet
    // gone: it is tried three times.
    for (int tries = 0; tries < 3; ++tries)
        if (ServiceUnderTest(exchange::kServiceIS).Start()) return true;
    std::fprintf(stderr, "kill run: the store does not start again (state %lu)\n",
                 Status(exchange::kServiceIS).dwCurrentState);
    return false;
}

namespace {

unsigned short DaemonPort()
{
    const std::string place = Env("CVX_CLAMD");
    const size_t colon = place.rfind(':');
    return colon == std::string::npos ? 0 : static_cast<unsigned short>(std::atoi(place.c_str() + colon + 1));
}

// The daemon's process as tools/clamd keeps it (a restart rewrites it).
std::string DaemonPid(std::string& error)
{
    const std::string state = Env("CVX_CLAMD_STATE");
    std::string pid;
    // An empty result always comes with `error` set. The wait covers a restart during which the
    // file is missing or still empty. Z: is Wine's drive for the host's root, so the state folder
    // is a host path.
    if (state.empty())
        error = "run under tools/clamd";
    else if (!testkit::WaitUntil([&] { return !(pid = testkit::ReadWholeFile("Z:" + state + "\\clamd.pid")).empty(); },
                                 30000))
        error = "no daemon process in " + state;
    return pid;
}

} // namespace

bool DaemonAnswers()
{
    WSADATA wsa;
    WSAStartup(MAKEWORD(2, 2), &wsa);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(DaemonPort());
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    char reply[8] = {};
    // Counts the reply bytes so far, as TCP may split the answer: "PO" then "NG" takes it from 0
    // to 2 to 4. A timeout, a closed connection or an error makes `n` 0 or negative and ends the
    // loop. The six bytes sent are "zPING" and its terminating NUL, which ends a command in
    // clamd's "z" form.
    int got = 0;
    // A bound socket takes connections before the daemon has loaded, and a
    // frozen daemon takes them and never answers: only a live, loaded one
    // answers, within 2 s.
    if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && send(s, "zPING", 6, 0) == 6)
        for (int n = 1; got < 4 && n > 0; got += n > 0 ? n : 0) {
            // select() changes the set it is given, so it is filled again for each wait.
            fd_set readable;
            FD_ZERO(&readable);
            FD_SET(s, &readable);
            timeval wait{2, 0};
            n = select(0, &readable, nullptr, nullptr, &wait) == 1 ? recv(s, reply + got, 4 - got, 0) : 0;
        }
    const bool answers = got == 4 && std::memcmp(reply, "PONG", 4) == 0;
    closesocket(s);
    WSACleanup();
    return answers;
}

bool KillDaemon(std::string& error)
{
    const std::string pid = DaemonPid(error);
    if (pid.empty() || !RunHost("Z:\\bin\\kill -KILL " + pid, error)) return false;
    // The result of the host's kill command is not seen, so the daemon's silence is the evidence
    // that it worked.
    if (!testkit::WaitUntil([] { return !DaemonAnswers(); }, 30000)) {
        error = "the daemon still answers";
        return false;
    }
    return true;
}

bool FreezeDaemon(std::string& error)
{
    // A frozen daemon keeps its process id, so KillDaemon can still end it afterwards.
    const std::string pid = DaemonPid(error);
    if (pid.empty() || !RunHost("Z:\\bin\\kill -STOP " + pid, error)) return false;
    if (!testkit::WaitUntil([] { return !DaemonAnswers(); }, 30000)) {
        error = "the daemon still answers";
        return false;
    }
    return true;
}

bool DaemonHasUnreadData()
{
    // The host's table of TCP sockets: "sl local rem st tx_queue:rx_queue ...",
    // addresses and queues in hexadecimal.
    FILE* f = std::fopen("Z:\\proc\\net\\tcp", "rb");
    if (!f) return false;
    std::string text;
    char buf[65536];
    for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) text.append(buf, n);
    std::fclose(f);
    char port[8];
    // The table writes ports as four hexadecimal digits: 3310 becomes ":0CEE ". The space, also
    // appended to the local address below, ties the match to the end of the field.
    std::snprintf(port, sizeof port, ":%04X ", DaemonPort());
    std::istringstream in(text);
    for (std::string l; std::getline(in, l);) {
        std::istringstream fields(l);
        std::string sl, local, remote, state, queues;
        // Lines with fewer than five fields are skipped; the heading passes, but its state column
        // is not "01".
        if (!(fields >> sl >> local >> remote >> state >> queues)) continue;
        // Matching the local address picks the daemon's end of a connection. State 01 is an
        // established one, which leaves out the unanswered PINGs of DaemonAnswers: their sender
        // has closed. In "00000000:0000001F" the receive queue starts at offset 9 and holds 31
        // bytes.
        if ((local + " ").find(port) != std::string::npos && state == "01" && queues.size() > 9 &&
            std::strtoul(queues.c_str() + 9, nullptr, 16) > 0)
            return true;
    }
    return false;
}

bool RestartDaemon(std::string& error)
{
    const std::string state = Env("CVX_CLAMD_STATE"), tool = Env("CVX_CLAMD_TOOL");
    if (state.empty() || tool.empty()) {
        error = "run under tools/clamd";
        return false;
    }
    if (!RunHost("Z:\\usr\\bin\\python3 " + tool + " restart " + state, error)) return false;
    // The wait ends at the first PONG, whichever process sends it, so the old daemon should be
    // silent before this is called.
    if (!testkit::WaitUntil(DaemonAnswers, 90000)) {
        error = "the daemon did not come back";
        return false;
    }
    return true;
}

std::string Mail(MailKind kind, const std::string& subject)
{
    const std::string to = e2e::kRecipient;
    switch (kind) {
    case MailKind::Attached: return storekit::MimeWithAttachments(to, subject, {{"eicar.com", BsEicar()}});
    case MailKind::Extension: return storekit::MimeWithAttachments(to, subject, {{"tool.exe", "blocked by name\r\n"}});
    // Nothing in this attachment is blocked; the mail is stopped only if the caller's subject
    // matches a blocked pattern.
    case MailKind::Subject: return storekit::MimeWithAttachments(to, subject, {{"ticket.txt", "Claim it now.\r\n"}});
    case MailKind::Clean: return storekit::MimeWithAttachments(to, subject, {{"notes.txt", "Minutes of " + subject + "\r\n"}});
    // Leaves the switch for the plain-text mail built below, the one kind without an attachment.
    case MailKind::Body: break;
    }
    return "From: \"Alice Sender\" <alice@example.org>\r\nTo: <" + to + ">\r\nSubject: " + subject +
           "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nLook: " + BsEicar() + "\r\n";
}

std::vector<std::string> Entries(const std::string& pattern)
{
    std::vector<std::string> out;
    WIN32_FIND_DATAA fd;
    HANDLE f = FindFirstFileA(pattern.c_str(), &fd);
    if (f == INVALID_HANDLE_VALUE) return out;
    // Gives bare names of files and folders alike, in the order the file system returns them.
    // Skipping a leading dot drops "." and "..", without which no folder would ever look empty.
    do
        if (fd.cFileName[0] != '.') out.push_back(fd.cFileName);
    while (FindNextFileA(f, &fd));
    FindClose(f);
    return out;
}

// No work file left, the worker's folders of held cases ("pending<n>")
// included; an empty such folder may stay.
bool WorkFolderEmpty()
{
    // A missing work folder has no entries and so counts as empty.
    for (const std::string& e : Entries(WorkFolder() + "*"))
        if (e.rfind("pending", 0) != 0 || !Entries(WorkFolder() + e + "\\*").empty()) return false;
    return true;
}

std::string HeaderValue(const std::string& header, const std::string& key)
{
    std::string value;
    std::istringstream in(header);
    // The loop does not stop at a match, so of "A=1" and "A=2" the second wins. The "=" in the
    // comparison keeps key "A" from matching "AB=3".
    for (std::string l; std::getline(in, l);)
        if (l.rfind(key + "=", 0) == 0) value = l.substr(key.size() + 1);
    return value;
}

std::map<std::string, Seen> ReadMailbox(const std::string& address)
{
    std::map<std::string, Seen> out;
    auto [rc, listing] = storekit::RunTool(std::string(kServer) + "mailbox.exe --read " + address);
    // Points into the map, which is sound because inserting into a std::map does not move its
    // other entries.
    Seen* current = nullptr;
    bool opened = false;
    std::istringstream in(listing);
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        if (l.rfind("Message: ", 0) == 0) {
            current = nullptr;
            opened = true;
            continue;
        }
        if (opened && l.rfind("Subject: ", 0) == 0) {
            // Messages with the same subject share one entry: the count rises while their bodies
            // and attachments are appended, so a count above 1 reveals a duplicate delivery.
            current = &out[l.substr(9)];
            current->count++;
        } else if (current && l.rfind("Attachment: ", 0) == 0) {
            std::string rest = l.substr(12);
            // Cuts at the last " (", so "a (1).txt (12 bytes)" still gives "a (1).txt".
            current->attachments.push_back(rest.substr(0, rest.rfind(" (")));
        } else if (current) {
            // Takes every other line of the message, the "Body: " prefix and any lines after an
            // attachment included, so search this text rather than compare it whole.
            current->body += l + "\n";
        }
        // Only the line right after "Message: " can open an entry, so a "Subject: " line inside a
        // body stays body text.
        opened = false;
    }
    return out;
}

std::map<std::string, int> Alerts()
{
    std::map<std::string, int> out;
    auto [rc, listing] = storekit::RunTool(std::string(kServer) + "mailbox.exe " + e2e::kAdministrator);
    std::istringstream in(listing);
    const std::string lead = "Subject: Virus alert: item ";
    for (std::string l; std::getline(in, l);) {
        if (!l.empty() && l.back() == '\r') l.pop_back();
        // The key is what follows the lead in the subject. A new key starts at 0, so a value of 2
        // means that two alerts arrived for the same item.
        if (l.rfind(lead, 0) == 0) out[l.substr(lead.size())]++;
    }
    return out;
}

} // namespace killkit
