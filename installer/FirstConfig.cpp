// Server::StoreConfig: the server's first configuration in the directory,
// built fresh from the set-up information, then the engine time-out and the
// log database's keep limits, then the configuration text file on top.
#include "SetupServer.h"
#include "PropTags.h"

#include "AVSess.h"
#include "ConfigImport.h"
#include "ConfigObject.h"
#include "Conversion.h"
#include "CvxSetupApp.h"
#include "DebugOut.h"
#include "MsiSession.h"
#include "ProductKey.h"
#include "LogRetention.h"
#include "RegWrite.h"
#include "SystemLogging.h"
#include "resource.h"

#include <cvxmfc/ExceptionReport.h>
#include <mapiutil.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <share.h>

namespace {

constexpr char kLogDbKey[] = CVX_LOGDB_KEY;

// Each known scan method has a bit of its own, so the bits of two methods can be joined with OR:
// methods 1 and 3 give 0x2 | 0x1 = 0x3. Any other method adds nothing.
DWORD ModeBit(DWORD dwMethod)
{
    switch (dwMethod) {
    case 1: return 0x2;
    case 3: return 0x1;
    case 2: return 0x4;
    default: return 0;
    }
}

// "\" + what follows the first "UNC" of path + tail.
CString BehindUnc(const CString& path, LPCSTR pszTail)
{
    // With UNC\srv\c$\Cvx and \Temp the part behind UNC is \srv\c$\Cvx, and the backslash put in
    // front makes it \\srv\c$\Cvx\Temp. The search is case-sensitive.
    const int at = path.Find("UNC");
    return "\\" + (at >= 0 ? path.Mid(at + 3) : path) + pszTail;
}

CString Loaded(UINT nId)
{
    CString s;
    s.LoadString(nId);
    return s;
}

// The provider uid of the directory's address book, behind the four flag
// bytes of every entry id it hands out (a mailbox's among them).
constexpr BYTE kDirectoryUid[16] = {0xDC, 0xA7, 0x40, 0xC8, 0xC0, 0x42, 0x10, 0x1A,
                                    0xB4, 0xB9, 0x08, 0x00, 0x2B, 0x2F, 0xE1, 0x82};

bool IsAddressBookId(const CEIDOb& item)
{
    const auto* p = reinterpret_cast<const BYTE*>(item.GetEntryID());
    // The id must be present and at least 20 bytes long, 4 flag bytes and 16 of uid, before memcmp
    // may look at it. The flag bytes themselves are not compared.
    return p && item.GetEntryCB() >= 4 + sizeof kDirectoryUid && memcmp(p + 4, kDirectoryUid, sizeof kDirectoryUid) == 0;
}

// A target is a mailbox (6) by its name ("Recipients\"), and in the
// on-demand list also by its id: the earlier versions name their mailboxes
// there by display name only. Anything else is a public folder (3).
void MoveTargets(CEIDlist& from, CObList& to, bool bById)
{
    // Empties from as it goes, so StoreConfig uses up the Server's target lists. Each old record
    // is deleted at the end of its turn.
    while (!from.IsEmpty()) {
        std::unique_ptr<CEIDOb> item(static_cast<CEIDOb*>(from.RemoveHead()));
        const CString name = item->GetFolderName();
        // A target called Sales Desk with an address book id becomes 6 in the on-demand list and 3
        // in the others, where only the name counts.
        const ULONG type = name.Find("Recipients\\") >= 0 || (bById && IsAddressBookId(*item)) ? 6 : 3;
        to.AddTail(new CScanObject(name, reinterpret_cast<const BYTE*>(item->GetEntryID()), item->GetEntryCB(),
                                   type, 0));
    }
}

// A scan with start and end both at t and with fixed flags and action, not those of the Server's
// on-demand settings. The last run is left to the caller, who also owns the record until it is put
// in a list.
CEventObject* DefaultEvent(UINT nName, UINT nDescription, CTime t)
{
    auto* e = new CEventObject();
    e->SetName(Loaded(nName));
    e->SetDescription(Loaded(nDescription));
    e->m_nType = 0;
    e->SetStartTime(t);
    e->SetUntilTime(t);
    e->m_dwScanFlags = 0xF;
    e->m_dwScanAction = 0x200;
    return e;
}

}  // namespace

