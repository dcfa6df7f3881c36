// The on-access configuration block "/SHARE/CVX/VSCONFIG": the one layout
// the scanning service writes and the scanning DLLs read, its kernel-object
// names, its creation contents and the access both sides give it. Header
// only. Numeric words are read and written without the mutex; lists and texts
// only under "/MUTEX/CVX/VSCONFIG".
#pragma once

#include <windows.h>
#include <aclapi.h>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#define CVX_VSCONFIG_NAME "/SHARE/CVX/VSCONFIG"
#define CVX_VSCONFIG_MUTEX "/MUTEX/CVX/VSCONFIG"
#define CVX_SERVICE_RUNNING_EVENT "ZYT_CVX_SERVICE_RUNNING"

enum : DWORD {
    VSCONFIG_LIST_SIZE = 4096,
    VSCONFIG_LOCATION_SIZE = 360,
    VSCONFIG_TEXT_SIZE = 4096,
    VSCONFIG_MUTEX_WAIT = 120000,
};

// Packed little-endian words, byte lists and texts; every offset is fixed.
struct VSCONFIG {
    DWORD Heur;                    // 0
    DWORD Macro;                   // 4
    DWORD Zips;                    // 8
    DWORD Lite;                    // 12
    DWORD ScanFilesType;           // 16
    DWORD FAM;                     // 20
    DWORD DAM;                     // 24
    DWORD Actions;                 // 28
    DWORD TrustPGP;                // 32
    DWORD BlockFlags;              // 36
    DWORD BlockSize;               // 40
    char Extensions[VSCONFIG_LIST_SIZE];              // 44
    char QuarantineLocation[VSCONFIG_LOCATION_SIZE];  // 4140
    char BlockExtensions[VSCONFIG_LIST_SIZE];         // 4500
    char BlockFilenames[VSCONFIG_LIST_SIZE];          // 8596
    char Subjects[VSCONFIG_LIST_SIZE];                // 12692
    DWORD SubjectFlags;            // 16788
    DWORD BodyScan;                // 16792
    char ReplacedAttTextVirus[VSCONFIG_TEXT_SIZE];          // 16796
    char ReplacedAttTextGeneral[VSCONFIG_TEXT_SIZE];        // 20892
    char ReplacedAttTextEncrypted[VSCONFIG_TEXT_SIZE];      // 24988
    char ReplacedAttTextUpdateFailure[VSCONFIG_TEXT_SIZE];  // 29084
    char ReplacedMsgTextVirus[VSCONFIG_TEXT_SIZE];          // 33180
    char ReplacedMsgTextGeneral[VSCONFIG_TEXT_SIZE];        // 37276
    char ReplacedMsgTextEncrypted[VSCONFIG_TEXT_SIZE];      // 41372
    char ReplacedMsgTextUpdateFailure[VSCONFIG_TEXT_SIZE];  // 45468
    DWORD ServiceState;            // 49564: VSSTATE_* (below)
    DWORD MsgScanMethod;           // 49568
    DWORD MAPP;                    // 49572
    DWORD Jokes;                   // 49576
};

static_assert(sizeof(VSCONFIG) == 49580, "the block is 49580 bytes");
static_assert(offsetof(VSCONFIG, Extensions) == 44 && offsetof(VSCONFIG, QuarantineLocation) == 4140 &&
                  offsetof(VSCONFIG, Subjects) == 12692 && offsetof(VSCONFIG, SubjectFlags) == 16788 &&
                  offsetof(VSCONFIG, ReplacedAttTextVirus) == 16796 &&
                  offsetof(VSCONFIG, ReplacedMsgTextUpdateFailure) == 45468 && offsetof(VSCONFIG, MsgScanMethod) == 49568,
              "field offsets are the block's fixed ones");

