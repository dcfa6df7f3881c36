/*
 * Builds test mail as strings, runs Windows tools with their output captured, and sends mail by
 * starting curl on the host from a Wine process. Both send functions write the messages into a
 * fresh folder that Windows calls and the host shell reach under different names, start the shell
 * there, and learn the result only from files it leaves. The MIME builders pass attachment data
 * and TNEF streams through Base64; TnefWithRtfBody makes the stream that MimeWithTnef wraps. The
 * builders keep no state, so their results can be nested or sent in any order.
 */
#include "StoreTestKit.h"

#include "ExchangeNames.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

namespace storekit {

void SetPestscanLibrary(const std::string& dll)
{
    SetString(exchange::kPestscanKey, exchange::kPestscanLibrary, dll);
    SetString(exchange::kPestscanKey, exchange::kPestscanParameters, "");
    SetDword(exchange::kPestscanKey, exchange::kPestscanVersion, 1);
}

std::pair<unsigned long, std::string> RunTool(const std::string& cmd)
{
    testkit::RunResult r = testkit::RunCaptured(cmd, 60000, testkit::Errors::Capture);
    return {static_cast<unsigned long>(r.exitCode), r.output};
}

namespace {

// A folder of this run on the host side: its Windows and Unix names.
struct HostFolder {
    std::string win, unix;
};

HostFolder MakeHostFolder(const char* stem)
{
    // The host's /tmp is shared by every test's prefix, where process ids
    // and tick counts repeat: a random part keeps the folders apart.
    static volatile LONG n = 0;
    std::random_device random;
    char dir[128];
    wsprintfA(dir, "tmp\\%s-%lu-%08lx%08lx-%ld", stem, GetCurrentProcessId(), static_cast<unsigned long>(random()),
              static_cast<unsigned long>(random()), InterlockedIncrement(&n));
    // One relative path serves both sides: tmp\cvx-smtp-… becomes Z:\tmp\cvx-smtp-… for Windows
    // calls and /tmp/cvx-smtp-… for the shell.
    HostFolder f{std::string("Z:\\") + dir, "/" + std::string(dir)};
    for (auto& ch : f.unix)
        if (ch == '\\') ch = '/';
    CreateDirectoryA(f.win.c_str(), nullptr);
    return f;
}

// Runs a host shell command in the background; false when it cannot start.
// Wine starts a host program without Windows process handles: the values
// it gives back are not ours to close.
bool StartHostShell(const std::string& script)
{
    // The script is the one quoted argument of -c, so it must hold no double quote itself. No
    // other shell reads the line first, so $? and $f reach sh unexpanded.
    std::string cmd = "Z:\\bin\\sh -c \"" + script + "\"";
    STARTUPINFOA si{};
    si.cb = sizeof si;
    PROCESS_INFORMATION pi{};
    std::vector<char> line(cmd.begin(), cmd.end());
    line.push_back(0);
    return CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi) != 0;
}

// Waits until every file of the list exists in the folder, woken by the
// folder's change notifications; false after `timeoutMs`.
bool WaitForFiles(const std::string& folder, const std::vector<std::string>& names, unsigned long timeoutMs)
{
    // Registered before the first look at the folder, so a file that appears between the look and
    // the wait still wakes the wait.
    HANDLE change = FindFirstChangeNotificationA(folder.c_str(), FALSE, FILE_NOTIFY_CHANGE_FILE_NAME);
    DWORD start = GetTickCount();
    bool all = false;
    for (;;) {
        all = std::all_of(names.begin(), names.end(), [&](const std::string& n) {
            return GetFileAttributesA((folder + "\\" + n).c_str()) != INVALID_FILE_ATTRIBUTES;
        });
        // Unsigned subtraction stays right when the tick count wraps: a start of 0xFFFFFFF0 and a
        // present count of 0x10 give 32 ms.
        DWORD spent = GetTickCount() - start;
        if (all || spent >= timeoutMs) break;
        if (change != INVALID_HANDLE_VALUE) {
            // The wait ends after a second at most, so the files are looked for again even if no
            // notification comes, and it never runs past the time left.
            WaitForSingleObject(change, std::min<DWORD>(timeoutMs - spent, 1000));
            FindNextChangeNotification(change);
        } else {
            Sleep(50);
        }
    }
    if (change != INVALID_HANDLE_VALUE) FindCloseChangeNotification(change);
    return all;
}

// Addresses go into the shell line bare, so they must hold no spaces, quotes or other characters
// the shell acts on.
std::string CurlSmtp(unsigned short port, const std::string& from, const std::vector<std::string>& to)
{
    std::string cmd = "curl -s -S --url smtp://127.0.0.1:" + std::to_string(port) + " --mail-from " + from;
    for (auto& t : to) cmd += " --mail-rcpt " + t;
    return cmd;
}

} // namespace

