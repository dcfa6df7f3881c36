// The shim's exports, session registry, support tables and scan-DLL binding
// in one process, over the stand-in Ese.Dll (bound as the real library) and
// two recording scan DLLs; the process plays the store.
#include "AttachmentScan.h"
#include "EseShim.h"
#include "FakeScanDll.h"
#include "MessageCapture.h"
#include "ScanDlls.h"
#include "SessionRegistry.h"

#include "../../platform/exchange/ExchangeNames.h"
#include "ProductKey.h"

#include "ShimTestUtil.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

extern "C" {
// A C-linkage name carries no parameter types, so the linker would not catch a declaration here
// whose types differ from the definition. Keep these in step with the shim by hand.
JET_ERR JET_API Shim_JetInit(JET_INSTANCE*);
JET_ERR JET_API Shim_JetTerm(JET_INSTANCE);
JET_ERR JET_API Shim_JetTerm2(JET_INSTANCE, JET_GRBIT);
JET_ERR JET_API Shim_JetBeginSession(JET_INSTANCE, JET_SESID*, JET_PCSTR, JET_PCSTR);
JET_ERR JET_API Shim_JetDupSession(JET_SESID, JET_SESID*);
JET_ERR JET_API Shim_JetEndSession(JET_SESID, JET_GRBIT);
JET_ERR JET_API Shim_JetOpenDatabase(JET_SESID, JET_PCSTR, JET_PCSTR, JET_DBID*, JET_GRBIT);
JET_ERR JET_API Shim_JetCloseDatabase(JET_SESID, JET_DBID, JET_GRBIT);
JET_ERR JET_API Shim_JetOpenTable(JET_SESID, JET_DBID, JET_PCSTR, const void*, unsigned long, JET_GRBIT,
                                  JET_TABLEID*);
JET_ERR JET_API Shim_JetCloseTable(JET_SESID, JET_TABLEID);
JET_ERR JET_API Shim_JetPrepareUpdate(JET_SESID, JET_TABLEID, unsigned long);
JET_ERR JET_API Shim_JetBeginTransaction(JET_SESID);
JET_ERR JET_API Shim_JetCommitTransaction(JET_SESID, JET_GRBIT);
JET_ERR JET_API Shim_JetRollback(JET_SESID, JET_GRBIT);
}

namespace {



// Rebuilds the key from nothing, so no value of an earlier test survives. A null library leaves
// the key absent, an empty one writes an empty value, and null parameters leave that value out.
// The ASSERT returns from this helper alone, so the calling test carries on after a failure.
void SetPestscan(const char* library, const char* parameters)
{
    RegDeleteKeyA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey);
    if (!library) return;
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, exchange::kPestscanKey, 0, nullptr, 0, KEY_WRITE, nullptr, &k,
                              nullptr),
              ERROR_SUCCESS);
    // The byte count includes the terminating zero, which REG_SZ data has to carry.
    RegSetValueExA(k, exchange::kPestscanLibrary, 0, REG_SZ, reinterpret_cast<const BYTE*>(library),
                   static_cast<DWORD>(std::strlen(library) + 1));
    if (parameters)
        RegSetValueExA(k, exchange::kPestscanParameters, 0, REG_SZ, reinterpret_cast<const BYTE*>(parameters),
                       static_cast<DWORD>(std::strlen(parameters) + 1));
    RegCloseKey(k);
}

// The process as the store: the stand-in Ese.Dll bound as the real library.
class InStore : public ::testing::Test {
protected:
    // Runs once per suite, and again for a suite whose fixture derives from this one. The module
    // is loaded by full path, so the search order cannot pick another Ese.Dll, and it is not freed
    // here, which keeps the bound procedure pointers valid for the tests.
    static void SetUpTestSuite()
    {
        HMODULE h = LoadLibraryA((BinFolder() + "Ese.Dll").c_str());
        ASSERT_NE(h, nullptr);
        ASSERT_TRUE(BindRealEse(h));
        g_shim.bInStore = TRUE;
        InitSessionRegistry();
    }
    // Each test starts without the key, so a JetInit finds no folder to bind scan DLLs from unless
    // the test names one first.
    void SetUp() override { SetPestscan(nullptr, nullptr); }
    void TearDown() override
    {
        // The session goes before the instance it belongs to. Zero ids are skipped, so a test that
        // has already terminated m_inst must set it to 0 or the instance is terminated twice. The
        // bind count then shows that inits and terms were balanced.
        if (m_ses) Shim_JetEndSession(m_ses, 0);
        if (m_inst) Shim_JetTerm(m_inst);
        EXPECT_EQ(g_shim.lBindCount, 0);
        // Some tests move into a temporary folder; relative names in later tests must not resolve
        // there.
        SetCurrentDirectoryA(BinFolder().c_str());
    }
    // JET errors are negative and warnings positive, so >= 0 accepts both success and a warning.
    // The helpers below use m_ses and need this call first.
    void Begin()
    {
        ASSERT_GE(Shim_JetInit(&m_inst), 0);
        ASSERT_GE(Shim_JetBeginSession(m_inst, &m_ses, "", ""), 0);
    }
    // A database file made and closed again through the real library.
    void MakeDatabase(const std::string& path, std::initializer_list<const char*> tables)
    {
        // Goes through the real library's table instead of the Shim_ exports, so building a
        // database registers nothing in the session. What a test later finds in the context then
        // comes from its own shim calls.
        JET_DBID db = 0;
        ASSERT_GE(RealEse<decltype(&::JetCreateDatabaseA)>(kEse_JetCreateDatabase)(m_ses, path.c_str(), nullptr, &db, 0), 0)
            << path;
        for (const char* t : tables) {
            JET_TABLEID tid = 0;
            ASSERT_GE(RealEse<decltype(&::JetCreateTableA)>(kEse_JetCreateTable)(m_ses, db, t, 0, 0, &tid), 0) << t;
            RealEse<decltype(&::JetCloseTable)>(kEse_JetCloseTable)(m_ses, tid);
        }
        RealEse<decltype(&::JetCloseDatabase)>(kEse_JetCloseDatabase)(m_ses, db, 0);
    }
    JET_DBID Open(const std::string& path)
    {
        // Opening through the shim is what lets the context of m_ses register the database. EXPECT
        // is used because ASSERT cannot return from a function with a result; a failure gives back
        // id 0.
        JET_DBID db = 0;
        EXPECT_GE(Shim_JetOpenDatabase(m_ses, path.c_str(), nullptr, &db, 0), 0) << path;
        return db;
    }
    JET_TABLEID OpenTable(JET_DBID db, const char* name)
    {
        JET_TABLEID t = 0;
        EXPECT_GE(Shim_JetOpenTable(m_ses, db, name, nullptr, 0, 0, &t), 0) << name;
        return t;
    }
    void AddColumns(JET_DBID db, const char* table, std::initializer_list<const char*> names)
    {
        JET_TABLEID t = 0;
        ASSERT_GE(RealEse<decltype(&::JetOpenTableA)>(kEse_JetOpenTable)(m_ses, db, table, nullptr, 0, 0, &t), 0);
        for (const char* n : names) {
            JET_COLUMNDEF def{};
            def.cbStruct = sizeof def;
            // The type follows the first letter: "S70" becomes long text, "Le08" a long, and the
            // rest, such as "N67b0", long binary. The lookups tested with these columns compare
            // ids, not types.
            def.coltyp = n[0] == 'S' ? JET_coltypLongText : n[0] == 'L' ? JET_coltypLong : JET_coltypLongBinary;
            JET_COLUMNID id = 0;
            ASSERT_GE(RealEse<decltype(&::JetAddColumnA)>(kEse_JetAddColumn)(m_ses, t, n, &def, nullptr, 0, &id), 0) << n;
        }
        RealEse<decltype(&::JetCloseTable)>(kEse_JetCloseTable)(m_ses, t);
    }
    // Looks the session up afresh on each call, so the result is null once the session has ended.
    // Don't keep it past Shim_JetEndSession.
    CEseSession* Context() { return FindSession(m_ses); }

