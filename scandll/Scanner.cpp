// CGScanner (see Scanner.h). Divided into: process-wide helpers; settings
// reader; engine binding and lifecycle; update listener; tickets and
// reports.
#include "Scanner.h"
#include "BsTrace.h"
#include "EngineEol.h"
#include "LanguageResource.h"
#include "NTEvent.h"
#include "ProcAddress.h"
#include "Outbreak.h"
#include "ProductKey.h"
#include "WaitTimes.h"
#include "WorkFiles.h"
#include <cstring>
#include <ctime>

// Runs the process's scan engine from loading to unloading and gives scans their settings, tickets
// and reports. Initialize loads the engine, opens the shared settings and starts a listener
// thread, which unloads the engine while the global lock is held and loads it again afterwards.
// Scans are bracketed by BeginScan and EndScan; UnLoad shuts the gate under m_csScanCount and
// waits for the running ones before it frees the library. m_csMain serialises loading and
// unloading. Uninit has to stop the listener before the rest is taken down, because that thread
// could load the engine again.
volatile DWORD g_dwEngineTimeout = 3600000;
// Set from the registry by RefreshOptions. When nonzero, ScanningWanted says yes without looking
// at the service.
volatile DWORD g_dwScanAlways = 0;
HMODULE g_hBsModule = nullptr;
// Set only while a language library is loaded. When null, texts and notices are taken from
// g_hBsModule instead.
HMODULE g_hBsResource = nullptr;

// ---- Process-wide helpers --------------------------------------------------

std::string BsLanguageText(UINT nId)
{
    char sz[4096];
    // A missing string gives an empty result, not an error. Texts are cut to what fits the buffer,
    // 4095 characters and the terminator.
    int n = LoadStringA(g_hBsResource ? g_hBsResource : g_hBsModule, nId, sz, sizeof sz);
    return n > 0 ? std::string(sz, static_cast<size_t>(n)) : std::string();
}

// The insert is optional: with null the event is logged without strings.
void BsReportEvent(WORD wType, DWORD dwId, const char* pszInsert)
{
    CNTEvent ev("CvxBS");
    LPCSTR strings[1] = {pszInsert};
    ev.X_LogEvent(wType, dwId, 0, nullptr, pszInsert ? 1 : 0, pszInsert ? strings : nullptr);
}

std::string BsModuleFolder()
{
    char sz[MAX_PATH];
    DWORD n = GetModuleFileNameA(g_hBsModule, sz, MAX_PATH);
    // A result of MAX_PATH means that the name was cut, and it is dropped rather than used in
    // part. Otherwise the folder keeps its backslash: in "C:\App\x.dll" the last one is at 6, so 7
    // characters remain, "C:\App\". With no backslash, npos + 1 is 0 and the result is empty.
    std::string s(sz, n < MAX_PATH ? n : 0);
    return s.substr(0, s.rfind('\\') + 1);
}

namespace {

// Accepts a drive letter with colon and backslash, or two backslashes with something after them.
// "C:App" and "\App" fail, since both depend on a current folder or drive. Setting bit 0x20 folds
// case: 'C' (0x43) becomes 'c' (0x63). The tests run left to right and stop at the terminator, so
// short texts are not read past their end.
bool IsAbsoluteFolder(const char* p)
{
    return p && ((((p[0] | 0x20) >= 'a' && (p[0] | 0x20) <= 'z') && p[1] == ':' && p[2] == '\\') ||
                 (p[0] == '\\' && p[1] == '\\' && p[2]));
}

} // namespace

CGScanner::CGScanner()
{
    InitializeCriticalSection(&m_csMain);
    InitializeCriticalSection(&m_csScanCount);
    InitializeCriticalSection(&m_csTicket);
    m_counter.CreateShare(CVX_SCANCOUNT_NAME);
    // The ticket count is one for every holder on this computer: the body-scan
    // DLL and the store's scan DLL take tickets in one process, the store
    // monitor worker in another, and two cases of one kind in one second must
    // not share a ticket (a case already filed has left the work folder, so
    // the file check below cannot see it). A new mapping starts at 0.
    CVsConfigSecurity sec;
    m_hTicketMap = CreateFileMappingA(INVALID_HANDLE_VALUE, sec.get(), PAGE_READWRITE, 0, sizeof(LONG),
                                      CVX_TICKETCOUNT_NAME);
    // Without the shared view CreateTicketNumber counts with m_lTicketCount, which is unique
    // within this object only; its check for existing files still applies.
    if (m_hTicketMap)
        m_plTicketCount = static_cast<volatile LONG*>(MapViewOfFile(m_hTicketMap, FILE_MAP_READ | FILE_MAP_WRITE, 0, 0, 0));
}