// curl's reply codes and exit status come back in files; the caller waits
// for the status file to appear.
CurlResult SendWithCurl(unsigned short port, const std::string& from, const std::vector<std::string>& to,
                        const std::string& message)
{
    HostFolder dir = MakeHostFolder("cvx-smtp");
    {
        // Binary mode keeps the CRLF line ends as given. The inner scope closes the file, so the
        // whole message is on disk before curl opens it.
        std::ofstream f(dir.win + "\\msg.eml", std::ios::binary);
        f << message;
    }
    std::string u = dir.unix;
    CurlResult r;
    // The status is written to rc.tmp and then renamed, so rc never appears half written. curl has
    // ended by then, so its log is complete too.
    if (!StartHostShell(CurlSmtp(port, from, to) + " --upload-file " + u + "/msg.eml -v --stderr " + u +
                        "/curl.log; echo $? > " + u + "/rc.tmp; mv " + u + "/rc.tmp " + u + "/rc")) {
        r.log = "cannot start curl: " + std::to_string(GetLastError());
        return r;
    }
    WaitForFiles(dir.win, {"rc"}, 60000);
    std::string rc = ReadFileText(dir.win + "\\rc");
    r.exitCode = rc.empty() ? -1 : std::atoi(rc.c_str());
    r.log = ReadFileText(dir.win + "\\curl.log");
    return r;
}

std::vector<int> SendManyWithCurl(unsigned short port, const std::string& from, const std::vector<std::string>& to,
                                  const std::vector<std::string>& messages, int clients, unsigned long timeoutMs)
{
    HostFolder dir = MakeHostFolder("cvx-smtp-many");
    clients = std::max(1, clients);
    std::vector<std::string> done;
    for (int c = 0; c < clients; ++c) {
        std::string sub = dir.win + "\\c" + std::to_string(c);
        CreateDirectoryA(sub.c_str(), nullptr);
        // The markers lie in the parent folder, not in the senders' own, because WaitForFiles is
        // notified only of changes directly in the folder it watches.
        done.push_back("c" + std::to_string(c) + ".done");
    }
    // Messages are dealt out in turn: with 3 clients, message 7 becomes c1\000007.eml. The zero
    // padding makes the shell's sorted *.eml list follow message order.
    for (size_t i = 0; i < messages.size(); ++i) {
        char name[16];
        wsprintfA(name, "%06u.eml", static_cast<unsigned>(i));
        std::ofstream f(dir.win + "\\c" + std::to_string(i % clients) + "\\" + name, std::ios::binary);
        f << messages[i];
    }
    std::vector<int> codes(messages.size(), -1);
    int started = 0;
    for (int c = 0; c < clients; ++c) {
        std::string sub = dir.unix + "/c" + std::to_string(c);
        // One message per curl run, one after the other; each run's exit status beside its file.
        started += StartHostShell("for f in " + sub + "/*.eml; do " + CurlSmtp(port, from, to) +
                                  " --upload-file $f >/dev/null 2>$f.log; echo $? > $f.rc; done; touch " + dir.unix +
                                  "/" + done[c]);
    }
    // One sender that fails to start, or one marker missing at the timeout, leaves every code at
    // -1, even for messages that were sent.
    if (started < clients || !WaitForFiles(dir.win, done, timeoutMs)) return codes;
    for (size_t i = 0; i < messages.size(); ++i) {
        char name[16];
        wsprintfA(name, "%06u.eml", static_cast<unsigned>(i));
        std::string rc = ReadFileText(dir.win + "\\c" + std::to_string(i % clients) + "\\" + name + ".rc");
        if (!rc.empty()) codes[i] = std::atoi(rc.c_str());
    }
    return codes;
}

std::string Base64(const std::string& data)
{
    static const char t[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < data.size(); i += 3) {
        // The casts to uint8_t keep bytes from 0x80 up from being sign-extended over the other
        // bits. "Man" gives 0x4D616E and so "TWFu".
        uint32_t v = uint8_t(data[i]) << 16 | uint8_t(data[i + 1]) << 8 | uint8_t(data[i + 2]);
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], t[v & 63]};
        // A full line is 76 characters plus CRLF, 78 in all, so the remainder is 76 exactly when a
        // line fills: after 57 input bytes, then after 114.
        if (out.size() % 78 == 76) out += "\r\n";
    }
    // One or two bytes may be left over: "M" gives "TQ==" and "Ma" gives "TWE=". Empty input gives
    // an empty string.
    if (i + 1 == data.size()) {
        uint32_t v = uint8_t(data[i]) << 16;
        out += {t[v >> 18], t[(v >> 12) & 63], '=', '='};
    } else if (i + 2 == data.size()) {
        uint32_t v = uint8_t(data[i]) << 16 | uint8_t(data[i + 1]) << 8;
        out += {t[v >> 18], t[(v >> 12) & 63], t[(v >> 6) & 63], '='};
    }
    return out;
}

