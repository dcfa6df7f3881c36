// The outbreak command pipe "\\.\pipe\Mirlo32\Outbreak": its name and sizes,
// the command and reply words, and the line form both sides share (the
// scanning service serves it, the outbreak service is its client). Portable
// C++ over byte spans with no Win32 or class-library types; stateless, safe
// on any thread.
//
// A request is one line of at most kMaxRequest bytes up to and including its
// line feed; a reply is one line, or nothing for an unknown command. Both are
// written "<field><field>...\n" (FormatLine). The reader of a request splits
// it into the runs of characters other than '<', '>' and line feed (empty runs
// give no token, brackets need not pair); one carriage return right before the
// line's end is not part of the line. Numbers are signed decimal ("%d").
#pragma once
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace outbreak {

inline constexpr char kPipeName[] = "\\\\.\\pipe\\Mirlo32\\Outbreak";
inline constexpr std::size_t kMaxRequest = 4096;   // bytes of a request, its line feed included
inline constexpr std::size_t kReplyBuffer = 4096;  // bytes of a reply
inline constexpr unsigned long kPipeTimeoutMs = 30000;

// Commands, the request's first token (compared exactly).
inline constexpr char kBlockAll[] = "BLOCKALL";    // -> OK, old flags
inline constexpr char kBlockItem[] = "BLOCKITEM";  // FILE|EXT item... -> OK, old flags, kind, old items...
inline constexpr char kOnDemandScan[] = "ODS";     // -> OK
inline constexpr char kUpdate[] = "UPDATE";        // -> OK
inline constexpr char kDelete[] = "DELETE";        // -> OK, 4 old values
inline constexpr char kDecNot[] = "DECNOT";        // -> OK, 7 old values
inline constexpr char kIncScan[] = "INCSCAN";      // -> OK, 4 old values
inline constexpr char kUndo[] = "UNDO";            // command values... -> OK
inline constexpr char kGetAdmin[] = "GETADMIN";    // -> OK, address

// BLOCKITEM's second token, and the kind its reply gives back.
inline constexpr char kItemFile[] = "FILE";
inline constexpr char kItemExt[] = "EXT";
inline constexpr int kKindExt = 2;
inline constexpr int kKindFile = 4;
// The kind of a reply that changed no list (all attachments blocked already):
// an UNDO built from it restores the flags and leaves every list as it is.
inline constexpr int kKindNone = 0;

inline constexpr char kOk[] = "OK";
inline constexpr char kFailed[] = "FAILED";

// "<f1><f2>...\n". A field must hold no '<', '>' or line feed.
inline std::string FormatLine(std::span<const std::string> fields)
{
    std::string line;
    for (const std::string& f : fields) {
        line += '<';
        line += f;
        line += '>';
    }
    line += '\n';
    return line;
}

inline std::string FormatNumber(std::int32_t n) { return std::to_string(n); }

// The request's tokens. Only the line counts: the bytes up to its first line
// feed (or NUL, where the text ends), within the first kMaxRequest bytes.
inline std::vector<std::string> ParseRequest(std::span<const std::uint8_t> bytes)
{
    std::size_t end = 0;
    const std::size_t limit = bytes.size() < kMaxRequest ? bytes.size() : kMaxRequest;
    while (end < limit && bytes[end] != '\n' && bytes[end] != 0) ++end;
    if (end > 0 && bytes[end - 1] == '\r') --end;
    std::vector<std::string> tokens;
    std::string run;
    for (std::size_t i = 0; i < end; ++i) {
        const char c = char(bytes[i]);
        if (c == '<' || c == '>') {
            if (!run.empty()) tokens.push_back(std::move(run));
            run.clear();
        } else {
            run += c;
        }
    }
    if (!run.empty()) tokens.push_back(std::move(run));
    return tokens;
}

// The fields of a reply as the server wrote it ("<f1>...<fn>\n", empty fields
// kept); an empty reply has no fields; nullopt for anything else.
inline std::optional<std::vector<std::string>> ParseReply(std::span<const std::uint8_t> bytes)
{
    std::vector<std::string> fields;
    if (bytes.empty()) return fields;
    if (bytes.size() > kReplyBuffer || bytes.back() != '\n') return std::nullopt;
    std::size_t i = 0;
    const std::size_t end = bytes.size() - 1;
    while (i < end) {
        if (bytes[i] != '<') return std::nullopt;
        std::string field;
        for (++i; i < end && bytes[i] != '>'; ++i) {
            if (bytes[i] == '<' || bytes[i] == '\n') return std::nullopt;
            field += char(bytes[i]);
        }
        if (i == end) return std::nullopt;
        ++i;  // '>'
        fields.push_back(std::move(field));
    }
    if (fields.empty()) return std::nullopt;  // a lone line feed is no reply
    return fields;
}

// A number of a request: leading white space and a sign allowed, reading
// stops at the first other character, no digits give 0; values beyond the
// 32-bit range stop at its ends.
inline std::int32_t ParseNumber(std::string_view text)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || (text[i] >= '\t' && text[i] <= '\r'))) ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    std::int64_t value = 0;
    constexpr std::int64_t kLimit = std::int64_t(std::numeric_limits<std::int32_t>::max()) + 1;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        value = value * 10 + (text[i] - '0');
        if (value > kLimit) value = kLimit;
    }
    if (negative) return std::int32_t(-value);
    return value >= kLimit ? std::numeric_limits<std::int32_t>::max() : std::int32_t(value);
}

}  // namespace outbreak