    JET_INSTANCE m_inst = 0;
    JET_SESID m_ses = 0;
};

TEST_F(InStore, SessionsHaveOneContextFromBeginOrDupToEnd)
{
    Begin();
    ASSERT_NE(Context(), nullptr);
    JET_SESID dup = 0;
    ASSERT_GE(Shim_JetDupSession(m_ses, &dup), 0);
    EXPECT_NE(FindSession(dup), nullptr);
    // The count covers the whole registry, not one instance: it is 2 here because TearDown ended
    // the sessions of the tests before.
    EXPECT_EQ(SessionCount(), 2u);
    EXPECT_GE(Shim_JetEndSession(dup, 0), 0);
    EXPECT_EQ(FindSession(dup), nullptr);
    EXPECT_EQ(SessionCount(), 1u);
    // An unknown session id forwards and registers nothing.
    EXPECT_LT(Shim_JetEndSession(0x7777, 0), 0);
    EXPECT_EQ(SessionCount(), 1u);
}

TEST_F(InStore, OnlyStoreDatabasesOpenedByPathAreRegistered)
{
    Begin();
    std::string dir = NewFolder("quilse-db");
    struct Case {
        const char* file;
        bool byPath;
        bool registered;
        bool publicFlag;
    } cases[] = {
        {"Priv.edb", true, true, false},     {"pub.EDB", true, true, true},
        {"Priv.edb.old", true, false, false}, {"Other.edb", true, false, false},
        {"Pub.edb", false, false, false},
    };
    SetCurrentDirectoryA(dir.c_str());
    for (const Case& c : cases) {
        // Windows file names ignore case, so a bare "Pub.edb" made in dir would be the same file
        // as "pub.EDB" from the second row. The bare case therefore gets a folder of its own, made
        // the current one.
        std::string sub = dir + (c.byPath ? "" : "bare\\");
        CreateDirectoryA(sub.c_str(), nullptr);
        SetCurrentDirectoryA(sub.c_str());
        std::string path = c.byPath ? dir + c.file : c.file;
        MakeDatabase(path, {});
        JET_SESID ses = 0;
        // A fresh session per row, so the public flag raised by one database cannot be mistaken
        // for the result of the next.
        ASSERT_GE(Shim_JetBeginSession(m_inst, &ses, "", ""), 0);
        JET_DBID db = 0;
        ASSERT_GE(Shim_JetOpenDatabase(ses, path.c_str(), nullptr, &db, 0), 0) << c.file;
        CEseSession* ctx = FindSession(ses);
        ASSERT_NE(ctx, nullptr);
        EXPECT_EQ(ctx->HasDatabase(db), c.registered) << c.file;
        EXPECT_EQ((ctx->GetFlags() & ESF_PublicDatabase) != 0, c.publicFlag) << c.file;
        Shim_JetCloseDatabase(ses, db, 0);
        EXPECT_FALSE(ctx->HasDatabase(db));
        Shim_JetEndSession(ses, 0);
    }
}

TEST_F(InStore, TablesAreRegisteredByKindOnRegisteredDatabasesOnly)
{
    Begin();
    std::string dir = NewFolder("quilse-tab");
    MakeDatabase(dir + "Priv.edb", {"MSG", "1-24", "1-D", "F-1A", "Folders"});
    MakeDatabase(dir + "Priv.edb.old", {"MSG"});
    // The second database has a table of the same name but is not registered itself. That
    // separates the test on the table name from the test on the database.
    JET_DBID priv = Open(dir + "Priv.edb"), old = Open(dir + "Priv.edb.old");
    CEseSession* c = Context();
    // The second open spells the name in lower case and must still count as a message table.
    JET_TABLEID msg = OpenTable(priv, "MSG"), msg2 = OpenTable(priv, "msg");
    JET_TABLEID att = OpenTable(priv, "1-24"), att2 = OpenTable(priv, "1-24");
    JET_TABLEID pub = OpenTable(priv, "1-D"), dash = OpenTable(priv, "F-1A"), plain = OpenTable(priv, "Folders");
    JET_TABLEID oldMsg = OpenTable(old, "MSG");
    EXPECT_TRUE(c->IsMessageTable(msg));
    EXPECT_TRUE(c->IsMessageTable(msg2));
    EXPECT_TRUE(c->IsPrivateAttachTable(att));
    EXPECT_TRUE(c->IsPrivateAttachTable(att2));
    EXPECT_TRUE(c->IsPublicAttachTable(pub));
    EXPECT_TRUE(c->IsDashedTable(dash));
    EXPECT_FALSE(c->IsDashedTable(plain) || c->IsMessageTable(plain));
    EXPECT_FALSE(c->IsMessageTable(oldMsg));

    // A message table opened twice is listed once; an attachment table per open.
    EXPECT_EQ(c->RemoveMessageTable(msg), 0);
    // Removal returns 0 when it took an entry out and 1 when the id was not listed, so the 1 shows
    // there was a single entry.
    EXPECT_EQ(c->RemoveMessageTable(msg), 1);
    // Puts the message table back for the closing loop below. The attachment id is then added on
    // top of the entry from its open, so one removal must leave it listed.
    c->AddMessageTable(msg);
    c->AddPrivateAttachTable(att);
    EXPECT_EQ(c->RemovePrivateAttachTable(att), 0);
    EXPECT_TRUE(c->IsPrivateAttachTable(att));

    // Inserting a copy into the private attachment table marks the session.
    EXPECT_FALSE(c->GetFlags() & ESF_InsertCopyPrepared);
    // Tried on the dashed table first: the same option must not mark the session there, so it is
    // the kind of table that decides.
    Shim_JetPrepareUpdate(m_ses, dash, JET_prepInsertCopy);
    EXPECT_FALSE(c->GetFlags() & ESF_InsertCopyPrepared);
    Shim_JetPrepareUpdate(m_ses, att, JET_prepInsertCopy);
    EXPECT_TRUE(c->GetFlags() & ESF_InsertCopyPrepared);

    // The loop also closes tables that were in no list and an id that was never opened; neither
    // may disturb the entries of the others.
    for (JET_TABLEID t : {msg, msg2, att, att2, pub, dash, plain, oldMsg, JET_TABLEID(0x4242)})
        Shim_JetCloseTable(m_ses, t);
    // An id left in a list would misclassify the next table that is given the same id.
    for (JET_TABLEID t : {msg, msg2, att, att2, pub, dash})
        EXPECT_FALSE(c->IsMessageTable(t) || c->IsPrivateAttachTable(t) || c->IsPublicAttachTable(t) ||
                     c->IsDashedTable(t));
}

