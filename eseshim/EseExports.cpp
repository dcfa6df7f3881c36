// The intercepting exports of the shim: each forwards to the real entry
// through the forwarding table and, inside the store, keeps the session
// registry, the transaction levels, the bind count and the scan-DLL binding
// around the call. The pass-through exports are jumps in EseThunks.cpp. Any
// store thread.
#include "EseLog.h"
#include "EseShim.h"
#include "MessageCapture.h"
#include "ScanDlls.h"
#include "SessionRegistry.h"

#include <cstring>

// Stands between the store and the database engine: a call normally goes on to the real entry,
// with the session's state updated before or after it. Updates that depend on a result, such as a
// new session, an opened table or a transaction level, wait for success, while closing a session,
// database or table drops its entry first. Contexts are found by session id through ContextOf,
// which gives null outside the store, so the bookkeeping then falls away. Init and term share the
// bind count, and column writes take the capture path while it is above zero.
#define SHIM_EXPORT extern "C" JET_ERR JET_API
#define REAL(name, proto) RealEse<decltype(&::proto)>(kEse_##name)

namespace {

CEseSession* ContextOf(JET_SESID sesid) { return g_shim.bInStore ? FindSession(sesid) : nullptr; }

void RegisterSession(JET_SESID sesid)
{
    // A context still held under this id goes first, so that its tables, captured data and flags
    // do not pass to the new session.
    if (FindSession(sesid))
        RemoveSession(sesid);
    if (FAILED(AddSession(sesid)))
        EseTrace("### JetBeginSession> no context for session %08lx", static_cast<unsigned long>(sesid));
}

} // namespace

SHIM_EXPORT Shim_JetInit(JET_INSTANCE* pinstance)
{
    // The call that takes the count from 0 to 1 binds; a second instance takes it to 2 and goes
    // straight to the real call. UnbindIfLast counts down under the same bInStore condition, which
    // keeps the two in step.
    if (g_shim.bInStore && InterlockedIncrement(&g_shim.lBindCount) == 1) {
        BindScanDlls();
        InitMapiOnce();
        EseTrace("Global> Quilse has bound database");
    }
    JET_ERR err = REAL(JetInit, JetInit)(pinstance);
    if (g_shim.bInStore)
        RepointEseEventSource();
    return err;
}

static void UnbindIfLast(bool bTrace)
{
    if (g_shim.bInStore && InterlockedDecrement(&g_shim.lBindCount) == 0) {
        UnbindScanDlls();
        TermMapi();
        if (bTrace)
            EseTrace("Global> Quilse has unbound database");
    }
}

SHIM_EXPORT Shim_JetTerm(JET_INSTANCE instance)
{
    UnbindIfLast(true);
    return REAL(JetTerm, JetTerm)(instance);
}

SHIM_EXPORT Shim_JetTerm2(JET_INSTANCE instance, JET_GRBIT grbit)
{
    UnbindIfLast(false);
    return REAL(JetTerm2, JetTerm2)(instance, grbit);
}

SHIM_EXPORT Shim_JetBeginSession(JET_INSTANCE instance, JET_SESID* psesid, JET_PCSTR user, JET_PCSTR password)
{
    JET_ERR err = REAL(JetBeginSession, JetBeginSessionA)(instance, psesid, user, password);
    if (err >= 0 && g_shim.bInStore && psesid)
        RegisterSession(*psesid);
    return err;
}

SHIM_EXPORT Shim_JetDupSession(JET_SESID sesid, JET_SESID* psesid)
{
    JET_ERR err = REAL(JetDupSession, JetDupSession)(sesid, psesid);
    if (err >= 0 && g_shim.bInStore && psesid)
        RegisterSession(*psesid);
    return err;
}

SHIM_EXPORT Shim_JetEndSession(JET_SESID sesid, JET_GRBIT grbit)
{
    // The context goes before the real call: once the session has ended, the engine could give its
    // id to a new one, and a later removal would hit the newcomer's context.
    if (ContextOf(sesid))
        RemoveSession(sesid);
    return REAL(JetEndSession, JetEndSession)(sesid, grbit);
}

SHIM_EXPORT Shim_JetOpenDatabase(JET_SESID sesid, JET_PCSTR filename, JET_PCSTR connect, JET_DBID* pdbid,
                                 JET_GRBIT grbit)
{
    JET_ERR err = REAL(JetOpenDatabase, JetOpenDatabaseA)(sesid, filename, connect, pdbid, grbit);
    // slash stays null after an error or with a null filename or pdbid, so one test covers them.
    // The name is compared past the last backslash and without case: "D:\data\PRIV.EDB" counts, a
    // bare "Priv.edb" is not tracked.
    const char* slash = err >= 0 && filename && pdbid ? std::strrchr(filename, '\\') : nullptr;
    CEseSession* c = slash ? ContextOf(sesid) : nullptr;
    if (c) {
        if (lstrcmpiA(slash + 1, "Priv.edb") == 0) {
            c->AddDatabase(*pdbid);
        } else if (lstrcmpiA(slash + 1, "Pub.edb") == 0) {
            c->SetFlags(ESF_PublicDatabase, 0);
            c->AddDatabase(*pdbid);
            c->SetPublicDatabaseId(*pdbid);
        }
    }
    return err;
}

SHIM_EXPORT Shim_JetCloseDatabase(JET_SESID sesid, JET_DBID dbid, JET_GRBIT grbit)
{
    if (CEseSession* c = ContextOf(sesid))
        c->RemoveDatabase(dbid);
    return REAL(JetCloseDatabase, JetCloseDatabase)(sesid, dbid, grbit);
}

