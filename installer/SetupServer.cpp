// The set-up server object (see SetupServer.h): construction with the
// defaults and the set-up's logging, destruction, the message helpers and
// the steps built so far.
#include "SetupServer.h"
#include "PropTags.h"
#include "OnAccessBlock.h"

#include "Conversion.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "NTEvent.h"
#include "ProductKey.h"
#include "RegMod.h"
#include "RemovalScript.h"
#include "ServiceControl.h"
#include "ServiceNames.h"
#include "SetupHelpers.h"
#include "SetupNames.h"
#include "SystemLogging.h"
#include "UninstSvr.h"
#include "UninstallNames.h"
#include "resource.h"

#include <new>

// Builds the object that holds the set-up's settings, clears it up again, and turns resource texts
// into installer messages and log entries. Construction from a folder runs the plain constructor
// first, so that handles and pointers are null, then fills in the defaults and opens the logging.
// Teardown ends the mail session, closes the logging, frees what the object owns and puts the
// forms registry key right. Progress texts leave through DoActionData, errors through the
// installer trace and the system log. The alert service question is answered from the installer's
// own component states.
IMPLEMENT_SERIAL(Server, CObject, VERSIONABLE_SCHEMA | 5)

namespace {

constexpr char kModule[] = "CvxSetup";

CString Loaded(UINT nId)
{
    // A text that cannot be loaded comes back empty, so callers get a usable string in either case
    // and no error.
    CString s;
    s.LoadString(nId);
    return s;
}

// Runs f; an exception is traced with the fixed report and goes no further.
template <class F>
void Guarded(F f)
{
    CvxGuarded(kModule, __LINE__, f);
}

// The number of text inserts ("%s") of a message (at most two are given).
int TextInserts(const CString& strFormat)
{
    int n = 0;
    // The search resumes two characters on, just past the insert found. Other inserts are not
    // counted: "%s to %s: %x" gives 2, which lets DoError place its code after the texts.
    for (int at = strFormat.Find("%s"); at >= 0; at = strFormat.Find("%s", at + 2)) ++n;
    return n;
}

// CObList stores bare pointers and never deletes what they point to. The objects go through
// CObject's virtual destructor, and the list is left empty.
void DeleteAll(CObList& list)
{
    while (!list.IsEmpty()) delete list.RemoveHead();
}

}  // namespace

// The destructor also runs for an object made this way, so the pointers, handles and flags that
// Teardown looks at must have their null values here. A new owning pointer belongs in this list
// too.
Server::Server()
    : UpdSource(0), UpdInstall(0), m_bFirstPermissions(FALSE), m_bRestoreFormsProvider(FALSE),
      m_bDeleteFormsKey(FALSE), m_hInstall(0), cbQtine(0), eidQtine(nullptr), m_pSession(nullptr),
      m_hSchemaDll(nullptr), m_pfnDoCreateDatabase(nullptr), m_pfnDoCheckDatabase(nullptr), m_pConverter(nullptr),
      m_bArchiveFailed(FALSE), m_pUninstallActions(nullptr)
{
}

// Once the delegated constructor has finished, the object counts as constructed: an exception from
// the body below still runs the destructor and so Teardown.
Server::Server(const CString& strDir) : Server()
{
    Dir = strDir;
    SetDefaults();
    // If memory for the object itself runs out, this gives null instead of an exception; the
    // delete in Teardown accepts null, but other users of the pointer have to test it.
    m_pUninstallActions = new (std::nothrow) UninstallableActions;
    // An exception while the logging starts does not stop the construction; the defaults are
    // already in place by then.
    Guarded([&] {
        CDebugOut::Trace("Server::Server START");
        // The logging system owns the source from here and deletes it when it closes.
        CSystemLogging::InitializeLogSystem(new CNTEvent(kSetupEventSource), kSetupLogComponent);
        // The temporary folder is read here once, so the application object must have it set
        // before a Server is made.
        CString strLog = theApp.m_strTempFolder + "\\CvxInst.log";
        CSystemLogging::SetglFileOptions(strLog, 1000);
        CSystemLogging::SetglLogUse(1, 1, 0);
        CDebugOut::Trace("Server::Server END");
    });
}