TEST_F(InStore, AClosedTableLeavesNoStaleIdInASessionWithBothStores)
{
    Begin();
    std::string dir = NewFolder("quilse-both");
    MakeDatabase(dir + "Priv.edb", {"1-24"});
    MakeDatabase(dir + "Pub.edb", {"1-D"});
    JET_DBID priv = Open(dir + "Priv.edb");
    JET_DBID pub = Open(dir + "Pub.edb");
    CEseSession* c = Context();
    ASSERT_TRUE(c->GetFlags() & ESF_PublicDatabase);
    JET_TABLEID att = OpenTable(priv, "1-24"), patt = OpenTable(pub, "1-D");
    ASSERT_TRUE(c->IsPrivateAttachTable(att));
    // The public flag is already set on this session. The close must still take the id out of the
    // private list, so the choice of list cannot rest on that flag alone.
    Shim_JetCloseTable(m_ses, att);
    EXPECT_FALSE(c->IsPrivateAttachTable(att));
    Shim_JetCloseTable(m_ses, patt);
    EXPECT_FALSE(c->IsPublicAttachTable(patt));
}

TEST_F(InStore, ColumnIdsAreLookedUpUntilAllAreKnown)
{
    Begin();
    std::string dir = NewFolder("quilse-col");
    MakeDatabase(dir + "Priv.edb", {"MSG", "1-24"});
    JET_DBID db = Open(dir + "Priv.edb");
    // Every message column but "N67b3" (index 6).
    AddColumns(db, "MSG", {"N67b0", "S70", "N67b6", "N67b4", "N1009", "Le08", "S7d", "S1008", "L1007", "L1006"});
    AddColumns(db, "1-24", {"Q674a", "N3701", "S3001", "S3704", "S3707", "S3703", "Le20"});
    CEseSession* c = Context();
    // Opening the table through the shim is what triggers the column lookup; the cursor itself is
    // not needed, so it is closed at once.
    Shim_JetCloseTable(m_ses, OpenTable(db, "MSG"));
    // With ten of eleven message columns found, the flag stays clear so that the next open looks
    // again. An id of 0 stands for a column not found yet.
    EXPECT_FALSE(c->GetFlags() & ESF_MessageColumnsKnown);
    EXPECT_EQ(c->GetColumnId(6), 0u);
    JET_COLUMNID subject = c->GetColumnId(1);
    EXPECT_NE(subject, 0u);
    for (int i : {0, 2, 3, 4, 5, 7, 8, 9, 10}) EXPECT_NE(c->GetColumnId(i), 0u) << i;

    AddColumns(db, "MSG", {"N67b3"});
    Shim_JetCloseTable(m_ses, OpenTable(db, "MSG"));
    EXPECT_TRUE(c->GetFlags() & ESF_MessageColumnsKnown);
    EXPECT_NE(c->GetColumnId(6), 0u);
    // The second lookup must leave an id that was already known with the same value.
    EXPECT_EQ(c->GetColumnId(1), subject);

    Shim_JetCloseTable(m_ses, OpenTable(db, "1-24"));
    EXPECT_TRUE(c->GetFlags() & ESF_AttachmentColumnsKnown);
    // The indexes run on from the message columns: 0 to 10 belong to the message table and 11 to
    // 17 are the seven attachment columns. 18 and -1 fall outside and must give 0 instead of
    // reading beyond the ids.
    for (int i = 11; i < 18; ++i) EXPECT_NE(c->GetColumnId(i), 0u) << i;
    EXPECT_EQ(c->GetColumnId(18), 0u);
    EXPECT_EQ(c->GetColumnId(-1), 0u);
}

TEST_F(InStore, CommitReachesTheRealLibraryUnlessTheSubjectIsBlocked)
{
    Begin();
    ASSERT_GE(Shim_JetBeginTransaction(m_ses), 0);
    EXPECT_EQ(Shim_JetCommitTransaction(m_ses, 0), JET_errSuccess);
    ASSERT_GE(Shim_JetBeginTransaction(m_ses), 0);
    Context()->SetFlags(ESF_SubjectBlocked, 0);
    // 0x80004005 is E_FAIL, which as a signed JET_ERR is -2147467259, so a caller that tests for
    // negative values sees an error. The transaction stays open after the refusal, and the
    // rollback below can still end it.
    EXPECT_EQ(Shim_JetCommitTransaction(m_ses, 0), static_cast<JET_ERR>(0x80004005));
    // A retried commit of the same message is refused as well; the store's
    // rollback ends the message and the next one commits.
    EXPECT_EQ(Shim_JetCommitTransaction(m_ses, 0), static_cast<JET_ERR>(0x80004005));
    // Planted leftovers for the rollback to clear. ResetMessageState by itself keeps both the
    // blocked flag and the pending ids, so a rollback has to do more than that reset.
    Context()->SetSender("left from the rolled-back message");
    Context()->AddPendingId(5, 0);
    EXPECT_GE(Shim_JetRollback(m_ses, 0), 0);
    EXPECT_FALSE(Context()->GetFlags() & ESF_SubjectBlocked);
    EXPECT_EQ(Context()->Sender(), nullptr);
    EXPECT_FALSE(Context()->HasPendingIds());
    ASSERT_GE(Shim_JetBeginTransaction(m_ses), 0);
    EXPECT_EQ(Shim_JetCommitTransaction(m_ses, 0), JET_errSuccess);
}

// Attachment ids belong to the transaction they were queued in: rolling back
// an inner transaction forgets only its own, a committed inner one hands its
// ids to the outer, and the outer's rollback (or one of all levels) forgets
// them all.
TEST_F(InStore, ARolledBackTransactionForgetsOnlyTheAttachmentsQueuedInsideIt)
{
    Begin();
    CEseSession* c = Context();
    // Reading the queue empties it, so the ids are put back. They return at the level open at that
    // moment: called inside an inner transaction, this would move the outer's ids inward and the
    // next rollback would lose them. The calls below are therefore made at level 1 or 0.
    auto queued = [&] {
        CEseSession::AttachIdList ids;
        c->TakeAttachmentIds(ids);
        for (auto& id : ids) c->AddPendingId(id.first, id.second);  // back, at the current level
        return ids;
    };
    using Ids = CEseSession::AttachIdList;
    ASSERT_GE(Shim_JetBeginTransaction(m_ses), 0);
    c->AddPendingId(5, 0);
    ASSERT_GE(Shim_JetBeginTransaction(m_ses), 0);
    // One id for each of the two lists at level 2, beside id 5 at level 1. The rollback must drop
    // both and leave 5.
    c->AddPendingId(6, 0);
    c->AddCopiedId(8, 0);
    EXPECT_GE(Shim_JetRollback(m_ses, 0), 0);
    EXPECT_EQ(queued(), (Ids{{5, 0}}));
    ASSERT_GE(Shim_JetBeginTransaction(m_ses), 0);
    c->AddPendingId(7, 0);
    EXPECT_EQ(Shim_JetCommitTransaction(m_ses, 0), JET_errSuccess);
    // An empty inner transaction, begun and rolled back, checks the hand-over: if 7 had kept level
    // 2 after its commit, this rollback would take it away. Both 5 and 7 must remain, now at level
    // 1.
    ASSERT_GE(Shim_JetBeginTransaction(m_ses), 0);
    EXPECT_GE(Shim_JetRollback(m_ses, 0), 0);
    EXPECT_EQ(queued(), (Ids{{5, 0}, {7, 0}}));
    EXPECT_GE(Shim_JetRollback(m_ses, 0), 0);
    EXPECT_EQ(c->TransactionLevel(), 0u);
    EXPECT_TRUE(queued().empty());

    ASSERT_GE(Shim_JetBeginTransaction(m_ses), 0);
    ASSERT_GE(Shim_JetBeginTransaction(m_ses), 0);
    c->AddPendingId(9, 0);
    // Two levels are open and one call ends both, so the level must drop from 2 to 0 and not just
    // by one.
    EXPECT_GE(Shim_JetRollback(m_ses, JET_bitRollbackAll), 0);
    EXPECT_EQ(c->TransactionLevel(), 0u);
    EXPECT_TRUE(queued().empty());
}

