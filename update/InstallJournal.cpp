// The install journal's text: see InstallJournal.h.
#include "InstallJournal.h"

#include "ArchiveName.h"

namespace updjournal {

std::string Format(const std::vector<Entry>& entries)
{
    std::string text = std::string(kHeader) + "\r\n";
    for (const Entry& e : entries) text += e.strName + (e.bHadOld ? "\t1\r\n" : "\t0\r\n");
    return text;
}

std::optional<std::vector<Entry>> Parse(std::string_view text)
{
    std::vector<Entry> entries;
    bool bHeader = false;
    while (!text.empty()) {
        size_t nl = text.find('\n');
        if (nl == std::string_view::npos) return std::nullopt;  // a line cut short
        std::string_view line = text.substr(0, nl);
        text.remove_prefix(nl + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (!bHeader) {
            if (line != kHeader) return std::nullopt;
            bHeader = true;
            continue;
        }
        size_t tab = line.find('\t');
        if (tab == std::string_view::npos || tab > kMaxName || line.size() != tab + 2) return std::nullopt;
        std::string_view name = line.substr(0, tab), flag = line.substr(tab + 1);
        if (!wendo::IsPlainFileName(name) || name.find("..") != std::string_view::npos || (flag != "0" && flag != "1"))
            return std::nullopt;
        if (entries.size() == kMaxEntries) return std::nullopt;
        entries.push_back({std::string(name), flag == "1"});
    }
    if (!bHeader) return std::nullopt;
    return entries;
}

std::string BackupName(std::string_view name) { return std::string(name.substr(0, name.find('.'))) + ".bak"; }

}  // namespace updjournal