// Closes the listener's handle but does not stop the thread, which works on this object. Uninit
// must therefore have run first.
CGScanner::~CGScanner()
{
    if (m_plTicketCount)
        UnmapViewOfFile(const_cast<LONG*>(m_plTicketCount));
    if (m_hTicketMap)
        CloseHandle(m_hTicketMap);
    if (m_pConfig)
        UnmapViewOfFile(m_pConfig);
    if (m_hMap)
        CloseHandle(m_hMap);
    if (m_hListener)
        CloseHandle(m_hListener);
    if (m_hEngine)
        FreeLibrary(m_hEngine);  // left by a load whose initialisation failed
    DeleteCriticalSection(&m_csMain);
    DeleteCriticalSection(&m_csScanCount);
    DeleteCriticalSection(&m_csTicket);
}

// ---- Settings reader ---------------------------------------------------------

BOOL CGScanner::InitSharedConfig()
{
    // Repeated calls keep the view already mapped, so this may be called freely until Uninit
    // clears the pointer.
    if (m_pConfig)
        return TRUE;
    BOOL bExisted = FALSE;
    DWORD dwError = 0;
    m_pConfig = OpenVsConfig(&m_hMap, &bExisted, &dwError);
    if (!m_pConfig && !m_hMap) {
        BsTrace("<CGScanner::InitSharedConfig>hMapObj==NULL Error=%d", static_cast<int>(dwError));
        return FALSE;
    }
    BsTrace("<CGScanner::InitSharedConfig>m_Config=%d bExisted=%d",
            static_cast<int>(reinterpret_cast<UINT_PTR>(m_pConfig)), bExisted);
    // Only a newly created mapping is filled from the saved copy. One that already existed holds
    // current settings, which the copy would overwrite with older ones.
    if (m_pConfig && !bExisted) {
        // A service that ended without stopping left its last settings in
        // its copy; this process scans with them until it returns.
        HANDLE hMutex = AcquireVsConfigMutex(CvxWaitMs(VSCONFIG_MUTEX_WAIT));
        if (LoadVsConfigCopy(m_pConfig, m_szInstall))
            BsTrace("<CGScanner::InitSharedConfig>settings of a service that ended without stopping taken from %s%s",
                    m_szInstall, CVX_VSCONFIG_SAVED);
        ReleaseVsConfigMutex(hMutex);
    }
    return m_pConfig != nullptr;
}

// A forced setting, a running service or a settings block that still says running each suffice.
// The last case applies when the event is gone but the state was never reset, and is told to the
// caller through pbLeft. A handle returned in phRunning is the caller's to close.
bool CGScanner::ScanningWanted(HANDLE* phRunning, bool* pbLeft) const
{
    *phRunning = nullptr;
    *pbLeft = false;
    if (g_dwScanAlways)
        return true;
    *phRunning = OpenEventA(SYNCHRONIZE, FALSE, CVX_SERVICE_RUNNING_EVENT);
    if (*phRunning)
        return true;
    *pbLeft = Word(&VSCONFIG::ServiceState, VSSTATE_NONE) == VSSTATE_RUNNING;
    return *pbLeft;
}

DWORD CGScanner::Actions() const
{
    // An override replaces the configured actions completely and is not masked.
    if (m_dwActionOverride)
        return m_dwActionOverride;
    DWORD a = Word(&VSCONFIG::Actions, VSACT_QM) & VSACT_BODY_MASK;
    // Acting bits win: when at least one is set, the other bits are removed from the result.
    // Without one, the masked value is returned as it is.
    return (a & VSACT_BODY_ACTING) ? (a & VSACT_BODY_ACTING) : a;
}

// Copies the area while holding the settings mutex, so callers work on a private copy and not on
// memory the service may be rewriting. The result is always cb bytes long, zeros included, or
// empty without settings. pArea must point to at least cb bytes inside the mapped block.
std::string CGScanner::CopyArea(const char* pArea, size_t cb)
{
    HANDLE hMutex = AcquireVsConfigMutex(CvxWaitMs(VSCONFIG_MUTEX_WAIT));
    std::string out = m_pConfig ? std::string(pArea, cb) : std::string();
    ReleaseVsConfigMutex(hMutex);
    return out;
}