// ---- Scan-DLL binding -------------------------------------------------------------

struct FakeDll {
    // A null h means the DLL is not loaded. Treat rec as gone once the DLL is unbound; the checks
    // after the last term look at h alone.
    HMODULE h;
    FakeScanRecord* rec;
};

FakeDll Fake(const char* file)
{
    // GetModuleHandle takes no reference, so looking does not keep the DLL loaded and a null
    // result really shows that it was unloaded. The full path rules out a module of the same name
    // from another folder.
    HMODULE h = GetModuleHandleA((BinFolder() + "scanfake\\" + file).c_str());
    if (!h) return {nullptr, nullptr};
    auto of = reinterpret_cast<PFN_FakeScanRecordOf>(GetProcAddress(h, "FakeScanRecordOf"));
    return {h, of ? of() : nullptr};
}

TEST_F(InStore, ScanDllsAreBoundFromTheLibraryFolderByTheFirstInitUntilTheLastTerm)
{
    // The Library value names another DLL; both scan DLLs come from its folder.
    std::string library = BinFolder() + "scanfake\\VsStore.dll";
    // The key has to be written before the first JetInit, because that call does the binding.
    SetPestscan(library.c_str(), "P=1");
    JET_INSTANCE second = 0;
    ASSERT_GE(Shim_JetInit(&m_inst), 0);
    ASSERT_GE(Shim_JetInit(&second), 0);
    FakeDll bs = Fake(kBodyScanFile), vs = Fake(kStoreScanFile);
    ASSERT_TRUE(bs.rec && vs.rec);
    EXPECT_EQ(g_scanDlls.body.hModule, bs.h);
    EXPECT_EQ(g_scanDlls.store.hModule, vs.h);
    // JetInit ran twice, but each DLL must have been initialised once. Both receive the same
    // library text, the same parameters and the one shared mutex.
    for (FakeDll* f : {&bs, &vs}) {
        EXPECT_EQ(f->rec->nInits, 1);
        EXPECT_EQ(std::string(f->rec->szLibrary), library);
        EXPECT_EQ(std::string(f->rec->szParameters), "P=1");
        EXPECT_EQ(f->rec->hMutex, g_scanDlls.hEngineMutex);
        ASSERT_NE(f->rec->pSupport, nullptr);
        EXPECT_EQ(f->rec->pSupport->pfnVersion(), 1u);
    }
    // The addresses are compared, not just the contents: a DLL keeps this pointer for later
    // callbacks, so the tables must live in g_scanDlls and not in a local of the binding code.
    EXPECT_EQ(bs.rec->pSupport, &g_scanDlls.bodySupport);
    EXPECT_EQ(vs.rec->pSupport, &g_scanDlls.storeSupport);
    EXPECT_EQ(bs.rec->pSupport->pfnSize, EseBodySupportTable().pfnSize);
    EXPECT_EQ(vs.rec->pSupport->pfnSize, EseAttachSupportTable().pfnSize);
    // Guards against both DLLs being given the same table. The body table measures the captured
    // buffer, the other one the attachment.
    EXPECT_NE(bs.rec->pSupport->pfnSize, vs.rec->pSupport->pfnSize);
    EXPECT_EQ(g_scanDlls.pBodyConfig, bs.rec->pClient);

    // One term of two leaves them bound; the second (JetTerm2) unbinds.
    Shim_JetTerm(second);
    EXPECT_NE(Fake(kBodyScanFile).h, nullptr);
    Shim_JetTerm2(m_inst, 0);
    // The instance is gone; without this TearDown would terminate it again and upset the bind
    // count.
    m_inst = 0;
    EXPECT_EQ(Fake(kBodyScanFile).h, nullptr);
    EXPECT_EQ(Fake(kStoreScanFile).h, nullptr);
    EXPECT_EQ(g_scanDlls.body.hModule, nullptr);
    EXPECT_EQ(g_scanDlls.hEngineMutex, nullptr);
}

// Reads the instance through a pointer, so the variable must keep its value until the thread has
// ended. The test waits for the thread before it clears m_inst.
DWORD WINAPI TermThread(void* p) { return static_cast<DWORD>(Shim_JetTerm(*static_cast<JET_INSTANCE*>(p))); }

TEST_F(InStore, UnbindingWaitsForAScanCallInFlight)
{
    std::string library = BinFolder() + "scanfake\\VsStore.dll";
    SetPestscan(library.c_str(), "");
    ASSERT_GE(Shim_JetInit(&m_inst), 0);
    ASSERT_NE(g_scanDlls.store.hModule, nullptr);
    g_scanDlls.BeginUse();  // a scan call on this thread
    HANDLE term = CreateThread(nullptr, 0, TermThread, &m_inst, 0, nullptr);
    ASSERT_NE(term, nullptr);
    // The last JetTerm cannot take the DLLs away while the call holds them.
    EXPECT_EQ(WaitForSingleObject(term, 200), static_cast<DWORD>(WAIT_TIMEOUT));
    EXPECT_NE(g_scanDlls.store.hModule, nullptr);
    g_scanDlls.EndUse();
    // With the use count released the term can finish. The long limit only allows for a slow
    // machine; the wait ends as soon as the thread does.
    EXPECT_EQ(WaitForSingleObject(term, 30000), WAIT_OBJECT_0);
    CloseHandle(term);
    EXPECT_EQ(g_scanDlls.store.hModule, nullptr);
    m_inst = 0;
}

// Store threads of different sessions scan at once: each enters and leaves
// the thread map around its call, and each call's callbacks find its own
// context.
struct MapRace {
    // Each thread has a context of its own, built directly and not through the registry. The
    // counter is written by that one thread and read after all of them have ended, so it needs no
    // lock.
    CEseSession ctx;
    long wrong = 0;
    explicit MapRace(JET_SESID s) : ctx(s) {}
};

DWORD WINAPI ScanCallsThread(void* p)
{
    auto* r = static_cast<MapRace*>(p);
    // No scan DLL is bound here: the lambda takes the place of the DLL call and asks the map for
    // its thread's context, as a callback would. A wrong or missing entry gives 1, which is
    // counted. Eight threads make 160,000 such entries and exits in all.
    for (int i = 0; i < 20000; ++i)
        if (CallScanDll(&r->ctx, true, [&](DWORD*, char*) {
                return INT_GetThreadInterface(GetCurrentThreadId()) == &r->ctx ? 0L : 1L;
            }) != 0)
            ++r->wrong;
    return 0;
}

