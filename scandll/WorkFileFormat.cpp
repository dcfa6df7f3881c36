// Quarantine work files (see WorkFileFormat.h).
#include "WorkFileFormat.h"
#include "BlockRules.h"
#include <cstdio>

namespace cvxbs {
namespace {

// Builds and parses the text of quarantine work files: tickets, work names and the "KEY=value"
// lines of a case header. BuildHeader and BuildResolution assemble whole blocks from HeaderLine,
// RecipientsLine and SubjectLine, and both line builders pass values through Clean, so a value
// cannot start a line of its own. Nothing is shared between calls; each function works on its
// arguments alone.
std::string Clean(std::string_view v)
{
    std::string out(v);
    for (char& c : out) {
        // Compared as unsigned: where char is signed, bytes from 0x80 up would be negative and
        // wrongly turn into spaces.
        unsigned char u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t') || u == 0x7F)
            c = ' ';
    }
    return out;
}

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c - 'A' + 'a');
    return out;
}

std::string SentText(const SentTime& t)
{
    char buf[64];
    std::snprintf(buf, sizeof buf, "%02d %02d %02d %02d %02d %04d", t.hour, t.minute, t.second, t.day, t.month, t.year);
    return buf;
}

// Needs a non-null subject, so callers test the pointer first.
std::string SubjectLine(const char* subject)
{
    std::string_view s(subject);
    return HeaderLine("SUBJECT", s.substr(0, kSubjectMax));
}

} // namespace

std::string FormatTicket(long count, long time, std::string_view computer, std::string_view kind)
{
    return "OB" + std::to_string(count) + "_" + std::to_string(time) + "_" + std::string(computer) + "_" +
           std::string(kind);
}

std::optional<WorkName> ParseWorkName(std::string_view name)
{
    // Prefix and suffix match in any case, and ticket and item come back in lower case:
    // "Alert_T#Part.TXT" gives ticket "t" and item "part".
    std::string n = Lower(name);
    bool alert = n.rfind("alert_", 0) == 0;
    if (!alert && n.rfind("clean_", 0) != 0)
        return std::nullopt;
    if (alert && n.size() >= 4 && n.compare(n.size() - 4, 4, ".txt") == 0)
        n.resize(n.size() - 4);
    std::string rest = n.substr(6);
    // The first '#' divides the name; later ones stay in the item.
    std::size_t hash = rest.find('#');
    if (hash == std::string::npos)
        return std::nullopt;
    WorkName w{rest.substr(0, hash), Clean(rest.substr(hash + 1))};
    if (!IsTicket(w.ticket))
        return std::nullopt;
    return w;
}

std::string HeaderLine(std::string_view key, std::string_view value)
{
    std::string line = std::string(key) + "=" + Clean(value);
    // The limit covers key, '=' and value; the line feed is added after the cut, so a cut line
    // still ends properly.
    if (line.size() > kHeaderLineMax)
        line.resize(kHeaderLineMax);
    return line + "\n";
}

std::string RecipientsLine(const std::vector<std::string>& recipients)
{
    std::string line = "RECIPIENTS=";
    for (const std::string& r : recipients) {
        std::string piece = Clean(r) + "\t\t";
        // Stops at the first recipient that does not fit, so later, shorter ones are left out too.
        if (line.size() + piece.size() > kHeaderLineMax)
            break;
        line += piece;
    }
    return line + "\n";
}

std::string BuildHeader(const HeaderFields& f)
{
    std::string h = HeaderLine("DATVER", std::to_string(f.datVersion));
    h += HeaderLine("ENGINEVER", f.engineVersion);
    h += HeaderLine("FILENAME", "Infected.msg");
    h += HeaderLine("VIRUS", f.virus);
    h += HeaderLine("ACTION", f.action);
    h += HeaderLine("REASON", f.reason);
    if (f.sender)
        h += HeaderLine("SENDER", f.sender);
    if (!f.recipients.empty())
        h += RecipientsLine(f.recipients);
    if (f.subject)
        h += SubjectLine(f.subject);
    h += HeaderLine("SENT", SentText(f.sent));
    if (f.eventId)
        h += HeaderLine("EVENTID", std::to_string(f.eventId));
    if (!f.reasonText.empty())
        h += HeaderLine("REASONTEXT", f.reasonText);
    h += HeaderLine("TYPE", "MESSAGE");
    return h;
}

std::string BuildResolution(const char* sender, const std::vector<std::string>& recipients, const char* subject,
                            const SentTime& sent, std::string_view fileName)
{
    // A null sender still gives an empty "SENDER=" line here, whereas BuildHeader leaves the line
    // out.
    std::string h = HeaderLine("SENDER", sender ? sender : "");
    if (!recipients.empty())
        h += RecipientsLine(recipients);
    if (subject)
        h += SubjectLine(subject);
    h += HeaderLine("SENT", SentText(sent));
    if (!fileName.empty())
        h += HeaderLine("FILENAME", fileName);
    return h;
}

} // namespace cvxbs