std::string CGScanner::QuarantineLocation()
{
    std::string s = CopyArea(m_pConfig ? m_pConfig->QuarantineLocation : nullptr, VSCONFIG_LOCATION_SIZE);
    // The copy has the full field size, so it is cut at the first zero. An entirely filled field
    // has none, and find then yields npos, which keeps it whole.
    return s.substr(0, s.find('\0'));
}

std::string CGScanner::SubjectArea()
{
    // Returned with its full length; unlike the quarantine location it is not cut at the first
    // zero, so entries behind an embedded zero survive. The two block lists work the same way.
    return CopyArea(m_pConfig ? m_pConfig->Subjects : nullptr, VSCONFIG_LIST_SIZE);
}

std::string CGScanner::BlockExtensionArea()
{
    return CopyArea(m_pConfig ? m_pConfig->BlockExtensions : nullptr, VSCONFIG_LIST_SIZE);
}

std::string CGScanner::BlockFilenameArea()
{
    return CopyArea(m_pConfig ? m_pConfig->BlockFilenames : nullptr, VSCONFIG_LIST_SIZE);
}

// The configured text has precedence, and an empty one falls back to the language text of the same
// id. An id not listed selects the virus text for attachments, but the fallback still uses the id
// that was passed in.
std::string CGScanner::TextById(UINT nId)
{
    const char* p = nullptr;
    if (m_pConfig) {
        switch (nId) {
        case 4: p = m_pConfig->ReplacedAttTextGeneral; break;
        case 10: p = m_pConfig->ReplacedAttTextEncrypted; break;
        case 11: p = m_pConfig->ReplacedAttTextUpdateFailure; break;
        case 13: p = m_pConfig->ReplacedMsgTextVirus; break;
        case 14: p = m_pConfig->ReplacedMsgTextGeneral; break;
        case 15: p = m_pConfig->ReplacedMsgTextEncrypted; break;
        case 16: p = m_pConfig->ReplacedMsgTextUpdateFailure; break;
        default: p = m_pConfig->ReplacedAttTextVirus; break;
        }
    }
    // p is null only without settings, and CopyArea does not read it then.
    std::string s = CopyArea(p, VSCONFIG_TEXT_SIZE);
    s = s.substr(0, s.find('\0'));
    return s.empty() ? BsLanguageText(nId) : s;
}

void CGScanner::RefreshOptions()
{
    DWORD dwNow = GetTickCount();
    // At most one registry read a minute. The unsigned difference survives the wrap of
    // GetTickCount: from 0xFFFFFF00 to 0x00000100 is 0x200, or 512 ms. m_bRefreshed lets the first
    // call through even when the computer has been up for less than a minute.
    if (m_bRefreshed && dwNow - m_dwLastRefresh <= 60000)
        return;
    m_bRefreshed = TRUE;
    // Stamped before the key is opened, so a missing key is also tried only once a minute.
    m_dwLastRefresh = dwNow;
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, KEY_QUERY_VALUE, &hKey) != ERROR_SUCCESS)
        return;
    DWORD dw = 0, cb = sizeof dw;
    if (RegQueryValueExA(hKey, CVX_ENGINE_TIMEOUT_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &cb) !=
        ERROR_SUCCESS)
        dw = 0;
    // Values under a minute are not accepted: 60000 is used as it is, while 59999 or a missing
    // value, read as 0, gives 3600000.
    g_dwEngineTimeout = dw >= 60000 ? dw : 3600000;
    // The query before wrote the size it found into cb, so it has to be set again.
    cb = sizeof dw;
    // When the value is missing, the earlier setting stays in force; deleting it does not reset a
    // running process.
    if (RegQueryValueExA(hKey, "ScanAlways", nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &cb) == ERROR_SUCCESS)
        g_dwScanAlways = dw;
    // Only the presence of the value counts, not its data: a value of 0 also turns the blocking
    // off.
    m_bBlockEncrypted = RegQueryValueExA(hKey, "PassEncryptedZips", nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS;
    RegCloseKey(hKey);
}

// ---- Engine binding and lifecycle ------------------------------------------

DWORD WINAPI CGScanner::StaticCallBack(void*, WORD, WORD, DWORD_PTR)
{
    return 0;
}

// Opens the event but does not create it. Where nobody has made it, there is only a trace line.
void CGScanner::SetDone()
{
    HANDLE h = OpenEventA(EVENT_ALL_ACCESS, FALSE, "/EVENT/OA/DONE");
    if (h) {
        BsTrace("Telling Mirlo32 we're done\r\n");
        SetEvent(h);
        CloseHandle(h);
    } else {
        BsTrace("Failed To Open Done event\r\n");
    }
}