TEST_F(InStore, ScanCallsOnManyThreadsEachReachTheirOwnContext)
{
    std::vector<std::unique_ptr<MapRace>> races;
    std::vector<HANDLE> threads;
    for (JET_SESID s = 1; s <= 8; ++s) {
        // The thread holds a raw pointer to this object, so it is allocated on its own; objects
        // stored directly in the vector would move when it grows.
        races.push_back(std::make_unique<MapRace>(1000 + s));
        threads.push_back(CreateThread(nullptr, 0, ScanCallsThread, races.back().get(), 0, nullptr));
        ASSERT_NE(threads.back(), nullptr);
    }
    EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(threads.size()), threads.data(), TRUE, 120000), WAIT_OBJECT_0);
    for (HANDLE h : threads) CloseHandle(h);
    for (auto& r : races) EXPECT_EQ(r->wrong, 0);
    // This thread made no scan call, so none of the others may have left an entry under its id.
    EXPECT_EQ(INT_GetThreadInterface(GetCurrentThreadId()), nullptr);
}

// A private attachment table with the store's columns and one row (id 7)
// made through the real library; the shim knows the table's columns.
struct AttachRow {
    // A cursor opened past the shim and kept open so that the row can be read back later. 0 means
    // not opened, and TearDown goes by that.
    JET_TABLEID raw = 0;
    JET_COLUMNID ids[8] = {};  // B67ac Q674a N3701 S3001 S3704 S3707 S3703 Le20
};

void SetProductValue(const char* name, DWORD type, const void* pv, DWORD cb)
{
    // Opens the key if it exists and leaves its other values alone. Unlike SetPestscan it deletes
    // nothing, so a value set by one test stays in force until another call overwrites it.
    HKEY k;
    ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, CVX_PRODUCT_KEY, 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    RegSetValueExA(k, name, 0, type, static_cast<const BYTE*>(pv), cb);
    RegCloseKey(k);
}

class Attachments : public InStore {
protected:
    // The stand-in CvxVS bound; it replaces what it scans under `replaceName`
    // with `cbReplacement` bytes.
    FakeScanRecord* BindStoreScan(const wchar_t* replaceName, DWORD cbReplacement)
    {
        // The order matters: the key is written first because the JetInit in Begin reads it, and
        // the record is reachable only once that has loaded the DLL. Tests call this before
        // MakeRow, which needs the session. The result is null if the DLL was not bound.
        std::string library = BinFolder() + "scanfake\\VsStore.dll";
        SetPestscan(library.c_str(), "");
        Begin();
        FakeScanRecord* rec = Fake(kStoreScanFile).rec;
        if (rec) {
            lstrcpyW(rec->szReplaceName, replaceName);
            rec->cbReplacement = cbReplacement;
        }
        return rec;
    }
    void MakeRow(const char* stem, const std::string& data, unsigned long cbDataMax, AttachRow& row)
    {
        std::string dir = NewFolder(stem);
        MakeDatabase(dir + "Priv.edb", {"1-24"});
        JET_DBID db = Open(dir + "Priv.edb");
        // This open goes to the real library, so the shim does not see the table while its columns
        // are still missing.
        ASSERT_GE(RealEse<decltype(&::JetOpenTableA)>(kEse_JetOpenTable)(m_ses, db, "1-24", nullptr, 0, 0, &row.raw), 0);
        struct Col {
            const char* name;
            JET_COLTYP type;
            unsigned long cbMax;
        } cols[] = {{"B67ac", JET_coltypUnsignedByte, 0}, {"Q674a", JET_coltypCurrency, 0},
                    {"N3701", JET_coltypLongBinary, cbDataMax}, {"S3001", JET_coltypLongText, 0},
                    {"S3704", JET_coltypLongText, 0}, {"S3707", JET_coltypLongText, 0},
                    {"S3703", JET_coltypLongText, 0}, {"Le20", JET_coltypLong, 0}};
        for (int i = 0; i < 8; ++i) {
            JET_COLUMNDEF def{};
            def.cbStruct = sizeof def;
            def.coltyp = cols[i].type;
            // A maximum of 0 sets no limit of the test's own. A test that wants a write to fail
            // passes a size smaller than its replacement.
            def.cbMax = cols[i].cbMax;
            // 1200 is the code page number of UTF-16; the names are written and compared as wide
            // text.
            if (cols[i].type == JET_coltypLongText) def.cp = 1200;
            ASSERT_GE(RealEse<decltype(&::JetAddColumnA)>(kEse_JetAddColumn)(m_ses, row.raw, cols[i].name, &def,
                                                                                nullptr, 0, &row.ids[i]), 0);
        }
        // Stored finds the row through this index, so it must supply the key parts in the same
        // order: B67ac first, then Q674a.
        ASSERT_GE(RealEse<decltype(&::JetCreateIndexA)>(kEse_JetCreateIndex)(m_ses, row.raw, "MsgFolderIndex6",
                                                                              JET_bitIndexPrimary, "+B67ac\0+Q674a\0",
                                                                              16, 100),
                  0);
        std::wstring name = L"x.bin";
        BYTE kind = 0;
        ULONGLONG aid = 7;
        LONG size = static_cast<LONG>(data.size());
        auto set = [&](int i, const void* pv, size_t cb) {
            ASSERT_GE(RealEse<decltype(&::JetSetColumn)>(kEse_JetSetColumn)(m_ses, row.raw, row.ids[i], pv,
                                                                            static_cast<unsigned long>(cb), 0, nullptr),
                      0);
        };
        // Columns can be set only between a prepare and its update; without the JetUpdate at the
        // end the row would be discarded.
        ASSERT_GE(RealEse<decltype(&::JetPrepareUpdate)>(kEse_JetPrepareUpdate)(m_ses, row.raw, JET_prepInsert), 0);
        set(0, &kind, 1);
        set(1, &aid, 8);
        set(2, data.data(), data.size());
        // Text goes in without its terminator: "x.bin" is 5 units, so 10 bytes. Column 6 is left
        // unset, which lets a test see that a replacement fills it.
        for (int i : {3, 4, 5}) set(i, name.data(), 2 * name.size());
        set(7, &size, 4);
        ASSERT_GE(RealEse<decltype(&::JetUpdate)>(kEse_JetUpdate)(m_ses, row.raw, nullptr, 0, nullptr), 0);
        Shim_JetCloseTable(m_ses, OpenTable(db, "1-24"));  // registers the table's columns
    }
    // Queues the row's attachment as the store's write of it does, then scans.
    void ScanRow()
    {
        CEseSession* c = Context();
        c->AddPendingId(7, 0);
        c->SetFlags(ESF_AttachmentsPending, 0);
        // Called directly and not through a commit, so the stored row shows the result of the scan
        // alone.
        ScanAttachments(c);
    }
    // A column of the row as it is stored now.
    std::string Stored(const AttachRow& row, int col)
    {
        BYTE kind = 0;
        ULONGLONG aid = 7;
        EXPECT_GE(RealEse<decltype(&::JetSetCurrentIndexA)>(kEse_JetSetCurrentIndex)(m_ses, row.raw, "MsgFolderIndex6"),
                  0);
        // The key is built in two calls: JET_bitNewKey starts it with the first part and the
        // second call appends the id. Without that bit the first part would be added to whatever
        // key was there before.
        EXPECT_GE(RealEse<decltype(&::JetMakeKey)>(kEse_JetMakeKey)(m_ses, row.raw, &kind, 1, JET_bitNewKey), 0);
        EXPECT_GE(RealEse<decltype(&::JetMakeKey)>(kEse_JetMakeKey)(m_ses, row.raw, &aid, 8, 0), 0);
        EXPECT_GE(RealEse<decltype(&::JetSeek)>(kEse_JetSeek)(m_ses, row.raw, JET_bitSeekEQ), 0);
        // Larger than the biggest replacement used here, 700000 bytes, so a value is not cut on
        // reading. The result must be exactly 0, since a truncated or null column comes back as a
        // positive warning.
        std::string v(800000, '\0');
        unsigned long got = 0;
        EXPECT_EQ(RealEse<decltype(&::JetRetrieveColumn)>(kEse_JetRetrieveColumn)(
                      m_ses, row.raw, row.ids[col], v.data(), static_cast<unsigned long>(v.size()), &got, 0, nullptr),
                  0);
        v.resize(std::min<size_t>(got, v.size()));
        return v;
    }
    void TearDown() override
    {
        // The raw cursor belongs to the session and must be closed before the base class ends it.
        if (m_row.raw) RealEse<decltype(&::JetCloseTable)>(kEse_JetCloseTable)(m_ses, m_row.raw);
        InStore::TearDown();
    }
    AttachRow m_row;
};

