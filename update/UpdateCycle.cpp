// The update cycles of the command pipe (REMOTE PATCH, UPDATEFILES), the
// engine's load test of a new DAT set and the store's version sync.
//
// Order that keeps the installed set whole: the new set is tested by the
// engine before anything is touched; then, under the global scanner lock
// with every engine holder released, each installed file is first copied to
// its ".bak", and each new file is written to a temporary name in the DAT
// folder and renamed over the installed one. A failed step restores every
// file already replaced from its backup, so the folder holds either the old
// set or the new one.
//
// Divided into: helpers; the engine's load test; the store's version; the
// cycles.
#include "ConfigureServer.h"
#include "ProductKey.h"
#include "../platform/exchange/ExchangeNames.h"

#include "DriverText.h"
#include "EngineEol.h"
#include "InstallJournal.h"
#include "PatchEngine.h"
#include "RollbackList.h"
#include "SystemLogging.h"
#include "Torscan32.h"
#include "UpdateDriverBinding.h"
#include "UpdateKey.h"
#include "UpdatePipe.h"

#include <cstdio>
#include <cstring>
#include <iterator>
#include <memory>
#include <vector>

namespace {

const char* const kDatSet[] = {"Scan.dat", "Clean.dat", "Names.dat"};
const char kExtraDat[] = "EXTRA.DAT";

std::string WithSlash(std::string s)
{
    if (s.empty() || s.back() != '\\') s += '\\';
    return s;
}

bool IsFile(const std::string& path)
{
    DWORD a = GetFileAttributesA(path.c_str());
    return a != INVALID_FILE_ATTRIBUTES && !(a & FILE_ATTRIBUTE_DIRECTORY);
}

void DeleteFilesIn(const std::string& folder)
{
    WIN32_FIND_DATAA fd;
    HANDLE h = FindFirstFileA((WithSlash(folder) + "*").c_str(), &fd);
    if (h == INVALID_HANDLE_VALUE) return;
    do
        if (!(fd.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) DeleteFileA((WithSlash(folder) + fd.cFileName).c_str());
    while (FindNextFileA(h, &fd));
    FindClose(h);
}

// The DAT version in a file's header; 0 when it cannot be read.
std::uint32_t DatFileVersion(const std::string& path)
{
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                           nullptr);
    if (h == INVALID_HANDLE_VALUE) return 0;
    std::uint8_t header[drvtext::kDatHeaderSize] = {};
    DWORD got = 0;
    BOOL ok = ReadFile(h, header, sizeof header, &got, nullptr) && got == sizeof header;
    CloseHandle(h);
    return ok ? drvtext::DatVersion(header).value_or(0) : 0;
}

void RemoveFolderWithFiles(const std::string& folder)
{
    DeleteFilesIn(folder);
    RemoveDirectoryA(folder.c_str());
}

// The engine's notices during the load test.
class CDATCheckSink : public CEngineEolReceiver {
public:
    void EngineNotice(void*, const AVEolBlock& block, const CString& strText, DWORD dwAlert) override
    {
        static const DWORD kEvents[] = {0x40000BCA, 0x40000BCB, 0xC0000BCC};
        Log(block.wEngineLevel, kEvents, strText, dwAlert);
    }
    void ProductNotice(void*, const AVEolBlock& block, const CString& strText, DWORD dwAlert) override
    {
        static const DWORD kEvents[] = {0x40000BCE, 0x40000BCF, 0x40000BD0};
        Log(block.wProductLevel, kEvents, strText, dwAlert);
    }

private:
    static void Log(WORD wLevel, const DWORD* pEvents, const CString& strText, DWORD dwAlert)
    {
        int nClass = wLevel == 1 || wLevel == 2 ? kLogWarning : kLogError;
        DWORD dwEvent = wLevel >= 1 && wLevel <= 3 ? pEvents[wLevel - 1] : 0;
        GeneralLogData data;
        CString strTitle;
        strTitle.LoadString(1);
        CSystemLogging::glSysLog(nClass, dwAlert, dwEvent, strTitle, strText, data);
    }
};

DWORD WINAPI QuietCallback(void*, WORD, WORD, DWORD_PTR) { return 0; }

BOOL ReadUpdateSource(std::string& strFolder, char& chSource)
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return FALSE;
    std::string s;
    if (!updkey::ReadString(hKey, updkey::kSourceDir, strFolder)) strFolder.clear();
    chSource = updkey::ReadString(hKey, updkey::kSource, s) && !s.empty() ? s[0] : 0;
    RegCloseKey(hKey);
    return TRUE;
}

