// The texts the store monitor worker takes from outside: its command line,
// the controller pipe's command lines and the mailbox list file's lines,
// and the message classes it never queues. Portable C++ over byte spans (no
// Win32 or class-library types), so the parsers are fuzzed natively. Pure
// functions; any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace tendo {

struct CommandLine {
    bool bEmpty = true;       // nothing but blanks: started by hand
    bool bDebug = false;      // "/DEBUG"
    bool bNoStart = false;    // "/NOSTART"
    bool bHasStart = false;   // "/START:" present
    long lFirst = 0;          // "/START:" value
    long lLast = 0;           // "/END:" value, taken only with "/START:"
    std::string strFile;      // "/FILE=" value, in its original case
};

// Switches are found case-insensitively anywhere in the text (first
// occurrence); numbers read as the C library's atol reads them, held to
// the 32-bit range.
CommandLine ParseCommandLine(std::string_view text);

// The C library's atol over the text (blanks, one sign, digits), held to
// the 32-bit range instead of overflowing.
long ParseLong(std::string_view text);

// Controller pipe. A message is the bytes up to and including the first
// line feed among the peeked bytes, or all of them when there is none.
inline constexpr std::size_t kPipePeekMax = 1023;
struct PipeMessage {
    std::size_t cbMessage = 0;  // bytes to read off the pipe
    bool bDelimited = false;    // a line feed ended it
};
PipeMessage SplitPipeMessage(std::string_view peeked);

enum class Command { None, Update, Shutdown, AddMailbox, AddFolder, MonSettings, ObSettings, GuidKey };
struct PipeCommand {
    Command command = Command::None;
    std::string strArgument;  // between the first '<' and the first '>' after it
};
// The command word is the text before the first '<' (or the whole line
// without its line end), compared exactly with the command words.
PipeCommand ParsePipeCommand(std::string_view line);

// Mailbox list file.
inline constexpr std::string_view kDisplayNameMarker = " ZYTDisplayName=";
inline constexpr std::string_view kWholeTreeLine = "\\@PR_IPM_PUBLIC_FOLDERS_ENTRYID";
enum class ListLine { Mailbox, SystemMailbox, Folder };
struct MailboxListLine {
    ListLine kind = ListLine::Folder;
    std::string strDN;           // mailbox DN (mailbox lines)
    std::string strDisplayName;  // "Unknown Mailbox" when empty
};
MailboxListLine ParseMailboxListLine(std::string_view line);
// A folder line that the folder pass passes over (exact case).
bool IsSkippedFolderLine(std::string_view line);
// The whole public-folder tree, in any case of letters.
bool IsWholeTreeLine(std::string_view line);

// True when a message of this class is not queued (private: in a mailbox).
bool IsSkippedMessageClass(std::string_view messageClass, bool bPrivate);

// Case-insensitive (ASCII) equality and search.
bool EqualsNoCase(std::string_view a, std::string_view b);
bool ContainsNoCase(std::string_view text, std::string_view part);

// The worker's own lines to the controller; a folder name's control
// characters become blanks, so the message stays one line.
std::string FormatAdviseCount(long lCount);      // "ADVISECOUNT<%d>\n"
std::string FormatNewFolder(std::string_view p); // "NEWPFADVISE<\%s>\n"

// The banner appended to a mailbox store's comment, and whether a comment
// already carries it.
inline constexpr std::string_view kProtectionBanner =
    "\r\n\r\n----------------------------------------\r\n THIS MAILBOX IS PROTECTED BY Quellant Corvane Exchange";
bool HasProtectionBanner(std::string_view comment);

// An attachment's work name as the scan DLLs leave it: "alert_", "clean_" or
// "virus_" (any case), a ticket, "#", then the rest. The ticket names work
// files, so only letters, digits and "_" are a ticket; any other name is no
// work name.
enum class WorkPrefix { None, Alert, Clean, Virus };
struct WorkName {
    WorkPrefix prefix = WorkPrefix::None;
    bool bExactPrefix = false;  // the prefix in lower case, as the DLLs write it
    std::string strStem;        // the ticket
    char chKind = 0;            // its last character ("3": blocked)
    std::string strRest;        // after the first "#", in its original case
};
WorkName ParseWorkName(std::string_view name);

// The name lines appended to a header work file, each ended by a line feed,
// each value cleaned and cut as every header line is (shared/WorkHeaderLine.h).
std::string FormatNameLines(std::string_view sender, std::string_view recipients, std::string_view subject,
                            std::string_view sent);

}  // namespace tendo
