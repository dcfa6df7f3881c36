// TORARCHIV.DLL: ZIP archives (stored and deflated, ZipArchive.h) read whole
// into memory and unpacked member by member. The caller's work space holds
// a marker and the pointer to the open archive; the find record the index
// of the current member. A member is written to a temporary file in the
// target folder and renamed over its name, so a failed extraction leaves no
// partial file under the member's name.
#include "Torarchiv.h"

#include "ZipArchive.h"

#include <cstring>
#include <string>
#include <vector>

namespace {

// Implements the DLL's entry points, which open a ZIP file, step through its members and extract
// the current one. The calls go in order: set the work space, open, find first, then extract and
// find next by turns, and close. The archive lives on the heap and is owned through the pointer in
// the caller's work space, while the find record holds just a position. Both caller buffers carry
// a marker that later calls test before they use the rest.
constexpr DWORD kMarker = 0x43524154;  // "TARC"

// The members hold offsets into image, so the two belong together and are replaced as one.
struct OpenArchive {
    std::vector<std::uint8_t> image;
    std::vector<torarc::ZipMember> members;
};

struct WorkSpace {
    DWORD dwMarker;
    OpenArchive* pArchive;
};

struct FindRecord {
    DWORD dwMarker;
    DWORD dwIndex;
    DWORD dwStatus;
};

static_assert(sizeof(WorkSpace) <= TORARC_WORKSPACE_SIZE && sizeof(FindRecord) <= TORARC_FIND_SIZE);

// Null both for an unprepared work space and for a prepared one with no archive open.
OpenArchive* ArchiveOf(void* pWorkSpace)
{
    auto* ws = static_cast<WorkSpace*>(pWorkSpace);
    return ws && ws->dwMarker == kMarker ? ws->pArchive : nullptr;
}

bool ReadImage(const char* pszPath, std::vector<std::uint8_t>& image)
{
    HANDLE h = CreateFileA(pszPath, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    // The limit is tested before the buffer is allocated, and it also keeps the size within the
    // DWORD that ReadFile takes.
    bool ok = GetFileSizeEx(h, &size) && size.QuadPart <= static_cast<LONGLONG>(torarc::kMaxArchive);
    if (ok) {
        image.resize(static_cast<size_t>(size.QuadPart));
        DWORD got = 0;
        ok = image.empty() || (ReadFile(h, image.data(), static_cast<DWORD>(image.size()), &got, nullptr) &&
                               got == image.size());
    }
    CloseHandle(h);
    return ok;
}

bool WriteReplacing(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    // The temporary file sits beside the target, so the move is a rename within one folder.
    // CREATE_ALWAYS overwrites one left by an interrupted run.
    std::string tmp = path + ".tmp~";
    HANDLE h = CreateFileA(tmp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                                put == bytes.size());
    // The data is flushed before the rename, so the final name does not appear ahead of its
    // contents.
    ok = FlushFileBuffers(h) && ok;
    CloseHandle(h);
    if (ok) ok = MoveFileExA(tmp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
    if (!ok) DeleteFileA(tmp.c_str());
    return ok;
}

int Step(void* pWorkSpace, void* pFind, bool bFirst)
{
    OpenArchive* a = ArchiveOf(pWorkSpace);
    auto* f = static_cast<FindRecord*>(pFind);
    if (!a || !f || (!bFirst && f->dwMarker != kMarker)) return TORARC_ERROR;
    if (bFirst) {
        f->dwMarker = kMarker;
        f->dwIndex = 0;
    } else if (f->dwIndex < a->members.size()) {
        ++f->dwIndex;
    }
    f->dwStatus = f->dwIndex < a->members.size() ? TORARC_FOUND : TORARC_NOMORE;
    return static_cast<int>(f->dwStatus);
}

}  // namespace

extern "C" {

int WINAPI torArcSetWorkSpace(void* pWorkSpace, const char* pszArchive)
{
    if (!pWorkSpace || !pszArchive) return 0;
    auto* ws = static_cast<WorkSpace*>(pWorkSpace);
    // A work space in use gives up its archive first. The test reads the caller's memory, which is
    // why that must be zeroed before the first call.
    if (ws->dwMarker == kMarker) delete ws->pArchive;
    std::memset(pWorkSpace, 0, TORARC_WORKSPACE_SIZE);
    ws->dwMarker = kMarker;
    return 1;
}

int WINAPI torArcOpenArch(void* pWorkSpace, void* pFind, const char* pszArchive)
{
    auto* ws = static_cast<WorkSpace*>(pWorkSpace);
    if (!ws || ws->dwMarker != kMarker || !pFind || !pszArchive) return 0;
    auto* a = new OpenArchive;
    std::optional<std::vector<torarc::ZipMember>> members;
    // The new archive is read completely before the old one is freed, so a failed open leaves the
    // earlier archive in place.
    if (ReadImage(pszArchive, a->image)) members = torarc::ReadDirectory(a->image);
    if (!members) {
        delete a;
        return 0;
    }
    a->members = std::move(*members);
    delete ws->pArchive;
    ws->pArchive = a;
    // Clearing the record removes its marker, so torArcFindNext and torArcExtract fail until
    // torArcFindFirst has run.
    std::memset(pFind, 0, TORARC_FIND_SIZE);
    return 1;
}

int WINAPI torArcFindFirst(void* pWorkSpace, void* pFind) { return Step(pWorkSpace, pFind, true); }

int WINAPI torArcFindNext(void* pWorkSpace, void* pFind) { return Step(pWorkSpace, pFind, false); }

int WINAPI torArcExtract(void* pWorkSpace, void* pFind, const char* pszFolder)
{
    OpenArchive* a = ArchiveOf(pWorkSpace);
    auto* f = static_cast<FindRecord*>(pFind);
    // An index at the member count means the search has ended and there is no current member.
    if (!a || !f || f->dwMarker != kMarker || f->dwIndex >= a->members.size() || !pszFolder || !*pszFolder) return 0;
    const torarc::ZipMember& m = a->members[f->dwIndex];
    std::optional<std::vector<std::uint8_t>> bytes = torarc::ReadMember(a->image, m);
    if (!bytes) return 0;
    std::string path = pszFolder;
    if (path.back() != '\\' && path.back() != '/') path += '\\';
    // The name can be appended as it is because ReadDirectory admits only names without separators
    // or colons.
    return WriteReplacing(path + m.name, *bytes) ? 1 : 0;
}

int WINAPI torArcCloseArch(void* pWorkSpace)
{
    auto* ws = static_cast<WorkSpace*>(pWorkSpace);
    if (!ws || ws->dwMarker != kMarker) return 0;
    delete ws->pArchive;
    // The marker stays, so the same work space can open another archive without being set up
    // again.
    ws->pArchive = nullptr;
    return 1;
}

}  // extern "C"