void WriteUpdateSource(const std::string& strFolder, char chSource)
{
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_UPDATE_KEY, 0, KEY_ALL_ACCESS, &hKey) != ERROR_SUCCESS) return;
    updkey::WriteString(hKey, updkey::kSourceDir, strFolder);
    updkey::WriteString(hKey, updkey::kSource, std::string(1, chSource));
    RegCloseKey(hKey);
}

}  // namespace

// ---- The engine's load test --------------------------------------------------

HRESULT CheckDATvalidity(const std::string& strNew, const std::string& strEngine, HMODULE hResources)
{
    if (strNew.empty() || strEngine.empty()) return E_INVALIDARG;
    DWORD a = GetFileAttributesA(strNew.c_str()), b = GetFileAttributesA(strEngine.c_str());
    if (a == INVALID_FILE_ATTRIBUTES || b == INVALID_FILE_ATTRIBUTES) return E_INVALIDARG;
    HMODULE hEngine = LoadLibraryA((WithSlash(strEngine) + "Torscan32.dll").c_str());
    auto pfnInit = reinterpret_cast<PFN_AVInitialise>(
        reinterpret_cast<void (*)()>(hEngine ? GetProcAddress(hEngine, "_AVInitialise") : nullptr));
    auto pfnClose = reinterpret_cast<PFN_AVClose>(
        reinterpret_cast<void (*)()>(hEngine ? GetProcAddress(hEngine, "_AVClose") : nullptr));
    if (!pfnInit || !pfnClose) {
        if (hEngine) FreeLibrary(hEngine);
        return E_FAIL;
    }
    std::string folder = strNew;
    AVEolBlock eol{10, 10100, 0xFFFF, 0, 0};
    AVTagEntry entries[3] = {
        {sizeof(AVTagEntry), AVT_CALLBACK, 4, reinterpret_cast<DWORD_PTR>(&QuietCallback)},
        {sizeof(AVTagEntry), AVT_ENGINEPATH, static_cast<DWORD>(folder.size() + 1),
         reinterpret_cast<DWORD_PTR>(folder.c_str())},
        {sizeof(AVTagEntry), AVT_EOLBLOCK, 4, reinterpret_cast<DWORD_PTR>(&eol)},
    };
    AVTagList tags{sizeof(AVTagList), 3, entries};
    std::vector<BYTE> block(AV_INITBLOCK_SIZE);
    *reinterpret_cast<WORD*>(block.data()) = AV_INITBLOCK_SIZE;
    WORD r = pfnInit(&tags, block.data());
    CDATCheckSink sink;
    HRESULT hr = CheckEngineEndOfLife(r, eol, 42, hResources, sink, nullptr);
    if (r != 0) {
        ServiceTraceF("Engine failed to initialize\n");
        if (hr != static_cast<HRESULT>(0x80040804)) hr = E_FAIL;
    } else {
        hr = S_OK;
    }
    DWORD dwHandle;
    std::memcpy(&dwHandle, block.data() + AV_INITBLOCK_HANDLE, sizeof dwHandle);
    pfnClose(dwHandle);
    FreeLibrary(hEngine);
    return hr;
}

// ---- The store's version -----------------------------------------------------