// wchar_t has 16 bits on Windows, hence two bytes per character. The terminator is left out, as it
// is in the stored columns.
std::string WideBytes(const std::wstring& w) { return std::string(reinterpret_cast<const char*>(w.data()), 2 * w.size()); }

// On the file road the replacement goes back in pieces; when an append fails
// the whole write-back is rolled back, so the attachment keeps its scanned
// data and names rather than a cut copy under the alert name.
TEST_F(Attachments, AFailedAppendOnTheFileRoadLeavesTheAttachmentAsItWas)
{
    // The attachment of 3000 bytes lies above this limit of 1000, which sends it down the file
    // road.
    DWORD threshold = 1000;
    SetProductValue("ScanInMemorySize", REG_DWORD, &threshold, 4);
    // Two pieces of the write-back; the column takes 600000.
    FakeScanRecord* vs = BindStoreScan(L"alert_OB1_2_X_1#x.bin.txt", 700000);
    ASSERT_TRUE(vs);
    std::string data(3000, 'D');
    MakeRow("quilse-append", data, 600000, m_row);
    ScanRow();
    // Shows that the scan took place; otherwise the unchanged data below would prove nothing.
    EXPECT_EQ(vs->nScans, 1);
    EXPECT_EQ(Stored(m_row, 2), data);
    EXPECT_EQ(Stored(m_row, 3), WideBytes(L"x.bin"));
}

// The alert file name configured for infected attachments is text of the
// code page: the names written back are that text in UTF-16.
TEST_F(Attachments, TheAlertNameIsWrittenBackAsTheCodePagesText)
{
    const char configured[] = "Entfernt \xC4\xD6\xDC \xE9\xE8";  // letters outside ASCII in the ANSI code page
    SetProductValue("ReplaceName_Infected", REG_SZ, configured, sizeof configured);
    FakeScanRecord* vs = BindStoreScan(L"alert_OB1_2_X_1#x.bin.txt", 40);
    ASSERT_TRUE(vs);
    MakeRow("quilse-alertname", std::string(500, 'D'), 0, m_row);
    ScanRow();
    // Cleared before the first ASSERT that could leave the test, because the registry value
    // outlives it.
    SetProductValue("ReplaceName_Infected", REG_SZ, "", 1);
    ASSERT_EQ(vs->nScans, 1);
    EXPECT_EQ(Stored(m_row, 2), std::string(40, 'R'));
    std::string expected = std::string(configured) + ".txt";
    WCHAR w[64] = {};
    // With a length of -1 the count includes the terminator. In a single-byte code page the 15
    // configured characters and ".txt" give n = 20, so the text is the first 19 units.
    int n = MultiByteToWideChar(CP_ACP, 0, expected.c_str(), -1, w, 64);
    ASSERT_GT(n, 1);
    // The three name columns all take the alert name, and column 6, empty until now, takes its
    // extension.
    for (int col : {3, 4, 5}) EXPECT_EQ(Stored(m_row, col), WideBytes(std::wstring(w, n - 1))) << col;
    EXPECT_EQ(Stored(m_row, 6), WideBytes(L".txt"));
}

// The attachment data as the library read it: a read that gives fewer bytes
// than the size asked before lends the scan DLL those bytes only.
JET_COLUMNID g_shortColumn = 0;
unsigned long g_cbShortRead = 0;
JET_ERR(JET_API* g_pfnRetrieve)(JET_SESID, JET_TABLEID, JET_COLUMNID, void*, unsigned long, unsigned long*, JET_GRBIT,
                                 JET_RETINFO*) = nullptr;

// Stands in for the library's function. It has no room for an argument of its own, so the column,
// the limit and the real function come from globals that the test fills first.
JET_ERR JET_API ShortRetrieve(JET_SESID s, JET_TABLEID t, JET_COLUMNID col, void* pv, unsigned long cb,
                              unsigned long* pcb, JET_GRBIT grbit, JET_RETINFO* pri)
{
    JET_ERR err = g_pfnRetrieve(s, t, col, pv, cb, pcb, grbit, pri);
    // A call without a buffer asks for the size and keeps the true answer. Here the size query
    // says 800 and the read that follows reports 300, which is the mismatch under test.
    if (err == 0 && pv && col == g_shortColumn && pcb && *pcb > g_cbShortRead) *pcb = g_cbShortRead;
    return err;
}

TEST_F(Attachments, TheScanDllIsLentTheBytesThatWereRead)
{
    FakeScanRecord* vs = BindStoreScan(L"", 0);
    ASSERT_TRUE(vs);
    MakeRow("quilse-shortread", std::string(800, 'D'), 0, m_row);
    g_pfnRetrieve = RealEse<decltype(g_pfnRetrieve)>(kEse_JetRetrieveColumn);
    g_shortColumn = m_row.ids[2];
    g_cbShortRead = 300;
    g_apfnRealEse[kEse_JetRetrieveColumn] = reinterpret_cast<EseProc>(&ShortRetrieve);
    ScanRow();
    // Restored before the ASSERT, so a failure cannot leave the short read in place for later
    // tests.
    g_apfnRealEse[kEse_JetRetrieveColumn] = reinterpret_cast<EseProc>(g_pfnRetrieve);
    ASSERT_EQ(vs->nScans, 1);
    EXPECT_EQ(vs->cbSize, 300u);
    EXPECT_EQ(vs->cbRead, 300u);
}