SHIM_EXPORT Shim_JetOpenTable(JET_SESID sesid, JET_DBID dbid, JET_PCSTR name, const void* parameters,
                              unsigned long cbParameters, JET_GRBIT grbit, JET_TABLEID* ptableid)
{
    JET_ERR err = REAL(JetOpenTable, JetOpenTableA)(sesid, dbid, name, parameters, cbParameters, grbit, ptableid);
    // && binds tighter than ||, so a table goes on when its name holds a dash or equals MSG:
    // "1-24" and "msg" pass, "Folders" returns here.
    if (err < 0 || !name || !ptableid || !std::strchr(name, '-') && lstrcmpiA(name, "MSG") != 0)
        return err;
    CEseSession* c = ContextOf(sesid);
    if (!c || !c->HasDatabase(dbid))
        return err;
    c->SetTableDatabase(*ptableid, dbid);
    // The exact names come before the catch-all: "1-24" and "1-D" hold a dash too and would
    // otherwise land in the dashed list with their columns unresolved.
    if (lstrcmpiA(name, "MSG") == 0) {
        c->AddMessageTable(*ptableid);
        ResolveMessageColumns(c, *ptableid);
    } else if (lstrcmpiA(name, "1-24") == 0) {
        c->AddPrivateAttachTable(*ptableid);
        ResolveAttachmentColumns(c, *ptableid);
    } else if (lstrcmpiA(name, "1-D") == 0) {
        c->AddPublicAttachTable(*ptableid);
        ResolveAttachmentColumns(c, *ptableid);
    } else {
        c->AddDashedTable(*ptableid);
    }
    return err;
}

SHIM_EXPORT Shim_JetCloseTable(JET_SESID sesid, JET_TABLEID tableid)
{
    if (CEseSession* c = ContextOf(sesid)) {
        // The list of the session's store first, then every other list: a
        // session with both stores open never keeps a closed id.
        bool bPublic = c->GetFlags() & ESF_PublicDatabase;
        // A remove returns 0 when it took the entry, so && goes on while the id is not yet found.
        // In a private session a dashed id gives 1 from the attachment list, then 0 from
        // RemoveDashedTable, and the search stops.
        if ((bPublic ? c->RemovePublicAttachTable(tableid) : c->RemovePrivateAttachTable(tableid)) &&
            c->RemoveDashedTable(tableid) && c->RemoveMessageTable(tableid))
            bPublic ? c->RemovePrivateAttachTable(tableid) : c->RemovePublicAttachTable(tableid);
    }
    return REAL(JetCloseTable, JetCloseTable)(sesid, tableid);
}

SHIM_EXPORT Shim_JetPrepareUpdate(JET_SESID sesid, JET_TABLEID tableid, unsigned long prep)
{
    if (prep == JET_prepInsertCopy)
        if (CEseSession* c = ContextOf(sesid); c && c->IsPrivateAttachTable(tableid))
            c->SetFlags(ESF_InsertCopyPrepared, 0);
    return REAL(JetPrepareUpdate, JetPrepareUpdate)(sesid, tableid, prep);
}

SHIM_EXPORT Shim_JetSetColumn(JET_SESID sesid, JET_TABLEID tableid, JET_COLUMNID columnid, const void* data,
                              unsigned long cbData, JET_GRBIT grbit, JET_SETINFO* psetinfo)
{
    // CaptureSetColumn answers in place of the direct call, and its result goes back to the store.
    if (CEseSession* c = ContextOf(sesid); c && g_shim.lBindCount > 0)
        return CaptureSetColumn(c, tableid, columnid, data, cbData, grbit, psetinfo);
    return REAL(JetSetColumn, JetSetColumn)(sesid, tableid, columnid, data, cbData, grbit, psetinfo);
}

SHIM_EXPORT Shim_JetBeginTransaction(JET_SESID sesid)
{
    JET_ERR err = REAL(JetBeginTransaction, JetBeginTransaction)(sesid);
    if (CEseSession* c = err >= 0 ? ContextOf(sesid) : nullptr)
        c->BeginTransactionLevel();
    return err;
}

SHIM_EXPORT Shim_JetCommitTransaction(JET_SESID sesid, JET_GRBIT grbit)
{
    CEseSession* c = ContextOf(sesid);
    // A blocked subject returns before the real commit and before the level is lowered. The flag
    // is cleared in Shim_JetRollback, so the session is expected to roll back next.
    if (c && (c->GetFlags() & ESF_SubjectBlocked))
        return BlockSubject(c);
    JET_ERR err = REAL(JetCommitTransaction, JetCommitTransaction)(sesid, grbit);
    if (c && err >= 0)
        c->CommitTransactionLevel();
    return err;
}

// The store's rollback ends the message (a refused one or one that failed
// on the way): nothing captured of it carries over to the session's next
// message, which is tested afresh. Attachment ids queued inside the
// transactions rolled back go with them; ids of an outer transaction that
// stays open are still scanned.
SHIM_EXPORT Shim_JetRollback(JET_SESID sesid, JET_GRBIT grbit)
{
    CEseSession* c = ContextOf(sesid);
    if (c) {
        // ResetMessageState leaves this flag alone, so it is cleared here; otherwise the next
        // commit would be refused as well.
        c->SetFlags(0, ESF_SubjectBlocked);
        c->ResetMessageState();
    }
    JET_ERR err = REAL(JetRollback, JetRollback)(sesid, grbit);
    // The level and the queued ids must match the engine's nesting, so they change after success
    // alone, unlike the message data above.
    if (c && err >= 0)
        c->RollbackTransactionLevel(grbit & JET_bitRollbackAll);
    return err;
}