// The server's public store as one target (scan type 3, with its
// sub-folders); a store that cannot be opened adds nothing.
void Server::AddPublicStoreTarget(CObList& targets)
{
    // Both start as null, so the releases at the end can tell what was really opened.
    LPMAPIFOLDER pRoot = nullptr;
    LPMDB pStore = nullptr;
    if (SUCCEEDED(GetManageStorePublicFolder(SiteDN, m_strServer, &pRoot, &pStore))) {
        LPSPropValue pName = nullptr, pId = nullptr;
        // Name and id are both needed for a target. If the name cannot be read, the id is not
        // asked for and pId stays null.
        if (SUCCEEDED(HrGetOneProp(pStore, PR_DISPLAY_NAME, &pName)) &&
            SUCCEEDED(HrGetOneProp(pStore, PR_ENTRYID, &pId)))
            targets.AddTail(new CScanObject(pName->Value.lpszA, pId->Value.bin.lpb, pId->Value.bin.cb, 3, 1));
        // HrGetOneProp allocates what it returns with MAPI, so it goes back through
        // MAPIFreeBuffer. This stands outside the test above because the name may have been read
        // while the id was not.
        if (pName) MAPIFreeBuffer(pName);
        if (pId) MAPIFreeBuffer(pId);
    }
    // Released outside the success branch, so that one pointer filled by a call that failed as a
    // whole is let go as well.
    if (pRoot) pRoot->Release();
    if (pStore) pStore->Release();
}

// Turns the reason of a failed import into the text shown and traced by StoreConfig. The string
// resources serve as format strings, so their placeholders must match the arguments passed here in
// number, type and order.
CString Server::ImportFailureText(LONG nReason, const CString& strFirst, const CString& strSecond, HRESULT hr)
{
    CString s;
    switch (nReason) {
    case 2: s.Format(Loaded(IDS_IMPORT_VALUE), strFirst.GetString(), strSecond.GetString()); break;
    case 3: s.Format(Loaded(IDS_IMPORT_DATETIME), strFirst.GetString()); break;
    case 4: s.Format(Loaded(IDS_IMPORT_REFUSED), strFirst.GetString(), strSecond.GetString()); break;
    case 5: s = Loaded(IDS_IMPORT_METHODS); break;
    case 6: s.Format(Loaded(IDS_IMPORT_METHOD_VALUE), strSecond.GetString()); break;
    // Every other reason gets the general text, the only one here that includes hr.
    default: s.Format(Loaded(IDS_IMPORT_FAILED), strFirst.GetString(), hr); break;
    }
    return s;
}