TEST_F(InStore, NoScanDllIsLoadedWithoutAFolderInThePestscanKey)
{
    // A DLL of the bare name in the current folder would be found by the
    // search order.
    std::string cwd = NewFolder("quilse-bare");
    ASSERT_TRUE(CopyFileA((BinFolder() + "scanfake\\CVXBS.DLL").c_str(), (cwd + "CVXBS.DLL").c_str(), FALSE));
    ASSERT_TRUE(CopyFileA((BinFolder() + "scanfake\\CVXVS.DLL").c_str(), (cwd + "CVXVS.DLL").c_str(), FALSE));
    SetCurrentDirectoryA(cwd.c_str());
    // Three ways of having no folder: no key at all, an empty value, and a bare file name. None of
    // them may fall back to the copies lying in the current folder.
    for (const char* library : {static_cast<const char*>(nullptr), "", "CvxVS.dll"}) {
        SetPestscan(library, nullptr);
        EXPECT_TRUE(FAILED(BindScanDlls())) << (library ? library : "(no key)");
        EXPECT_EQ(g_scanDlls.body.hModule, nullptr);
        // Asked by bare name, so a copy loaded from any folder would be found.
        EXPECT_EQ(GetModuleHandleA("CVXBS.DLL"), nullptr);
        EXPECT_EQ(GetModuleHandleA("CVXVS.DLL"), nullptr);
        // Called although the binding failed, so that each round starts from an unbound state.
        UnbindScanDlls();
    }
}

// ---- Support tables -------------------------------------------------------------------

class Support : public ::testing::Test {
protected:
    // The callbacks take no context argument and find it by thread id, so this thread is entered
    // in the map, under its lock, before a test uses the tables. TearDown takes the entry out
    // while ctx still exists.
    void SetUp() override
    {
        EnterCriticalSection(ThreadMapLock());
        INT_SetThreadInterface(&ctx, GetCurrentThreadId());
        LeaveCriticalSection(ThreadMapLock());
    }
    void TearDown() override { INT_RemoveThreadInterface(GetCurrentThreadId()); }
    CEseSession ctx{0x51};
    DavodIruzSupport body = EseBodySupportTable();
    DavodIruzSupport att = EseAttachSupportTable();
};

TEST_F(Support, BodySlotsReadSeekReplaceAndWriteTheCapturedBuffer)
{
    EXPECT_EQ(body.pfnSeek(1, 0), 0u);  // empty: length - 1 is -1, raised to 0
    ASSERT_EQ(ctx.AppendToBuffer("abcdef", 6), S_OK);
    EXPECT_EQ(body.pfnSize(), 6u);
    char b[8] = {};
    DWORD done = 9;
    EXPECT_EQ(body.pfnRead(b, 4, &done), 0u);
    EXPECT_EQ(std::string(b, done), "abcd");
    // A short read still returns 0: with six bytes, reads of four give "abcd" and then "ef". Only
    // a read that starts at the length returns 1.
    EXPECT_EQ(body.pfnRead(b, 4, &done), 0u);
    EXPECT_EQ(std::string(b, done), "ef");
    EXPECT_EQ(body.pfnRead(b, 4, &done), 1u);  // at the length
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(body.pfnSeek(1, 100), 5u);  // never past the last byte
    EXPECT_EQ(body.pfnSeek(1, -100), 0u);
    // The seek above put the position back to 0 with data to read, so the 1 comes from the missing
    // count pointer and not from the end of the buffer.
    EXPECT_EQ(body.pfnRead(b, 4, nullptr), 1u);

    // The leading "0" is not part of the name and the content is kept. The alert name below is
    // taken whole and empties the buffer, ready for the text that is written next.
    EXPECT_EQ(body.pfnReplace(L"0renamed.txt"), 0u);
    EXPECT_STREQ(ctx.ItemName(), "renamed.txt");
    EXPECT_EQ(ctx.BufferLength(), 6u);
    EXPECT_EQ(body.pfnReplace(L"alert_1#.txt"), 0u);
    EXPECT_STREQ(ctx.ItemName(), "alert_1#.txt");
    EXPECT_EQ(ctx.BufferLength(), 0u);
    EXPECT_EQ(body.pfnWrite("xy", 2), 0u);
    EXPECT_EQ(body.pfnWrite("z", 1), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx.Buffer()), ctx.BufferLength()), "xyz");
    // A zero byte follows the data without being counted in the length, so the buffer can also be
    // read as a C string.
    EXPECT_EQ(ctx.Buffer()[3], 0);
    EXPECT_EQ(body.pfnWrite(nullptr, 1), 1u);
    void* p = body.pfnAlloc(16);
    // Realloc may move the block, so the pointer it returns is the one to free.
    p = body.pfnRealloc(p, 64);
    EXPECT_TRUE(body.pfnFree(p));
}

TEST_F(Support, AttachmentSlotsCopyABorrowedBufferBeforeWriting)
{
    static const BYTE store[] = {'d', 'a', 't', 'a'};
    ctx.BorrowAttachment(store, sizeof store);
    EXPECT_EQ(att.pfnSize(), 4u);
    EXPECT_EQ(att.pfnSeek(2, 2), 2u);
    // Writing 3 bytes at position 2 of a 4-byte buffer gives "da" + "XYZ", 5 bytes. The borrowed
    // memory is not the context's to change or enlarge, hence the copy before the write.
    EXPECT_EQ(att.pfnWrite("XYZ", 3), 0u);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(store), 4), "data");
    EXPECT_EQ(std::string(reinterpret_cast<char*>(ctx.Attachment()), ctx.AttachmentLength()), "daXYZ");
    char b[8];
    DWORD done = 0;
    att.pfnSeek(1, 5);
    EXPECT_EQ(att.pfnRead(b, 8, &done), 0u);
    EXPECT_EQ(att.pfnRead(b, 8, &done), 1u);  // memory: 1 at the end
    EXPECT_EQ(done, 0u);
}

TEST_F(Support, FileBackedAttachmentReadsToTheEndAndIsReplacedInPlace)
{
    std::string path = NewFolder("quilse-att") + "item.tmp";
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                           FILE_FLAG_DELETE_ON_CLOSE, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    DWORD n = 0;
    WriteFile(h, "file-data", 9, &n, nullptr);
    ctx.SetAttachmentTempFile(h);
    // The write above left the file pointer at 9, yet the first read must begin at the start of
    // the file.
    EXPECT_EQ(att.pfnSize(), 9u);
    char b[16] = {};
    DWORD done = 0;
    EXPECT_EQ(att.pfnRead(b, 16, &done), 0u);
    EXPECT_EQ(std::string(b, done), "file-data");
    EXPECT_EQ(att.pfnRead(b, 16, &done), 0u);  // a file: 0 with nothing read
    EXPECT_EQ(done, 0u);
    EXPECT_EQ(att.pfnSeek(2, 1000), 1000u);     // no upper bound
    EXPECT_EQ(att.pfnSeek(2, -5000), 0u);
    // Replacing cuts the same open file to nothing and does not make a new one, so the handle
    // stays valid for the write that follows.
    EXPECT_EQ(att.pfnReplace(L"alert_2#.txt"), 0u);
    EXPECT_EQ(att.pfnSize(), 0u);
    EXPECT_EQ(att.pfnWrite("alert", 5), 0u);
    EXPECT_EQ(att.pfnSize(), 5u);
    // Takes the handle away from the context before it is closed, so the context does not go on to
    // use a closed one. Closing also deletes the file.
    ctx.SetAttachmentTempFile(INVALID_HANDLE_VALUE);
    CloseHandle(h);
}

