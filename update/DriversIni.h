// "drivers.ini", the list of client files the install mail carries: line 1
// the number N, then N pairs of lines (the file name, its display text).
// Portable C++; pure functions.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace updmail {

inline constexpr char kDriversIni[] = "drivers.ini";
inline constexpr unsigned kMaxItems = 256;

struct Item {
    std::string strFileName, strDisplay;
    bool bRead = false;     // false: the pair could not be read (the file ends first)
    bool bPlain = false;    // the file name is a plain file name
};

struct List {
    bool bHaveCount = false;  // false: the first line could not be read
    unsigned nCount = 0;      // as announced (at most kMaxItems are read)
    std::vector<Item> items;  // one per announced item
};

List ParseDriversIni(std::string_view text);

// The file's path: the folder (ending in a backslash) without its backslash,
// cut at its last backslash, then "\i386" when the display text holds "i386",
// else "\alpha", then "\" and the file name.
std::string AttachmentPath(std::string_view folder, const Item& item);
// The file name from its first "." on ("setup.exe.old": ".exe.old"); "" without one.
std::string AttachmentExtension(std::string_view fileName);

}  // namespace updmail