// Works only when no engine is loaded and no reload is under way. The folder is used as a plain
// prefix for file names, so it must end in a backslash. Success needs both the engine and the
// listener thread; the performance library may be missing.
BOOL CGScanner::Initialize(const char* pszInstallFolder)
{
    BsTrace("CScanner::Initialize -Start\n");
    EnterCriticalSection(&m_csMain);
    DWORD cch = MAX_PATH;
    GetComputerNameA(m_szComputer, &cch);
    BOOL bOk = FALSE;
    // The engine is loaded only from an absolute install folder, never
    // through the search path.
    if (!m_lLoaded && !m_lReloading && IsAbsoluteFolder(pszInstallFolder) &&
        std::strlen(pszInstallFolder) < sizeof m_szInstall) {
        std::strcpy(m_szInstall, pszInstallFolder);
        HMODULE hLanguage = nullptr;
        // Comes before Load, because the end-of-life notices issued there use the language
        // library.
        if (LoadLanguageResourceDll(&hLanguage, "CVXBS.DLL", "CVXV") && hLanguage) {
            m_hLanguage = hLanguage;
            g_hBsResource = hLanguage;
        }
        if (Load()) {
            m_lLoaded = 1;
            InitSharedConfig();
            RemoveLeftoverWorkFiles(WorkFolder());
            m_counter.IncreaseScanCount();
            // Set before the thread starts, since Listen leaves its loop as soon as it finds 0.
            m_lRunListener = 1;
            DWORD tid;
            m_hListener = CreateThread(nullptr, 0, ListenerThread, this, 0, &tid);
            m_hPerf = LoadLibraryA((std::string(m_szInstall) + "vnapperf.dll").c_str());
            if (!m_hPerf)
                BsTrace("Load Perf Counter Library failed\n");
            else if (!(m_pfnIncCounter = GetProcAddressAs<void(__cdecl*)(DWORD, DWORD)>(m_hPerf, "IncCounter")))
                BsTrace("lpIncCounter is NULL\n");
            SetDone();
            m_pOutbreak = new COBInterface;
            bOk = m_hListener != nullptr;
            if (!bOk) {
                // Undone whole, so the next first client starts clean.
                m_lRunListener = 0;
                LeaveCriticalSection(&m_csMain);
                Uninit();
                EnterCriticalSection(&m_csMain);
            }
        }
    } else if (!IsAbsoluteFolder(pszInstallFolder)) {
        BsTrace("CScanner::Initialize - install folder is not absolute\n");
    }
    BsReportEvent(EVENTLOG_INFORMATION_TYPE, bOk ? 0x4000042B : 0x4000042A);
    if (!bOk)
        FreeLanguage();
    LeaveCriticalSection(&m_csMain);
    BsTrace("CScanner::Initialize -End\n");
    return bOk;
}

