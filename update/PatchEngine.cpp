// Incremental DAT patching: see PatchEngine.h.
//
// What DELTA.INI may make the engine do is bounded: a patch name is fetched
// only when it is a plain file name (so a fetch lands in the patch folder),
// a chain longer than the patch table (100) is refused before anything is
// fetched, and every patch is applied by the patch library only as a whole,
// checked result, so the installed DAT files are never touched here.
#include "PatchEngine.h"

#include "ConfigureServer.h"
#include "PatchText.h"
#include "UpdateDriverBinding.h"
#include "UpdateKey.h"
#include "ZorvikalApi.h"

#include <cstdio>
#include <cstring>

namespace {

bool IsFile(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFolder(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY);
}

}  // namespace

// ---- CFileCrc ----------------------------------------------------------------

DWORD CFileCrc::FileCrc(const std::string& strPath, DWORD& dwCrc, DWORD dwSeed)
{
    HANDLE hFile = CreateFileA(strPath.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return GetLastError();
    DWORD dwError = 0;
    LARGE_INTEGER size{};
    if (!GetFileSizeEx(hFile, &size)) {
        dwError = GetLastError();
    } else if (size.QuadPart == 0) {
        dwCrc = dwSeed;
    } else if (HANDLE hMap = CreateFileMappingA(hFile, nullptr, PAGE_READONLY, 0, 0, nullptr); !hMap) {
        dwError = GetLastError();
    } else {
        if (const BYTE* p = static_cast<const BYTE*>(MapViewOfFile(hMap, FILE_MAP_READ, 0, 0, 0))) {
            dwCrc = updpatch::PatchCrc({p, static_cast<size_t>(size.QuadPart)}, dwSeed);
            UnmapViewOfFile(p);
        } else {
            dwError = GetLastError();
        }
        CloseHandle(hMap);
    }
    CloseHandle(hFile);
    return dwError;
}

// ---- CPatchEngine ------------------------------------------------------------

CPatchEngine::~CPatchEngine()
{
    if (m_hLibrary) FreeLibrary(m_hLibrary);
}

DWORD CPatchEngine::Crc(const BYTE* pData, size_t cb, DWORD dwSeed) { return updpatch::PatchCrc({pData, cb}, dwSeed); }

std::string CPatchEngine::Profile(const char* pszSection, const std::string& strKey)
{
    char sz[updpatch::kMaxPatchName + 2] = {};
    GetPrivateProfileStringA(pszSection, strKey.c_str(), "", sz, sizeof sz, m_strDeltaIni.c_str());
    return sz;
}

long CPatchEngine::ProfileNumber(const char* pszSection, const std::string& strKey, long lDefault)
{
    std::string s = Profile(pszSection, strKey);
    if (s.empty()) return lDefault;
    char* pEnd = nullptr;
    long l = std::strtol(s.c_str(), &pEnd, 10);
    return pEnd == s.c_str() ? lDefault : l;
}

int CPatchEngine::Run(BOOL bResolveOnly)
{
    ClearUpdateStop();
    Progress(1, 0);
    int nCode = Patch(bResolveOnly);
    ServiceTraceF("<CPatchEngine::Run> returned %d", nCode);
    Progress(7, nCode);
    return nCode;
}

int CPatchEngine::Patch(BOOL bResolveOnly)
{
    if (!IsFolder(PatchFolder()) || !IsFolder(InstallFolder())) return kPatchNoFolder;
    if (int n = LoadPatchLibrary()) return n;
    m_dwInstalled = CurrentVersion();
    if (m_dwInstalled == 0) return kPatchNoVersion;
    if (RetrieveFile("DELTA.INI", m_strDeltaIni) != 0 && RetrieveFile("delta.ini", m_strDeltaIni) != 0)
        return kPatchNoDeltaIni;
    if (int n = ReadContents()) return n;
    if (int n = ResolvePatches()) return n;
    return bResolveOnly ? kPatchOk : ApplyPatches();
}

int CPatchEngine::LoadPatchLibrary()
{
    Progress(2, 0);
    if (!m_hLibrary) m_hLibrary = LoadLibraryA("ZORVIKAL.DLL");
    if (!m_hLibrary) return kPatchNoLibrary;
    auto get = [&](const char* name) { return reinterpret_cast<void (*)()>(GetProcAddress(m_hLibrary, name)); };
    m_pfnUpdateOpen = reinterpret_cast<PFN_UpdateOpen>(get("UpdateOpen"));
    m_pfnUpdateClose = reinterpret_cast<PFN_UpdateClose>(get("UpdateClose"));
    m_pfnUpdateApply = reinterpret_cast<PFN_UpdateApply>(get("UpdateApply"));
    return m_pfnUpdateOpen && m_pfnUpdateClose && m_pfnUpdateApply ? kPatchOk : kPatchNoEntry;
}

int CPatchEngine::ReadContents()
{
    m_lFirst = m_lLatest = 0;
    m_bSingle = FALSE;
    Progress(3, 0);
    std::string installed = std::to_string(m_dwInstalled);
    if (ProfileNumber(updpatch::kContents, updpatch::kCurrentVersion, -1) == static_cast<long>(m_dwInstalled))
        return kPatchCurrent;
    if (!Profile(updpatch::kSinglePatchTable, installed).empty()) {
        m_bSingle = TRUE;
        Progress(4, 1);
        return kPatchOk;
    }
    m_lLatest = ProfileNumber(updpatch::kContents, updpatch::kLatestIncremental, -1);
    if (m_lLatest == -1) return kPatchNoLatest;
    m_lFirst = ProfileNumber(updpatch::kMultiplePatchTable, installed, 0);
    if (m_lFirst == 0) return kPatchNoFirst;
    size_t n = updpatch::ChainLength(m_lFirst, m_lLatest);
    if (n > updpatch::kMaxPatches) {
        ServiceTraceF("<CPatchEngine::ReadContents> a chain of %u patches is more than the table holds",
                      static_cast<unsigned>(n));
        return kPatchNoMemory;
    }
    Progress(4, static_cast<int>(n));
    return kPatchOk;
}

int CPatchEngine::ResolvePatches()
{
    m_patches.clear();
    if (m_bSingle) {
        Progress(5, 1);
        std::string name = Profile(updpatch::kSinglePatchTable, std::to_string(m_dwInstalled));
        if (name.empty()) return kPatchMissingEntry;
        return FetchPatch(name);
    }
    int nStop = kPatchOk;
    for (long i = m_lFirst;; ++i) {
        Progress(5, static_cast<int>(m_patches.size()) + 1);
        std::string name = Profile(updpatch::kIncrementalResolver, std::to_string(i));
        if (name.empty()) {
            nStop = kPatchMissingEntry;
            break;
        }
        if (int n = FetchPatch(name)) {
            nStop = n;
            break;
        }
        if (i >= m_lLatest || m_patches.size() == updpatch::kMaxPatches) break;
    }
    // A chain broken after its first patch is applied as far as it was fetched.
    return m_patches.empty() ? nStop : kPatchOk;
}

int CPatchEngine::FetchPatch(const std::string& strName)
{
    if (!updpatch::IsPatchName(strName)) {
        ServiceTraceF("<CPatchEngine::FetchPatch> refused the patch name %s", strName.c_str());
        return kPatchMissingEntry;
    }
    std::string path;
    if (int n = ValidatePatch(strName, path)) return n;
    m_patches.push_back(path);
    return kPatchOk;
}

int CPatchEngine::ValidatePatch(const std::string& strName, std::string& strPath)
{
    if (int n = RetrieveFile(strName, strPath)) return n;
    DWORD dwExpected = static_cast<DWORD>(std::strtoul(Profile(updpatch::kPatchValidation, strName).c_str(), nullptr, 10));
    if (dwExpected == 0) return kPatchOk;
    DWORD dwCrc = 0;
    if (CFileCrc::FileCrc(strPath, dwCrc, 0) != 0) return kPatchNoCrc;
    if (dwCrc == dwExpected) return kPatchOk;
    ServiceTraceF("<CPatchEngine::ValidatePatch> %s: CRC %08x, expected %08x", strName.c_str(), static_cast<unsigned>(dwCrc),
                  static_cast<unsigned>(dwExpected));
    return kPatchBadCrc;
}

int CPatchEngine::ApplyPatches()
{
    if (m_pfnUpdateOpen(0) == 0) return kPatchOpenFailed;
    int nCode = kPatchOk;
    for (size_t i = 0; i < m_patches.size(); ++i) {
        Progress(6, static_cast<int>(i) + 1);
        if (IsUpdateStopped()) {
            nCode = kPatchCurrent;
            break;
        }
        std::string source = i == 0 ? InstallFolder() : PatchFolder();
        int r = m_pfnUpdateApply(m_patches[i].c_str(), source.c_str(), PatchFolder().c_str());
        ServiceTraceF("<CPatchEngine::ApplyPatches> patch %u (%s) returned %d", static_cast<unsigned>(i + 1),
                      m_patches[i].c_str(), r);
        if (r != 0) {
            // The patches before it stand.
            nCode = i == 0 ? kPatchFirstFailed : kPatchOk;
            break;
        }
    }
    m_pfnUpdateClose();
    return nCode;
}

// ---- CZorvikPatcher ----------------------------------------------------------

CZorvikPatcher::~CZorvikPatcher()
{
    if (m_pBinding && m_pBinding->IsBound()) m_pBinding->m_pfnZorvikUnloadLibrary();
}

int CZorvikPatcher::Init(const std::string& strInstallFolder, DROSSEL_PROGRESS pfnProgress, CUpdateDriverBinding* pBinding)
{
    if (strInstallFolder.empty() || strInstallFolder.size() >= MAX_PATH) return kPatchNoEntry;
    m_strInstall = strInstallFolder;
    while (m_strInstall.size() > 3 && m_strInstall.back() == '\\') m_strInstall.pop_back();
    m_strPatch = m_strInstall + "\\torupdate";
    CreateDirectoryA(m_strPatch.c_str(), nullptr);
    if (!pBinding || !pBinding->IsBound()) return kPatchNoEntry;
    m_pBinding = pBinding;
    m_pfnProgress = pfnProgress;
    return m_pBinding->m_pfnZorvikLoadLibrary(m_strInstall.c_str(), CVX_UPDATE_KEY, pfnProgress);
}

int CZorvikPatcher::Login() { return m_pBinding ? m_pBinding->m_pfnZorvikLoginFTPSite() : kPatchNoEntry; }

void CZorvikPatcher::Logout()
{
    if (m_pBinding) m_pBinding->m_pfnZorvikLogoutFTPSite();
}

DWORD CZorvikPatcher::CurrentVersion()
{
    HANDLE h = CreateFileA((m_strInstall + "\\scan.dat").c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    BYTE header[73] = {};
    DWORD got = 0;
    BOOL ok = ReadFile(h, header, sizeof header, &got, nullptr) && got == sizeof header;
    CloseHandle(h);
    DWORD dw = 0;
    if (ok) std::memcpy(&dw, header + 69, sizeof dw);
    return dw;
}

int CZorvikPatcher::RetrieveFile(const std::string& strName, std::string& strLocal)
{
    if (!m_pBinding || !updpatch::IsPatchName(strName)) return kPatchNoLibrary;
    if (m_pBinding->m_pfnZorvikGetFile(strName.c_str(), m_strPatch.c_str()) != 0) return kPatchNoLibrary;
    strLocal = m_strPatch + "\\" + strName;
    return IsFile(strLocal) ? 0 : kPatchNoLibrary;
}

void CZorvikPatcher::Progress(int nStep, int nValue)
{
    if (!m_pfnProgress) return;
    char sz[128];
    const char* pszText = sz;
    int nType = 6;
    switch (nStep) {
    case 1: m_nPercent += 4; pszText = "Zorvik: starting..."; break;
    case 2: m_nPercent += 1; pszText = "Zorvik: initializing patching library..."; break;
    case 3: m_nPercent += 1; pszText = "Zorvik: examining feedback..."; break;
    case 4:
        m_nPercent += 1;
        std::snprintf(sz, sizeof sz, "%s: %d", "Zorvik: required patches", nValue);
        break;
    case 5:
    case 6:
        if (m_nPercent < 90) m_nPercent += 5;
        std::snprintf(sz, sizeof sz, "%s %d", nStep == 5 ? "Zorvik: retrieving patch" : "Zorvik: applying patch", nValue);
        nType = nStep == 5 ? 0 : 3;
        break;
    case 7:
        if (nValue != kPatchOk && nValue != kPatchCurrent) return;
        m_nPercent = 100;
        pszText = "Zorvik: finished";
        nType = 7;
        break;
    default: return;
    }
    m_pfnProgress(pszText, "", nType, m_nPercent);
}
