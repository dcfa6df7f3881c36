// DoUpgrade of the converters of the earlier versions (5.x, 4.5, 4.0.4): the
// old configuration read from the server's directory object, the Server's
// set-up lists emptied and filled from it, the service account from the old
// removal record, the old update settings. A value the old configuration
// does not hold leaves its Server field as it was. The scheduled scans keep
// their last run in the record; the run state is written by the
// installation (SaveExtraInformation), never in the interactive phase.
#include "Conversion.h"

#include "AVSess.h"
#include "ConfigObj45.h"
#include "ConfigObject.h"
#include "DebugOut.h"
#include "PropTags.h"
#include "ProductKey.h"
#include "SetupHelpers.h"
#include "SetupServer.h"
#include "UpgradeNames.h"

#include <memory>
#include <utility>

namespace {

// What the converters read of a reader, whichever version made it.
struct OldSource {
    virtual ~OldSource() = default;
    // False means the old configuration has no such number; v may be used only after true, which
    // is how Convert leaves a field alone.
    virtual bool Num(ULONG tag, ULONG& v) = 0;
    virtual CString Text(ULONG tag) = 0;
    virtual void TakeList(ULONG tag, CStringList& out) = 0;
    // Hands over the block with its length in cb. The caller owns it from then on and Convert
    // later frees such blocks with delete[], so an implementation must return memory from new[].
    virtual BYTE* TakeBlob(ULONG& cb) = 0;
    // This list and the four below are the reader's own, not copies: the mover functions take
    // records out of them, so each can be used up only once.
    virtual CObList& Notify() = 0;
    virtual CObList& Trust() = 0;
    virtual CObList& Events() = 0;
    virtual CObList& MailboxTargets() = 0;
    virtual CObList& OnDemandTargets() = 0;
};

// Reads a 5.x configuration through the current CConfigObject. It holds only a reference, so the
// configuration must outlive it; Finish also reaches through c for the values that only 5.x has.
struct CurrentSource : OldSource {
    CConfigObject& c;
    explicit CurrentSource(CConfigObject& cfg) : c(cfg) {}
    // Only S_OK counts as found; a different success code is treated as a missing value too.
    bool Num(ULONG tag, ULONG& v) override { return c.GetProperty(tag, &v) == S_OK; }
    CString Text(ULONG tag) override {
        CString s;
        c.GetProperty(tag, s);
        return s;
    }
    void TakeList(ULONG tag, CStringList& out) override {
        // The tag picks the member list, as the reader keeps its string lists as members. A tag
        // that is not among these six gives null and leaves out untouched.
        CStringList* l = tag == PR_UPD_SERVERS ? &c.m_UpdateServerList : tag == PR_FLDSCANEXT ? &c.m_FolderExtList
                       : tag == PR_MBSCANEXT ? &c.m_OAExtList : tag == PR_ODSCANEXT ? &c.m_ODExtList
                       : tag == PR_MBSBLOCKEXT ? &c.m_BlockExtList : tag == PR_MBSBLOCKNAME ? &c.m_BlockNameList : nullptr;
        if (!l) return;
        // AddTail with a list copies the strings behind those already in out, so the source has to
        // be emptied separately to make this a move.
        out.AddTail(l);
        l->RemoveAll();
    }
    BYTE* TakeBlob(ULONG& cb) override {
        BYTE* p = c.m_pQtineEID;
        cb = p ? c.m_cbQtineEID : 0;
        // Pointer and count are cleared together, so that the configuration no longer refers to a
        // block the caller will free.
        c.m_pQtineEID = nullptr;
        c.m_cbQtineEID = 0;
        return p;
    }
    CObList& Notify() override { return c.m_NotifyList; }
    CObList& Trust() override { return c.m_TrustList; }
    CObList& Events() override { return c.m_EventList; }
    CObList& MailboxTargets() override { return c.m_OAMailboxList; }
    CObList& OnDemandTargets() override { return c.m_ODList; }
};

// The same view over COldConfigObj, the common base of the 4.5 and 4.0.4 readers; the lookups by
// tag are passed straight on to it.
struct EarlierSource : OldSource {
    COldConfigObj& c;
    explicit EarlierSource(COldConfigObj& cfg) : c(cfg) {}
    bool Num(ULONG tag, ULONG& v) override { return c.GetNumber(tag, v) != FALSE; }
    CString Text(ULONG tag) override { return c.GetText(tag); }
    void TakeList(ULONG tag, CStringList& out) override { c.TakeList(tag, out); }
    BYTE* TakeBlob(ULONG& cb) override { return c.TakeAdminBlob(cb); }
    CObList& Notify() override { return c.m_NotifyList; }
    CObList& Trust() override { return c.m_TrustList; }
    CObList& Events() override { return c.m_EventList; }
    CObList& MailboxTargets() override { return c.m_OAMailboxList; }
    CObList& OnDemandTargets() override { return c.m_ODList; }
};

// Chooses the branches in Convert and Finish. It must agree with the source passed beside it: v5x
// goes with a CurrentSource, the other two with an EarlierSource.
enum class Old { v5x, v45, v404 };

// A CObList holds bare pointers and its RemoveAll would drop them without freeing the records, so
// each one is taken out and deleted.
void DeleteRecords(CObList& list) {
    while (!list.IsEmpty()) delete list.RemoveHead();
}

// Moves every record of from to the tail of to.
void MoveAll(CObList& from, CObList& to) {
    while (!from.IsEmpty()) to.AddTail(from.RemoveHead());
}

// Scan targets become the entry-id records the Server's target lists hold
// (the name tells a mailbox from a folder).
void MoveTargets(CObList& from, CEIDlist& to) {
    while (!from.IsEmpty()) {
        // The cast is unchecked: the list must hold CScanObject records only. The unique_ptr
        // deletes the old record at the end of each turn, also when making the new one throws.
        std::unique_ptr<CScanObject> t(static_cast<CScanObject*>(from.RemoveHead()));
        to.AddTail(new CEIDOb(reinterpret_cast<LPENTRYID>(t->m_pEntryID), t->m_cbEntryID, t->m_strName));
    }
}

// The lists have to be empty before Convert, which only appends: without this the entries of the
// set-up information would be mixed with those of the old configuration. Finish calls it after a
// successful load, so a failed load keeps the lists.
void EmptyServerLists(Server& s) {
    for (CStringList* l : {&s.ServerList, &s.FoldExtensions, &s.MailboxExtensions, &s.Extensions, &s.MBBlockExt,
                           &s.MBBlockFile})
        l->RemoveAll();
    // The casts give the entries one pointer type, which the braced list needs. These lists hold
    // records, so they go through DeleteRecords and not RemoveAll as the string lists above.
    for (CObList* l : {&s.OblList, &s.TrustList, &s.ExtraSchedList, static_cast<CObList*>(&s.FolderListOA),
                       static_cast<CObList*>(&s.ExclListOA), static_cast<CObList*>(&s.FolderListOD),
                       static_cast<CObList*>(&s.MailBoxListOD)})
        DeleteRecords(*l);
}

// The 4.5 scans in the current record, their last run from the 4.5 run state.
void MoveEvents45(CObList& from, CObList& to) {
    while (!from.IsEmpty()) {
        std::unique_ptr<CEventObject> r(static_cast<CEventObject*>(from.RemoveHead()));
        // A new record is filled field by field; a field not named below keeps what the
        // constructor gave it. A field added to the scans must be added here too if 4.5 has a
        // value for it.
        auto* e = new CEventObject();
        e->m_nScanType = r->m_nScanType;
        e->m_dwScanFlags = r->m_dwScanFlags;
        e->m_dwScanAction = r->m_dwScanAction;
        e->m_nSelectFiles = r->m_nSelectFiles;
        e->m_ExtList.AddTail(&r->m_ExtList);
        e->SetName(r->m_strName);
        e->SetDescription(r->m_strDescription);
        e->m_nType = r->m_nType;
        e->m_tStart = r->m_tStart;
        e->m_tUntil = r->m_tUntil;
        e->m_nInterval = r->m_nInterval;
        e->SetUnitName(r->m_strUnit);
        e->m_nUnit = r->m_nUnit;
        e->m_bUntil = r->m_bUntil;
        e->m_dwSetting6E = r->m_dwSetting6E;
        e->m_dwSetting6F = r->m_dwSetting6F;
        e->m_dwSetting70 = r->m_dwSetting70;
        // The 4.5 value is reduced to set or not set: 0 stays 0, while 1 or 0x3F both become 0xC1.
        e->m_dwExcludeDays = r->m_dwExcludeDays ? 0xC1 : 0;
        // The run state is looked up by the scan's name, with the time from the old record passed
        // along.
        e->m_tLastRun = CEventObj45::GetLastRunTime(r->m_strName, r->m_tLastRun);
        // The target records change hands as pointers, and r's list is empty before r is deleted
        // at the end of the turn.
        MoveAll(r->m_ScanList, e->m_ScanList);
        to.AddTail(e);
    }
}

// Copies the old values into s, tag by tag, with v deciding which tags are asked for and which
// need translating. The string and record lists are taken out of src, so it works once per loaded
// configuration.
void Convert(Old v, OldSource& src, Server& s) {
    auto num = [&](ULONG tag, auto& field) {
        // The number lands in x first and reaches the field only if it was found. The cast to the
        // field's own type lets one helper serve fields of different types.
        ULONG x = 0;
        if (src.Num(tag, x)) field = static_cast<std::remove_reference_t<decltype(field)>>(x);
    };
    auto text = [&](ULONG tag, CString& field) { field = src.Text(tag); };
    const bool v45 = v == Old::v45, v404 = v == Old::v404, v5 = v == Old::v5x;

    num(PR_UPD_SOURCE, s.UpdSource);
    text(PR_UPD_SOURCEDIR, s.UpdSourceDir);
    src.TakeList(PR_UPD_SERVERS, s.ServerList);
    num(PR_UPD_INSTALL, s.UpdInstall);
    MoveAll(src.Notify(), s.OblList);
    // For 4.0.4 the quarantine name, id and type are not asked for, so the Server keeps those it
    // has.
    if (!v404) {
        text(PR_QTINEEID_NAME, s.QTine);
        ULONG cb = 0;
        if (BYTE* p = src.TakeBlob(cb)) {
            // The former id is freed only once a new one is there; with a null block both the old
            // id and its size stay.
            delete[] s.eidQtine;
            s.eidQtine = p;
            s.cbQtine = cb;
        }
        num(PR_QTINE_TYPE, s.QTineType);
    }
    text(PR_MSGQTINE, s.qtinemsg);
    text(PR_MSGDISINFECT, s.disinfectmsg);
    text(PR_MSGQTATTACH, s.qtattachmsg);
    if (!v404) text(PR_MSGREPLACEATTACH, s.replaceattachmsg);
    text(PR_MSGDISINFECTQT, s.disinfectqtmsg);
    if (!v404) {
        text(PR_MSGDELMSG, s.delmsg);
        text(PR_MSGLOGCONT, s.logcontmsg);
    }
    num(PR_MBSCANOPT, s.MBScanOpts);
    // The bit is added after the read, which would otherwise overwrite it. It is set for 4.5 and
    // 4.0.4 even when the option was missing; 5.x options are taken as they are.
    if (!v5) s.MBScanOpts |= 0x08000000;
    ULONG x = 0;
    if (v404) {
        // 4.0.4 actions are folded into two: 0x40 and 0x80 give 0x80, another value such as 0x100
        // gives 0x200. A missing action changes nothing.
        if (src.Num(PR_MBSCANACTION, x)) s.MBScanAction = (x == 0x40 || x == 0x80) ? 0x80 : 0x200;
    } else {
        num(PR_MBSCANACTION, s.MBScanAction);
        num(PR_MBSBLOCKOPT, s.MBBlockOpt);
        // Added for 4.5 only, and again after the read so that it is not overwritten.
        if (v45) s.MBBlockOpt |= 0x20;
        num(PR_MBSBLOCKSIZE, s.MBBlockSize);
    }
    num(PR_ODSCANOPT, s.ODScanOpts);
    if (!v5) s.ODScanOpts |= 0x08000000;
    num(PR_ODSCANACTION, s.ODScanAction);
    num(PR_ODSCANWHAT, s.ODScanWhat);
    if (!v404) {
        num(PR_ODSCANDOREPORT, s.ODDoReport);
        num(PR_ODSCANINC, s.ODScanInc);
        // The stored number is seconds since 1970 in 32 bits. It is widened as unsigned, so a
        // value above 0x7FFFFFFF stays a later date and does not turn negative. StoreConfig writes
        // it back in the same form.
        if (src.Num(PR_ODSCANINCSINCE, x)) s.ODScanSince = CTime(static_cast<__time64_t>(x));
        num(PR_FLDSCANOPT, s.OAScanOpts);
        num(PR_FLDSCANACTION, s.OAScanAction);
    }
    // One field stands for the recipient option of six messages: only the quarantine one is read
    // here, and StoreConfig writes it to all six tags.
    num(PR_MSGOPTQTINE, s.AuthnRecip);
    if (!v404) {
        num(PR_FLDSCANWHAT, s.OAScanWhat);
        // In 4.5 this was a plain yes or no: 1 becomes 4 and 0 stays 0. The 5.x value is already
        // in the form StoreConfig writes.
        if (src.Num(PR_MSGOPTSOAADMIN, x)) s.OAOptAdmin = v45 ? (x ? 4 : 0) : x;
    }
    MoveAll(src.Trust(), s.TrustList);
    num(PR_TRUST_TYPE, s.TrustType);
    // At most one of this line and the next runs, as the versions exclude each other; for 4.0.4
    // neither does and TrustPGP stays as it was.
    if (v5) num(PR_TRUST_PGP, s.TrustPGP);
    if (v45) num(PR_OA_ATT_SCANOPT, s.TrustPGP);  // 0x00770003 meant the trust PGP setting in 4.5
    // Only the 4.5 scans are rebuilt; those of 5.x and 4.0.4 change lists as the same records.
    if (v45) MoveEvents45(src.Events(), s.ExtraSchedList);
    else MoveAll(src.Events(), s.ExtraSchedList);
    // The mailbox targets of the old configuration go to the exclusion list. FolderListOA was
    // emptied in EmptyServerLists and is not refilled here; StoreConfig adds the public store when
    // it finds that list empty.
    if (!v404) MoveTargets(src.MailboxTargets(), s.ExclListOA);
    // Mailboxes and folders arrive in this one list together; StoreConfig tells them apart again
    // by name or entry id.
    MoveTargets(src.OnDemandTargets(), s.FolderListOD);
    num(PR_MBSCANSELFILE, s.MBScanSel);
    num(PR_ODSCANSELFILE, s.ODScanSel);
    if (!v404) {
        num(PR_FOLDSCANSELFILE, s.FoldScanSel);
        src.TakeList(PR_FLDSCANEXT, s.FoldExtensions);
    }
    src.TakeList(PR_MBSCANEXT, s.MailboxExtensions);
    src.TakeList(PR_ODSCANEXT, s.Extensions);
    if (!v404) {
        src.TakeList(PR_MBSBLOCKEXT, s.MBBlockExt);
        src.TakeList(PR_MBSBLOCKNAME, s.MBBlockFile);
    }
    num(PR_LOG_SYS, s.LogSysFail);
    num(PR_LOG_ERROR, s.LogError);
    num(PR_LOG_WARN, s.LogWarn);
    num(PR_LOG_INFO, s.LogInfo);
    num(PR_LOG_SERV, s.LogSAdmin);
    num(PR_LOG_USER, s.LogUAdmin);
    num(PR_LOG_SERVER, s.LogServer);
    // The size is not read for 4.0.4 but set to 10000, replacing what the Server had.
    if (v404) s.LogSize = 10000;
    else num(PR_LOG_SIZE, s.LogSize);
    num(PR_ALERTING, s.Alerting);
}

// Fills the fields that have no counterpart in 4.5 and 4.0.4, reading the CConfigObject directly
// because Convert's common view is not needed for one version.
void Convert5xExtras(CConfigObject& c, Server& s) {
    auto num = [&](ULONG tag, DWORD& field) { c.GetProperty(tag, &field); };
    auto text = [&](ULONG tag, CString& field) { c.GetProperty(tag, field); };
    // The same tag carries the PGP trust setting in a 4.5 configuration, so this function must run
    // for 5.x only.
    num(PR_OA_ATT_SCANOPT, s.ScanOptAtt);
    num(PR_OA_MSG_SCANOPT, s.ScanOptMsg);
    num(PR_MBSOABLOCKFLAGS, s.MsgSubjBlocking);
    num(PR_OA_MSG_BDYFLAGS, s.BodyScanFlags);
    num(PR_OA_MSG_SCANACTION, s.BodyScanAction);
    num(PR_MBSODBLOCKFLAGS, s.SubjBlockingOD);
    num(PR_OD_MSG_BDYFLAGS, s.BodyScanFlagsOD);
    num(PR_OD_MSG_SCANACTION, s.ActionOnMalBodyOD);
    text(PR_MSGREPLACEATTACH_G, s.MsgReplacedTxtGen);
    text(PR_MSGREPLACEATTACH_E, s.MsgReplacedTxtEncr);
    text(PR_MSGREPLACEATTACH_U, s.MsgTxtOnUpdateFailure);
    text(PR_MSGREPLACEMSG_V, s.MsgReplacedMsgonBdyVirus);
    text(PR_MSGREPLACEMSG_G, s.MsgReplacedMsgGen);
    text(PR_MSGREPLACEMSG_E, s.MsgReplacedIfEncr);
    text(PR_MSGREPLACEMSG_U, s.MsgReplacedOnUpdateFailure);
}

// A 4-byte value of a key of this computer into field; missing leaves it.
void ReadDword(LPCSTR pszKey, LPCSTR pszValue, DWORD& field) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, pszKey, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return;
    DWORD v = 0, cb = sizeof v, type = 0;
    // The value is read into v and copied only if it is a true 4-byte REG_DWORD. A string value,
    // or one of another size, leaves field untouched just like a missing one.
    if (RegQueryValueExA(hKey, pszValue, nullptr, &type, reinterpret_cast<BYTE*>(&v), &cb) == ERROR_SUCCESS &&
        type == REG_DWORD && cb == sizeof v)
        field = v;
    RegCloseKey(hKey);
}

