// "drivers.ini": see DriversIni.h.
#include "DriversIni.h"

#include "ArchiveName.h"

#include <cstdlib>

namespace updmail {

namespace {

// The next line without its CR LF; false at the end of the text.
bool NextLine(std::string_view& text, std::string& line)
{
    if (text.empty()) return false;
    size_t nl = text.find('\n');
    std::string_view l = text.substr(0, nl);
    // The whole line is consumed even when only its first 1024 characters are kept, so the next
    // call starts at a true line.
    text.remove_prefix(nl == std::string_view::npos ? text.size() : nl + 1);
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    line.assign(l.substr(0, 1024));
    return true;
}

}  // namespace

// The first line holds the count, followed by a file name and a display line per item; a count of
// 2 takes four more lines. A first line without a number counts as 0.
List ParseDriversIni(std::string_view text)
{
    List list;
    std::string line;
    if (!NextLine(text, line)) return list;
    list.bHaveCount = true;
    list.nCount = static_cast<unsigned>(std::strtoul(line.c_str(), nullptr, 10));
    unsigned n = list.nCount < kMaxItems ? list.nCount : kMaxItems;
    for (unsigned i = 0; i < n; ++i) {
        Item item;
        if (NextLine(text, item.strFileName)) {
            item.bRead = true;
            NextLine(text, item.strDisplay);
            item.bPlain = wendo::IsPlainFileName(item.strFileName) && item.strFileName.find("..") == std::string::npos;
        }
        // Added even when the text has ended, with bRead left unset, so the list has one entry per
        // expected item.
        list.items.push_back(std::move(item));
    }
    return list;
}

std::string AttachmentPath(std::string_view folder, const Item& item)
{
    std::string_view f = folder;
    if (!f.empty() && f.back() == '\\') f.remove_suffix(1);
    size_t slash = f.find_last_of('\\');
    std::string path(f.substr(0, slash == std::string_view::npos ? 0 : slash));
    path += item.strDisplay.find("i386") != std::string::npos ? "\\i386" : "\\alpha";
    return path + "\\" + item.strFileName;
}

std::string AttachmentExtension(std::string_view fileName)
{
    // Searches from the front, so a.b.zip gives .b.zip.
    size_t dot = fileName.find('.');
    return dot == std::string_view::npos ? std::string() : std::string(fileName.substr(dot));
}

}  // namespace updmail