// Codes of Actions (attachment action OR message action).
enum : DWORD {
    VSACT_QM = 0x40, VSACT_QA = 0x80, VSACT_CQA = 0x200, VSACT_CQM = 0x400, VSACT_DM = 0x4000,
    VSACT_DA = 0x8000, VSACT_CDM = 0x10000, VSACT_CDA = 0x20000, VSACT_LC = 0x40000,
};
// The body-scan DLL's effective action: Actions masked with VSACT_BODY_MASK;
// when any VSACT_BODY_ACTING bit is set, those bits alone (log-only dropped).
// An effective action with a VSACT_REPAIRING bit asks the engine to repair.
enum : DWORD { VSACT_BODY_MASK = 0x54540, VSACT_BODY_ACTING = 0x14540, VSACT_REPAIRING = 0x10500 };
// Bits of SubjectFlags (the on-access and on-demand subject-block flags).
enum : DWORD { VSSUBJ_BLOCK = 0x01000000, VSSUBJ_QUARANTINE = 0x02000000 };
// Bits of BlockFlags (the attachment-blocking options). The block holds every
// attachment when the word, VSBLOCK_KEPT left aside, is VSBLOCK_ALL alone;
// every reader leaves VSBLOCK_KEPT aside.
enum : DWORD {
    VSBLOCK_ALL = 0x01, VSBLOCK_EXTENSION = 0x02, VSBLOCK_NAME = 0x04, VSBLOCK_SIZE = 0x08,
    VSBLOCK_ENCRYPTED = 0x10, VSBLOCK_KEPT = 0x20,
};
// ServiceState, written by the scanning service only: zero in a new block;
// VSSTATE_RUNNING once the service has published its settings; set to
// VSSTATE_STOPPED by a deliberate stop before the running event goes. A
// block that still says VSSTATE_RUNNING while the running event is gone was
// left by a service that ended without stopping (killed or crashed): the
// scan DLLs go on scanning with the settings it holds.
enum : DWORD { VSSTATE_NONE = 0, VSSTATE_RUNNING = 0x4E55522B, VSSTATE_STOPPED = 0x504F5453 };
// The service's copy of the block as last published, in its program folder
// (the scan DLLs' install folder): a scan DLL that creates the block while
// the service is away after a crash starts from this copy.
#define CVX_VSCONFIG_SAVED "OnAccess.sav"
enum : DWORD { VSMETHOD_NONE = 0, VSMETHOD_AVAPI = 1, VSMETHOD_ESE = 2, VSMETHOD_MAPI = 3 };

// What the side that creates the block writes first.
inline void VsConfigCreationContents(VSCONFIG* p)
{
    std::memset(p, 0, sizeof *p);
    p->Heur = p->Macro = p->Zips = p->Lite = 1;
    p->Actions = VSACT_DA | VSACT_DM;
}

// Security of the block (and of the engine-holder counter's objects): full
// access for LocalSystem and the local Administrators group, nobody else. Holds what the attributes point
// at; ok() is false when they could not be built (error() says why). On a
// platform with id 1 (Windows 9x) no attributes are used: get() is null.
class CVsConfigSecurity {
public:
    explicit CVsConfigSecurity(BOOL bInheritHandle = FALSE)
    {
        OSVERSIONINFOA vi{};
        vi.dwOSVersionInfoSize = sizeof vi;
        if (GetVersionExA(&vi) && vi.dwPlatformId == VER_PLATFORM_WIN32_WINDOWS) {
            m_bOk = TRUE;
            return;
        }
        SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
        if (!AllocateAndInitializeSid(&nt, 1, SECURITY_LOCAL_SYSTEM_RID, 0, 0, 0, 0, 0, 0, 0, &m_pSystem) ||
            !AllocateAndInitializeSid(&nt, 2, SECURITY_BUILTIN_DOMAIN_RID, DOMAIN_ALIAS_RID_ADMINS, 0, 0, 0, 0, 0, 0,
                                      &m_pAdmins)) {
            m_dwError = GetLastError();
            return;
        }
        EXPLICIT_ACCESSA ea[2] = {};
        PSID sids[2] = {m_pSystem, m_pAdmins};
        for (int i = 0; i < 2; ++i) {
            ea[i].grfAccessPermissions = GENERIC_ALL | STANDARD_RIGHTS_ALL | SPECIFIC_RIGHTS_ALL;
            ea[i].grfAccessMode = SET_ACCESS;
            ea[i].grfInheritance = NO_INHERITANCE;
            ea[i].Trustee.TrusteeForm = TRUSTEE_IS_SID;
            ea[i].Trustee.TrusteeType = i == 0 ? TRUSTEE_IS_USER : TRUSTEE_IS_WELL_KNOWN_GROUP;
            ea[i].Trustee.ptstrName = static_cast<LPSTR>(sids[i]);
        }
        DWORD e = SetEntriesInAclA(2, ea, nullptr, &m_pAcl);
        if (e != ERROR_SUCCESS) {
            m_dwError = e;
            return;
        }
        if (!InitializeSecurityDescriptor(&m_sd, SECURITY_DESCRIPTOR_REVISION) ||
            !SetSecurityDescriptorDacl(&m_sd, TRUE, m_pAcl, FALSE)) {
            m_dwError = GetLastError();
            return;
        }
        m_sa.nLength = sizeof m_sa;
        m_sa.lpSecurityDescriptor = &m_sd;
        m_sa.bInheritHandle = bInheritHandle;
        m_pSa = &m_sa;
        m_bOk = TRUE;
    }
    ~CVsConfigSecurity()
    {
        if (m_pAcl) LocalFree(m_pAcl);
        if (m_pSystem) FreeSid(m_pSystem);
        if (m_pAdmins) FreeSid(m_pAdmins);
    }
    CVsConfigSecurity(const CVsConfigSecurity&) = delete;
    CVsConfigSecurity& operator=(const CVsConfigSecurity&) = delete;

