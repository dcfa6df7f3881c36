// Parsers of the worker's outside texts; see MonitorText.h.
#include "MonitorText.h"
#include "WorkFileFormat.h"
#include "WorkHeaderLine.h"

#include <climits>

namespace tendo {
namespace {

// Turns lines of text from outside into small structs and builds a few text lines in return. Input
// comes as views that need no terminating zero; text that is kept is copied into std::string, so a
// result outlives its input. A line that does not fit leaves the struct's defaults, such as
// Command::None or WorkPrefix::None, instead of an error. Case is folded for ASCII letters only
// and byte for byte, so an offset found in a folded copy also holds in the original.
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }

std::string UpperCopy(std::string_view s)
{
    std::string u(s);
    for (char& c : u) c = Upper(c);
    return u;
}

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

// The value of a switch: from its end up to the next blank or '/' (blanks
// end it only when bStopAtBlank), or to the end.
std::string_view SwitchValue(std::string_view text, std::size_t from, bool bStopAtBlank)
{
    // The start may be at most text.size(), as substr throws beyond it. Callers pass the end of a
    // switch they found, so "/START:" at the very end gives an empty value, which ParseLong reads
    // as 0.
    std::size_t end = from;
    while (end < text.size() && text[end] != '/' && !(bStopAtBlank && IsBlank(text[end]))) ++end;
    return text.substr(from, end - from);
}

// Zero bytes go with the line ends, so a line that arrives with its terminator still equals the
// bare word.
std::string_view StripLineEnd(std::string_view s)
{
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r' || s.back() == '\0')) s.remove_suffix(1);
    return s;
}

}  // namespace

bool EqualsNoCase(std::string_view a, std::string_view b)
{
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (Upper(a[i]) != Upper(b[i])) return false;
    return true;
}

bool ContainsNoCase(std::string_view text, std::string_view part)
{
    // An empty part is found in any text.
    return UpperCopy(text).find(UpperCopy(part)) != std::string::npos;
}

long ParseLong(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && IsBlank(text[i])) ++i;
    bool neg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) neg = text[i++] == '-';
    long long v = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        v = v * 10 + (text[i] - '0');
        // Held one above INT32_MAX so that -2147483648 stays reachable, and so that the next v *
        // 10 + 9 cannot overflow 64 bits. "99999999999" ends as 2147483647, with a minus sign as
        // -2147483648.
        if (v > static_cast<long long>(INT32_MAX) + 1) v = static_cast<long long>(INT32_MAX) + 1;
    }
    if (neg) v = -v;
    if (v > INT32_MAX) v = INT32_MAX;
    if (v < INT32_MIN) v = INT32_MIN;
    return static_cast<long>(v);
}

CommandLine ParseCommandLine(std::string_view text)
{
    CommandLine c;
    for (char ch : text)
        if (!IsBlank(ch)) c.bEmpty = false;
    if (c.bEmpty) return c;
    const std::string upper = UpperCopy(text);
    c.bDebug = upper.find("/DEBUG") != std::string::npos;
    c.bNoStart = upper.find("/NOSTART") != std::string::npos;
    std::size_t p = upper.find("/START:");
    if (p != std::string::npos) {
        c.bHasStart = true;
        // The value also ends at a '/', so "/START:5/END:9" gives 5 and 9 without a blank between
        // the switches.
        c.lFirst = ParseLong(SwitchValue(upper, p + 7, true));
        std::size_t e = upper.find("/END:");
        if (e != std::string::npos) c.lLast = ParseLong(SwitchValue(upper, e + 5, true));
    }
    // Found in the upper-case copy, taken from the original text.
    std::size_t f = upper.find("/FILE=");
    // Blanks do not end this value, so a path such as "C:\My Lists\a.txt" stays whole; a '/' does
    // end it.
    if (f != std::string::npos) c.strFile = std::string(SwitchValue(text, f + 6, false));
    return c;
}

PipeMessage SplitPipeMessage(std::string_view peeked)
{
    PipeMessage m;
    // Cut before the search: a line feed past the limit is not seen, and the message is then 1023
    // bytes and not delimited.
    if (peeked.size() > kPipePeekMax) peeked = peeked.substr(0, kPipePeekMax);
    std::size_t nl = peeked.find('\n');
    if (nl != std::string_view::npos) {
        // The line feed counts, so that it is read off the pipe too: "UPDATE\n" gives 7.
        m.cbMessage = nl + 1;
        m.bDelimited = true;
    } else {
        m.cbMessage = peeked.size();
    }
    return m;
}

PipeCommand ParsePipeCommand(std::string_view line)
{
    PipeCommand c;
    line = StripLineEnd(line);
    std::size_t lt = line.find('<');
    // Without a '<', lt is npos and the word is the whole line.
    std::string_view word = line.substr(0, lt);
    static const struct {
        std::string_view word;
        Command command;
    } kWords[] = {
        {"UPDATE", Command::Update},           {"SHUTDOWN", Command::Shutdown},
        {"ADDMBADVISE", Command::AddMailbox},  {"ADDPFADVISE", Command::AddFolder},
        {"MONSETTINGS", Command::MonSettings}, {"OBSETTINGS", Command::ObSettings},
        {"GUIDKEY", Command::GuidKey},
    };
    for (const auto& w : kWords)
        if (word == w.word) c.command = w.command;
    if (lt != std::string_view::npos) {
        std::size_t gt = line.find('>', lt + 1);
        // A missing '>' leaves the argument empty but keeps the command. "ADDPFADVISE<\Sales>"
        // gives AddFolder and "\Sales".
        if (gt != std::string_view::npos) c.strArgument = std::string(line.substr(lt + 1, gt - lt - 1));
    }
    return c;
}