TEST_F(Support, CallbacksOfAThreadWithoutAContextFailSoftly)
{
    INT_RemoveThreadInterface(GetCurrentThreadId());
    DWORD done = 5;
    char b[4];
    for (const DavodIruzSupport* t : {&body, &att}) {
        // Each slot has a harmless answer when the lookup finds no context: size and seek give 0,
        // the others their failure value 1. None of them may touch a null context.
        EXPECT_EQ(t->pfnSize(), 0u);
        EXPECT_EQ(t->pfnRead(b, 4, &done), 1u);
        EXPECT_EQ(t->pfnSeek(1, 3), 0u);
        EXPECT_EQ(t->pfnReplace(L"x"), 1u);
        EXPECT_EQ(t->pfnWrite("x", 1), 1u);
    }
    EXPECT_EQ(INT_RemoveThreadInterface(GetCurrentThreadId()), E_FAIL);
    // Puts the entry back so that TearDown again has one to remove.
    SetUp();
}

// ---- The ESE97 event source ---------------------------------------------------------

TEST(EseEventSource, ExpandableValuesNamingTheRealLibraryAreRepointedOthersKept)
{
    // A match needs both the expandable type and the library's name, in whatever case. The folder
    // is then upper-cased with its variable left unexpanded, the file name replaced, and anything
    // after it dropped: "C:\WinNT\RealEse.Dll;extra" becomes "C:\WINNT\Ese.Dll". The last two rows
    // each miss one condition and stay exactly as they were.
    struct Case {
        DWORD type;
        const char* before;
        const char* after;
    } cases[] = {
        {REG_EXPAND_SZ, "%SystemRoot%\\System32\\realese.dll", "%SYSTEMROOT%\\SYSTEM32\\Ese.Dll"},
        {REG_EXPAND_SZ, "C:\\WinNT\\RealEse.Dll;extra", "C:\\WINNT\\Ese.Dll"},
        {REG_SZ, "C:\\WinNT\\RealEse.Dll", "C:\\WinNT\\RealEse.Dll"},
        {REG_EXPAND_SZ, "%SystemRoot%\\System32\\esent.dll", "%SystemRoot%\\System32\\esent.dll"},
    };
    for (const Case& c : cases) {
        HKEY k;
        ASSERT_EQ(RegCreateKeyExA(HKEY_LOCAL_MACHINE, kEse97Key, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
                  ERROR_SUCCESS);
        for (const char* v : {"CategoryMessageFile", "EventMessageFile"})
            RegSetValueExA(k, v, 0, c.type, reinterpret_cast<const BYTE*>(c.before),
                           static_cast<DWORD>(std::strlen(c.before) + 1));
        RegCloseKey(k);
        RepointEseEventSource();
        ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, kEse97Key, 0, KEY_READ, &k), ERROR_SUCCESS);
        for (const char* v : {"CategoryMessageFile", "EventMessageFile"}) {
            char got[300] = {};
            DWORD cb = sizeof got, type = 0;
            RegQueryValueExA(k, v, nullptr, &type, reinterpret_cast<BYTE*>(got), &cb);
            EXPECT_STREQ(got, c.after) << v;
            // The type has to survive the rewrite, or a reader would no longer expand
            // %SYSTEMROOT%.
            EXPECT_EQ(type, c.type);
        }
        RegCloseKey(k);
    }
}

// ---- The context's own state ---------------------------------------------------------

TEST(EseSession, BuffersGrowInWholeBlocksAndTheMessageStateResets)
{
    CEseSession c(7);
    // A request for nothing succeeds and allocates nothing. Later requests are rounded up to
    // 4096-byte blocks: 1 gives 4096, and a further 4095 gives 8192.
    EXPECT_EQ(c.AllocateBuffer(0), S_OK);
    EXPECT_EQ(c.Buffer(), nullptr);
    ASSERT_EQ(c.AllocateBuffer(1), S_OK);
    EXPECT_EQ(c.BufferCapacity(), 4096u);
    ASSERT_EQ(c.AllocateBuffer(4095), S_OK);
    EXPECT_EQ(c.BufferCapacity(), 8192u);
    BYTE* before = c.Buffer();
    EXPECT_EQ(c.AllocateBuffer(0), S_OK);
    // A request for 0 must not move an existing buffer, so pointers into it stay valid.
    EXPECT_EQ(c.Buffer(), before);

    // The 21st recipient is dropped without an error: all calls return S_OK, but 20 are kept.
    for (int i = 0; i < 21; ++i) EXPECT_EQ(c.AddRecipient(("r" + std::to_string(i)).c_str()), S_OK);
    EXPECT_EQ(c.RecipientCount(), 20u);
    // An empty subject is held as null, an empty sender as an empty string. Code that reads them
    // must test for each in its own way.
    EXPECT_EQ(c.SetSubject(""), S_OK);
    EXPECT_EQ(c.Subject(), nullptr);
    EXPECT_EQ(c.SetSubject("Hello"), S_OK);
    EXPECT_EQ(c.SetSender(""), S_OK);
    EXPECT_STREQ(c.Sender(), "");
    std::strcpy(c.ItemName(), "alert_x");
    c.SetFlags(ESF_PublicDatabase | ESF_InsertCopyPrepared | ESF_NamesToResolve | ESF_SubjectBlocked, 0);
    c.AddPendingId(1, 2);
    // The reset ends a message, not the session or the transaction. The public flag describes an
    // open database, the blocked flag must go on refusing commits until a rollback, and the
    // pending ids belong to the transaction, so these three stay.
    c.ResetMessageState();
    EXPECT_STREQ(c.ItemName(), "");
    EXPECT_EQ(c.RecipientCount(), 0u);
    EXPECT_EQ(c.Subject(), nullptr);
    EXPECT_EQ(c.BufferLength(), 0u);
    EXPECT_EQ(c.GetFlags(), ULONG(ESF_PublicDatabase | ESF_SubjectBlocked));
    EXPECT_TRUE(c.HasPendingIds());
}

TEST(EseSession, AttachmentIdListsAndTheirRemovalAcrossSessions)
{
    CEseSession c(9);
    c.AddPendingId(1, 0);
    c.AddPendingId(1, 0);
    c.AddCopiedId(2, 5);
    // The id was added twice but listed once: the first removal finds it (0), the second does not
    // (1). The private attachment table list differs, as it keeps one entry per add.
    EXPECT_EQ(c.RemovePendingId(1, 0), 0);
    EXPECT_EQ(c.RemovePendingId(1, 0), 1);
    EXPECT_EQ(c.RemovePendingIds(nullptr), E_INVALIDARG);
    CEseSession::AttachIdList none, ids = {{2, 5}};
    EXPECT_EQ(c.RemoveCopiedIds(&none), 0);
    // Here the result has the other sense: 1 when the one listed id was taken out, 0 for an empty
    // list.
    EXPECT_EQ(c.RemoveCopiedIds(&ids), 1);
    EXPECT_FALSE(c.HasCopiedIds());
    EXPECT_EQ(c.FindWorkRecordName(0, 0), nullptr);
}

} // namespace
