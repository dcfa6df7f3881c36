// ZYTdb_ins.dll: creates and checks the quarantine database file. A new
// database is its signature alone; it is written to a temporary name and
// renamed into place, so a half-written file never passes the check.
#include "ZytDbIns.h"

#include <string>

namespace {

// Both entries refuse a null or empty path and leave their reason in the last error.
// DoCreateDatabase stops at an existing path, makes the parent folders, writes and flushes the
// signature, then renames; DoCheckDatabase reads as many bytes back and compares them, ignoring
// whatever follows. The length leaves out the literal's terminator, giving 8.
constexpr DWORD kSignatureSize = sizeof(ZYTDB_SIGNATURE) - 1;

void CreateParents(const std::wstring& path)
{
    // The search starts past a drive root such as "C:\"; "C:\a\b\q.db" makes "C:\a", then
    // "C:\a\b". Results are ignored because existing folders fail too, and a folder still missing
    // makes the later CreateFileW fail.
    for (size_t i = path.find_first_of(L"\\/", 3); i != std::wstring::npos; i = path.find_first_of(L"\\/", i + 1))
        CreateDirectoryW(path.substr(0, i).c_str(), nullptr);
}

} // namespace

extern "C" BOOL WINAPI DoCreateDatabase(LPCWSTR pszPath)
{
    if (!pszPath || !*pszPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    const std::wstring path(pszPath), temp = path + L".new";
    if (GetFileAttributesW(pszPath) != INVALID_FILE_ATTRIBUTES) {
        SetLastError(ERROR_FILE_EXISTS);
        return FALSE;
    }
    CreateParents(path);
    HANDLE h = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD written = 0;
    BOOL ok = WriteFile(h, ZYTDB_SIGNATURE, kSignatureSize, &written, nullptr) && written == kSignatureSize &&
              FlushFileBuffers(h);
    // Taken before CloseHandle, which could change the last error.
    DWORD error = ok ? 0 : GetLastError();
    CloseHandle(h);
    // Without MOVEFILE_REPLACE_EXISTING the move fails if a file has appeared at the path since
    // the check above, so that file is kept.
    if (ok && !MoveFileExW(temp.c_str(), pszPath, MOVEFILE_WRITE_THROUGH)) {
        ok = FALSE;
        error = GetLastError();
    }
    if (!ok) {
        DeleteFileW(temp.c_str());
        SetLastError(error ? error : ERROR_WRITE_FAULT);
    }
    return ok;
}

extern "C" BOOL WINAPI DoCheckDatabase(LPCWSTR pszPath)
{
    if (!pszPath || !*pszPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    HANDLE h = CreateFileW(pszPath, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    char head[kSignatureSize] = {};
    DWORD read = 0;
    BOOL ok = ReadFile(h, head, kSignatureSize, &read, nullptr) && read == kSignatureSize &&
              memcmp(head, ZYTDB_SIGNATURE, kSignatureSize) == 0;
    CloseHandle(h);
    // A failed or short read and a wrong signature all give this error; a failed open keeps its
    // own.
    if (!ok) SetLastError(ERROR_BAD_FORMAT);
    return ok;
}
