// File access of the stand-in ESE behind one small interface, so tests can
// inject write failures and torn writes. The Win32 form opens a database
// file exclusively: one process owns a database at a time.
#pragma once

#include "EseDefs.h"

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace ese {

class DbFile {
public:
    virtual ~DbFile() = default;
    virtual bool ReadAll(std::vector<uint8_t>& out) = 0;
    virtual bool Append(std::span<const uint8_t> data) = 0;  // at the end
    virtual bool Flush() = 0;
    virtual bool Truncate(uint64_t size) = 0;
    virtual uint64_t Size() const = 0;
};

enum class OpenMode { Existing, CreateNew, CreateAlways };

class FileSystem {
public:
    virtual ~FileSystem() = default;
    // JET_errSuccess, or the Jet error for the failure.
    virtual JET_ERR Open(const std::string& path, OpenMode mode, std::unique_ptr<DbFile>& out) = 0;
};

FileSystem& Win32FileSystem();

// The file system the engine uses; tests replace it (null restores Win32).
FileSystem& CurrentFileSystem();
void SetFileSystem(FileSystem* fs);

// The Win32 file of a path, for wrappers that add faults around it.
JET_ERR OpenWin32File(const std::string& path, OpenMode mode, std::unique_ptr<DbFile>& out);

}  // namespace ese
