// The directory database file: loaded whole, saved by writing a new file
// beside it and replacing the old one, so a crash leaves either the old or
// the new image, never a torn one. Not thread-safe (one writer: the service).
#pragma once

#include "DirDatabase.h"

#include <windows.h>

namespace dir {

// "<Exchange folder>\dsadata\Directory.dat" for a program in "<Exchange folder>\bin".
std::string DefaultDatabasePath();

// ERROR_SUCCESS with the database; ERROR_FILE_NOT_FOUND when there is none;
// ERROR_FILE_CORRUPT when the file is not a whole image.
DWORD LoadDatabase(const std::string& path, DirDatabase& db);
bool SaveImage(const std::string& path, const std::vector<uint8_t>& image, std::string& reason);

}  // namespace dir