void RevDATVersionInRegistry(const std::string& strFolder, BOOL bExtraDat, BOOL bForced)
{
    HKEY hProduct;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, 0x2001F, &hProduct) != ERROR_SUCCESS) return;
    DWORD dwUpdateVersion = 0;
    bool bOn = updkey::ReadNumber(hProduct, CVX_UPDATE_VERSION_VALUE, dwUpdateVersion) && dwUpdateVersion != 0;
    RegCloseKey(hProduct);
    if (!bOn) return;

    std::string folder = WithSlash(strFolder);
    unsigned nEngine = 0;
    std::string engine = folder + "TORSCAN32.DLL";
    DWORD dwHandle = 0, cb = GetFileVersionInfoSizeA(engine.c_str(), &dwHandle);
    std::vector<BYTE> info(cb);
    VS_FIXEDFILEINFO* pFixed = nullptr;
    UINT cbFixed = 0;
    if (cb && GetFileVersionInfoA(engine.c_str(), 0, cb, info.data()) &&
        VerQueryValueA(info.data(), "\\", reinterpret_cast<void**>(&pFixed), &cbFixed) && pFixed) {
        char a[16], b[16], text[8];
        std::snprintf(a, sizeof a, "%lx", static_cast<unsigned long>(pFixed->dwProductVersionMS));
        std::snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(pFixed->dwProductVersionLS));
        std::snprintf(text, sizeof text, "%c%c%c0", a[0], std::strlen(a) > 4 ? a[4] : '0', b[0]);
        nEngine = static_cast<unsigned>(std::atoi(text));
    }
    HANDLE hScan = CreateFileA((folder + "scan.dat").c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
    if (hScan == INVALID_HANDLE_VALUE) return;
    BYTE header[73] = {};
    DWORD got = 0;
    BOOL bRead = ReadFile(hScan, header, sizeof header, &got, nullptr) && got == sizeof header;
    CloseHandle(hScan);
    if (!bRead) return;
    DWORD dwDat;
    std::memcpy(&dwDat, header + 69, sizeof dwDat);

    HKEY hStore;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, 0x2001F,
                      &hStore) != ERROR_SUCCESS)
        return;
    DWORD dwOld = 0;
    bool bHaveOld = updkey::ReadNumber(hStore, "Version", dwOld);
    unsigned nDigit = 0;
    if (bHaveOld && dwOld != 0 && bExtraDat) {
        char old[16];
        std::snprintf(old, sizeof old, "%lu", static_cast<unsigned long>(dwOld));
        if (std::strlen(old) >= 9) {
            unsigned v = static_cast<unsigned>(std::atoi(old + 8));
            nDigit = v >= 9 ? 0 : v + 1;
        }
    }
    if (!bForced && bHaveOld && dwOld / 10 == nEngine * 10000 + dwDat) {
        RegCloseKey(hStore);
        return;
    }
    char text[32];
    std::snprintf(text, sizeof text, "%04u%04lu%u", nEngine, static_cast<unsigned long>(dwDat), nDigit);
    updkey::WriteNumber(hStore, "Version", static_cast<DWORD>(std::strtoul(text, nullptr, 10)));
    RegCloseKey(hStore);
}

// ---- The cycles --------------------------------------------------------------

void CConfigureServer::ReplyStatus(int nStatus)
{
    // UPDATE answers one status, 0 for an installed file; the cycles a status and "NONE".
    if (m_bSingleReply) {
        WriteText(updpipe::StatusLine(nStatus == updpipe::kStatusInstalled ? updpipe::kStatusReady : nStatus));
        return;
    }
    WriteText(updpipe::StatusLine(nStatus));
    WriteText(updpipe::kNoneLine);
}

void CConfigureServer::EngineRejected(HRESULT hr)
{
    ServiceTraceF("<CConfigureServer::DoApplyRemotePatch> CheckDATvalidity returned %08x", static_cast<unsigned>(hr));
    ReplyStatus(updpipe::kStatusEngineRejects);
    if (hr != static_cast<HRESULT>(0x80040804)) UpdLog(kLogError, 1717, 0xC0000424, 41);
}