    BOOL ok() const { return m_bOk; }
    DWORD error() const { return m_dwError; }
    SECURITY_ATTRIBUTES* get() { return m_pSa; }

private:
    BOOL m_bOk = FALSE;
    DWORD m_dwError = 0;
    PSID m_pSystem = nullptr;
    PSID m_pAdmins = nullptr;
    PACL m_pAcl = nullptr;
    SECURITY_DESCRIPTOR m_sd{};
    SECURITY_ATTRIBUTES m_sa{};
    SECURITY_ATTRIBUTES* m_pSa = nullptr;
};

// Opens or creates the block (with the security above) and maps all of it;
// writes the creation contents when this call created it. Null on failure;
// *pdwError is the last error, *pbExisted whether it was there before.
inline VSCONFIG* OpenVsConfig(HANDLE* phMap, BOOL* pbExisted, DWORD* pdwError)
{
    *phMap = nullptr;
    *pbExisted = FALSE;
    *pdwError = 0;
    CVsConfigSecurity sec;
    if (!sec.ok()) {
        *pdwError = sec.error();
        return nullptr;
    }
    HANDLE h = CreateFileMappingA(INVALID_HANDLE_VALUE, sec.get(), PAGE_READWRITE, 0, sizeof(VSCONFIG),
                                  CVX_VSCONFIG_NAME);
    *pdwError = GetLastError();
    if (!h) return nullptr;
    *pbExisted = *pdwError == ERROR_ALREADY_EXISTS;
    auto* p = static_cast<VSCONFIG*>(MapViewOfFile(h, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, sizeof(VSCONFIG)));
    if (!p) {
        *pdwError = GetLastError();
        CloseHandle(h);
        return nullptr;
    }
    if (!*pbExisted) VsConfigCreationContents(p);
    *phMap = h;
    return p;
}

// The mutex, made with the mapping's restricted access by whichever side
// comes first, waited for at most 120000 ms: its handle, or null after a
// time-out (closed) or when it cannot be created.
inline HANDLE AcquireVsConfigMutex(DWORD dwWait = VSCONFIG_MUTEX_WAIT)
{
    CVsConfigSecurity sec;
    if (!sec.ok()) return nullptr;
    HANDLE m = CreateMutexA(sec.get(), FALSE, CVX_VSCONFIG_MUTEX);
    if (!m) return nullptr;
    DWORD w = WaitForSingleObject(m, dwWait);
    if (w != WAIT_OBJECT_0 && w != WAIT_ABANDONED) {
        CloseHandle(m);
        return nullptr;
    }
    return m;
}

inline void ReleaseVsConfigMutex(HANDLE m)
{
    if (!m) return;
    ReleaseMutex(m);
    CloseHandle(m);
}

// The service's copy (CVX_VSCONFIG_SAVED in pszFolder, which ends in a
// backslash): written whole through a temporary file that replaces it, so a
// reader finds the old copy or the new one, never a part.
inline BOOL SaveVsConfigCopy(const VSCONFIG* p, const char* pszFolder)
{
    if (!p || !pszFolder) return FALSE;
    char szFile[MAX_PATH], szTmp[MAX_PATH];
    if (_snprintf(szFile, MAX_PATH, "%s%s", pszFolder, CVX_VSCONFIG_SAVED) < 0 ||
        _snprintf(szTmp, MAX_PATH, "%s%s.tmp", pszFolder, CVX_VSCONFIG_SAVED) < 0)
        return FALSE;
    HANDLE h = CreateFileA(szTmp, GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    DWORD put = 0;
    BOOL ok = WriteFile(h, p, sizeof *p, &put, nullptr) && put == sizeof *p && FlushFileBuffers(h);
    CloseHandle(h);
    ok = ok && MoveFileExA(szTmp, szFile, MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
    if (!ok) DeleteFileA(szTmp);
    return ok;
}

// Fills the block from the copy when the copy is whole and was left by a
// service that ended without stopping; FALSE leaves the block as it is.
inline BOOL LoadVsConfigCopy(VSCONFIG* p, const char* pszFolder)
{
    if (!p || !pszFolder) return FALSE;
    char szFile[MAX_PATH];
    if (_snprintf(szFile, MAX_PATH, "%s%s", pszFolder, CVX_VSCONFIG_SAVED) < 0) return FALSE;
    HANDLE h = CreateFileA(szFile, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return FALSE;
    std::vector<char> copy(sizeof(VSCONFIG) + 1);  // one byte more: a longer file is no copy
    DWORD got = 0;
    BOOL ok = ReadFile(h, copy.data(), DWORD(copy.size()), &got, nullptr) && got == sizeof(VSCONFIG);
    CloseHandle(h);
    DWORD dwState = 0;
    if (ok) std::memcpy(&dwState, copy.data() + offsetof(VSCONFIG, ServiceState), sizeof dwState);
    if (!ok || dwState != VSSTATE_RUNNING) return FALSE;
    std::memcpy(p, copy.data(), sizeof(VSCONFIG));
    return TRUE;
}
