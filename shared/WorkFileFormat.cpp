// Quarantine work files (see WorkFileFormat.h).
#include "WorkFileFormat.h"

#include <cctype>
#include <cstdlib>
#include <cstdio>

namespace cvxwork {
namespace {

// Builds and reads the text parts of quarantine work files: tickets, work file names and header
// blocks of KEY=value lines. BuildHeader and BuildResolution assemble lines that ParseHeader can
// split back into strings, so keys and line limit must agree on both sides. ParseWorkName accepts
// a name only if IsTicket recognises the ticket in it. Everything works on texts in memory; no
// file is opened here.
char Fold(char c)
{
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

bool IsDigit(char c) { return c >= '0' && c <= '9'; }
bool IsAlnum(char c) { return IsDigit(c) || (Fold(c) >= 'a' && Fold(c) <= 'z'); }

std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        c = Fold(c);
    return out;
}

std::string SentText(const SentTime& t)
{
    char buf[64];
    // The time comes before the date: 09:05:07 on 3 February 2001 gives "09 05 07 03 02 2001".
    std::snprintf(buf, sizeof buf, "%02d %02d %02d %02d %02d %04d", t.hour, t.minute, t.second, t.day, t.month, t.year);
    return buf;
}

std::string SubjectLine(const char* subject)
{
    // A string_view cannot be made from a null pointer, so both callers test the subject first.
    std::string_view s(subject);
    return HeaderLine("SUBJECT", s.substr(0, kSubjectMax));
}

} // namespace

// FormatTicket(12, 1000, "SRV-1", "m") gives "OB12_1000_SRV-1_m". IsTicket accepts the result only
// if the numbers are not negative, the computer name has just ASCII letters, digits and hyphens,
// and kind is a single letter or digit.
std::string FormatTicket(long count, long time, std::string_view computer, std::string_view kind)
{
    return "OB" + std::to_string(count) + "_" + std::to_string(time) + "_" + std::string(computer) + "_" +
           std::string(kind);
}

std::optional<WorkName> ParseWorkName(std::string_view name)
{
    // The whole name is lowered, so the ticket and file name come back in lower case, and the
    // prefixes must be lower case to match.
    std::string n = Lower(name);
    bool alert = n.rfind(kAlertPrefix, 0) == 0;
    if (!alert && n.rfind(kCleanPrefix, 0) != 0)
        return std::nullopt;
    if (alert && n.size() >= 4 && n.compare(n.size() - 4, 4, ".txt") == 0)
        n.resize(n.size() - 4);
    static_assert(sizeof kAlertPrefix == sizeof kCleanPrefix, "both prefixes are as long");
    std::string rest = n.substr(sizeof kAlertPrefix - 1);
    // The first '#' ends the ticket; later ones stay in the file name, so
    // "ob12_1000_srv_m#a#b.doc" splits before "a#b.doc".
    std::size_t hash = rest.find('#');
    if (hash == std::string::npos)
        return std::nullopt;
    WorkName w{rest.substr(0, hash), CleanHeaderValue(rest.substr(hash + 1))};
    if (!IsTicket(w.ticket))
        return std::nullopt;
    return w;
}

std::string RecipientsLine(const std::vector<std::string>& recipients)
{
    std::string line = "RECIPIENTS=";
    for (const std::string& r : recipients) {
        std::string piece = CleanHeaderValue(r) + "\t\t";
        // A recipient goes in whole or not at all, and the first that does not fit ends the list.
        // The final newline is not counted, just as ParseHeader measures a line without it.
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
    h += HeaderLine("FILENAME", f.fileName);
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
    // An event id of 0 leaves the line out, and HeaderEventId then reports -1 for the parsed
    // header.
    if (f.eventId)
        h += HeaderLine("EVENTID", std::to_string(f.eventId));
    if (!f.reasonText.empty())
        h += HeaderLine("REASONTEXT", f.reasonText);
    h += HeaderLine("TYPE", f.type);
    return h;
}

std::string BuildResolution(const char* sender, const std::vector<std::string>& recipients, const char* subject,
                            const SentTime& sent, std::string_view fileName)
{
    // Unlike in BuildHeader, the SENDER line is written even for a null sender, with an empty
    // value.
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

HeaderValues ParseHeader(std::string_view text)
{
    struct Key {
        std::string_view key;
        std::string HeaderValues::*field;
    };
    static const Key kKeys[] = {
        {"FILENAME=", &HeaderValues::fileName},     {"VIRUS=", &HeaderValues::virus},
        {"ACTION=", &HeaderValues::action},         {"REASONTEXT=", &HeaderValues::reasonText},
        {"REASON=", &HeaderValues::reason},         {"ENGINEVER=", &HeaderValues::engineVersion},
        {"DATVER=", &HeaderValues::datVersion},     {"SENDER=", &HeaderValues::sender},
        {"RECIPIENTS=", &HeaderValues::recipients}, {"SUBJECT=", &HeaderValues::subject},
        {"SENT=", &HeaderValues::sent},             {"EVENTID=", &HeaderValues::eventId},
        {"TYPE=", &HeaderValues::type},
    };
    HeaderValues v;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string_view::npos ? text.size() : nl;
        std::string_view line = text.substr(pos, end - pos);
        // A last line without a newline is still parsed, and pos then reaches the end and stops
        // the loop.
        pos = nl == std::string_view::npos ? text.size() : nl + 1;
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        if (line.size() > kHeaderLineMax)
            line = line.substr(0, kHeaderLineMax);
        line = line.substr(0, line.find('\0'));
        // Each key includes its '=', so "REASON=" cannot match a REASONTEXT line and the table
        // order does not matter. A line with an empty value is skipped, leaving the field as it
        // was; a repeated key with a value replaces the earlier one.
        for (const Key& k : kKeys)
            if (line.size() > k.key.size() && line.substr(0, k.key.size()) == k.key) {
                v.*k.field = std::string(line.substr(k.key.size()));
                break;
            }
    }
    return v;
}

bool IsMessageType(std::string_view type)
{
    constexpr std::string_view message = kTypeMessage;
    if (type.size() != message.size())
        return false;
    // Only the input is raised to upper case, so kTypeMessage must be upper case itself. The cast
    // matters because toupper is undefined for negative char values.
    for (std::size_t i = 0; i < type.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(type[i])) != message[i])
            return false;
    return true;
}

long HeaderEventId(const HeaderValues& v)
{
    if (v.eventId.empty())
        return -1;
    // A value that does not start with a number gives 0, which differs from the -1 for an absent
    // one.
    return std::atol(v.eventId.c_str());
}

std::string SafeLeafName(std::string_view fileName)
{
    // The colon counts as a separator, so "C:b.txt" gives "b.txt". An empty result means the name
    // was refused, and callers must test for it.
    std::size_t cut = fileName.find_last_of("\\/:");
    std::string_view leaf = cut == std::string_view::npos ? fileName : fileName.substr(cut + 1);
    if (leaf.empty() || leaf.size() > 200 || leaf == "." || leaf == "..")
        return {};
    for (char c : leaf)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F || std::string_view("<>\"|?*").find(c) != std::string_view::npos)
            return {};
    // Windows drops trailing dots and blanks, so the file on disk would get another name than the
    // one returned.
    if (leaf.back() == '.' || leaf.back() == ' ')
        return {};
    return std::string(leaf);
}

