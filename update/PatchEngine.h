// Incremental DAT patching: CPatchEngine reads "DELTA.INI", fetches the
// patches it names and applies them through the patch library
// "ZORVIKAL.DLL", leaving a patched DAT set in the patch folder;
// CZorvikPatcher is the update service's engine, fetching through the update
// driver's single-file entries and reporting progress on the pipe; CFileCrc
// checks a fetched patch against its "Patch Validation" value. One patch run
// at a time, on the pipe server's thread.
#pragma once

#include "DrosselApi.h"

#include <windows.h>

#include <string>
#include <vector>

class CUpdateDriverBinding;

// Result codes of a patch run.
enum : int {
    kPatchOk = 0, kPatchNoLibrary = 1, kPatchNoEntry = 2, kPatchNoVersion = 3, kPatchNoDeltaIni = 4,
    kPatchNoLatest = 5, kPatchNoFirst = 6, kPatchMissingEntry = 7, kPatchOpenFailed = 9, kPatchFirstFailed = 10,
    kPatchNoFolder = 11, kPatchCurrent = 12, kPatchNoMemory = 13, kPatchBadCrc = 14, kPatchNoCrc = 15,
};

class CFileCrc {
public:
    // 0 and the CRC of the whole file, or the failing call's error code.
    static DWORD FileCrc(const std::string& strPath, DWORD& dwCrc, DWORD dwSeed);
};

class CPatchEngine {
public:
    CPatchEngine() = default;
    virtual ~CPatchEngine();
    CPatchEngine(const CPatchEngine&) = delete;
    CPatchEngine& operator=(const CPatchEngine&) = delete;

    virtual DWORD Crc(const BYTE* pData, size_t cb, DWORD dwSeed);
    // The installed DAT number, 0 when unknown.
    virtual DWORD CurrentVersion() = 0;
    // 0 and the fetched file's local path.
    virtual int RetrieveFile(const std::string& strName, std::string& strLocal) = 0;
    virtual std::string PatchFolder() = 0;
    virtual std::string InstallFolder() = 0;
    virtual void Progress(int, int) {}

    // A code of the table above; with bResolveOnly the patches are fetched
    // and checked but not applied.
    int Run(BOOL bResolveOnly);
    size_t PatchCount() const { return m_patches.size(); }

protected:
    int Patch(BOOL bResolveOnly);
    int LoadPatchLibrary();
    int ReadContents();
    int ResolvePatches();
    int FetchPatch(const std::string& strName);
    int ValidatePatch(const std::string& strName, std::string& strPath);
    int ApplyPatches();
    std::string Profile(const char* pszSection, const std::string& strKey);
    long ProfileNumber(const char* pszSection, const std::string& strKey, long lDefault);

    HMODULE m_hLibrary = nullptr;
    int (*m_pfnUpdateOpen)(int) = nullptr;
    int (*m_pfnUpdateApply)(const char*, const char*, const char*) = nullptr;
    void (*m_pfnUpdateClose)() = nullptr;
    std::string m_strDeltaIni;
    DWORD m_dwInstalled = 0;
    long m_lFirst = 0, m_lLatest = 0;
    BOOL m_bSingle = FALSE;
    std::vector<std::string> m_patches;  // local paths, in order of application
};

class CZorvikPatcher : public CPatchEngine {
public:
    ~CZorvikPatcher() override;

    int Init(const std::string& strInstallFolder, DROSSEL_PROGRESS pfnProgress, CUpdateDriverBinding* pBinding);
    int Login();
    void Logout();

    DWORD CurrentVersion() override;
    int RetrieveFile(const std::string& strName, std::string& strLocal) override;
    std::string PatchFolder() override { return m_strPatch; }
    std::string InstallFolder() override { return m_strInstall; }
    void Progress(int nStep, int nValue) override;

private:
    CUpdateDriverBinding* m_pBinding = nullptr;
    int m_nPercent = 0;
    std::string m_strInstall;  // without a trailing backslash
    std::string m_strPatch;    // install folder + "\torupdate"
    DROSSEL_PROGRESS m_pfnProgress = nullptr;
};