// The install under the scanner lock: the new set tested where it lies (a
// whole set), copied over the installed one with backups, then the
// installed set tested again before the engine holders load it; a failed
// copy or a failed test restores the old set. The journal marks the install
// from before the lock is taken until the set is whole again, for the next
// start to undo a crash; a journal an earlier undo could not finish blocks
// the install until it is recovered. A stop while the holders keep the
// engine ends the install before anything is replaced. The install mail
// goes after the lock is released.
void CConfigureServer::InstallStep(const std::string& strSource, const std::vector<std::string>& names,
                                   BOOL bWholeSet, BOOL bRemotePatch, BOOL& bEngineFailed)
{
    bEngineFailed = FALSE;
    UpdLog(kLogInformation, 0, 0, 18);
    ServiceTraceF(bRemotePatch ? "<CConfigureServer::DoApplyRemotePatch> DoStopScanner<1>"
                               : "<CConfigureServer::DoPatchFiles> DoStopScanner");
    std::string datFolder = DatFolder();
    // An older set than the installed one is never installed, whatever its name said.
    const std::uint32_t dwNew = DatFileVersion(WithSlash(strSource) + kDatSet[0]),
                        dwInstalled = DatFileVersion(datFolder + kDatSet[0]);
    if (bWholeSet && dwNew != 0 && dwNew < dwInstalled) {
        ServiceTraceF("<CConfigureServer::InstallStep> the new set %lu is older than the installed %lu; refused",
                      static_cast<unsigned long>(dwNew), static_cast<unsigned long>(dwInstalled));
        ReplyStatus(updpipe::kStatusDriverBase + drvtext::kNothingNewer);
        UpdLog(kLogError, 1717, 0xC0000424, 20);
        return;
    }
    if (HasInstallJournal(datFolder)) {
        ServiceTraceF("<CConfigureServer::InstallStep> an earlier install is not undone yet; undoing it first");
        DoStopScanner();
        BOOL bRecovered = !IsStopping() && RecoverInstall(datFolder);
        DoStartScanner();
        if (!bRecovered) {
            ServiceTraceF("<CConfigureServer::InstallStep> the earlier install could not be undone; nothing installed");
            ReplyStatus(updpipe::kStatusCopyFailed);
            UpdLog(kLogError, 1717, 0xC0000424, 20);
            return;
        }
    }
    BeginInstallJournal(datFolder);
    DoStopScanner();
    if (IsStopping()) {
        ServiceTraceF("<CConfigureServer::InstallStep> the service stops while the engine is held; nothing installed");
        EndInstallJournal(datFolder);
        ReplyStatus(updpipe::kStatusDriverBase + drvtext::kStopped);
        DoStartScanner();
        return;
    }
    BOOL bSucceeded = FALSE, bExtra = FALSE, bKeepJournal = FALSE;
    std::string source = WithSlash(strSource);
    // A whole set is tested where it lies; an EXTRA.DAT alone or one file is tested once installed.
    HRESULT hr = bWholeSet && IsFile(source + kDatSet[0]) ? CheckDATvalidity(strSource, datFolder, m_hResources) : S_OK;
    TestInstallHold(kHoldTested);
    if (FAILED(hr)) {
        EngineRejected(hr);
        bEngineFailed = TRUE;
    } else {
        std::vector<std::unique_ptr<CRBActionCopy>> actions;
        for (const std::string& name : names) actions.push_back(std::make_unique<CRBActionCopy>(source, datFolder, name));
        if (bWholeSet && IsFile(source + kExtraDat)) {
            actions.push_back(std::make_unique<CRBActionCopy>(source, datFolder, kExtraDat));
            bExtra = TRUE;
        } else if (bWholeSet && IsFile(datFolder + kExtraDat)) {
            actions.push_back(std::make_unique<CRBActionRemove>(datFolder, kExtraDat));
        }
        CRollbackList rollback;
        rollback.SetJournal(InstallJournalPath(datFolder));
        for (auto& a : actions) rollback.AddTail(a.get());
        int r = rollback.Execute();
        ServiceTraceF(bRemotePatch ? "<CConfigureServer::DoApplyRemotePatch> rollback.Execute returned %d"
                                   : "<CConfigureServer::DoPatchFiles> rollback.Execute returned %d",
                      r);
        if (r == 0 && FAILED(hr = CheckDATvalidity(datFolder, datFolder, m_hResources))) {
            int nUndo = rollback.UndoAll();
            ServiceTraceF("<CConfigureServer::InstallStep> the installed set failed its test; undo returned %d", nUndo);
            bKeepJournal = nUndo != 0;
            EngineRejected(hr);
            bEngineFailed = TRUE;
        } else if (r == 0) {
            TestInstallHold(kHoldInstalled);
            // The set is in place and tested: the journal ends here, so a
            // crash after it (in the mail) keeps the new set.
            EndInstallJournal(datFolder);
            ReplyStatus(updpipe::kStatusInstalled);
            UpdLog(kLogInformation, 1720, 1059, 19);
            bSucceeded = TRUE;
        } else {
            bKeepJournal = r == 2;
            ReplyStatus(updpipe::kStatusCopyFailed);
            UpdLog(kLogError, 1717, 0xC0000424, 20);
        }
    }
    // An undo that failed leaves the journal for the next start to try again.
    if (!bKeepJournal) EndInstallJournal(datFolder);
    DoStartScanner();
    if (!bSucceeded) return;
    RevDATVersionInRegistry(datFolder, bExtra, TRUE);
    // The mail goes once the holders have the engine back.
    TestInstallHold(kHoldMail);
    UpdateClients();
}

void CConfigureServer::RecoverInterruptedInstall()
{
    std::string datFolder = DatFolder();
    if (!HasInstallJournal(datFolder)) return;
    ServiceTraceF("<CConfigureServer::Run> an install was interrupted; undoing it");
    DoStopScanner();
    RecoverInstall(datFolder);
    DoStartScanner();
}

namespace {

// "SourceDir" pointed at the Update folder for an internet update, and put
// back however the command ends.
class CSourceDirRestorer {
public:
    CSourceDirRestorer(const std::string& strUpdateFolder)
    {
        ReadUpdateSource(m_strOld, m_chSource);
        if (m_chSource == 'W') WriteUpdateSource(strUpdateFolder, 'W');
    }
    ~CSourceDirRestorer() { Restore(); }
    void Restore()
    {
        if (m_chSource == 'W' && !m_bRestored) WriteUpdateSource(m_strOld, 'W');
        m_bRestored = TRUE;
    }
    char Source() const { return m_chSource; }

private:
    std::string m_strOld;
    char m_chSource = 0;
    BOOL m_bRestored = FALSE;
};

}  // namespace