std::string FitName(std::string_view name, std::size_t max)
{
    if (name.size() <= max)
        return std::string(name);
    std::string_view ext;
    std::size_t dot = name.rfind('.');
    // The extension is kept if it takes at most half of max: "longfilename.txt" with max 10
    // becomes "longfi.txt". A dot in first place or before a path separator starts no extension,
    // and the name is then simply cut.
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= max / 2 &&
        name.find_first_of("\\/:", dot) == std::string_view::npos)
        ext = name.substr(dot);
    return std::string(name.substr(0, max - ext.size())) + std::string(ext);
}

// Looser than IsTicket: it checks length and characters, not the shape. Dots, colons and slashes
// are refused, so the text cannot lead to another folder.
bool IsSafeTicket(std::string_view ticket)
{
    if (ticket.empty() || ticket.size() > 200)
        return false;
    for (char c : ticket)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-'))
            return false;
    return true;
}

bool IsTicket(std::string_view s)
{
    if (s.size() < 2 || Fold(s[0]) != 'o' || (Fold(s[1]) != 'a' && Fold(s[1]) != 'b'))
        return false;
    std::size_t i = 2;
    // Takes as many fitting characters as it can and fails if there are none, so no part of a
    // ticket may be empty.
    auto run = [&](auto ok) {
        std::size_t start = i;
        while (i < s.size() && ok(s[i]))
            ++i;
        return i > start;
    };
    // Moves on even when the character differs, which does no harm because the && chain below
    // stops there.
    auto underscore = [&] { return i < s.size() && s[i++] == '_'; };
    // In "OB12_1000_SRV-1_m" i stands at 4, 9 and 15 after the three runs and at 16 before the
    // last character, so 16 + 1 equals the size of 17 and nothing may follow.
    return run(IsDigit) && underscore() && run(IsDigit) && underscore() &&
           run([](char c) { return IsAlnum(c) || c == '-'; }) && underscore() && i + 1 == s.size() && IsAlnum(s[i]);
}

} // namespace cvxwork