// Steps 3 to 9 of every version, after a load that did not fail.
void Finish(Old v, OldSource& src, Server& s, CUpdateSettings& settings, LPCSTR pszUpdateKey) {
    // The order matters from here on: lists emptied before Convert appends to them, and Dir
    // settled before the path of the removal record is built from it.
    EmptyServerLists(s);
    CString dir = src.Text(PR_INSTALL_PATH);
    if (!dir.IsEmpty()) {
        // An old configuration without a path keeps the directory of the set-up information.
        s.Dir = dir;
        MakeLocalPathFromAdminShare(s.m_strServer, s.Dir);
    }
    Convert(v, src, s);
    CString record = s.Dir + "\\uninstll.ini";
    MakeAdminSharePath(s.m_strServer, record);
    char account[1024] = {};
    // The buffer takes at most 1023 characters and the closing zero; a longer account name would
    // be cut.
    GetPrivateProfileStringA("PERMISSIONS", "Account1", "", account, sizeof account, record);
    s.Account = account;
    // The cast holds because only ConversionCvx5X::DoUpgrade passes v5x, and it passes a
    // CurrentSource.
    if (v == Old::v5x) Convert5xExtras(static_cast<CurrentSource&>(src).c, s);
    settings.Read(pszUpdateKey);
    if (v != Old::v404) {
        // The time-out is read under the older product key, while StoreConfig writes it under the
        // current one. If the value is missing, the field keeps its content, and 0xFFFFFFFF there
        // makes StoreConfig skip the write.
        ReadDword(kOlderProductKey, CVX_ENGINE_TIMEOUT_VALUE, s.ScanningTimeout);
        ReadDword(CVX_LOGDB_KEY, CVX_KEEP_DAYS_VALUE, s.LogDays);
    }
}

}  // namespace