// Loads the library if needed, binds its three functions and initialises the engine. It returns 1
// only for an initialisation status of 0. The callers hold m_csMain and set m_lLoaded themselves
// from the result.
BOOL CGScanner::Load()
{
    BsTrace("CScanner::Load -Start\n");
    // UnLoad reads 7 as no engine initialised. Set first, it also covers the early returns below.
    m_wInitStatus = 7;
    RefreshOptions();
    // The library stays loaded after a failed initialisation, so a later try uses the same handle
    // and does not add a second reference.
    if (!m_hEngine) {
        std::string path = std::string(m_szInstall) + "Torscan32.dll";
        BsTrace("Engine Path=%s\n", path.c_str());
        m_hEngine = LoadLibraryA(path.c_str());
        if (!m_hEngine) {
            BsTrace("Load Library failed on %s - 1\n", path.c_str());
            return 0;
        }
    }
    m_pfnInit = GetProcAddressAs<PFN_AVInitialise>(m_hEngine, "_AVInitialise");
    m_pfnClose = GetProcAddressAs<PFN_AVClose>(m_hEngine, "_AVClose");
    m_pfnScan = GetProcAddressAs<PFN_AVScanObject>(m_hEngine, "_AVScanObject");
    if (!m_pfnInit)
        BsTrace("AVInitialise is NULL\n");
    if (!m_pfnInit || !m_pfnClose || !m_pfnScan)
        return 0;

    std::strcpy(m_szEnginePath, m_szInstall);
    // eol, entries, list and block are locals that the engine gets by address for the
    // initialisation call; their results are copied out before this method returns.
    AVEolBlock eol{10, 10100, 0xFFFF, 0, 0};
    AVTagEntry entries[20] = {};
    auto tag = [&](int i, WORD t, DWORD len, DWORD_PTR data) { entries[i] = {sizeof(AVTagEntry), t, len, data}; };
    tag(0, AVT_USERDATA, 4, reinterpret_cast<DWORD_PTR>(this));
    tag(1, AVT_CALLBACK, 4, reinterpret_cast<DWORD_PTR>(&CGScanner::StaticCallBack));
    tag(2, AVT_ENGINEPATH, static_cast<DWORD>(std::strlen(m_szEnginePath)), reinterpret_cast<DWORD_PTR>(m_szEnginePath));
    tag(3, AVT_EOLBLOCK, 4, reinterpret_cast<DWORD_PTR>(&eol));
    // Replaces the 4 passed just above with the real size of the block.
    entries[3].dwLength = sizeof eol;
    // Only the first 4 of the 20 entries are filled. The count has to grow with each tag added.
    AVTagList list{sizeof(AVTagList), 4, entries};
    BYTE block[AV_INITBLOCK_SIZE] = {};
    WORD wSize = AV_INITBLOCK_SIZE;
    // The block begins with its own size, as two bytes.
    std::memcpy(block, &wSize, 2);

    // The mutex is optional. When there is one, the initialisation waits for it without limit, and
    // closing the engine does the same.
    if (m_hEngineMutex) {
        BsTrace("CGScanner::Load - hMutexAVEng available - syncing AVInitialise\n");
        WaitForSingleObject(m_hEngineMutex, INFINITE);
    } else {
        BsTrace("CGScanner::Load - hMutexAVEng is NULL - NOT syncing AVInitialise\n");
    }
    m_wInitStatus = m_pfnInit(&list, block);
    if (m_hEngineMutex)
        ReleaseMutex(m_hEngineMutex);
    BsTrace("AVInitialise status %d\n", m_wInitStatus);
    // Read with memcpy because the fields lie at byte offsets in a plain buffer, which need not
    // suit a DWORD's alignment.
    std::memcpy(&m_dwEngine, block + AV_INITBLOCK_HANDLE, 4);
    std::memcpy(&m_dwDatVersion, block + AV_INITBLOCK_DATVERSION, 4);
    // The search for the terminator stops at the end of the block, and the next line shortens the
    // length again to leave room for the zero in the member.
    size_t n = strnlen(reinterpret_cast<const char*>(block + AV_INITBLOCK_ENGINEVERSION),
                       AV_INITBLOCK_SIZE - AV_INITBLOCK_ENGINEVERSION);
    n = n < sizeof m_szEngineVersion - 1 ? n : sizeof m_szEngineVersion - 1;
    std::memcpy(m_szEngineVersion, block + AV_INITBLOCK_ENGINEVERSION, n);
    m_szEngineVersion[n] = 0;
    // Called before the status is tested, so a notice can also go out when the engine refuses to
    // start.
    EndOfLifeNotice(eol);
    if (m_wInitStatus == 0)
        return 1;
    BsTrace(m_hEngineMutex ? "CGScanner::Load - hMutexAVEng available - syncing AVClose\n"
                           : "CGScanner::Load - hMutexAVEng is NULL - NOT syncing AVClose\n");
    if (m_hEngineMutex)
        WaitForSingleObject(m_hEngineMutex, INFINITE);
    // An engine whose initialisation failed is still closed with the handle it returned. The
    // library itself is kept for the next try.
    m_pfnClose(m_dwEngine);
    if (m_hEngineMutex)
        ReleaseMutex(m_hEngineMutex);
    return 0;
}

namespace {

// End-of-life levels as events of the source "CvxBS": warnings for levels 1
// and 2, an error for level 3.
class CEolEvents : public CEngineEolReceiver {
public:
    void ProductNotice(void*, const AVEolBlock& b, const CString&, DWORD) override
    {
        static const DWORD kIds[] = {0x40000BCE, 0x40000BCF, 0x40000BD0};
        // The level less one is the index, so only 1 to 3 may arrive here. Level 2 gives kIds[1],
        // 0x40000BCF, as a warning; level 3 gives 0x40000BD0 as an error.
        BsReportEvent(b.wProductLevel == 3 ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, kIds[b.wProductLevel - 1]);
    }
    void EngineNotice(void*, const AVEolBlock& b, const CString&, DWORD) override
    {
        static const DWORD kIds[] = {0x40000BCA, 0x40000BCB, 0xC0000BCC};
        BsReportEvent(b.wEngineLevel == 3 ? EVENTLOG_ERROR_TYPE : EVENTLOG_WARNING_TYPE, kIds[b.wEngineLevel - 1]);
    }
};

} // namespace