MailboxListLine ParseMailboxListLine(std::string_view line)
{
    MailboxListLine l;
    line = StripLineEnd(line);
    std::size_t marker = line.find(kDisplayNameMarker);
    const std::string upper = UpperCopy(line);
    bool system = upper.find("MICROSOFT DSA") != std::string::npos ||
                  upper.find("MICROSOFT SYSTEM ATTENDANT") != std::string::npos;
    // The marker alone decides between mailbox and folder: a system name without it still yields
    // Folder, with both strings empty.
    if (marker == std::string_view::npos) {
        l.kind = ListLine::Folder;
        return l;
    }
    l.kind = system ? ListLine::SystemMailbox : ListLine::Mailbox;
    l.strDN = std::string(line.substr(0, marker));
    l.strDisplayName = std::string(line.substr(marker + kDisplayNameMarker.size()));
    if (l.strDisplayName.empty()) l.strDisplayName = "Unknown Mailbox";
    return l;
}

bool IsSkippedFolderLine(std::string_view line)
{
    // The marker test passes over the lines that ParseMailboxListLine takes for mailboxes.
    return line.find("MICROSOFT DSA") != std::string_view::npos ||
           line.find("MICROSOFT SYSTEM ATTENDANT") != std::string_view::npos ||
           line.find(kDisplayNameMarker) != std::string_view::npos;
}

bool IsWholeTreeLine(std::string_view line) { return EqualsNoCase(StripLineEnd(line), kWholeTreeLine); }

bool IsSkippedMessageClass(std::string_view messageClass, bool bPrivate)
{
    static const std::string_view kSystem[] = {"IPM.ANTI-VIRUS.ONDEMANDREPORT", "IPM.ANTI-VIRUS.INSTALL",
                                               "IPM.ANTI-VIRUS.REPORT", "IPM.ANTI-VIRUS.LOCKOUT",
                                               "IPM.NOTE.TRSKQTINE"};
    const std::string upper = UpperCopy(messageClass);
    bool system = false;
    for (auto s : kSystem) system = system || upper.find(s) != std::string::npos;
    if (!system) return false;
    if (bPrivate) return true;
    // A lockout message outside a mailbox is the one listed class that is still queued.
    return upper.find("IPM.ANTI-VIRUS.LOCKOUT") == std::string::npos;
}

std::string FormatAdviseCount(long lCount) { return "ADVISECOUNT<" + std::to_string(lCount) + ">\n"; }

// A folder name is cleaned as a header value is: a line break in it would
// end the message and hand the controller a command line of its own.
std::string FormatNewFolder(std::string_view p) { return "NEWPFADVISE<\\" + cvxwork::CleanHeaderValue(p) + ">\n"; }

bool HasProtectionBanner(std::string_view comment)
{
    // Skips the banner's four leading line-break characters, so a comment that starts directly
    // with the dashes also counts.
    return comment.find(kProtectionBanner.substr(4)) != std::string_view::npos;
}

WorkName ParseWorkName(std::string_view name)
{
    WorkName w;
    if (name.size() < 7) return w;
    const std::string_view head = name.substr(0, 6);
    WorkPrefix prefix = EqualsNoCase(head, cvxwork::kAlertPrefix)   ? WorkPrefix::Alert
                        : EqualsNoCase(head, cvxwork::kCleanPrefix) ? WorkPrefix::Clean
                        : EqualsNoCase(head, "virus_") ? WorkPrefix::Virus
                                                       : WorkPrefix::None;
    if (prefix == WorkPrefix::None) return w;
    const std::string_view rest = name.substr(6);
    const size_t hash = rest.find('#');
    // An empty ticket is refused here, which also keeps back() below valid.
    if (hash == std::string_view::npos || hash == 0) return w;
    for (char c : rest.substr(0, hash))
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_')) return w;
    // Filled in only after the checks, so a refused name returns all defaults.
    // "alert_12ab3#report.doc" gives Alert, stem "12ab3", kind '3' and rest "report.doc".
    w.prefix = prefix;
    w.bExactPrefix = head == cvxwork::kAlertPrefix || head == cvxwork::kCleanPrefix || head == "virus_";
    w.strStem = std::string(rest.substr(0, hash));
    w.chKind = w.strStem.back();
    w.strRest = std::string(rest.substr(hash + 1));
    return w;
}

std::string FormatNameLines(std::string_view sender, std::string_view recipients, std::string_view subject,
                            std::string_view sent)
{
    // Cleaned as the body-scan DLL writes its headers, so a subject with a
    // line break cannot add a "SENDER=" or "FILENAME=" line of its own.
    return cvxwork::HeaderLine("SENDER", sender) + cvxwork::HeaderLine("RECIPIENTS", recipients) +
           cvxwork::HeaderLine("SUBJECT", subject) + cvxwork::HeaderLine("SENT", sent);
}

}  // namespace tendo
