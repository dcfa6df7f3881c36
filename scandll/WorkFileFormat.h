// Quarantine work files over plain text (no Win32 or class-library types):
// ticket numbers, the work names callers hand back, and the header lines of
// a case. Values never carry a line break or other control character (tabs
// are kept: they separate the parts of sender and recipient strings), and no
// line is longer than the reader takes. Thread-safe: pure functions.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace cvxbs {

inline constexpr std::size_t kHeaderLineMax = 7999;   // characters, without the line feed
inline constexpr std::size_t kSubjectMax = 350;

// "OB%ld_%ld_%s_%s".
std::string FormatTicket(long count, long time, std::string_view computer, std::string_view kind);

// A work name of a work-file record: "alert_<ticket>#<item>[.txt]" or
// "clean_<ticket>#<item>", taken in lower case; ".txt" is dropped from alert
// names. Null when it is neither or its ticket breaks the ticket grammar.
struct WorkName {
    std::string ticket;
    std::string item;
};
std::optional<WorkName> ParseWorkName(std::string_view name);

struct SentTime {
    int hour = 0, minute = 0, second = 0, day = 0, month = 0, year = 0;
};

struct HeaderFields {
    uint32_t datVersion = 0;
    std::string engineVersion;
    std::string virus;
    std::string action;   // "REPLACE", "SUBJBLOCKED", "DELETED", "LOG", "CLEANED"
    std::string reason;   // "INFECTED", "BLOCKED"
    const char* sender = nullptr;
    std::vector<std::string> recipients;  // written when not empty
    const char* subject = nullptr;
    SentTime sent;
    uint32_t eventId = 0;                 // written when not 0
    std::string reasonText;               // written when not empty
};

// The header of a new case, every line ended by "\n".
std::string BuildHeader(const HeaderFields& f);

// The lines that name resolution appends.
std::string BuildResolution(const char* sender, const std::vector<std::string>& recipients, const char* subject,
                            const SentTime& sent, std::string_view fileName);

// One "KEY=value\n" line: control characters but tabs become spaces, the
// value is cut so that the line keeps to kHeaderLineMax.
std::string HeaderLine(std::string_view key, std::string_view value);

// "RECIPIENTS=" with each recipient and "\t\t", as many whole recipients as
// fit the line.
std::string RecipientsLine(const std::vector<std::string>& recipients);

} // namespace cvxbs