void CGScanner::EndOfLifeNotice(AVEolBlock& eol)
{
    CEolEvents events;
    CheckEngineEndOfLife(m_wInitStatus, eol, 42, g_hBsResource ? g_hBsResource : g_hBsModule, events, this);
}

// Loads the engine alone; language, settings, performance library and listener stay as Initialize
// set them up. It returns FALSE when an engine is already loaded, so call it only after UnLoad.
// The increased shared count is taken back by UnLoad.
BOOL CGScanner::ReInit()
{
    BsTrace("CScanner::ReInit -Start\n");
    EnterCriticalSection(&m_csMain);
    BOOL bOk = FALSE;
    if (!m_lLoaded) {
        bOk = Load();
        m_lLoaded = bOk ? 1 : 0;
        if (bOk)
            m_counter.IncreaseScanCount();
    }
    LeaveCriticalSection(&m_csMain);
    BsTrace("CScanner::ReInit -End\n");
    return bOk;
}

// Waits without limit for running scans, so a thread between its own BeginScan and EndScan must
// not call it: it would wait for itself. Without a loaded engine it does nothing and still returns
// 1.
BOOL CGScanner::UnLoad()
{
    BsTrace("Unload Start\n");
    EnterCriticalSection(&m_csMain);
    if (m_wInitStatus != 7 && m_lLoaded) {
        // Held during the wait, so BeginScan lets no new scan in while the running ones finish.
        // EndScan takes no lock and can still bring the count to 0.
        EnterCriticalSection(&m_csScanCount);
        while (m_lActiveScans > 0) {
            BsTrace("Waiting for scan to stop\n");
            Sleep(100);
        }
        BsTrace("Unloading Engine\n");
        BsTrace(m_hEngineMutex ? "CGScanner::UnLoad - hMutexAVEng available - syncing AVClose\n"
                               : "CGScanner::UnLoad - hMutexAVEng is NULL - NOT syncing AVClose\n");
        if (m_hEngineMutex)
            WaitForSingleObject(m_hEngineMutex, INFINITE);
        m_pfnClose(m_dwEngine);
        if (m_hEngineMutex)
            ReleaseMutex(m_hEngineMutex);
        FreeLibrary(m_hEngine);
        m_hEngine = nullptr;
        m_pfnInit = nullptr;
        m_pfnClose = nullptr;
        m_pfnScan = nullptr;
        // Cleared before the lock is left, so a BeginScan held up at the lock finds no engine
        // instead of calling a freed one.
        m_lLoaded = 0;
        LeaveCriticalSection(&m_csScanCount);
        m_counter.DecreaseScanCount();
        SetDone();
    }
    LeaveCriticalSection(&m_csMain);
    BsTrace("Unload End\n");
    return 1;
}

void CGScanner::Uninit()
{
    if (m_hListener) {
        // The listener goes first, and without m_csMain held: it takes that section itself in
        // UnLoad and ReInit, so waiting for it inside would block both until the wait runs out.
        // The wait ends after 60 seconds at the latest.
        m_lRunListener = 0;
        WaitForSingleObject(m_hListener, 60000);
        CloseHandle(m_hListener);
        m_hListener = nullptr;
    }
    EnterCriticalSection(&m_csMain);
    delete m_pOutbreak;
    m_pOutbreak = nullptr;
    LeaveCriticalSection(&m_csMain);
    BsTrace("<CGScanner::Uninit>Unloading engine\n");
    UnLoad();
    BsTrace("<CGScanner::Uninit>Unload Performance Dll\n");
    EnterCriticalSection(&m_csMain);
    if (m_hPerf)
        FreeLibrary(m_hPerf);
    m_hPerf = nullptr;
    m_pfnIncCounter = nullptr;
    LeaveCriticalSection(&m_csMain);
    BsTrace("<CGScanner::Uninit>Unload Resource Dll\n");
    EnterCriticalSection(&m_csMain);
    FreeLanguage();
    LeaveCriticalSection(&m_csMain);
    if (m_pConfig)
        UnmapViewOfFile(m_pConfig);
    if (m_hMap)
        CloseHandle(m_hMap);
    // Cleared so that the destructor does not release them again and a later InitSharedConfig
    // opens the settings anew.
    m_pConfig = nullptr;
    m_hMap = nullptr;
    BsReportEvent(EVENTLOG_INFORMATION_TYPE, 0x4000042A);
    m_lLoaded = 0;
}

