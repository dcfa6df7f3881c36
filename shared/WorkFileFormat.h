// Quarantine work files over plain text (no Win32 or class-library types):
// ticket numbers, the work names callers hand back, and the header lines of
// a case; written by the scan DLLs and the store monitor worker, read by the
// scanning service's quarantine filing. Values never carry a line break or other control character (tabs
// are kept: they separate the parts of sender and recipient strings), and no
// line is longer than the reader takes. Thread-safe: pure functions.
#pragma once
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>
#include "WorkHeaderLine.h"

namespace cvxwork {

// kHeaderLineMax (characters, without the line feed): shared/WorkHeaderLine.h.
inline constexpr std::size_t kSubjectMax = 350;

// "OB%ld_%ld_%s_%s".
std::string FormatTicket(long count, long time, std::string_view computer, std::string_view kind);

// The prefixes of work names: the alert text that takes an item's place, and
// an item that was cleaned.
inline constexpr char kAlertPrefix[] = "alert_";
inline constexpr char kCleanPrefix[] = "clean_";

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

// What a case's data file holds ("TYPE="): a message file of the whole
// message (named kMessageFileName), or one attachment's own bytes, named as
// the attachment was.
inline constexpr char kTypeMessage[] = "MESSAGE";
inline constexpr char kTypeAttachment[] = "ATTACHMENT";
inline constexpr char kMessageFileName[] = "Infected.msg";
// "TYPE=" as the filing reads it: case does not matter.
bool IsMessageType(std::string_view type);

struct HeaderFields {
    uint32_t datVersion = 0;
    std::string engineVersion;
    std::string fileName = kMessageFileName;
    std::string type = kTypeMessage;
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

// One "KEY=value\n" line: HeaderLine, shared/WorkHeaderLine.h.

// "RECIPIENTS=" with each recipient and "\t\t", as many whole recipients as
// fit the line.
std::string RecipientsLine(const std::vector<std::string>& recipients);

// Reader side, for the quarantine filing: the values of a claimed header.
// A later line with the same key replaces the value; a line longer than
// kHeaderLineMax is cut there and its rest dropped (never read as a line of
// its own); one CR before the line feed is dropped; a value stops at a NUL.
struct HeaderValues {
    std::string fileName, virus, action, reason, reasonText, engineVersion, datVersion;
    std::string sender, recipients, subject, sent, type;
    std::string eventId;   // empty: absent
};
HeaderValues ParseHeader(std::string_view text);

// "EVENTID=" as atoi reads it, -1 when absent.
long HeaderEventId(const HeaderValues& v);

// The item's file name cut to its last path component (after the last '\',
// '/' or ':'); empty when what is left is no plain file name ("." or "..",
// control characters, characters Windows refuses in names, a trailing dot or
// blank, longer than 200 characters).
std::string SafeLeafName(std::string_view fileName);

// The name held to at most max bytes: a longer name loses the end of the
// part before its extension, and keeps the extension (the last "." and what
// follows, when that takes at most half the room and names no folder).
std::string FitName(std::string_view name, std::size_t max);

// A ticket "OB<count>_<time>_<computer>_<kind>" (also "OA...", either case):
// digits, digits, letters, digits and "-", one letter or digit. Nothing else
// (no separators, dots or wildcards) is a ticket.
bool IsTicket(std::string_view text);

// A ticket usable as a folder name: 1 to 200 letters, digits, '_' or '-'.
bool IsSafeTicket(std::string_view ticket);

} // namespace cvxwork
