// lodctr.exe and unlodctr.exe of the stand-in machine: Wine's programs call
// LoadPerfCounterTextStrings, which only traces, so no counter is ever
// recorded. These record and remove a driver's counter names and help texts
// in the registry as Windows NT does:
//   lodctr [\\COMPUTER] FILE.INI    unlodctr [\\COMPUTER] DRIVER
// Perflib keeps "Last Counter" and "Last Help"; Perflib\<lang> "Counter" and
// "Help" hold "index\0text\0..." pairs; the driver's Performance key gets
// "First Counter", "Last Counter", "First Help" and "Last Help" (under Wine
// Perflib\<lang> is a read-only view of Wine's own texts: ours are not
// kept there, the numbers are). The INI's
// [info] names the driver and the symbol file ("#define NAME offset"), its
// [languages] the language ids, [text] the NAME_LANG_NAME and _HELP texts.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace {

// Both programs share this code and differ only in which branch main compiles. Loading takes the
// next free pair of base numbers from Perflib, adds each symbol's offset to them, appends the
// texts per language and records the ranges in the driver's Performance key last. Unloading reads
// those ranges back, filters the texts by them and deletes the four values. The presence of "First
// Counter" in the driver's key marks a driver as loaded, so loading demands its absence and
// unloading demands all four values.
constexpr char kPerflib[] = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Perflib";

// Owns one registry key and closes it on every way out. Pass it by reference: a copy would close
// the same key twice.
struct Root {
    HKEY key = nullptr;
    ~Root()
    {
        if (key) RegCloseKey(key);
    }
};

// A value that is missing or not a REG_DWORD yields def; present tells a stored 0 from a default
// of 0.
DWORD ReadDword(HKEY k, const char* name, DWORD def, bool* present = nullptr)
{
    DWORD v = 0, cb = sizeof v, type = 0;
    bool ok = RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) == ERROR_SUCCESS &&
              type == REG_DWORD;
    if (present) *present = ok;
    return ok ? v : def;
}