void CGScanner::FreeLanguage()
{
    if (m_hLanguage) {
        // Cleared before the library is freed, so later texts come from g_hBsModule and not from
        // an unloaded library. Callers hold m_csMain.
        g_hBsResource = nullptr;
        FreeLibrary(m_hLanguage);
        m_hLanguage = nullptr;
    }
}

// Each true result must be matched by one EndScan, or UnLoad never returns. Without an engine it
// fails at once, unless a reload is under way; then it looks again every second up to the limit.
bool CGScanner::BeginScan()
{
    EnterCriticalSection(&m_csScanCount);
    // Test and increment share the lock that UnLoad holds, so the engine cannot go away between
    // the two.
    bool bIn = m_lLoaded != 0;
    if (bIn)
        InterlockedIncrement(&m_lActiveScans);
    LeaveCriticalSection(&m_csScanCount);
    if (bIn)
        return true;
    if (m_lReloading) {
        const DWORD dwLimit = CvxWaitMs(300000);
        // Also ends when the reload finishes without an engine, so scans do not wait out the full
        // limit for nothing.
        for (DWORD dwWaited = 0; dwWaited < dwLimit && m_lReloading; dwWaited += 1000) {
            Sleep(1000);
            EnterCriticalSection(&m_csScanCount);
            bIn = m_lLoaded != 0;
            if (bIn)
                InterlockedIncrement(&m_lActiveScans);
            LeaveCriticalSection(&m_csScanCount);
            if (bIn)
                return true;
        }
    }
    BsTrace("CScanner::ScanFile - Not initialized, aborting\n");
    return false;
}

void CGScanner::EndScan()
{
    // Must not take m_csScanCount: UnLoad holds it while waiting for this count to fall, and both
    // would stand still.
    InterlockedDecrement(&m_lActiveScans);
}

// ---- Update listener ---------------------------------------------------------

namespace {

// The wait for an updater's release: 3000 waits of 100 ms, then the engine
// is loaded again and the event below reported. The bound is the time those
// waits take, not their count: a slow sleep must not stretch it.
const DWORD kUpdateLockWaits = 3000, kUpdateLockWaitMs = 100;
const DWORD kEventUpdateLockOutlasted = 0x80000BD1;

} // namespace

DWORD WINAPI CGScanner::ListenerThread(void* pThis)
{
    static_cast<CGScanner*>(pThis)->Listen();
    return 0;
}

// Wakes once a second, looks at the global lock and, every 30 rounds, at the registry and the
// delayed alert headers. A lock that outlasts the wait is remembered in bOutlasted, so the same
// lock does not unload the engine again each second.
void CGScanner::Listen()
{
    // Starting at 30 makes the first round do the periodic work: the count goes to 31 and is reset
    // to 0, and the next turn comes 30 rounds later.
    DWORD dwRound = 30;
    bool bOutlasted = false;  // the lock now held was held past the wait
    while (m_lRunListener) {
        Sleep(1000);
        if (!m_lRunListener)
            break;
        if (++dwRound >= 30) {
            dwRound = 0;
            HKEY hKey;
            if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CVX_ESE_KEY, 0, KEY_QUERY_VALUE, &hKey) == ERROR_SUCCESS) {
                DWORD dw = 0, cb = sizeof dw;
                if (RegQueryValueExA(hKey, CVX_ESE_VALUE, nullptr, nullptr, reinterpret_cast<BYTE*>(&dw), &cb) != ERROR_SUCCESS)
                    dw = 0;
                // A missing value turns the sweep off, while a key that cannot be opened leaves
                // the last setting in force.
                m_dwEse = dw;
                RegCloseKey(hKey);
            }
            if (m_dwEse)
                MoveDelayedAlertHeaders();
        }
        const bool bLocked = m_counter.IsGlobalLocked();
        if (bLocked && !bOutlasted) {
            BsTrace("<VSAPI::ListenForUpdate>Scanner Locked - now unloading\r\n");
            // Set before unloading, so scans that find no engine wait in BeginScan and do not fail
            // at once.
            m_lReloading = 1;
            UnLoad();
            // Bounded, so an updater that died holding the lock does not leave
            // scanning off until the store restarts. Loading again under the
            // lock is safe: an update puts its files in place by rename, so
            // the engine finds either the old set or the new one, whole.
            const DWORD dwBound = CvxWaitMs(kUpdateLockWaits * kUpdateLockWaitMs), dwStart = GetTickCount();
            DWORD dwWaits = 0;
            // Ends on release of the lock, on shutdown or at the time bound. Elapsed time is an
            // unsigned difference, so a wrap of the tick counter does no harm.
            while (m_counter.IsGlobalLocked() && m_lRunListener && GetTickCount() - dwStart < dwBound) {
                BsTrace("<VSAPI::ListenForUpdate>Waiting for Unlock\r\n");
                Sleep(CvxWaitMs(kUpdateLockWaitMs));
                ++dwWaits;
            }
            // The lock is asked again, so one released just as the time ran out does not count as
            // outlasted.
            bOutlasted = GetTickCount() - dwStart >= dwBound && m_counter.IsGlobalLocked();
            if (bOutlasted) {
                BsTrace("<VSAPI::ListenForUpdate>Lock still held after %lu waits - loading again\r\n",
                        static_cast<unsigned long>(dwWaits));
                BsReportEvent(EVENTLOG_WARNING_TYPE, kEventUpdateLockOutlasted, "GlobalScannerLock");
            }
            if (m_lRunListener && !ReInit())
                BsTrace("<VSAPI::ListenForUpdate>Failed to init scanner");
            // Cleared only after the load attempt; earlier, waiting scans would give up just
            // before the engine is back.
            m_lReloading = 0;
        } else if (!bLocked && bOutlasted) {
            // The lock that outlasted the wait is released: the next one is a
            // new update. An engine that failed to load under it tries again.
            bOutlasted = false;
            // The engine was normally loaded again under the old lock, so there is work here only
            // when that attempt failed.
            if (m_lRunListener && !m_lLoaded && !ReInit())
                BsTrace("<VSAPI::ListenForUpdate>Failed to init scanner");
        }
    }
}