// Returns the result of the load, so a success code other than S_OK is passed on. A failed load
// returns before Finish and leaves the Server unchanged; an exception during Finish may leave it
// partly converted.
HRESULT ConversionCvx5X::DoUpgrade() {
    try {
        AVSess sess(m_pServer->m_strServer);
        CConfigObject cfg;
        cfg.m_strSiteDN = sess.GetSiteName();
        cfg.m_strServerName = m_pServer->m_strServer;
        HRESULT hr = cfg.DoLoadReally();
        if (FAILED(hr)) return hr;
        CurrentSource src(cfg);
        Finish(Old::v5x, src, *m_pServer, m_UpdateSettings, SourceKey());
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}

// StoreConfig calls this just before it saves, while the directory still holds the old
// configuration. The subject lists have no field in Server, so they are loaded again and put into
// cfg directly. A failure is only traced, and cfg is then saved without them.
void ConversionCvx5X::KeepUncarried(CConfigObject& cfg) {
    try {
        CConfigObject old;
        old.m_strSiteDN = cfg.m_strSiteDN;
        old.m_strServerName = cfg.m_strServerName;
        // Stricter than DoUpgrade: here every result but S_OK counts as nothing to keep.
        if (old.DoLoadReally() != S_OK) {
            CDebugOut::Trace("<ConversionCvx5X::KeepUncarried> no stored configuration");
            return;
        }
        for (auto [from, to] : {std::pair{&old.m_OASubjectList, &cfg.m_OASubjectList},
                                std::pair{&old.m_ODSubjectList, &cfg.m_ODSubjectList}}) {
            // Emptied first, so that the new list ends up with exactly the old entries.
            to->RemoveAll();
            to->AddTail(from);
        }
    } catch (...) {
        CDebugOut::Trace("<ConversionCvx5X::KeepUncarried> failed");
    }
}

// Same course as for 5.x, but the old reader is seen through EarlierSource and takes the site in
// m_strSiteName.
HRESULT ConversionCvx45X::DoUpgrade() {
    try {
        AVSess sess(m_pServer->m_strServer);
        CConfigObj45 cfg;
        cfg.m_strSiteName = sess.GetSiteName();
        cfg.m_strServerName = m_pServer->m_strServer;
        HRESULT hr = cfg.DoLoadReally();
        if (FAILED(hr)) return hr;
        EarlierSource src(cfg);
        Finish(Old::v45, src, *m_pServer, m_UpdateSettings, SourceKey());
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}

HRESULT ConversionCvx40X::DoUpgrade() {
    try {
        CDebugOut::Trace("<ConversionCvx40X::DoUpgrade> START");
        AVSess sess(m_pServer->m_strServer);
        CConfigObj404 cfg;
        cfg.m_strSiteName = sess.GetSiteName();
        cfg.m_strServerName = m_pServer->m_strServer;
        HRESULT hr = cfg.DoLoadReally();
        CString s;
        s.Format("<ConversionCvx40X::DoUpgrade> ConfigObj.DoLoadReally returned %#lx", static_cast<unsigned long>(hr));
        CDebugOut::Trace(s);
        if (FAILED(hr)) return hr;
        // Counted before Finish, which moves the scans out of cfg and leaves this list empty.
        s.Format("<ConversionCvx40X::DoUpgrade> 40xScheduleList (%d entries)", static_cast<int>(cfg.m_EventList.GetCount()));
        CDebugOut::Trace(s);
        EarlierSource src(cfg);
        Finish(Old::v404, src, *m_pServer, m_UpdateSettings, SourceKey());
        // Finish empties ExtraSchedList before filling it, so this number should equal the one
        // traced before the conversion.
        s.Format("<ConversionCvx40X::DoUpgrade> ExtraSchedList %d entries", static_cast<int>(m_pServer->ExtraSchedList.GetCount()));
        CDebugOut::Trace(s);
        CDebugOut::Trace("<ConversionCvx40X::DoUpgrade> END");
        return hr;
    } catch (...) {
        return E_FAIL;
    }
}
