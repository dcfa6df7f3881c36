// The directory database file.
#include "DirFile.h"

namespace dir {

// Finds, loads and replaces the on-disk image of the directory. Loading reads the whole file into
// memory, closes it and lets DirDatabase::Parse judge the bytes, so the caller's database is
// touched only on success. Saving takes bytes that are already serialised, writes them to a
// sibling file and moves that over the old one. A failed save comes back as text in reason.
std::string DefaultDatabasePath() {
    char exe[MAX_PATH] = {};
    DWORD n = GetModuleFileNameA(nullptr, exe, MAX_PATH);
    std::string dir(exe, n);
    dir = dir.substr(0, dir.find_last_of('\\'));             // ...\bin
    std::string root = dir.substr(0, dir.find_last_of('\\'));  // the Exchange folder
    return root + "\\dsadata\\Directory.dat";
}

DWORD LoadDatabase(const std::string& path, DirDatabase& db) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    // A missing folder is reported like a missing file, so the caller has one code for "no
    // database yet".
    if (h == INVALID_HANDLE_VALUE) return GetLastError() == ERROR_PATH_NOT_FOUND ? ERROR_FILE_NOT_FOUND : GetLastError();
    LARGE_INTEGER size{};
    DWORD rc = ERROR_SUCCESS;
    std::vector<uint8_t> image;
    // The size is checked before the resize, so an oversized file costs no memory. Exactly 256 MiB
    // still passes, and the cap keeps the DWORD cast below exact.
    if (!GetFileSizeEx(h, &size) || size.QuadPart > 256ll << 20) {
        rc = ERROR_FILE_CORRUPT;
    } else {
        image.resize(size_t(size.QuadPart));
        DWORD got = 0;
        if (!image.empty() && (!ReadFile(h, image.data(), DWORD(image.size()), &got, nullptr) || got != image.size()))
            rc = GetLastError() ? GetLastError() : ERROR_READ_FAULT;
    }
    CloseHandle(h);
    if (rc != ERROR_SUCCESS) return rc;
    auto parsed = DirDatabase::Parse(image);
    if (!parsed) return ERROR_FILE_CORRUPT;
    db = std::move(*parsed);
    return ERROR_SUCCESS;
}

bool SaveImage(const std::string& path, const std::vector<uint8_t>& image, std::string& reason) {
    std::string folder = path.substr(0, path.find_last_of('\\'));
    CreateDirectoryA(folder.c_str(), nullptr);
    std::string fresh = path + ".new";
    HANDLE h = CreateFileA(fresh.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
        reason = "cannot create " + fresh + " (error " + std::to_string(GetLastError()) + ")";
        return false;
    }
    DWORD put = 0;
    // The flush must come before the move, or the final name could point at data still in the
    // cache.
    bool ok = WriteFile(h, image.data(), DWORD(image.size()), &put, nullptr) && put == image.size() &&
              FlushFileBuffers(h);
    // Taken before CloseHandle and DeleteFileA, which may change the last error.
    DWORD err = GetLastError();
    CloseHandle(h);
    if (ok && MoveFileExA(fresh.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        return true;
    if (ok) err = GetLastError();
    DeleteFileA(fresh.c_str());
    reason = "cannot write " + path + " (error " + std::to_string(err) + ")";
    return false;
}

}  // namespace dir