void Server::SetDefaults()
{
    QTineType = CVX_QTINE_DATABASE;
    // The two arrays pair up by position: alerts[0] fills qtinemsg and alerts[6] fills logcontmsg.
    // A new text needs an entry at the same place in both and a higher loop bound.
    const UINT alerts[] = {IDS_ALERT_QTINE, IDS_ALERT_DISINFECT, IDS_ALERT_QTATTACH, IDS_ALERT_REPLACEATTACH,
                           IDS_ALERT_DISINFECTQT, IDS_ALERT_DEL, IDS_ALERT_LOGCONT};
    CString* alertTexts[] = {&qtinemsg, &disinfectmsg, &qtattachmsg, &replaceattachmsg,
                             &disinfectqtmsg, &delmsg, &logcontmsg};
    for (int i = 0; i < 7; ++i) *alertTexts[i] = Loaded(alerts[i]);
    MBScanOpts = 0x0800000F;
    MBScanAction = 512;
    MBBlockOpt = 32;
    MBBlockSize = 512000;
    ODScanOpts = 0x0800000F;
    ODScanAction = 512;
    ODScanWhat = 0;
    ODDoReport = 1;
    ODScanInc = 0;
    ODScanSince = CTime::GetCurrentTime();
    OAScanOpts = 0x0800000F;
    OAScanAction = 128;
    AuthnRecip = 4;
    OAScanWhat = 2;
    OAOptAdmin = 4;
    TrustType = 0;
    TrustPGP = 1;
    MBScanSel = ODScanSel = FoldScanSel = 0;
    LogSysFail = LogError = LogWarn = LogInfo = LogSAdmin = LogUAdmin = LogServer = 1;
    LogSize = 10000;
    LogDays = 0xFFFFFFFF;
    Alerting = 1;
    ScanningTimeout = 900000;
    ScanOptAtt = 3;
    ScanOptMsg = 3;
    MsgSubjBlocking = VSSUBJ_QUARANTINE | VSBLOCK_KEPT;
    BodyScanFlags = 0x00400000;
    SubjBlockingOD = VSSUBJ_QUARANTINE;
    BodyScanFlagsOD = 0x00400000;
    ActionOnMalBodyOD = 1024;
    BodyScanAction = 1024;
    // This pairs by position like the alert texts above; swapping two entries in one array alone
    // would put a text into the wrong member.
    const UINT replaced[] = {IDS_REPLACED_TXT_GEN, IDS_REPLACED_TXT_ENCR, IDS_TXT_ON_UPDATE_FAILURE,
                             IDS_REPLACED_MSG_ON_BODY_VIRUS, IDS_REPLACED_MSG_GEN, IDS_REPLACED_IF_ENCR,
                             IDS_REPLACED_ON_UPDATE_FAILURE};
    CString* replacedTexts[] = {&MsgReplacedTxtGen, &MsgReplacedTxtEncr, &MsgTxtOnUpdateFailure,
                                &MsgReplacedMsgonBdyVirus, &MsgReplacedMsgGen, &MsgReplacedIfEncr,
                                &MsgReplacedOnUpdateFailure};
    for (int i = 0; i < 7; ++i) *replacedTexts[i] = Loaded(replaced[i]);
    DefQtine = 0;
    Schedule = 0;
    SchedTime = CTime::GetCurrentTime();
    DontAddEveryOne = 0;
    // A question that is never asked thus counts as answered with no. IDNO is 7, not 0, so these
    // members must be compared with IDYES or IDNO and not tested as true or false.
    for (int* p : {&m_nGetExchVersionChoice, &m_nCheckExchVersionChoice, &m_nCvx50XUpgradeChoice,
                   &m_nCvx45XUpgradeChoice, &m_nCvx40XUninstallChoice, &m_nCvx40XUpgradeChoice,
                   &m_nCheckCvxVersionChoice, &m_nCvxComp40XUninstallChoice, &m_nTorvaneUninstallChoice,
                   &m_nTorvaneUpgradeChoice, &m_nTarskUninstallChoice, &m_nTarskUpgradeChoice,
                   &m_nLoadQtineDBLibChoice, &m_nQtineDBLibProcChoice, &m_nUpgradeChoice, &m_nSchedOnInstallChoice})
        *p = IDNO;
    m_nProcessorType = 0;
    m_nFileCount = m_nDirCount = 0;
    m_dwPreviousRights = 0;
}

