// ZORVIKAL.DLL: applies patches of our own format (ZorvikalPatch.h) to a DAT
// set. A patch is applied whole or not at all: every file it names is read
// from the source folder, patched and checked in memory first; only then is
// each result written to a temporary file in the destination folder, and the
// temporaries are renamed over their names. The other files of the set
// (Scan.dat, Clean.dat, Names.dat) are copied to the destination when it is
// another folder, so it ends holding the whole patched set. One run at a time.
#include "ZorvikalApi.h"
#include "ZorvikalPatch.h"

#include <windows.h>

#include <string>
#include <vector>

namespace {

bool g_bOpen = false;

std::string WithSlash(std::string s)
{
    if (!s.empty() && s.back() != '\\' && s.back() != '/') s += '\\';
    return s;
}

bool ReadWhole(const std::string& path, std::vector<std::uint8_t>& bytes, std::size_t cbMax)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    LARGE_INTEGER size{};
    bool ok = GetFileSizeEx(h, &size) && static_cast<std::uint64_t>(size.QuadPart) <= cbMax;
    if (ok) {
        bytes.resize(static_cast<std::size_t>(size.QuadPart));
        DWORD got = 0;
        ok = bytes.empty() || (::ReadFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &got, nullptr) &&
                               got == bytes.size());
    }
    CloseHandle(h);
    return ok;
}

bool WriteWhole(const std::string& path, const std::vector<std::uint8_t>& bytes)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    DWORD put = 0;
    bool ok = (bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) &&
                                 put == bytes.size())) &&
              FlushFileBuffers(h);
    CloseHandle(h);
    return ok;
}

bool SameFolder(const std::string& a, const std::string& b)
{
    char fa[MAX_PATH], fb[MAX_PATH];
    DWORD na = GetFullPathNameA(a.c_str(), MAX_PATH, fa, nullptr), nb = GetFullPathNameA(b.c_str(), MAX_PATH, fb, nullptr);
    return na && nb && na < MAX_PATH && nb < MAX_PATH && lstrcmpiA(fa, fb) == 0;
}

}  // namespace

extern "C" {

int UpdateOpen(int)
{
    g_bOpen = true;
    return 1;
}

int UpdateApply(const char* pszPatch, const char* pszSourceFolder, const char* pszDestFolder)
{
    if (!g_bOpen) return ZORVIKAL_E_NOTOPEN;
    if (!pszPatch || !pszSourceFolder || !pszDestFolder) return ZORVIKAL_E_PATCH;
    std::vector<std::uint8_t> patch;
    if (!ReadWhole(pszPatch, patch, zorvikal::kMaxPatch)) return ZORVIKAL_E_PATCH;
    std::optional<std::vector<zorvikal::FilePatch>> files = zorvikal::ReadPatch(patch);
    if (!files) return ZORVIKAL_E_PATCH;
    const std::string src = WithSlash(pszSourceFolder), dst = WithSlash(pszDestFolder);

    std::vector<std::vector<std::uint8_t>> results(files->size());
    for (std::size_t i = 0; i < files->size(); ++i) {
        std::vector<std::uint8_t> source;
        if (!ReadWhole(src + (*files)[i].name, source, zorvikal::kMaxResult)) return ZORVIKAL_E_SOURCE;
        switch (zorvikal::ApplyFile((*files)[i], patch, source, results[i])) {
        case zorvikal::Applied::Ok: break;
        case zorvikal::Applied::SourceDiffers: return ZORVIKAL_E_SOURCE;
        case zorvikal::Applied::ResultDiffers: return ZORVIKAL_E_RESULT;
        }
    }
    // The rest of the set, when the result goes elsewhere.
    std::vector<std::string> copies;
    if (!SameFolder(src, dst))
        for (const char* name : {"Scan.dat", "Clean.dat", "Names.dat"}) {
            bool bPatched = false;
            for (const zorvikal::FilePatch& f : *files) bPatched = bPatched || lstrcmpiA(f.name.c_str(), name) == 0;
            if (!bPatched && GetFileAttributesA((src + name).c_str()) != INVALID_FILE_ATTRIBUTES) copies.push_back(name);
        }
    std::vector<std::string> temps;
    bool ok = true;
    for (std::size_t i = 0; ok && i < files->size(); ++i) {
        temps.push_back(dst + (*files)[i].name + ".zvk~");
        ok = WriteWhole(temps.back(), results[i]);
    }
    for (std::size_t i = 0; ok && i < copies.size(); ++i) {
        temps.push_back(dst + copies[i] + ".zvk~");
        ok = CopyFileA((src + copies[i]).c_str(), temps.back().c_str(), FALSE) != 0;
    }
    if (ok) {
        std::size_t i = 0;
        for (const zorvikal::FilePatch& f : *files)
            ok = ok && MoveFileExA(temps[i++].c_str(), (dst + f.name).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
        for (const std::string& c : copies)
            ok = ok && MoveFileExA(temps[i++].c_str(), (dst + c).c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    }
    for (const std::string& t : temps) DeleteFileA(t.c_str());
    return ok ? 0 : ZORVIKAL_E_WRITE;
}

void UpdateClose(void) { g_bOpen = false; }

}  // extern "C"