std::string MimeWithAttachments(const std::string& to, const std::string& subject,
                                const std::vector<std::pair<std::string, std::string>>& files)
{
    std::string m = "From: \"Alice Sender\" <alice@example.org>\r\nTo: <" + to + ">\r\nSubject: " + subject +
                    "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_b0undary\"\r\n\r\n"
                    "--=_b0undary\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\n"
                    "Hello,\r\nthe files are attached.\r\n";
    // Base64 text holds no underscore or hyphen, so file data cannot be taken for the boundary.
    // The name goes between quotes unescaped and must not contain one.
    for (auto& [name, data] : files)
        m += "--=_b0undary\r\nContent-Type: application/octet-stream\r\nContent-Transfer-Encoding: base64\r\n"
             "Content-Disposition: attachment; filename=\"" + name + "\"\r\n\r\n" + Base64(data) + "\r\n";
    m += "--=_b0undary--\r\n";
    return m;
}

std::string MimeForwarding(const std::string& to, const std::string& subject, const std::string& inner)
{
    // Wrapping makes a message longer, so the next level gets a larger number: an inner message of
    // 500 bytes gives =_f0rward500, and wrapping that result gives a higher one.
    const std::string b = "=_f0rward" + std::to_string(inner.size());
    return "From: \"Alice Sender\" <alice@example.org>\r\nTo: <" + to + ">\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"" + b + "\"\r\n\r\n--" + b +
           "\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nForwarded below.\r\n--" + b +
           "\r\nContent-Type: message/rfc822\r\n\r\n" + inner + "\r\n--" + b + "--\r\n";
}

namespace {

// Lowest byte first, whatever the machine's order: 0x00010000 is written as 00 00 01 00.
void Put32(std::string& s, uint32_t v)
{
    for (int i = 0; i < 4; ++i) s += static_cast<char>(v >> (8 * i));
}

std::string Attribute(uint32_t id, const std::string& data)
{
    std::string a(1, '\x01'); // message level
    Put32(a, id);
    Put32(a, static_cast<uint32_t>(data.size()));
    a += data;
    // The checksum adds up the data bytes alone, modulo 65536, and is stored low byte first: data
    // 00 00 01 00 gives 01 00.
    uint16_t sum = 0;
    for (unsigned char c : data) sum = static_cast<uint16_t>(sum + c);
    a += static_cast<char>(sum & 0xFF);
    a += static_cast<char>(sum >> 8);
    return a;
}

} // namespace

std::string TnefWithRtfBody(const std::string& rtfCompressed)
{
    std::string s;
    Put32(s, 0x223E9F78);
    // The explicit length keeps the null byte, at which a plain literal would end.
    s += std::string("\x01\x00", 2); // key
    std::string version;
    Put32(version, 0x00010000);
    s += Attribute(0x00089006, version);
    std::string props;
    // The number of properties that follow; it must change when one is added or removed.
    Put32(props, 3);
    Put32(props, 0x0E070003); // PR_MESSAGE_FLAGS
    Put32(props, 1);
    Put32(props, 0x80010003); // a named long: GUID, kind 0, its id, the value
    props += std::string(16, '\x42');
    Put32(props, 0);
    Put32(props, 0x8503);
    Put32(props, 7);
    Put32(props, 0x10090102); // PR_RTF_COMPRESSED: one value, its length, bytes padded to 4
    Put32(props, 1);
    Put32(props, static_cast<uint32_t>(rtfCompressed.size()));
    props += rtfCompressed;
    // The stored length leaves the padding out. A body of 10 bytes gets 2 more; the outer % 4
    // makes a body of 12 get none instead of 4.
    props += std::string((4 - rtfCompressed.size() % 4) % 4, '\0');
    s += Attribute(0x00069003, props);
    return s;
}

std::string MimeWithTnef(const std::string& to, const std::string& subject, const std::string& tnef)
{
    // The stream is binary and holds null bytes, so it travels as base64 like any attachment.
    return "From: \"Alice Sender\" <alice@example.org>\r\nTo: <" + to + ">\r\nSubject: " + subject +
           "\r\nMIME-Version: 1.0\r\nContent-Type: multipart/mixed; boundary=\"=_t\"\r\n\r\n"
           "--=_t\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nSee the rich text.\r\n"
           "--=_t\r\nContent-Type: application/ms-tnef; name=\"winmail.dat\"\r\n"
           "Content-Transfer-Encoding: base64\r\nContent-Disposition: attachment; filename=\"winmail.dat\"\r\n\r\n" +
           Base64(tnef) + "\r\n--=_t--\r\n";
}

} // namespace storekit