// ---- Tickets and reports -----------------------------------------------------

std::string CGScanner::WorkFolder() const
{
    // The install folder is joined without a separator and must therefore end in a backslash. The
    // result ends in one too, which the users of this path rely on.
    return std::string(m_szInstall) + "QtineWrk\\";
}

BOOL CGScanner::CreateQtineDir()
{
    std::string dir = WorkFolder();
    BsTrace("<CGScanner::CreateQtineDir>File=%s", dir.c_str());
    // Removes the closing backslash, so the folder name itself is passed on.
    dir.pop_back();
    return DirExists(dir.c_str(), TRUE);
}

std::string CGScanner::CreateTicketNumber(const char* pszKind)
{
    EnterCriticalSection(&m_csTicket);
    std::string ticket;
    // A case of another process with the same count and second keeps its
    // files: the count moves on until no file of the ticket exists.
    std::string dir = WorkFolder();
    for (int i = 0; i < 1000; ++i) {
        // InterlockedExchangeAdd returns the value before the addition: at 7 this call uses 7 and
        // leaves 8 for the next holder. The private counter needs no such call, as m_csTicket is
        // held.
        const long lCount = m_plTicketCount ? InterlockedExchangeAdd(m_plTicketCount, 1) : m_lTicketCount++;
        ticket = cvxwork::FormatTicket(lCount, static_cast<long>(std::time(nullptr)), m_szComputer, pszKind);
        bool bTaken = false;
        // A ticket counts as taken when a file with one of the four extensions exists in the work
        // folder. Another file kind of a case has to be added here, or its files go unnoticed.
        for (const char* ext : {".hdx", ".hdr", ".qtn", ".wrk"})
            bTaken = bTaken || GetFileAttributesA((dir + ticket + ext).c_str()) != INVALID_FILE_ATTRIBUTES;
        if (!bTaken)
            break;
    }
    LeaveCriticalSection(&m_csTicket);
    return ticket;
}

void CGScanner::IncCounter(DWORD dwId, DWORD dwAmount)
{
    // Null without the performance library or its function, and counting then does nothing.
    if (m_pfnIncCounter)
        m_pfnIncCounter(dwId, dwAmount);
}

// The object name is not used: the record is built with an empty one. m_pOutbreak exists only
// between Initialize and Uninit, and outside that time the call returns 0.
BOOL CGScanner::ExposeDataToOutbreak(const char*, DWORD dwSize, const char* pszVirus, BOOL bInfected, BOOL bAltered)
{
    BsTrace("<CGScanner::ExposeDataToOutbreak>START");
    if (!m_pOutbreak || !m_pOutbreak->IsLoaded()) {
        BsTrace("<CGScanner::ExposeDataToOutbreak>Shared mem not loaded");
        return 0;
    }
    BsTrace("<CGScanner::ExposeDataToOutbreak>About To Expose");
    BOOL b = m_pOutbreak->Submit(BuildOutbreakRecord("", dwSize, pszVirus, bInfected, bAltered));
    BsTrace("<CGScanner::ExposeDataToOutbreak>END");
    return b;
}
