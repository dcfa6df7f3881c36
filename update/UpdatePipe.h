// The update service's command pipe "EXConfigureServer": its commands,
// replies, progress lines and parameter blocks, and the checks on what a
// client sends (the UPDATE file name and length). Portable C++ for the
// server and its clients (the tests); pure functions, any thread.
//
// Wire: byte mode; every line ends with CR LF, no zero byte. One command per
// connection. A parameter block is "KEY=value\r\n" lines ended by ".\r\n".
#pragma once

#include "../shared/UpdatePipeName.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updpipe {

inline constexpr char kPipeName[] = CVX_UPDATE_PIPE_NAME;
inline constexpr char kPipePathFormat[] = "\\\\.\\pipe\\%s";

enum : std::uint32_t {
    kMaxLine = 1024,         // a line read stops after this many bytes
    kBufferSize = 512,       // the pipe's input and output buffers
    kDefaultTimeoutMs = 30000,
    kPieceSize = 255,        // UPDATE data is read in pieces of this size
    kMaxParamValue = 1023,
    kMaxParamLines = 64,     // a parameter block ends with an error past this
    kMaxUpdateLength = 64u << 20,
    kMaxUpdateName = 64,
};

enum class Command {
    None, GetOnline, PutOnline, StopScanner, StartScanner, Update, LocalPatch, RemotePatch, QuerySource,
    UpdateClients, UpdateFiles, InstallDir,
};

// The command of a line as read (with its CR LF); None for any other line:
// the comparison is exact and case-sensitive.
Command ParseCommand(std::string_view line);
// The line of a command, CR LF included ("" for None).
const char* CommandLine(Command command);

// Status values of the replies.
enum : int {
    kStatusReady = 0, kStatusNoFolder = 6, kStatusNoFile = 7, kStatusShort = 8, kStatusCopyFailed = 9,
    kStatusNotNewer = 10, kStatusInstalled = 11, kStatusEngineRejects = 112, kStatusDriverBase = 100,
};

std::string StatusLine(int nStatus);  // "STATUS: %d\r\n"
inline constexpr char kNoneLine[] = "NONE\r\n";
inline constexpr char kBlockEnd[] = ".\r\n";

// Progress types of the update driver's callback and their lines: 0
// "PG DWN:%ld", 3 "PG PAT:%ld", 6, 8 and 9 "PG STR", 7 "PG FIN"; any other
// type has no line ("").
std::string ProgressLine(int nType, long lValue);
// The types whose line carries a value (a failed write of those stops the update).
bool IsValueProgress(int nType);

// The value of the first line that contains KEY= (the text after the line's
// first "=" up to the next CR, at most kMaxParamValue bytes); nullopt when no
// line has it.
std::optional<std::string> ParamString(const std::vector<std::string>& lines, std::string_view key);
// Its decimal number as the C library reads it (leading blanks, a sign,
// digits); nullopt when absent, when no digit follows or out of 32 bits.
std::optional<long> ParamNumber(const std::vector<std::string>& lines, std::string_view key);

// An UPDATE file name the service accepts: a plain name of at most
// kMaxUpdateName characters (no folder part, no drive colon, no "..", no
// wildcard or control byte, no trailing dot or blank) whose extension is not
// one that runs as a program.
bool IsAcceptedUpdateName(std::string_view name);
// A DAT file of the set: the name holds "scan.dat", "clean.dat" or
// "names.dat" in any case.
bool IsDatSetName(std::string_view name);

// The block of an UPDATE request: "TYPE=name\r\nLENGTH=n\r\n.\r\n".
std::string UpdateBlock(std::string_view name, std::uint64_t length);

}  // namespace updpipe
