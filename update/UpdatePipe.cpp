// The command pipe's texts: see UpdatePipe.h.
#include "UpdatePipe.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdio>

namespace updpipe {

namespace {

// One table serves both directions, ParseCommand and CommandLine, so the text read and the text
// sent cannot drift apart.
struct Entry {
    Command command;
    const char* line;
};

// In the order the server compares them.
const Entry kCommands[] = {
    {Command::GetOnline, "GETONLINE\r\n"},     {Command::PutOnline, "PUTONLINE\r\n"},
    {Command::StopScanner, "STOPSCANNER\r\n"}, {Command::StartScanner, "STARTSCANNER\r\n"},
    {Command::Update, "UPDATE\r\n"},           {Command::LocalPatch, "LOCAL PATCH\r\n"},
    {Command::RemotePatch, "REMOTE PATCH\r\n"}, {Command::QuerySource, "QUERYSOURCE\r\n"},
    {Command::UpdateClients, "UPDATECLIENTS\r\n"}, {Command::UpdateFiles, "UPDATEFILES\r\n"},
    {Command::InstallDir, "INSTALLDIR\r\n"},
};

// The cast to unsigned char matters: tolower is undefined for negative values, which a signed char
// above 0x7F would give.
std::string Lower(std::string_view s)
{
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

}  // namespace

Command ParseCommand(std::string_view line)
{
    // The whole line must match, case and CR LF included, so "UPDATE\r\n" is never taken for
    // "UPDATECLIENTS\r\n" and a line without its ending yields None.
    for (const Entry& e : kCommands)
        if (line == e.line) return e.command;
    return Command::None;
}

const char* CommandLine(Command command)
{
    for (const Entry& e : kCommands)
        if (e.command == command) return e.line;
    // A command without a table entry gives an empty string, not null.
    return "";
}

std::string StatusLine(int nStatus)
{
    char buf[32];
    std::snprintf(buf, sizeof buf, "STATUS: %d\r\n", nStatus);
    return buf;
}

// Only types 0 and 3 put lValue into the text; the other known types give fixed lines, and an
// unknown type gives an empty string.
std::string ProgressLine(int nType, long lValue)
{
    char buf[40];
    switch (nType) {
    case 0: std::snprintf(buf, sizeof buf, "PG DWN:%ld\r\n", lValue); return buf;
    case 3: std::snprintf(buf, sizeof buf, "PG PAT:%ld\r\n", lValue); return buf;
    case 6:
    case 8:
    case 9: return "PG STR\r\n";
    case 7: return "PG FIN\r\n";
    default: return "";
    }
}

bool IsValueProgress(int nType) { return nType == 0 || nType == 3; }

std::optional<std::string> ParamString(const std::vector<std::string>& lines, std::string_view key)
{
    std::string needle = std::string(key) + "=";
    for (const std::string& line : lines) {
        if (line.find(needle) == std::string::npos) continue;
        std::size_t eq = line.find('=');
        // The value stops before the CR: "LENGTH=120\r\n" has its '=' at 6 and the CR at 10, which
        // leaves "120". Without a CR the rest of the line is taken.
        std::size_t end = line.find('\r', eq + 1);
        std::string value = line.substr(eq + 1, end == std::string::npos ? std::string::npos : end - eq - 1);
        // An overlong value is cut to the limit, not refused.
        if (value.size() > kMaxParamValue) value.resize(kMaxParamValue);
        return value;
    }
    return std::nullopt;
}

// Accepts leading blanks, one sign and then digits; text after the digits is ignored, so "12 KB"
// gives 12. A missing key, no digit or a number outside 32 bits gives nullopt.
std::optional<long> ParamNumber(const std::vector<std::string>& lines, std::string_view key)
{
    std::optional<std::string> text = ParamString(lines, key);
    if (!text) return std::nullopt;
    const char* p = text->c_str();
    while (*p == ' ' || *p == '\t') ++p;
    bool negative = false;
    if (*p == '+' || *p == '-') negative = *p++ == '-';
    if (!std::isdigit(static_cast<unsigned char>(*p))) return std::nullopt;
    long long v = 0;
    for (; std::isdigit(static_cast<unsigned char>(*p)); ++p) {
        v = v * 10 + (*p - '0');
        // The bound is one above INT32_MAX so that "-2147483648" gets through. Checking at each
        // digit also keeps v far from overflowing, however long the digits run.
        if (v > static_cast<long long>(INT32_MAX) + 1) return std::nullopt;
    }
    if (negative) v = -v;
    // With the sign applied, a positive 2147483648 is turned away here.
    if (v > INT32_MAX || v < INT32_MIN) return std::nullopt;
    return static_cast<long>(v);
}

bool IsAcceptedUpdateName(std::string_view name)
{
    if (name.empty() || name.size() > kMaxUpdateName || name == "." || name == "..") return false;
    // Refusing separators and the colon keeps the name a single path component; control and
    // non-ASCII bytes are refused too.
    for (unsigned char c : name)
        if (c < 0x20 || c >= 0x7F || std::string_view("\\/:*?\"<>|").find(static_cast<char>(c)) != std::string_view::npos)
            return false;
    // Win32 drops trailing dots and spaces, so "a.exe." would pass the extension test below yet
    // reach the disk as "a.exe".
    if (name.back() == '.' || name.back() == ' ' || name.front() == ' ' || name.find("..") != std::string_view::npos)
        return false;
    std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return true;
    static const char* const kPrograms[] = {"exe", "dll", "com", "bat", "cmd", "pif", "scr", "sys", "drv", "ocx",
                                            "cpl", "vbs", "vbe", "js",  "jse", "wsf", "wsh", "msi", "msp", "lnk",
                                            "hta", "reg", "ps1", "inf", "cvx"};
    // Only the text after the last dot counts, in lower case: "Setup.EXE" gives "exe" and is
    // refused, "scan.dat" gives "dat" and passes.
    std::string ext = Lower(name.substr(dot + 1));
    return std::none_of(std::begin(kPrograms), std::end(kPrograms), [&](const char* p) { return ext == p; });
}

bool IsDatSetName(std::string_view name)
{
    std::string lower = Lower(name);
    return lower.find("scan.dat") != std::string::npos || lower.find("clean.dat") != std::string::npos ||
           lower.find("names.dat") != std::string::npos;
}

std::string UpdateBlock(std::string_view name, std::uint64_t length)
{
    return "TYPE=" + std::string(name) + "\r\nLENGTH=" + std::to_string(length) + "\r\n" + kBlockEnd;
}

}  // namespace updpipe
