// Update archive names ("dat-4105.zip": a stem, a four-digit number, a
// four-character extension) and the choice of the newest. Portable C++.
#pragma once

#include <string>
#include <string_view>

namespace wendo {

// The decimal value of the four characters before the extension; 0 when
// the name is shorter than eight characters or they are not all digits.
int ArchiveNumber(std::string_view name);
// Everything before the last eight characters.
std::string_view ArchiveStem(std::string_view name);
// A name that can only name a file inside the download folder: not empty,
// no path separator, drive colon, wildcard, quote, control byte, and not
// "." or "..".
bool IsPlainFileName(std::string_view name);
// Replaces best with listed when listed is a plain file name of the same
// stem (any case), both numbers are above 0 and listed's is higher.
bool TakeIfNewer(std::string& best, std::string_view listed);
// The target name of a download: "dat-" + DAT version for an empty engine
// version, else "eaix"/"eng-" + engine version; ".tar" or ".zip".
std::string ArchiveTarget(bool bTar, std::string_view engineVersion, std::string_view datVersion);

} // namespace wendo
