// SMTP state machine: see SmtpSession.h.
#include "SmtpSession.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace smtp {
namespace {

// Cuts the received bytes into lines and treats each as a command or as message text, depending on
// m_state, while replies collect in the caller's string. MAIL, RCPT and DATA must come in that
// order, because each checks what the one before left in m_env or m_haveSender. A lone dot ends
// the text, passes the envelope to the deliver hook and clears it for the next message on the
// connection. Commands are matched by upper-casing the input only, so the prefixes passed in must
// be upper case.
bool StartsNoCase(std::string_view s, std::string_view prefix)
{
    if (s.size() < prefix.size()) return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(s[i])) != prefix[i]) return false;
    return true;
}

// A character filter, not a full address grammar: "a@b" passes, while "a b@c" fails on the space.
// Angle brackets, quotes and control characters are refused too.
bool ValidAddress(std::string_view a)
{
    if (a.empty() || a.size() > 256 || a.find('@') == std::string_view::npos) return false;
    return std::all_of(a.begin(), a.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) ||
               std::string_view("!#$%&'*+-/=?^_`{|}~.@").find(c) != std::string_view::npos;
    });
}

} // namespace

// For "<a@b> SIZE=5" this gives "a@b". Both "<>" and a bracket that is never closed give an empty
// string, so callers decide what empty means.
std::string PathArgument(std::string_view arg)
{
    while (!arg.empty() && arg.front() == ' ') arg.remove_prefix(1);
    std::string_view addr;
    if (!arg.empty() && arg.front() == '<') {
        size_t gt = arg.find('>');
        if (gt == std::string_view::npos) return {};
        addr = arg.substr(1, gt - 1);
    } else {
        // Without a space find returns npos, and substr then takes the whole argument.
        addr = arg.substr(0, arg.find(' '));
    }
    return std::string(addr);
}

Session::Session(Hooks hooks, size_t maxMessage, std::string hostName)
    : m_hooks(std::move(hooks)), m_maxMessage(maxMessage), m_host(std::move(hostName))
{
}

std::string Session::Greeting() const
{
    return "220 " + m_host + " Microsoft Exchange Internet Mail Service ready\r\n";
}

// Leaves m_state alone: commands run only in the Command state, and DataLine switches back itself
// before calling this.
void Session::Reset()
{
    m_env = {};
    m_haveSender = false;
    m_tooBig = false;
}

// An unfinished line stays in m_line between calls, so a command split over several receives is
// still seen whole.
bool Session::Feed(std::span<const uint8_t> bytes, std::string& out)
{
    for (uint8_t b : bytes) {
        // Whatever the client sent after QUIT is dropped.
        if (m_quit) break;
        if (b != '\n') {
            // In data only the message size bounds a line; commands are short.
            size_t limit = m_state == State::Data ? m_maxMessage + 8 : kMaxCommandLine;
            // Bytes beyond the limit are discarded and only flagged, so m_line stops growing while
            // the rest of the line passes by.
            if (m_line.size() < limit) m_line.push_back(static_cast<char>(b));
            else m_lineOverflow = true;
            continue;
        }
        std::string line;
        line.swap(m_line);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (m_state == State::Data) {
            // The cut line still goes to DataLine, but m_tooBig is set first so that none of it is
            // stored.
            if (m_lineOverflow) m_tooBig = true;
            m_lineOverflow = false;
            DataLine(line, out);
        } else if (m_lineOverflow) {
            m_lineOverflow = false;
            out += "500 Line too long\r\n";
        } else {
            Command(line, out);
        }
    }
    return !m_quit;
}

