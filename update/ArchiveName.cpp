// Archive names: see ArchiveName.h.
#include "ArchiveName.h"

#include <cctype>

namespace wendo {

// Picks the newest of a run of numbered archive names and builds the target name of a download.
// Names are cut eight characters from the end, so ArchiveStem and ArchiveNumber split a name at
// the same place without looking for the dot. TakeIfNewer joins these checks and keeps the running
// best in its caller's string, while ArchiveTarget works alone.
int ArchiveNumber(std::string_view name)
{
    if (name.size() < 8) return 0;
    int v = 0;
    for (char ch : name.substr(name.size() - 8, 4)) {
        if (ch < '0' || ch > '9') return 0;
        v = v * 10 + (ch - '0');
    }
    return v;
}

std::string_view ArchiveStem(std::string_view name)
{
    return name.size() < 8 ? std::string_view() : name.substr(0, name.size() - 8);
}

bool IsPlainFileName(std::string_view name)
{
    if (name.empty() || name == "." || name == "..") return false;
    for (char c : name) {
        unsigned char ch = static_cast<unsigned char>(c);
        if (ch < 0x20 || ch == 0x7f) return false;
        if (std::string_view("\\/:*?\"<>|").find(c) != std::string_view::npos) return false;
    }
    return true;
}

bool TakeIfNewer(std::string& best, std::string_view listed)
{
    if (!IsPlainFileName(listed) || ArchiveStem(listed).size() != ArchiveStem(best).size() || listed.size() < 8)
        return false;
    std::string_view a = ArchiveStem(listed), b = ArchiveStem(best);
    for (std::size_t i = 0; i < a.size(); ++i)
        if (std::toupper(static_cast<unsigned char>(a[i])) != std::toupper(static_cast<unsigned char>(b[i])))
            return false;
    int nListed = ArchiveNumber(listed), nBest = ArchiveNumber(best);
    // Zero also stands for an unreadable number, so a name without one neither replaces a best nor
    // is replaced: dat-4105.zip takes the place of DAT-4099.zip, but not of DAT-4105.zip.
    if (nListed <= 0 || nBest <= 0 || nListed <= nBest) return false;
    best = std::string(listed);
    return true;
}

std::string ArchiveTarget(bool bTar, std::string_view engineVersion, std::string_view datVersion)
{
    std::string name;
    if (engineVersion.empty())
        name = "dat-" + std::string(datVersion);
    else
        name = (bTar ? "eaix" : "eng-") + std::string(engineVersion);
    return name + (bTar ? ".tar" : ".zip");
}

} // namespace wendo