LONG WriteDword(HKEY k, const char* name, DWORD v)
{
    return RegSetValueExA(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
}

// A REG_MULTI_SZ of index/text pairs.
using Pairs = std::vector<std::pair<DWORD, std::string>>;

// Returns an empty list when the value is missing, has another type or cannot be read, so the
// caller can append to the result without a check.
Pairs ReadPairs(HKEY k, const char* name)
{
    Pairs out;
    DWORD cb = 0, type = 0;
    if (RegQueryValueExA(k, name, nullptr, &type, nullptr, &cb) != ERROR_SUCCESS || type != REG_MULTI_SZ) return out;
    // The two extra zero bytes end the last string even when the stored data lacks its
    // terminators.
    std::vector<char> buf(cb + 2, '\0');
    if (RegQueryValueExA(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &cb) != ERROR_SUCCESS)
        return out;
    std::vector<std::string> items;
    // The first empty string is the list's end.
    for (const char* p = buf.data(); p < buf.data() + cb && *p; p += strlen(p) + 1) items.emplace_back(p);
    // Items are taken two at a time; an index left without a text at the end is dropped.
    for (size_t i = 0; i + 1 < items.size(); i += 2)
        out.emplace_back(DWORD(strtoul(items[i].c_str(), nullptr, 10)), items[i + 1]);
    return out;
}

LONG WritePairs(HKEY k, const char* name, const Pairs& pairs)
{
    std::string blob;
    for (const auto& [index, text] : pairs) {
        blob += std::to_string(index);
        blob += '\0';
        blob += text;
        blob += '\0';
    }
    // One more NUL after the last text's own closes the REG_MULTI_SZ list.
    blob += '\0';
    return RegSetValueExA(k, name, 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(blob.data()), DWORD(blob.size()));
}

// A missing key gives an empty string, and a text longer than the buffer is cut.
std::string Profile(const std::string& file, const char* section, const std::string& key)
{
    char buf[4096] = {};
    GetPrivateProfileStringA(section, key.c_str(), "", buf, sizeof buf, file.c_str());
    return buf;
}

std::vector<std::string> Keys(const std::string& file, const char* section)
{
    std::vector<char> buf(32768, '\0');
    // With a null key the call returns the names of all keys in the section, each ended by NUL,
    // which the loop below splits.
    DWORD n = GetPrivateProfileStringA(section, nullptr, "", buf.data(), DWORD(buf.size()), file.c_str());
    std::vector<std::string> out;
    for (const char* p = buf.data(); p < buf.data() + n && *p; p += strlen(p) + 1) out.emplace_back(p);
    return out;
}

std::string Upper(std::string s)
{
    // The cast keeps bytes above 127 from reaching toupper as negative numbers.
    for (auto& c : s) c = char(toupper(static_cast<unsigned char>(c)));
    return s;
}

// Connects to HKEY_LOCAL_MACHINE of the named computer (or this one); an
// argument "\\NAME" is taken off the list.
bool Connect(int& argc, char**& argv, Root& hklm)
{
    const char* computer = nullptr;
    // After the shift argv[1] is the file or driver again, so main must check argc only after this
    // call. The second character is read only if the first is a backslash, which covers an empty
    // argument.
    if (argc > 1 && argv[1][0] == '\\' && argv[1][1] == '\\') {
        computer = argv[1];
        ++argv;
        --argc;
    }
    return RegConnectRegistryA(computer, HKEY_LOCAL_MACHINE, &hklm.key) == ERROR_SUCCESS;
}

int Fail(const char* what, DWORD code)
{
    std::fprintf(stderr, "%s (%lu)\n", what, static_cast<unsigned long>(code));
    // The result becomes the exit code, so a code of 0 is turned into 1 to still count as a
    // failure.
    return int(code ? code : 1);
}

[[maybe_unused]] int Load(HKEY hklm, const std::string& iniArg)
{
    char full[MAX_PATH] = {};
    // The profile calls look for a bare file name in the Windows directory, so the path is made
    // complete first.
    if (!GetFullPathNameA(iniArg.c_str(), MAX_PATH, full, nullptr)) return Fail("bad file name", GetLastError());
    std::string ini = full;
    // Profile reads of a missing file just return defaults; this check gives the real reason.
    if (GetFileAttributesA(ini.c_str()) == INVALID_FILE_ATTRIBUTES) return Fail("no such file", ERROR_FILE_NOT_FOUND);
    std::string driver = Profile(ini, "info", "drivername");
    std::string symbols = Profile(ini, "info", "symbolfile");
    if (driver.empty() || symbols.empty()) return Fail("the file names no driver or symbol file", ERROR_BAD_FORMAT);
    std::string dir = ini.substr(0, ini.find_last_of('\\') + 1);
    // A relative symbol file is looked for beside the INI: C:\drv\a.ini with a.h gives C:\drv\a.h.
    // The check above ensures symbols[0] exists.
    if (symbols.find(':') == std::string::npos && symbols[0] != '\\') symbols = dir + symbols;
    std::ifstream in(symbols);
    if (!in) return Fail("no symbol file", ERROR_FILE_NOT_FOUND);
    std::map<std::string, DWORD> offsets;
    for (std::string line; std::getline(in, line);) {
        std::istringstream words(line);
        std::string define, name;
        long offset = -1;
        // Only even offsets of 0 or more count, since names and helps each advance by two and so
        // interleave. Other lines are skipped, and a symbol defined twice keeps its last offset.
        if (words >> define >> name >> offset && define == "#define" && offset >= 0 && offset % 2 == 0)
            offsets[Upper(name)] = DWORD(offset);
    }
    if (offsets.empty()) return Fail("the symbol file defines no offsets", ERROR_BAD_FORMAT);

    Root perf, lib;
    std::string perfKey = "SYSTEM\\CurrentControlSet\\Services\\" + driver + "\\Performance";
    if (RegOpenKeyExA(hklm, perfKey.c_str(), 0, KEY_ALL_ACCESS, &perf.key) != ERROR_SUCCESS)
        return Fail("the driver has no Performance key", ERROR_FILE_NOT_FOUND);
    bool loaded = false;
    ReadDword(perf.key, "First Counter", 0, &loaded);
    if (loaded) return Fail("the driver's counters are loaded already", ERROR_ALREADY_EXISTS);
    if (RegCreateKeyExA(hklm, kPerflib, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &lib.key, nullptr) != ERROR_SUCCESS)
        return Fail("no Perflib key", GetLastError());
    // The last number used plus two is the first free one. With "Last Counter" 1846 and offsets 0,
    // 2 and 4, the driver gets 1848 to 1852. Without stored values counters start at 2 and helps
    // at 3.
    DWORD firstCounter = ReadDword(lib.key, "Last Counter", 0) + 2;
    DWORD firstHelp = ReadDword(lib.key, "Last Help", 1) + 2;
    DWORD last = 0;
    // The range ends at the highest offset, not at the number of symbols, so gaps between offsets
    // stay reserved.
    for (const auto& [name, offset] : offsets) last = offset > last ? offset : last;

    std::vector<std::string> textKeys = Keys(ini, "text");
    for (const std::string& langKey : Keys(ini, "languages")) {
        std::string lang = Upper(langKey);
        Root langRoot;
        if (RegCreateKeyExA(lib.key, lang.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &langRoot.key, nullptr) !=
            ERROR_SUCCESS)
            return Fail("no language key", GetLastError());
        // The texts already there are read first because the write below replaces the whole value.
        Pairs counters = ReadPairs(langRoot.key, "Counter"), helps = ReadPairs(langRoot.key, "Help");
        for (const std::string& key : textKeys) {
            // NAME_LANG_NAME or NAME_LANG_HELP
            std::string k = Upper(key);
            std::string nameSuffix = "_" + lang + "_NAME", helpSuffix = "_" + lang + "_HELP";
            // The strict size comparison demands at least one character of symbol name before the
            // suffix.
            bool isName = k.size() > nameSuffix.size() && k.compare(k.size() - nameSuffix.size(), std::string::npos,
                                                                    nameSuffix) == 0;
            bool isHelp = k.size() > helpSuffix.size() && k.compare(k.size() - helpSuffix.size(), std::string::npos,
                                                                    helpSuffix) == 0;
            if (!isName && !isHelp) continue;
            // Both suffixes have the same length, so one subtraction serves names and helps:
            // READS_009_NAME less the nine characters of _009_NAME leaves READS.
            auto it = offsets.find(k.substr(0, k.size() - nameSuffix.size()));
            if (it == offsets.end()) return Fail("a text names an undefined symbol", ERROR_BAD_FORMAT);
            std::string text = Profile(ini, "text", key);
            if (isName)
                counters.emplace_back(firstCounter + it->second, text);
            else
                helps.emplace_back(firstHelp + it->second, text);
        }
        LONG r = WritePairs(langRoot.key, "Counter", counters);
        if (r == ERROR_SUCCESS) r = WritePairs(langRoot.key, "Help", helps);
        // Wine shows Perflib\<lang> as a read-only view of its own texts
        // (a pseudo key: ERROR_INVALID_HANDLE); the numbers still count.
        if (r == ERROR_INVALID_HANDLE)
            std::fprintf(stderr, "the texts of language %s are not kept\n", lang.c_str());
        else if (r != ERROR_SUCCESS)
            return Fail("the texts could not be written", DWORD(r));
    }
    // The numbers are written only after every language went through, so a load that failed
    // earlier leaves the driver without "First Counter".
    WriteDword(lib.key, "Last Counter", firstCounter + last);
    WriteDword(lib.key, "Last Help", firstHelp + last);
    WriteDword(perf.key, "First Counter", firstCounter);
    WriteDword(perf.key, "Last Counter", firstCounter + last);
    WriteDword(perf.key, "First Help", firstHelp);
    WriteDword(perf.key, "Last Help", firstHelp + last);
    return 0;
}

[[maybe_unused]] int Unload(HKEY hklm, const std::string& driver)
{
    Root perf, lib;
    std::string perfKey = "SYSTEM\\CurrentControlSet\\Services\\" + driver + "\\Performance";
    if (RegOpenKeyExA(hklm, perfKey.c_str(), 0, KEY_ALL_ACCESS, &perf.key) != ERROR_SUCCESS)
        return Fail("the driver has no Performance key", ERROR_FILE_NOT_FOUND);
    bool present[4] = {};
    DWORD firstCounter = ReadDword(perf.key, "First Counter", 0, &present[0]);
    DWORD lastCounter = ReadDword(perf.key, "Last Counter", 0, &present[1]);
    DWORD firstHelp = ReadDword(perf.key, "First Help", 0, &present[2]);
    DWORD lastHelp = ReadDword(perf.key, "Last Help", 0, &present[3]);
    // All four are needed, as the ranges below would otherwise be built from the default 0.
    if (!present[0] || !present[1] || !present[2] || !present[3])
        return Fail("the driver's counters are not loaded", ERROR_FILE_NOT_FOUND);
    // Without a Perflib key there are no texts to filter, and only the driver's own values are
    // removed.
    if (RegOpenKeyExA(hklm, kPerflib, 0, KEY_ALL_ACCESS, &lib.key) == ERROR_SUCCESS) {
        char name[64];
        // Each subkey is taken as a language. The loop changes only values, so the enumeration
        // indexes stay valid.
        for (DWORD i = 0;; ++i) {
            DWORD cch = sizeof name;
            if (RegEnumKeyExA(lib.key, i, name, &cch, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
            Root lang;
            if (RegOpenKeyExA(lib.key, name, 0, KEY_ALL_ACCESS, &lang.key) != ERROR_SUCCESS) continue;
            for (auto [value, lo, hi] : {std::tuple{"Counter", firstCounter, lastCounter},
                                         std::tuple{"Help", firstHelp, lastHelp}}) {
                Pairs kept;
                // Both ends of the range belong to the driver, so with 1848 to 1852 the entries
                // 1846 and 1854 stay.
                for (auto& p : ReadPairs(lang.key, value))
                    if (p.first < lo || p.first > hi) kept.push_back(p);
                WritePairs(lang.key, value, kept);
            }
        }
        // The highest counters give their numbers back.
        if (ReadDword(lib.key, "Last Counter", 0) == lastCounter) {
            WriteDword(lib.key, "Last Counter", firstCounter - 2);
            WriteDword(lib.key, "Last Help", firstHelp - 2);
        }
    }
    // Removed last, because the ranges come from these values; afterwards the driver can be loaded
    // again.
    for (const char* v : {"First Counter", "Last Counter", "First Help", "Last Help"}) RegDeleteValueA(perf.key, v);
    return 0;
}

}  // namespace

// Connects first, since that removes the optional computer name, then expects exactly one
// argument. CVX_UNLODCTR selects at compile time which of the two programs this is.
int main(int argc, char** argv)
{
    Root hklm;
    if (!Connect(argc, argv, hklm)) return Fail("the computer's registry cannot be reached", ERROR_BAD_NETPATH);
#ifdef CVX_UNLODCTR
    if (argc != 2) return Fail("usage: unlodctr [\\\\computer] driver", ERROR_INVALID_PARAMETER);
    return Unload(hklm.key, argv[1]);
#else
    if (argc != 2) return Fail("usage: lodctr [\\\\computer] file.ini", ERROR_INVALID_PARAMETER);
    return Load(hklm.key, argv[1]);
#endif
}
