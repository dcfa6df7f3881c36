// The update settings key "SOFTWARE\Torvane\Corvane Exchange\Update" under
// HKEY_LOCAL_MACHINE: its value names and typed reads and writes, shared by
// the update service, the update driver and the programs that write the key.
// A string counts only as REG_SZ and a number only as REG_DWORD; anything
// else reads as absent. The scrambled values go through CCyclicXorCodec with
// the build's key; their plain texts are never traced. Any thread.
#pragma once

#include <windows.h>

#include <string>

#include "ProductKey.h"

#define CVX_UPDATE_KEY CVX_PRODUCT_KEY "\\Update"

namespace updkey {

inline constexpr char kSource[] = "Source";
inline constexpr char kSourceDir[] = "SourceDir";
inline constexpr char kDBServer[] = "DBServer";
inline constexpr char kScriptLoc[] = "ScriptLoc";
inline constexpr char kUseProxy[] = "UseProxy";
inline constexpr char kFtpProxy[] = "Ftpproxy";
inline constexpr char kFtpPort[] = "Ftpport";
inline constexpr char kAuthentication[] = "Authentication";
inline constexpr char kFtpUser[] = "asf";
inline constexpr char kFtpPassword[] = "bsf";
inline constexpr char kShareUser[] = "Rda";
inline constexpr char kSharePassword[] = "Rdb";
inline constexpr char kHttpProxy[] = "Httpproxy";
inline constexpr char kHttpPort[] = "Httpport";
inline constexpr char kPendingDriver[] = "PendingDriver";
inline constexpr char kSilent[] = "Silent";
inline constexpr char kDays[] = "Days";
inline constexpr char kHours[] = "Hours";
inline constexpr char kUnitType[] = "UnitType";
inline constexpr char kSchedType[] = "SchedType";
inline constexpr char kAtSystemStartup[] = "AtSystemStartup";
inline constexpr char kRandomize[] = "Randomize";
// Optional: the SHA-256 each update archive must have ("dat-NNNN.zip=HEX"
// entries separated by ';' or line feeds, REG_SZ or REG_MULTI_SZ); when
// present, an archive it does not name or whose digest differs is refused.
inline constexpr char kArchiveHashes[] = "ArchiveHashes";

// "Rda" and "Rdb": the block as REG_BINARY (one zero byte for an empty
// text); "Authentication" and "bsf": its Base64 text as REG_SZ (empty for an
// empty text).
enum class Form { Binary, Base64 };

// Reads of a stored value are bounded: at most 255 bytes of a scrambled or
// binary value, 1023 characters of a string.
enum : DWORD { kMaxScrambled = 255, kMaxString = 1023 };

// A REG_SZ value of at most kMaxString characters; false when absent, of
// another type or longer.
bool ReadString(HKEY hKey, LPCSTR pszName, std::string& strOut);
// A REG_DWORD value; false when absent or of another type.
bool ReadNumber(HKEY hKey, LPCSTR pszName, DWORD& dwOut);
// A value of any type and at most kMaxScrambled bytes.
bool ReadBytes(HKEY hKey, LPCSTR pszName, BYTE* pOut, DWORD& cb);

// A scrambled value decoded into pszOut (cchOut characters with the
// terminator; a text that does not fit decodes as empty). The Base64 form
// must be a REG_SZ; the binary form may be of any type. False when absent;
// an empty stored value gives an empty text and true.
bool ReadScrambled(HKEY hKey, LPCSTR pszName, Form form, char* pszOut, size_t cchOut);

LONG WriteString(HKEY hKey, LPCSTR pszName, const std::string& strValue);
LONG WriteNumber(HKEY hKey, LPCSTR pszName, DWORD dwValue);
// The text scrambled in the given form; a text of more than 127 characters
// is refused with ERROR_INVALID_PARAMETER and nothing is written.
LONG WriteScrambled(HKEY hKey, LPCSTR pszName, Form form, const char* pszText);

// Overwrites a buffer that held a secret (not optimised away).
void WipeSecret(void* p, size_t cb);

}  // namespace updkey
