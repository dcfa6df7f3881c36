// Win32 database files of the stand-in ESE. A DbFile is used under the
// engine lock only.
#include "EseFile.h"

#include <algorithm>
#include <atomic>
#include <cstdint>

namespace ese {
namespace {

// Owns the handle and tracks the file's length itself. Every operation sets the file pointer
// first, because the others move it.
class Win32File final : public DbFile {
public:
    Win32File(HANDLE h, uint64_t size) : h_(h), size_(size) {}
    ~Win32File() override { CloseHandle(h_); }

    bool ReadAll(std::vector<uint8_t>& out) override
    {
        // The limit also keeps the cast below from cutting the size: in 32 bits, 4 GiB plus 10
        // bytes would become 10.
        if (size_ > uint64_t(SIZE_MAX / 2))  // a 32-bit process cannot hold it
            return false;
        out.assign(size_t(size_), 0);
        LARGE_INTEGER zero{};
        if (!SetFilePointerEx(h_, zero, nullptr, FILE_BEGIN))
            return false;
        size_t done = 0;
        while (done < out.size()) {
            // ReadFile takes a 32-bit count, so data moves in pieces of at most 1 MiB: 2.5 MiB
            // takes at least three calls.
            DWORD chunk = DWORD(std::min<size_t>(out.size() - done, 1u << 20));
            DWORD got = 0;
            // Zero bytes read means the file ended before size_; without this test the loop would
            // never finish. On failure out is partly filled and must not be used.
            if (!ReadFile(h_, out.data() + done, chunk, &got, nullptr) || got == 0)
                return false;
            done += got;
        }
        return true;
    }

    bool Append(std::span<const uint8_t> data) override
    {
        LARGE_INTEGER pos;
        pos.QuadPart = LONGLONG(size_);
        if (!SetFilePointerEx(h_, pos, nullptr, FILE_BEGIN))
            return false;
        size_t done = 0;
        while (done < data.size()) {
            DWORD chunk = DWORD(std::min<size_t>(data.size() - done, 1u << 20));
            DWORD put = 0;
            if (!WriteFile(h_, data.data() + done, chunk, &put, nullptr) || put == 0) {
                // Completed chunks count even on failure, so Size() shows the partial tail. The
                // caller can Truncate to the size it noted before the append.
                size_ += done;
                return false;
            }
            done += put;
        }
        size_ += done;
        return true;
    }

    // Append only hands data to the system; it is this call that pushes it to the disk.
    bool Flush() override { return FlushFileBuffers(h_) != FALSE; }

    bool Truncate(uint64_t size) override
    {
        LARGE_INTEGER pos;
        pos.QuadPart = LONGLONG(size);
        // SetEndOfFile cuts at the current file pointer, so the seek must come first.
        if (!SetFilePointerEx(h_, pos, nullptr, FILE_BEGIN) || !SetEndOfFile(h_))
            return false;
        size_ = size;
        return true;
    }

    uint64_t Size() const override { return size_; }

private:
    HANDLE h_;
    uint64_t size_;
};

class Win32Fs final : public FileSystem {
public:
    JET_ERR Open(const std::string& path, OpenMode mode, std::unique_ptr<DbFile>& out) override
    {
        return OpenWin32File(path, mode, out);
    }
};

// Null selects the Win32 file system. The pointer is not owned.
std::atomic<FileSystem*> g_fs{nullptr};

}  // namespace

JET_ERR OpenWin32File(const std::string& path, OpenMode mode, std::unique_ptr<DbFile>& out)
{
    // CREATE_ALWAYS empties an existing file, while CREATE_NEW fails on one and ends as
    // JET_errDatabaseDuplicate below.
    DWORD disposition = mode == OpenMode::Existing    ? OPEN_EXISTING
                        : mode == OpenMode::CreateNew ? CREATE_NEW
                                                      : CREATE_ALWAYS;
    // No sharing: a second process attaching the same file is refused.
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        // Read at once, before another Win32 call can overwrite the error code.
        switch (GetLastError()) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND: return JET_errFileNotFound;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS: return JET_errDatabaseDuplicate;
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION: return JET_errDatabaseInUse;
        case ERROR_ACCESS_DENIED: return JET_errFileAccessDenied;
        case ERROR_INVALID_NAME: return JET_errInvalidPath;
        default: return JET_errDiskIO;
        }
    }
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(h, &size)) {
        // No Win32File owns the handle yet, so it is closed by hand.
        CloseHandle(h);
        return JET_errDiskIO;
    }
    out = std::make_unique<Win32File>(h, uint64_t(size.QuadPart));
    return JET_errSuccess;
}

FileSystem& Win32FileSystem()
{
    // Built on first use, and thread-safe by the language's rules for local statics.
    static Win32Fs fs;
    return fs;
}

FileSystem& CurrentFileSystem()
{
    // Loaded once, so the test and the use see the same pointer even if SetFileSystem runs in
    // between.
    FileSystem* fs = g_fs.load();
    return fs ? *fs : Win32FileSystem();
}

void SetFileSystem(FileSystem* fs)
{
    // The object must outlive its use here; passing null restores the Win32 file system.
    g_fs.store(fs);
}

}  // namespace ese