// The incremental attempt: 0 with the patch folder when the patches brought
// the set up to date (or part of the way), 10 when it is current; -1 when
// the full update must run.
int CConfigureServer::TryPatching(char chSource, std::string& strNewFolder)
{
    CZorvikPatcher patcher;
    if (patcher.Init(InstallFolder(), ProgFunc, &TheDriver()) != 0) return -1;
    int r = -1;
    if (chSource == 'O') {
        r = patcher.Run(FALSE);
    } else if (chSource == 'W') {
        if (patcher.Login() == 0) r = patcher.Run(FALSE);
        patcher.Logout();
    }
    ServiceTraceF("<CConfigureServer::DoApplyRemotePatch> patching returned %d", r);
    if (r != kPatchOk && r != kPatchCurrent) return -1;
    strNewFolder = patcher.PatchFolder();
    return r == kPatchOk ? 0 : drvtext::kNothingNewer;
}

void CConfigureServer::DoApplyRemotePatch()
{
    ServiceTraceF("<CConfigureServer::DoApplyRemotePatch> starting remote patch");
    std::string updateFolder = UpdateFolder();
    CSourceDirRestorer sourceDir(updateFolder);
    const char chSource = sourceDir.Source();
    if (!CreateDirectoryA(updateFolder.c_str(), nullptr) && GetLastError() == ERROR_ALREADY_EXISTS)
        DeleteFilesIn(updateFolder);
    UpdLog(kLogInformation, 1718, 0x80000422, 17);

    std::string newFolder;
    int nCode = TryPatching(chSource, newFolder);
    BOOL bPatched = nCode >= 0;
    // A run the client ended is reported as stopped, never as current, and
    // no full update follows it.
    if (IsUpdateStopped()) {
        nCode = drvtext::kStopped;
    } else if (!bPatched) {
        char szNew[MAX_PATH + 1] = {};
        nCode = TheDriver().m_pfnPerformUpdate(0, nullptr, 0, InstallFolder().c_str(), szNew, CVX_UPDATE_KEY, ProgFunc);
        szNew[MAX_PATH] = '\0';
        newFolder = szNew;
    }
    sourceDir.Restore();

    if (nCode == 0 || nCode == 23) {
        BOOL bEngineFailed = FALSE;
        TestInstallHold(kHoldUnpacked);
        std::vector<std::string> names;
        if (nCode == 0) names.assign(std::begin(kDatSet), std::end(kDatSet));
        InstallStep(newFolder, names, TRUE, TRUE, bEngineFailed);
        if (!bEngineFailed && !newFolder.empty()) RemoveFolderWithFiles(newFolder);
        return;
    }
    std::string datFolder = DatFolder();
    if (nCode == 10 && chSource == 'O' && IsFile(datFolder + kExtraDat)) {
        ServiceTraceF("<CConfigureServer::DoApplyRemotePatch> DoStopScanner<2>");
        DoStopScanner();
        CRBActionRemove withdraw(datFolder, kExtraDat);
        if (!withdraw.PlanRollback() || !withdraw.Execute())
            ServiceTraceF("<CConfigureServer::DoApplyRemotePatch> EXTRA.DAT could not be withdrawn");
        DoStartScanner();
    }
    WriteText(updpipe::StatusLine(updpipe::kStatusDriverBase + nCode));
    WriteText(updpipe::kNoneLine);
    char szCode[16];
    std::snprintf(szCode, sizeof szCode, "%d", nCode);
    if (nCode == 10)
        UpdLog(kLogInformation, 1719, 0x40000425, 21);
    else
        UpdLog(kLogError, 1717, 0xC0000424, 22, szCode);
    if (bPatched || nCode == drvtext::kStopped) RemoveFolderWithFiles(WithSlash(InstallFolder()) + "torupdate");
}

void CConfigureServer::DoPatchFiles()
{
    ServiceTraceF("<CConfigureServer::DoPatchFiles starting unzipped local patch");
    BOOL bEngineFailed = FALSE;
    InstallStep(UpdateFolder(), std::vector<std::string>(std::begin(kDatSet), std::end(kDatSet)), TRUE, FALSE,
                bEngineFailed);
}

void CConfigureServer::InstallOneFile(const std::string& strName)
{
    BOOL bEngineFailed = FALSE;
    m_bSingleReply = TRUE;
    InstallStep(UpdateFolder(), {strName}, FALSE, FALSE, bEngineFailed);
    m_bSingleReply = FALSE;
}