Server::~Server()
{
    // An exception that left a destructor would end the process. Caught here, it skips the rest of
    // Teardown, so the order of the steps there decides what is still done.
    Guarded([this] { Teardown(); });
}

void Server::Teardown()
{
    CDebugOut::Trace("Server::~Server START");
    if (m_pSession) {
        m_pSession->Logoff(0, 0, 0);
        m_pSession->Release();
        m_pSession = nullptr;
    }
    // From here on the steps report through CDebugOut only.
    CSystemLogging::CloseLoggingSystem();
    DeleteAll(OblList);
    DeleteAll(QTineList);
    DeleteAll(TrustList);
    DeleteAll(ExtraSchedList);
    delete[] eidQtine;
    eidQtine = nullptr;
    cbQtine = 0;
    delete m_pConverter;
    m_pConverter = nullptr;
    delete m_pUninstallActions;
    m_pUninstallActions = nullptr;
    // Deletion takes precedence: with both flags set the whole key goes and the earlier provider
    // is not written back.
    if (m_bDeleteFormsKey) {
        CDebugOut::Trace("Deleting forms key");
        RegMod hklm(HKEY_LOCAL_MACHINE, "");
        hklm.DeleteKey(kFormsRegistryKey);
    } else if (m_bRestoreFormsProvider) {
        CDebugOut::Trace("Replacing forms key");
        RegMod forms(HKEY_LOCAL_MACHINE, kFormsRegistryKey);
        forms.SetValue("Provider", m_strFormsProvider);
    }
    // The two schema entry points lie inside this library, so nothing may call them once it is
    // freed.
    if (m_hSchemaDll) {
        FreeLibrary(m_hSchemaDll);
        m_hSchemaDll = nullptr;
    }
    CDebugOut::Trace("Server::~Server END");
}

void Server::DoActionData(LPCSTR pszText) { SendInstallerText(m_hInstall, INSTALLMESSAGE_ACTIONDATA, pszText); }

void Server::DoActionDataId(UINT nId)
{
    CString s;
    // Without an installer handle the text is not even loaded, and a missing text sends nothing
    // rather than an empty line.
    if (m_hInstall && s.LoadString(nId)) DoActionData(s);
}

void Server::IncrementProgress(int nCount)
{
    if (!m_hInstall) return;
    MSIHANDLE hRec = MsiCreateRecord(3);
    if (!hRec) return;
    // In a progress message, 2 in the first field tells Windows Installer to move the bar by the
    // ticks in the second field. With nCount 50 the bar moves on by 50 ticks.
    MsiRecordSetInteger(hRec, 1, 2);
    MsiRecordSetInteger(hRec, 2, nCount);
    MsiRecordSetInteger(hRec, 3, 0);
    MsiProcessMessage(m_hInstall, INSTALLMESSAGE_PROGRESS, hRec);
    // The record belongs to the caller and is not released by sending it.
    MsiCloseHandle(hRec);
}