void Session::Command(const std::string& line, std::string& out)
{
    if (StartsNoCase(line, "EHLO")) {
        Reset();
        m_greeted = true;
        out += "250-" + m_host + " Hello\r\n250-SIZE " + std::to_string(m_maxMessage) + "\r\n250 8BITMIME\r\n";
    } else if (StartsNoCase(line, "HELO")) {
        Reset();
        m_greeted = true;
        out += "250 " + m_host + " Hello\r\n";
    } else if (StartsNoCase(line, "MAIL FROM:")) {
        if (m_haveSender) { out += "503 Sender already given\r\n"; return; }
        std::string_view arg = std::string_view(line).substr(10);
        std::string addr = PathArgument(arg);
        // An empty sender is let through, because "<>" is the null sender that bounce messages
        // carry.
        if (!addr.empty() && !ValidAddress(addr)) { out += "501 Bad sender address\r\n"; return; }
        // The SIZE parameter lets a client learn the limit before sending.
        size_t at = std::string::npos;
        for (size_t i = 0; i + 5 <= line.size(); ++i)
            if (StartsNoCase(std::string_view(line).substr(i), "SIZE=")) { at = i + 5; break; }
        // strtoull stops at the first non-digit, so "SIZE=2000 BODY=8BITMIME" gives 2000, which a
        // limit of 1000 refuses with 552.
        if (at != std::string::npos) {
            unsigned long long n = std::strtoull(line.c_str() + at, nullptr, 10);
            if (n > m_maxMessage) { out += "552 Message size exceeds fixed maximum message size\r\n"; return; }
        }
        m_env.sender = addr;
        m_haveSender = true;
        out += "250 OK\r\n";
    } else if (StartsNoCase(line, "RCPT TO:")) {
        if (!m_haveSender) { out += "503 Need MAIL first\r\n"; return; }
        std::string addr = PathArgument(std::string_view(line).substr(8));
        if (!ValidAddress(addr)) { out += "501 Bad recipient address\r\n"; return; }
        if (m_env.recipients.size() >= kMaxRecipients) { out += "452 Too many recipients\r\n"; return; }
        // The lookup comes after the syntax and count checks, so refused input doesn't reach the
        // hook. With no hook set, each address counts as unknown.
        if (!m_hooks.isLocal || !m_hooks.isLocal(addr)) { out += "550 No such mailbox here\r\n"; return; }
        m_env.recipients.push_back(addr);
        out += "250 OK\r\n";
    } else if (StartsNoCase(line, "DATA")) {
        // Recipients are accepted only after a sender, so this one test covers both.
        if (m_env.recipients.empty()) { out += "503 Need RCPT first\r\n"; return; }
        m_state = State::Data;
        out += "354 Send data, end with <CRLF>.<CRLF>\r\n";
    } else if (StartsNoCase(line, "RSET")) {
        Reset();
        out += "250 OK\r\n";
    } else if (StartsNoCase(line, "NOOP")) {
        out += "250 OK\r\n";
    } else if (StartsNoCase(line, "QUIT")) {
        out += "221 Bye\r\n";
        m_quit = true;
    } else {
        out += "502 Command not implemented\r\n";
    }
}

void Session::DataLine(std::string_view line, std::string& out)
{
    if (line == ".") {
        m_state = State::Command;
        if (m_tooBig) out += "552 Message size exceeds fixed maximum message size\r\n";
        else out += m_hooks.deliver(m_env) + "\r\n";
        Reset();
        return;
    }
    if (m_tooBig) return; // keep reading to the end, store nothing
    // Undoes dot-stuffing. The end test above must come first: a sent ".." becomes "." here and is
    // text, not the end.
    if (!line.empty() && line.front() == '.') line.remove_prefix(1);
    // The 2 counts the CRLF added below. With a limit of 10, two lines "abc" take 5 bytes each and
    // fit; one more empty line does not.
    if (m_env.data.size() + line.size() + 2 > m_maxMessage) {
        m_tooBig = true;
        // Gives up the collected text at once, as the rest of the message may still take long to
        // arrive.
        m_env.data.clear();
        m_env.data.shrink_to_fit();
        return;
    }
    m_env.data.insert(m_env.data.end(), line.begin(), line.end());
    m_env.data.push_back('\r');
    m_env.data.push_back('\n');
}

} // namespace smtp
