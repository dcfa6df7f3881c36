// Access lists of folders: Wine keeps a folder's DACL only as its Unix mode,
// so a list given to CreateDirectoryA, SetNamedSecurityInfoA or
// SetFileSecurityA reads back as Wine's default (the system and the owning
// user, never protected). These replacements keep the list as it was given,
// with its protection, under HKLM "SECURITY\CvxFolderSecurity" (one value
// per folder: its full path in capitals; the folder's volume and file
// index, so a folder made again at the same place does not inherit a stale
// list), and answer it from GetNamedSecurityInfoA and GetFileSecurityA.
// The list is kept, not enforced or inherited. Thread-safe: each call works
// on the registry alone.
#include "FolderSecurity.h"
#include "ImportReplace.h"
#include "Win32Gaps.h"

#include <aclapi.h>
#include <sddl.h>

#include <cstring>
#include <string>
#include <vector>

extern "C" __attribute__((used)) const int cvx_win32_anchor_foldersd __asm__("cvx_win32_anchor_foldersd") = 0;

namespace {

constexpr char kRoot[] = "SECURITY\\CvxFolderSecurity";
constexpr char kKeyList[] = "D:P(A;CI;KA;;;SY)(A;CI;KA;;;BA)";
constexpr DWORD kRecordMagic = 0x44464443;  // "CDFD"
constexpr DWORD kNullDacl = 0x80000000;

// The record of one folder; the DACL's bytes follow it.
struct Record {
    DWORD magic;
    DWORD serial, indexHigh, indexLow;
    DWORD control;  // SE_DACL_PROTECTED, or kNullDacl for a null DACL
};

// The folder's key text: its full local path in capitals, no trailing "\".
bool FolderName(LPCSTR path, std::string& name)
{
    if (!path || !*path) return false;
    char mapped[MAX_PATH * 2];
    DWORD needed = 0;
    if (CvxMapOwnUncPath(path, mapped, sizeof mapped, &needed) != ERROR_SUCCESS) return false;
    char full[MAX_PATH * 2];
    DWORD n = GetFullPathNameA(mapped, sizeof full, full, nullptr);
    if (n == 0 || n >= sizeof full) return false;
    name.assign(full, n);
    while (name.size() > 3 && (name.back() == '\\' || name.back() == '/')) name.pop_back();
    for (char& c : name) c = c == '/' ? '\\' : c;
    CharUpperBuffA(name.data(), DWORD(name.size()));
    return true;
}

// The folder's identity; false when the path is no folder.
bool FolderIdentity(const std::string& name, Record& r)
{
    HANDLE h = CreateFileA(name.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                           nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    BY_HANDLE_FILE_INFORMATION info = {};
    bool ok = GetFileInformationByHandle(h, &info) && (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    CloseHandle(h);
    r.serial = info.dwVolumeSerialNumber;
    r.indexHigh = info.nFileIndexHigh;
    r.indexLow = info.nFileIndexLow;
    return ok;
}

HKEY OpenStore(bool create)
{
    HKEY h = nullptr;
    if (!create) {
        return RegOpenKeyExA(HKEY_LOCAL_MACHINE, kRoot, 0, KEY_QUERY_VALUE | KEY_SET_VALUE, &h) == ERROR_SUCCESS
                   ? h
                   : nullptr;
    }
    PSECURITY_DESCRIPTOR sd = nullptr;
    ConvertStringSecurityDescriptorToSecurityDescriptorA(kKeyList, SDDL_REVISION_1, &sd, nullptr);
    SECURITY_ATTRIBUTES sa = {sizeof sa, sd, FALSE};
    LONG r = RegCreateKeyExA(HKEY_LOCAL_MACHINE, kRoot, 0, nullptr, 0, KEY_QUERY_VALUE | KEY_SET_VALUE,
                             sd ? &sa : nullptr, &h, nullptr);
    if (sd) LocalFree(sd);
    return r == ERROR_SUCCESS ? h : nullptr;
}

// The kept list of the folder, checked against its identity; a stale one
// (another folder now has the path) is dropped.
bool Lookup(const std::string& name, Record& rec, std::vector<BYTE>& acl)
{
    HKEY h = OpenStore(false);
    if (!h) return false;
    std::vector<BYTE> data(sizeof(Record) + 65536);
    DWORD cb = DWORD(data.size()), type = 0;
    bool found = RegQueryValueExA(h, name.c_str(), nullptr, &type, data.data(), &cb) == ERROR_SUCCESS &&
                 type == REG_BINARY && cb >= sizeof(Record);
    Record now = {};
    if (found) {
        memcpy(&rec, data.data(), sizeof rec);
        found = rec.magic == kRecordMagic && FolderIdentity(name, now) && now.serial == rec.serial &&
                now.indexHigh == rec.indexHigh && now.indexLow == rec.indexLow;
        if (!found) RegDeleteValueA(h, name.c_str());
    }
    if (found) acl.assign(data.begin() + sizeof(Record), data.begin() + cb);
    RegCloseKey(h);
    return found;
}

// Keeps the list for the folder; `protection` is SE_DACL_PROTECTED, 0, or
// ~0u to keep the protection the folder had.
void Keep(LPCSTR path, PACL dacl, DWORD protection)
{
    std::string name;
    Record rec = {kRecordMagic, 0, 0, 0, 0};
    if (!FolderName(path, name) || !FolderIdentity(name, rec)) return;
    if (protection == ~0u) {
        Record old = {};
        std::vector<BYTE> acl;
        protection = Lookup(name, old, acl) ? (old.control & SE_DACL_PROTECTED) : 0;
    }
    rec.control = protection | (dacl ? 0 : kNullDacl);
    std::vector<BYTE> data(sizeof rec);
    memcpy(data.data(), &rec, sizeof rec);
    if (dacl) data.insert(data.end(), reinterpret_cast<BYTE*>(dacl), reinterpret_cast<BYTE*>(dacl) + dacl->AclSize);
    HKEY h = OpenStore(true);
    if (!h) return;
    RegSetValueExA(h, name.c_str(), 0, REG_BINARY, data.data(), DWORD(data.size()));
    RegCloseKey(h);
}

// A self-relative descriptor (LocalAlloc) with the owner, group and SACL of
// Wine's and the kept DACL.
DWORD Compose(PSECURITY_DESCRIPTOR wine, const Record& rec, std::vector<BYTE>& acl, PSECURITY_DESCRIPTOR* out)
{
    SECURITY_DESCRIPTOR abs;
    InitializeSecurityDescriptor(&abs, SECURITY_DESCRIPTOR_REVISION);
    PSID owner = nullptr, group = nullptr;
    PACL sacl = nullptr;
    BOOL defaulted = FALSE, present = FALSE;
    if (wine) {
        GetSecurityDescriptorOwner(wine, &owner, &defaulted);
        GetSecurityDescriptorGroup(wine, &group, &defaulted);
        GetSecurityDescriptorSacl(wine, &present, &sacl, &defaulted);
    }
    SetSecurityDescriptorOwner(&abs, owner, FALSE);
    SetSecurityDescriptorGroup(&abs, group, FALSE);
    if (present) SetSecurityDescriptorSacl(&abs, TRUE, sacl, FALSE);
    PACL dacl = (rec.control & kNullDacl) || acl.empty() ? nullptr : reinterpret_cast<PACL>(acl.data());
    SetSecurityDescriptorDacl(&abs, TRUE, dacl, FALSE);
    if (rec.control & SE_DACL_PROTECTED) SetSecurityDescriptorControl(&abs, SE_DACL_PROTECTED, SE_DACL_PROTECTED);
    DWORD cb = 0;
    MakeSelfRelativeSD(&abs, nullptr, &cb);
    auto* sd = static_cast<PSECURITY_DESCRIPTOR>(LocalAlloc(LMEM_FIXED | LMEM_ZEROINIT, cb));
    if (!sd) return ERROR_NOT_ENOUGH_MEMORY;
    if (!MakeSelfRelativeSD(&abs, sd, &cb)) {
        DWORD e = GetLastError();
        LocalFree(sd);
        return e;
    }
    *out = sd;
    return ERROR_SUCCESS;
}

template <class Fn>
Fn Advapi(const char* name)
{
    return CvxSystemFn<Fn>("advapi32.dll", name);
}

DWORD WINAPI CvxGetNamedSecurityInfoA(LPSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION si, PSID* ppOwner,
                                      PSID* ppGroup, PACL* ppDacl, PACL* ppSacl, PSECURITY_DESCRIPTOR* ppSd)
{
    static const auto real = Advapi<decltype(&GetNamedSecurityInfoA)>("GetNamedSecurityInfoA");
    std::string folder;
    Record rec = {};
    std::vector<BYTE> acl;
    if (type != SE_FILE_OBJECT || !(si & DACL_SECURITY_INFORMATION) || !FolderName(name, folder) ||
        !Lookup(folder, rec, acl))
        return real(name, type, si, ppOwner, ppGroup, ppDacl, ppSacl, ppSd);
    PSECURITY_DESCRIPTOR wine = nullptr;
    DWORD e = real(name, type, si, nullptr, nullptr, nullptr, nullptr, &wine);
    if (e != ERROR_SUCCESS) return e;
    PSECURITY_DESCRIPTOR sd = nullptr;
    e = Compose(wine, rec, acl, &sd);
    LocalFree(wine);
    if (e != ERROR_SUCCESS) return e;
    BOOL present = FALSE, defaulted = FALSE;
    if (ppOwner) GetSecurityDescriptorOwner(sd, ppOwner, &defaulted);
    if (ppGroup) GetSecurityDescriptorGroup(sd, ppGroup, &defaulted);
    if (ppDacl) GetSecurityDescriptorDacl(sd, &present, ppDacl, &defaulted);
    if (ppSacl) {
        *ppSacl = nullptr;
        GetSecurityDescriptorSacl(sd, &present, ppSacl, &defaulted);
    }
    // Without ppSd the pointers point into a descriptor nobody frees, as on
    // Windows.
    if (ppSd) *ppSd = sd;
    return ERROR_SUCCESS;
}

DWORD WINAPI CvxSetNamedSecurityInfoA(LPSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION si, PSID owner,
                                      PSID group, PACL dacl, PACL sacl)
{
    static const auto real = Advapi<decltype(&SetNamedSecurityInfoA)>("SetNamedSecurityInfoA");
    DWORD e = real(name, type, si, owner, group, dacl, sacl);
    if (e == ERROR_SUCCESS && type == SE_FILE_OBJECT && (si & DACL_SECURITY_INFORMATION))
        Keep(name, dacl,
             (si & PROTECTED_DACL_SECURITY_INFORMATION)     ? SE_DACL_PROTECTED
             : (si & UNPROTECTED_DACL_SECURITY_INFORMATION) ? 0
                                                            : ~0u);
    return e;
}

BOOL WINAPI CvxSetFileSecurityA(LPCSTR name, SECURITY_INFORMATION si, PSECURITY_DESCRIPTOR sd)
{
    static const auto real = Advapi<decltype(&SetFileSecurityA)>("SetFileSecurityA");
    if (!real(name, si, sd)) return FALSE;
    if (si & DACL_SECURITY_INFORMATION) CvxKeepFolderSecurity(name, sd);
    return TRUE;
}

BOOL WINAPI CvxGetFileSecurityA(LPCSTR name, SECURITY_INFORMATION si, PSECURITY_DESCRIPTOR out, DWORD cbOut,
                                LPDWORD pcbNeeded)
{
    static const auto real = Advapi<decltype(&GetFileSecurityA)>("GetFileSecurityA");
    std::string folder;
    Record rec = {};
    std::vector<BYTE> acl;
    if (!(si & DACL_SECURITY_INFORMATION) || !FolderName(name, folder) || !Lookup(folder, rec, acl))
        return real(name, si, out, cbOut, pcbNeeded);
    PSECURITY_DESCRIPTOR sd = nullptr;
    DWORD e = CvxGetNamedSecurityInfoA(const_cast<LPSTR>(name), SE_FILE_OBJECT, si, nullptr, nullptr, nullptr,
                                       nullptr, &sd);
    if (e != ERROR_SUCCESS) {
        SetLastError(e);
        return FALSE;
    }
    DWORD cb = GetSecurityDescriptorLength(sd);
    if (pcbNeeded) *pcbNeeded = cb;
    BOOL ok = cb <= cbOut && out;
    if (ok)
        memcpy(out, sd, cb);
    else
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
    LocalFree(sd);
    return ok;
}

}  // namespace

void CvxKeepFolderSecurity(LPCSTR path, PSECURITY_DESCRIPTOR sd)
{
    BOOL present = FALSE, defaulted = FALSE;
    PACL dacl = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (!sd || !GetSecurityDescriptorDacl(sd, &present, &dacl, &defaulted) || !present ||
        !GetSecurityDescriptorControl(sd, &control, &revision))
        return;
    Keep(path, dacl, control & SE_DACL_PROTECTED);
}

void CvxForgetFolderSecurity(LPCSTR path)
{
    std::string name;
    if (!FolderName(path, name)) return;
    HKEY h = OpenStore(false);
    if (!h) return;
    RegDeleteValueA(h, name.c_str());
    RegCloseKey(h);
}

CVX_REPLACE_IMPORT(GetNamedSecurityInfoA, 32, CvxGetNamedSecurityInfoA)
CVX_REPLACE_IMPORT(SetNamedSecurityInfoA, 28, CvxSetNamedSecurityInfoA)
CVX_REPLACE_IMPORT(GetFileSecurityA, 20, CvxGetFileSecurityA)
CVX_REPLACE_IMPORT(SetFileSecurityA, 12, CvxSetFileSecurityA)