// Fills a fresh configuration, saves it, writes the registry values and then lets the
// configuration text file change the result. Target, scan, trust, update server and scan extension
// lists are moved out of the Server, so a second call would find them empty. pdwMode may be null;
// otherwise it receives the bits of the scan methods.
HRESULT Server::StoreConfig(CString strPath, DWORD* pdwMode)
{
    HRESULT hrResult = S_OK;
    try {
        CDebugOut::Trace("Server::StoreConfig START");
        CConfigObject c;
        c.m_strSiteDN = SiteDN;
        c.m_strServerName = m_strServer;
        auto num = [&](ULONG tag, DWORD value, LPCSTR pszName) {
            // A refused value is traced by name and the rest goes on; it does not change hrResult.
            HRESULT hr = c.SetProperty(tag, ULONG(value));
            if (FAILED(hr)) {
                CString s;
                s.Format("<Server::StoreConfig> SetProperty returned <%x> for %s", unsigned(hr), pszName);
                CDebugOut::Trace(s);
            }
        };
        auto text = [&](ULONG tag, const CString& value, LPCSTR pszName) {
            HRESULT hr = c.SetProperty(tag, value);
            if (FAILED(hr)) {
                CString s;
                s.Format("<Server::StoreConfig> SetProperty returned <%x> for %s", unsigned(hr), pszName);
                CDebugOut::Trace(s);
            }
        };
// The macros turn the tag itself into the name for the trace, so the two cannot drift apart.
#define CVX_NUM(tag, value) num(tag, value, #tag)
#define CVX_TEXT(tag, value) text(tag, value, #tag)
        CVX_TEXT(PR_INSTALL_PATH, strPath);
        CVX_TEXT(PR_PALOMIR_PATH, strPath);
        // The size is forced to 0 when there is no id, whatever cbQtine holds.
        c.SetInstallBlob(eidQtine, eidQtine ? cbQtine : 0);
        CVX_TEXT(PR_QTINEEID_NAME, QTine);

        CString share;
        GetInstallDirUNC(share);
        // Sets one of the two quarantine places. The type in use gets the chosen QTine; the other
        // gets what the fresh configuration already holds, or else a default. With a database
        // quarantine, PR_QTINE_DBNAME is QTine and PR_QTINE_DIRNAME is filled the second way.
        auto location = [&](ULONG tag, int nType, LPCSTR pszName) {
            CString value;
            if (QTineType == nType) {
                value = QTine;
            } else {
                c.GetProperty(tag, value);
                if (value.IsEmpty()) {
                    // The session is opened only when a default has to be worked out, since that
                    // needs the site's short name.
                    AVSess sess(m_strServer);
                    GetDefaultQTineLocation(value, nType, m_strServer, share, sess.GetSiteShortName(), m_pSession);
                }
            }
            text(tag, value, pszName);
        };
        location(PR_QTINE_DIRNAME, CVX_QTINE_DIRECTORY, "PR_QTINE_DIRNAME");
        location(PR_QTINE_DBNAME, CVX_QTINE_DATABASE, "PR_QTINE_DBNAME");
        CVX_TEXT(PR_TEMPPATH, BehindUnc(strPath, "\\Temp"));

        // The notification records are copied, not moved: the Server's list keeps its own, and
        // each list has separate records.
        for (POSITION p = OblList.GetHeadPosition(); p;)
            c.m_NotifyList.AddTail(new CNotifyObject(*static_cast<CNotifyObject*>(OblList.GetNext(p))));
        // The single AuthnRecip goes to this tag and the five below it.
        CVX_NUM(PR_MSGOPTQTINE, AuthnRecip);
        CVX_NUM(PR_MSGOPTSQTATTACH, AuthnRecip);
        CVX_NUM(PR_MSGOPTSDISINFECT, AuthnRecip);
        CVX_NUM(PR_MSGOPTSDISINFECTQT, AuthnRecip);
        CVX_NUM(PR_MSGOPTSDELMSG, AuthnRecip);
        CVX_NUM(PR_MSGOPTSLOGCONT, AuthnRecip);
        CVX_NUM(PR_MSGOPTSOAADMIN, OAOptAdmin);
        CVX_TEXT(PR_MSGQTINE, qtinemsg);
        CVX_TEXT(PR_MSGQTATTACH, qtattachmsg);
        CVX_TEXT(PR_MSGDISINFECT, disinfectmsg);
        CVX_TEXT(PR_MSGDISINFECTQT, disinfectqtmsg);
        CVX_TEXT(PR_MSGREPLACEATTACH, replaceattachmsg);
        CVX_TEXT(PR_MSGDELMSG, delmsg);
        CVX_TEXT(PR_MSGLOGCONT, logcontmsg);
        CVX_NUM(PR_ALERTING, Alerting);
        CVX_NUM(PR_MBSCANOPT, MBScanOpts);
        CVX_NUM(PR_MBSCANACTION, MBScanAction);
        CVX_NUM(PR_MBSBLOCKOPT, MBBlockOpt);
        CVX_NUM(PR_MBSBLOCKSIZE, MBBlockSize);
        // Walking forward while adding at the head turns the order round: a, b, c is stored as c,
        // b, a. The Server's list itself stays filled.
        for (POSITION p = MBBlockExt.GetHeadPosition(); p;) c.m_BlockExtList.AddHead(MBBlockExt.GetNext(p));
        for (POSITION p = MBBlockFile.GetHeadPosition(); p;) c.m_BlockNameList.AddHead(MBBlockFile.GetNext(p));
        CVX_NUM(PR_FLDSCANOPT, OAScanOpts);
        CVX_NUM(PR_FLDSCANACTION, OAScanAction);
        CVX_NUM(PR_MBSCANSELFILE, MBScanSel);
        CVX_NUM(PR_FOLDSCANSELFILE, FoldScanSel);
        CVX_NUM(PR_ODSCANSELFILE, ODScanSel);
        CVX_NUM(PR_FLDSCANWHAT, OAScanWhat);

        // Without targets of its own the whole public store is scanned.
        if (FolderListOA.IsEmpty()) AddPublicStoreTarget(c.m_FolderList);
        // Must follow the test for an empty FolderListOA, because the move leaves that list empty.
        MoveTargets(FolderListOA, c.m_FolderList, false);
        MoveTargets(ExclListOA, c.m_OAMailboxList, false);
        // Only here may the entry id decide, as converted on-demand mailboxes can carry just a
        // display name.
        MoveTargets(FolderListOD, c.m_ODList, true);

        CVX_NUM(PR_ODSCANOPT, ODScanOpts);
        CVX_NUM(PR_ODSCANACTION, ODScanAction);
        CVX_NUM(PR_ODSCANWHAT, ODScanWhat);
        CVX_NUM(PR_ODSCANDOREPORT, ODDoReport);
        CVX_NUM(PR_ODSCANINC, ODScanInc);
        // Stored as seconds since 1970 cut to 32 bits, the form the converters read back.
        CVX_NUM(PR_ODSCANINCSINCE, DWORD(ODScanSince.GetTime()));

        // Remembered now, because the next loop empties ExtraSchedList and the test below would
        // then take each upgrade for a new installation.
        const bool bConverted = !ExtraSchedList.IsEmpty();
        while (!ExtraSchedList.IsEmpty()) c.m_EventList.AddTail(ExtraSchedList.RemoveHead());
        // The default scheduled scan is added only if no scans were carried over, so an upgrade
        // does not get it beside its own.
        if (Schedule == 2 && !bConverted) {
            CEventObject* e = DefaultEvent(IDS_SCHED_EVENT_NAME, IDS_SCHED_EVENT_DESC, SchedTime);
            e->m_dwSetting70 = 1;
            e->SetLastRunTime(CTime(0));
            c.m_EventList.AddTail(e);
        }
        // Independent of converted scans: Schedule 1 adds a scan that starts at the present time,
        // also on an upgrade.
        if (Schedule == 1) {
            CEventObject* e = DefaultEvent(IDS_INSTALL_EVENT_NAME, IDS_INSTALL_EVENT_DESC, CTime::GetCurrentTime());
            e->SetLastRunTime(CTime(0));
            c.m_EventList.AddTail(e);
        }

        while (!TrustList.IsEmpty()) c.m_TrustList.AddTail(TrustList.RemoveHead());
        CVX_NUM(PR_TRUST_TYPE, TrustType);
        CVX_NUM(PR_TRUST_PGP, TrustPGP);
        CVX_NUM(PR_LOG_SYS, LogSysFail);
        CVX_NUM(PR_LOG_ERROR, LogError);
        CVX_NUM(PR_LOG_WARN, LogWarn);
        CVX_NUM(PR_LOG_INFO, LogInfo);
        CVX_NUM(PR_LOG_USER, LogUAdmin);
        CVX_NUM(PR_LOG_SERV, LogSAdmin);
        CVX_NUM(PR_LOG_SERVER, LogServer);
        CVX_NUM(PR_LOG_SIZE, LogSize);
        CVX_NUM(PR_UPD_SOURCE, UpdSource);
        CVX_TEXT(PR_UPD_SOURCEDIR, UpdSourceDir);
        while (!ServerList.IsEmpty()) c.m_UpdateServerList.AddTail(ServerList.RemoveHead());
        // Runs after the last name was moved, so that repeats anywhere in the list are found.
        RemoveDuplicateEntries(&c.m_UpdateServerList);
        CVX_NUM(PR_UPD_INSTALL, UpdInstall);
        while (!FoldExtensions.IsEmpty()) c.m_FolderExtList.AddTail(FoldExtensions.RemoveTail());
        while (!MailboxExtensions.IsEmpty()) c.m_OAExtList.AddTail(MailboxExtensions.RemoveTail());
        while (!Extensions.IsEmpty()) c.m_ODExtList.AddTail(Extensions.RemoveTail());

        CVX_TEXT(PR_LOG_PATH, BehindUnc(strPath, "\\Log\\logfile.mdb"));
        num(PR_QTINE_TYPE, DWORD(QTineType), "PR_QTINE_TYPE ");
        CVX_NUM(PR_OA_ATT_SCANOPT, ScanOptAtt);
        CVX_NUM(PR_OA_MSG_SCANOPT, ScanOptMsg);
        // The bits are added to those the caller already has: attachment method 1 and message
        // method 2 add 0x2 | 0x4 = 0x6. A successful import further down replaces the whole value.
        if (pdwMode) *pdwMode |= ModeBit(ScanOptAtt) | ModeBit(ScanOptMsg);
        CVX_NUM(PR_MBSOABLOCKFLAGS, MsgSubjBlocking);
        CVX_NUM(PR_OA_MSG_BDYFLAGS, BodyScanFlags);
        CVX_NUM(PR_OA_MSG_SCANACTION, BodyScanAction);
        CVX_NUM(PR_MBSODBLOCKFLAGS, SubjBlockingOD);
        CVX_NUM(PR_OD_MSG_BDYFLAGS, BodyScanFlagsOD);
        CVX_NUM(PR_OD_MSG_SCANACTION, ActionOnMalBodyOD);
        CVX_TEXT(PR_MSGREPLACEATTACH_G, MsgReplacedTxtGen);
        CVX_TEXT(PR_MSGREPLACEATTACH_E, MsgReplacedTxtEncr);
        CVX_TEXT(PR_MSGREPLACEATTACH_U, MsgTxtOnUpdateFailure);
        CVX_TEXT(PR_MSGREPLACEMSG_V, MsgReplacedMsgonBdyVirus);
        CVX_TEXT(PR_MSGREPLACEMSG_G, MsgReplacedMsgGen);
        CVX_TEXT(PR_MSGREPLACEMSG_E, MsgReplacedIfEncr);
        CVX_TEXT(PR_MSGREPLACEMSG_U, MsgReplacedOnUpdateFailure);
#undef CVX_NUM
#undef CVX_TEXT

        // An upgrade keeps what the set-up information cannot carry.
        if (m_pConverter) m_pConverter->KeepUncarried(c);

        // A configuration that was not saved fails the step: every service
        // reads it, so the installation must not pass for complete.
        const HRESULT hrSave = c.SaveConfig();
        if (FAILED(hrSave)) {
            CString msg, s;
            // The failure goes to the system log and the trace, and its code becomes the result.
            // The steps below still run, and none of them sets hrResult back to success.
            msg.Format(Loaded(IDS_SAVE_CONFIG_FAILED), m_strServer.GetString(), hrSave);
            GeneralLogData data;
            CSystemLogging::glSysLog(kLogError, 0, 0, g_szLogCaption, msg, data);
            s.Format("<Server::StoreConfig> SaveConfig returned <%x>", unsigned(hrSave));
            CDebugOut::Trace(s);
            hrResult = hrSave;
        }

        // A value not written is traced and fails the step.
        auto written = [&hrResult](const CRegWrites& writes) {
            // Success leaves hrResult alone, so that an earlier failed save is not covered up. A
            // failed write replaces the earlier code with its own.
            if (writes.Result() == ERROR_SUCCESS) return;
            CString s;
            s.Format("<Server::StoreConfig> %s not written: %ld", writes.FailedName(), static_cast<long>(writes.Result()));
            CDebugOut::Trace(s);
            hrResult = HRESULT_FROM_WIN32(writes.Result());
        };
        // 0xFFFFFFFF stands for not set; the value in the registry is then left as it is.
        if (ScanningTimeout != 0xFFFFFFFF) {
            HKEY h = nullptr;
            // Creates the key if it is not there yet, unlike the log limits below, which go only
            // into keys that exist.
            if (RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &h, nullptr) ==
                ERROR_SUCCESS) {
                CRegWrites writes(h);
                writes.Dword(CVX_ENGINE_TIMEOUT_VALUE, ScanningTimeout);
                RegCloseKey(h);
                written(writes);
            }
        }
        if (LogDays != 0xFFFFFFFF || LogSize != 0xFFFFFFFF) {
            // The limits are kept in two places, the log database's key and the product key, and
            // both get the same values.
            for (LPCSTR key : {kLogDbKey, CVX_PRODUCT_KEY}) {
                HKEY h = nullptr;
                // A key that cannot be opened is passed over and the other one is still tried.
                if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key, 0, KEY_ALL_ACCESS, &h) != ERROR_SUCCESS) continue;
                CRegWrites writes(h);
                // Days win over size when both are set: LogDays 30 with LogSize 10000 writes 30 by
                // days. Size is used only while LogDays is 0xFFFFFFFF.
                const bool bByDays = LogDays != 0xFFFFFFFF;
                CvxWriteLogRetention(
                    bByDays, bByDays ? LogDays : LogSize,
                    [&writes](LPCSTR v, DWORD n) {
                        // The answer tells CvxWriteLogRetention whether the write succeeded; the
                        // error itself stays in writes for the report after the key is closed.
                        writes.Dword(v, n);
                        return writes.Result() == ERROR_SUCCESS;
                    },
                    [h](LPCSTR v) { RegDeleteValueA(h, v); });
                RegCloseKey(h);
                written(writes);
            }
        }

        CString file = theApp.m_strConfigFile;
        file.TrimLeft();
        file.TrimRight();
        FILE* f = nullptr;
        // A repair imports nothing, even if a file was given. This is tested first, so the file is
        // not opened then.
        if (IsInstalledPropertySet()) {
            CDebugOut::Trace("<Server::StoreConfig> no ImportConfigFile was imported - reason: installmode was repair.");
        } else if (file.IsEmpty() || !(f = _fsopen(file, "rt", _SH_DENYWR))) {
            // Reached both for an empty name and for a file that could not be opened.
            CDebugOut::Trace("<Server::StoreConfig> no ImportConfigFile was imported - reason: now file was specified.");
        } else {
            // The file was opened only to see that it can be read. ImportConfigFile gets the name,
            // so the handle is closed before the import.
            std::fclose(f);
            CVX_IMPORT_DETAILS details;
            AVSess sess(m_strServer);
            IMAPISession* pSession = nullptr;
            HRESULT hr = sess.hrCreate(&pSession);
            // A session that could not be created skips the import, and its hr takes the same way
            // to the failure message as an import error.
            if (SUCCEEDED(hr))
                hr = ImportConfigFile(m_strServer, &sess, pSession, file, nullptr, share, &details);
            if (SUCCEEDED(hr) && pdwMode) {
                // The import can change the stored scan methods, so they are loaded again instead
                // of being taken from ScanOptAtt and ScanOptMsg.
                CConfigObject again;
                again.m_strSiteDN = SiteDN;
                again.m_strServerName = m_strServer;
                ULONG att = 0, msg = 0;
                if (FAILED(again.DoLoadReally()) || FAILED(again.GetProperty(PR_OA_ATT_SCANOPT, &att)) ||
                    FAILED(again.GetProperty(PR_OA_MSG_SCANOPT, &msg))) {
                    // The mode then keeps the bits set before the import.
                    CDebugOut::Trace("<Server::StoreConfig> Failed to load scanning methods from DAPI configuration.");
                } else {
                    // Working copies: att and msg keep the loaded values, so that the
                    // configuration is saved again only if ReconcileScanMethods changed one of
                    // them. The mode is set from the reconciled pair even when that save fails.
                    DWORD a = att, m = msg;
                    ReconcileScanMethods(&a, &m);
                    if ((a != att || m != msg) &&
                        (FAILED(again.SetProperty(PR_OA_ATT_SCANOPT, ULONG(a))) ||
                         FAILED(again.SetProperty(PR_OA_MSG_SCANOPT, ULONG(m))) || FAILED(again.SaveConfig())))
                        CDebugOut::Trace("<Server::StoreConfig> Failed to update scanning methods in DAPI configuration.");
                    *pdwMode = ModeBit(a) | ModeBit(m);
                }
            }
            if (pSession) {
                // The session is logged off before the last reference is given up; pSession is
                // null if it was not created.
                pSession->Logoff(0, 0, 0);
                pSession->Release();
            }
            CString s;
            // A failed import is shown and traced but does not touch hrResult, so the step can
            // still succeed with the configuration saved before it.
            if (FAILED(hr)) {
                const CString msg = ImportFailureText(details.nReason, details.strFirst, details.strSecond, hr);
                // The message box object may be absent; the text then goes only to the trace.
                if (g_MsgBox) g_MsgBox->Show(msg, MB_ICONHAND, IDOK, kLogError);
                s.Format("<Server::StoreConfig> ImportConfigFile: '%s' - '%s'", file.GetString(), msg.GetString());
            } else {
                s.Format("<Server::StoreConfig> ImportConfigFile '%s' completed successfully", file.GetString());
            }
            CDebugOut::Trace(s);
        }
        CDebugOut::Trace("Server::StoreConfig END");
    } catch (CException* e) {
        // The report is made while the exception still exists. MFC exceptions are caught by
        // pointer and must be freed with their own Delete, not with the delete operator.
        CDebugOut::Trace(CvxExceptionReport(e, "FirstConfig", __LINE__));
        e->Delete();
        hrResult = E_FAIL;
    } catch (...) {
        CDebugOut::Trace(CvxExceptionReport("Unknown", "FirstConfig", __LINE__));
        // E_FAIL replaces a more exact code that an earlier step may have set. What was already
        // saved or written to the registry is not undone.
        hrResult = E_FAIL;
    }
    return hrResult;
}
