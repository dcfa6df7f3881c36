// Message blocking rules of the body-scan DLL over plain bytes (no Win32 or
// class-library types): the subject wildcard match, the subject pattern
// list, the PGP marker test and the ticket a subject names (the ticket
// grammar is the work-file format's, shared/WorkFileFormat.h).
// Thread-safe: pure functions.
#pragma once
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace cvxbs {

// "*" any run of characters (also none), "?" exactly one, anything else
// itself regardless of ASCII letter case. A null or empty pattern, or a null
// text, never matches.
bool WildcardMatch(const char* pattern, const char* text);

// The patterns of a subject area: NUL-terminated texts one after the other,
// ended by an empty one or by the end of the area.
std::vector<std::string_view> SubjectPatterns(std::span<const char> area);

inline constexpr std::size_t kPgpProbeSize = 32768;
// Whether the first bytes of a body (at most kPgpProbeSize - 1 of them, up
// to the first zero byte) hold "BEGIN PGP MESSAGE", case-sensitive.
bool HasPgpMarker(std::span<const uint8_t> head);

// The ticket a subject names, found as the subject-ticket exemption looks
// for it: the first "OA" (else "OB") followed by three "_" and one
// character, tried again after each "OA"/"OB" without three "_" behind it;
// only a text of the ticket grammar counts.
std::optional<std::string> SubjectTicket(const char* subject);

} // namespace cvxbs