// The weight is not used: this only shows a text, and moving the bar is left to IncrementProgress.
void Server::DoProgress(UINT nId, int /*nWeight*/, LPCSTR pszText1, LPCSTR pszText2)
{
    CDebugOut::Trace("Server::DoProgress START");
    const CString strFormat = Loaded(nId);
    const LPCSTR t1 = pszText1 ? pszText1 : "", t2 = pszText2 ? pszText2 : "";
    CString s;
    // The text's own inserts decide what it takes, never the caller's texts.
    switch (TextInserts(strFormat)) {
    // The text is copied without formatting, so a lone percent sign in it appears as written.
    case 0: s = strFormat; break;
    case 1: s.Format(strFormat, t1); break;
    default: s.Format(strFormat, t1, t2); break;
    }
    DoActionData(s);
    CDebugOut::Trace("Server::DoProgress END");
}

void Server::DoError(UINT nId, HRESULT hrCode, LPCSTR pszText1, LPCSTR pszText2)
{
    CDebugOut::Trace("Server::DoError START");
    const CString strFormat = Loaded(nId);
    const LPCSTR t1 = pszText1 ? pszText1 : "", t2 = pszText2 ? pszText2 : "";
    CString s;
    switch (TextInserts(strFormat)) {
    // Formatting is needed even without text inserts, because the code is still to be filled in.
    // The code is always the last argument, so a message must have its insert after the "%s" ones:
    // "%s failed: %x" with "db" and 0x80004005 gives "db failed: 80004005".
    case 0: s.Format(strFormat, hrCode); break;
    case 1: s.Format(strFormat, t1, hrCode); break;
    default: s.Format(strFormat, t1, t2, hrCode); break;
    }
    TraceToInstaller(s);
    GeneralLogData data;
    CSystemLogging::glSysLog(kLogError, 0, 0, g_szLogCaption, s, data);
    CDebugOut::Trace("Server::DoError END");
}

BOOL Server::ShouldStopAlarionService(BOOL bOlderVersionChosen)
{
    struct Condition {
        LPCSTR format, file, failure;
    };
    // In an installer condition "?" gives a component's present state and "$" the state it is to
    // be brought to; 2 is absent, 3 local, 4 run from source. The rows therefore ask whether the
    // service is installed, whether it is to be removed, and whether the other two components are
    // to be installed.
    static const Condition conditions[] = {
        {"?%s.%s>=3", CVX_ALERT_SERVICE_FILE, "<Server::ShouldStopAlarionService failed to get AR installed state"},
        {"$%s.%s=2", CVX_ALERT_SERVICE_FILE, "<Server::ShouldStopAlarionService failed to get AR install action"},
        {"$%s.%s>=3", CVX_ALERT_CENTRAL_FILE, "<Server::ShouldStopAlarionService failed to get AR install action"},
        {"$%s.%s>=3", CVX_ALERT_COMM_FILE, "<Server::ShouldStopAlarionService failed to get AR install action"}};
    BOOL c[4];
    for (int i = 0; i < 4; ++i) {
        CString strCondition;
        strCondition.Format(conditions[i].format, conditions[i].file, CVX_ALERT_COMPONENT_SUFFIX);
        MSICONDITION r = MsiEvaluateConditionA(theApp.m_hInstall, strCondition);
        // A condition that cannot be evaluated counts as a reason to stop the service, and the
        // remaining ones are not asked.
        if (r == MSICONDITION_NONE || r == MSICONDITION_ERROR) {
            CDebugOut::Trace(conditions[i].failure);
            CDebugOut::Trace(CvxExceptionReport("Unknown", "msidb", __LINE__));
            return TRUE;
        }
        c[i] = r == MSICONDITION_TRUE;
    }
    CString s;
    s.Format("<Server::ShouldStopAlarionService Installed = %x Uninstall = %x Centalrt install = %x", c[0], c[1], c[2]);
    CDebugOut::Trace(s);
    // Installed alone is not enough: 1,0,0,0 falls through to the last line, while 1,1,0,0 or
    // 0,0,0,1 gives TRUE here.
    if ((c[0] && c[1]) || c[2] || c[3]) return TRUE;
    return bOlderVersionChosen && !IsInstalled();
}
