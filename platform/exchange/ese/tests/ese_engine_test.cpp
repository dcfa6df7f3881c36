// Ese.Dll through its exports: rows and columns, long values, the copy
// buffer, transactions across sessions, indexes and seeks, and what a
// restart of the instance keeps.
#include <gtest/gtest.h>

#include <cstring>

#include "EseTestUtil.h"

using namespace esetest;

namespace {

// The export set the shim binds, as EseExports.txt lists it.
const char* const kExports[] = {
    "JetAddColumn@28", "JetAttachDatabase2@16", "JetAttachDatabase@12", "JetBackup@12",
    "JetBeginExternalBackup@4", "JetBeginSession@16", "JetBeginTransaction@4", "JetCloseDatabase@12",
    "JetCloseFile@4", "JetCloseTable@8", "JetCommitTransaction@8", "JetCompact@24", "JetComputeStats@8",
    "JetCreateDatabase2@20", "JetCreateDatabase@20", "JetCreateIndex2@16", "JetCreateIndex@28",
    "JetCreateTable@24", "JetCreateTableColumnIndex@12", "JetDBUtilities@4", "JetDefragment@24",
    "JetDelete@8", "JetDeleteColumn@12", "JetDeleteIndex@12", "JetDeleteTable@12", "JetDetachDatabase@8",
    "JetDupCursor@16", "JetDupSession@8", "JetEndExternalBackup@0", "JetEndSession@8",
    "JetEscrowUpdate@36", "JetExternalRestore@32", "JetGetAttachInfo@12", "JetGetBookmark@20",
    "JetGetChecksum@12", "JetGetColumnInfo@28", "JetGetCounter@12", "JetGetCurrentIndex@16",
    "JetGetCursorInfo@20", "JetGetDatabaseFileInfo@16", "JetGetDatabaseInfo@20", "JetGetIndexInfo@28",
    "JetGetLock@12", "JetGetLogInfo@12", "JetGetObjectInfo@32", "JetGetObjidFromName@20",
    "JetGetRecordPosition@16", "JetGetSystemParameter@24", "JetGetTableColumnInfo@24",
    "JetGetTableIndexInfo@24", "JetGetTableInfo@20", "JetGetVersion@8", "JetGotoBookmark@16",
    "JetGotoPosition@12", "JetGrowDatabase@16", "JetIdle@8", "JetIndexRecordCount@16", "JetInit@4",
    "JetMakeKey@20", "JetMove@16", "JetOpenDatabase@20", "JetOpenFile@16", "JetOpenTable@28",
    "JetOpenTempTable2@28", "JetOpenTempTable@24", "JetPrepareUpdate@12", "JetReadFile@16",
    "JetRenameTable@16", "JetResetCounter@8", "JetRestore2@12", "JetRestore@8", "JetRetrieveColumn@32",
    "JetRetrieveColumns@16", "JetRetrieveKey@24", "JetRetrieveTaggedColumnList@28", "JetRollback@8",
    "JetSeek@12", "JetSetColumn@28", "JetSetColumnDefaultValue@28", "JetSetColumns@16",
    "JetSetCurrentIndex2@16", "JetSetCurrentIndex3@20", "JetSetCurrentIndex@12", "JetSetDatabaseSize@16",
    "JetSetIndexRange@12", "JetSetSystemParameter@20", "JetStopBackup@0", "JetStopService@0",
    "JetTerm2@8", "JetTerm@4", "JetTruncateLog@0", "JetUpdate@20", "ese@20",
};

}  // namespace

// Each name in the table is looked up twice, bare and with a leading underscore, and both lookups
// must give the same address. The number after @ is the byte count of the arguments under stdcall,
// so a changed signature shows up here as a name that no longer resolves.
TEST(EseExports, EveryNameResolvesPlainAndUnderscored)
{
    HMODULE h = LoadLibraryA("Ese.Dll");
    ASSERT_NE(h, nullptr);
    // The ordinal checks below add 93 to reach the underscored names, so an export added to the
    // table also moves those numbers.
    ASSERT_EQ(std::size(kExports), 93u);
    for (const char* name : kExports) {
        FARPROC plain = GetProcAddress(h, name);
        EXPECT_NE(plain, nullptr) << name;
        // Comparing with the plain address, not just with null, proves that the underscored name
        // is an alias and not a second function.
        EXPECT_EQ(GetProcAddress(h, ("_" + std::string(name)).c_str()), plain) << name;
    }
    // Ordinals: plain names 1..93 in ASCII order, the underscore names after them.
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(1)), GetProcAddress(h, "JetAddColumn@28"));
    // In ASCII order a digit sorts before @, so JetAttachDatabase2@16 precedes
    // JetAttachDatabase@12. Counted that way JetInit@4 is the 58th name, and its underscored twin
    // has ordinal 58 + 93 = 151.
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(58)), GetProcAddress(h, "JetInit@4"));
    EXPECT_EQ(GetProcAddress(h, MAKEINTRESOURCEA(58 + 93)), GetProcAddress(h, "_JetInit@4"));

    using Backup = JET_ERR(JET_API*)(JET_PCSTR, JET_GRBIT, JET_PFNSTATUS);
    // The suffix @12 stands for three arguments of 4 bytes, which the Backup type has to match,
    // because a stdcall callee removes its own arguments from the stack.
    auto backup = reinterpret_cast<Backup>(reinterpret_cast<void*>(GetProcAddress(h, "JetBackup@12")));
    // Backup is exported so that it can be bound, but it answers with an error. The call needs no
    // instance or session to get that answer.
    EXPECT_EQ(backup("C:\\backup", 0, nullptr), JET_errFeatureNotAvailable);
}

using EseRows = EseFixture;

// Follows one row through insert, read, replace and delete on a single cursor. The steps depend on
// each other: the size of 1234 written at the start is read again after the replace to show that
// untouched columns survive.
TEST_F(EseRows, InsertReplaceRetrieveAndColumnInfo)
{
    JET_TABLEID t = CreateMsgTable();
    ASSERT_EQ(InsertRow(ses_, t, 7, "hello", 1234), JET_errSuccess);
    // An insert does not place the cursor on the new row, so the test has to move there before it
    // can read.
    ASSERT_EQ(Jet().Move(ses_, t, JET_MoveFirst, 0), JET_errSuccess);
    EXPECT_EQ(Text(ses_, t, cols_.subject), "hello");
    long size = 0;
    unsigned long got = 0;
    EXPECT_EQ(Jet().RetrieveColumn(ses_, t, cols_.size, &size, 4, &got, 0, nullptr), JET_errSuccess);
    EXPECT_EQ(size, 1234);
    EXPECT_EQ(got, 4u);

    // A short buffer: the warning and the whole size; a null column: its warning.
    char small[2];
    // The count returned is the length of the stored value, not of the part copied: 5 for "hello"
    // although 2 bytes fit. A caller can use it to allocate a buffer and read again.
    EXPECT_EQ(Jet().RetrieveColumn(ses_, t, cols_.subject, small, 2, &got, 0, nullptr), JET_wrnBufferTruncated);
    EXPECT_EQ(got, 5u);
    EXPECT_EQ(Bytes(small, 2), "he");
    EXPECT_EQ(Jet().RetrieveColumn(ses_, t, cols_.sender, small, 2, &got, 0, nullptr), JET_wrnColumnNull);
    EXPECT_EQ(got, 0u);

    // Replace keeps the other columns; fixed columns insist on their size.
    ASSERT_EQ(Jet().PrepareUpdate(ses_, t, JET_prepReplace), JET_errSuccess);
    EXPECT_EQ(Jet().SetColumn(ses_, t, cols_.subject, "bye", 3, 0, nullptr), JET_errSuccess);
    // Two bytes for a 4-byte column are refused, but the prepared update survives the error. The
    // size still reads 1234 afterwards and the subject set just before is stored.
    EXPECT_EQ(Jet().SetColumn(ses_, t, cols_.size, &size, 2, 0, nullptr), JET_errInvalidBufferSize);
    // A cursor holds one prepared update at a time. The second prepare fails and leaves the first
    // intact, so the Update that follows still writes "bye".
    EXPECT_EQ(Jet().PrepareUpdate(ses_, t, JET_prepInsert), JET_errAlreadyPrepared);
    ASSERT_EQ(Jet().Update(ses_, t, nullptr, 0, nullptr), JET_errSuccess);
    EXPECT_EQ(Text(ses_, t, cols_.subject), "bye");
    EXPECT_EQ(Jet().RetrieveColumn(ses_, t, cols_.size, &size, 4, &got, 0, nullptr), JET_errSuccess);
    EXPECT_EQ(size, 1234);

    // Column lookups by name, the way the shim resolves its column cache.
    JET_COLUMNDEF def{};
    ASSERT_EQ(Jet().GetTableColumnInfo(ses_, t, "n67B6", &def, 28, JET_ColInfo), JET_errSuccess);
    EXPECT_EQ(def.columnid, cols_.sender);
    EXPECT_EQ(def.coltyp, JET_coltypLongBinary);
    // This lookup goes by database and table name and needs no open cursor. The table is "msg"
    // here and "MSG" in the restart test, so table names must match without regard to case.
    ASSERT_EQ(Jet().GetColumnInfo(ses_, db_, "msg", "Q674a", &def, sizeof(def), JET_ColInfo), JET_errSuccess);
    EXPECT_EQ(def.columnid, cols_.id);
    EXPECT_EQ(Jet().GetTableColumnInfo(ses_, t, "Le23", &def, sizeof(def), JET_ColInfo), JET_errColumnNotFound);

    // Delete: the cursor stays on the deleted row until it moves.
    ASSERT_EQ(Jet().Delete(ses_, t), JET_errSuccess);
    // The deleted position has its own error, different from the one for having no current record.
    // The move after it gives that second error because the table's one row is gone.
    EXPECT_EQ(Jet().RetrieveColumn(ses_, t, cols_.size, &size, 4, &got, 0, nullptr), JET_errRecordDeleted);
    EXPECT_EQ(Jet().Move(ses_, t, JET_MoveFirst, 0), JET_errNoCurrentRecord);
}

// Shows that a prepared update is a buffer separate from the row. Reads with JET_bitRetrieveCopy
// see the buffer, reads without it see the stored row, and the two part as soon as a column is
// set.
TEST_F(EseRows, CopyBufferOfInsertAndInsertCopy)
{
    JET_TABLEID t = CreateMsgTable();
    ASSERT_EQ(InsertRow(ses_, t, 42, "original"), JET_errSuccess);
    ASSERT_EQ(SeekId(ses_, t, 42), JET_errSuccess);

    // Insert copy starts from the current row; the copy option reads it.
    ASSERT_EQ(Jet().PrepareUpdate(ses_, t, JET_prepInsertCopy), JET_errSuccess);
    long long id = 0;
    unsigned long got = 0;
    // The id has not been set in this update yet, so reading 42 from the buffer proves that the
    // current row's values were carried over.
    ASSERT_EQ(Jet().RetrieveColumn(ses_, t, cols_.id, &id, 8, &got, JET_bitRetrieveCopy, nullptr), JET_errSuccess);
    EXPECT_EQ(id, 42);
    id = 43;
    // The id has to change before Update, because the index on it is unique and a second 42 would
    // be refused.
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.id, &id, 8, 0, nullptr), JET_errSuccess);
    EXPECT_EQ(Text(ses_, t, cols_.id, JET_bitRetrieveCopy), Bytes(&id, 8));
    // Without the option the row itself is read.
    EXPECT_EQ(Text(ses_, t, cols_.subject), "original");
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.subject, "copy", 4, 0, nullptr), JET_errSuccess);
    char bookmark[16];
    unsigned long cbBookmark = 0;
    // Update reports the new row's bookmark and its actual length. GotoBookmark must get that
    // length, not the 16 bytes of the buffer.
    ASSERT_EQ(Jet().Update(ses_, t, bookmark, sizeof(bookmark), &cbBookmark), JET_errSuccess);

    // The bookmark of the new row leads to it; the cursor stayed on the old.
    EXPECT_EQ(Text(ses_, t, cols_.subject), "original");
    ASSERT_EQ(Jet().GotoBookmark(ses_, t, bookmark, cbBookmark), JET_errSuccess);
    EXPECT_EQ(Text(ses_, t, cols_.subject), "copy");
    EXPECT_EQ(Subjects(ses_, t), (std::vector<std::string>{"original", "copy"}));

    // A unique index refuses a second row with the same key; cancel drops the copy.
    EXPECT_EQ(InsertRow(ses_, t, 42, "dup"), JET_errKeyDuplicate);
    EXPECT_EQ(Jet().PrepareUpdate(ses_, t, JET_prepCancel), JET_errUpdateNotPrepared);
    EXPECT_EQ(Subjects(ses_, t).size(), 2u);
}

// Builds a long value in pieces inside one update, then reads it at offsets and changes its size.
// The same flags act differently when combined, so each step checks the exact bytes left behind.
TEST_F(EseRows, LongValuePiecesOffsetsAndSizes)
{
    JET_TABLEID t = CreateMsgTable();
    ASSERT_EQ(Jet().PrepareUpdate(ses_, t, JET_prepInsert), JET_errSuccess);
    // The fields are the structure size, the byte offset and the sequence number. Sequence 1 makes
    // the calls below work on the same first value instead of adding new ones.
    JET_SETINFO si{sizeof(si), 0, 1};
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.sender, "abcdef", 6, 0, &si), JET_errSuccess);
    // Append goes to the end of the value whatever the offset says: it is still 0 here, yet the
    // result is "abcdefghi".
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.sender, "ghi", 3, JET_bitSetAppendLV, &si), JET_errSuccess);
    si.ibLongValue = 2;
    // Overwriting 2 bytes at offset 2 replaces "cd" and keeps the tail, so the length remains 9.
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.sender, "XY", 2, JET_bitSetOverwriteLV, &si), JET_errSuccess);
    EXPECT_EQ(Text(ses_, t, cols_.sender, JET_bitRetrieveCopy), "abXYefghi");
    si.ibLongValue = 20;
    // Offset 20 lies beyond the 9 bytes present. The write is refused instead of filling the gap,
    // and the update can still be completed afterwards.
    EXPECT_EQ(Jet().SetColumn(ses_, t, cols_.sender, "Z", 1, JET_bitSetOverwriteLV, &si), JET_errColumnNoChunk);
    ASSERT_EQ(Jet().Update(ses_, t, nullptr, 0, nullptr), JET_errSuccess);
    ASSERT_EQ(Jet().Move(ses_, t, JET_MoveFirst, 0), JET_errSuccess);

    // Reads at an offset, as the shim copies attachment data piece by piece.
    char buf[4];
    unsigned long got = 0;
    JET_RETINFO ri{sizeof(ri), 3, 1, 0};
    // Offset 3 of "abXYefghi" is the Y. The count covers what remains from the offset, 9 - 3 = 6,
    // of which 4 bytes fit the buffer.
    EXPECT_EQ(Jet().RetrieveColumn(ses_, t, cols_.sender, buf, 4, &got, 0, &ri), JET_wrnBufferTruncated);
    EXPECT_EQ(got, 6u);
    EXPECT_EQ(Bytes(buf, 4), "Yefg");
    // An offset equal to the length is not an error but gives 0 bytes, so a loop that reads piece
    // by piece can end on it.
    ri.ibLongValue = 9;
    EXPECT_EQ(Jet().RetrieveColumn(ses_, t, cols_.sender, buf, 4, &got, 0, &ri), JET_errSuccess);
    EXPECT_EQ(got, 0u);

    // Overwrite with size (0x0C) replaces the value; with no data it empties it.
    ASSERT_EQ(Jet().PrepareUpdate(ses_, t, JET_prepReplaceNoLock), JET_errSuccess);
    // The size flag is what cuts the old tail off. Overwrite alone would keep the bytes after the
    // third, as the "XY" step above shows.
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.sender, "new", 3, JET_bitSetOverwriteLV | JET_bitSetSizeLV, nullptr),
              JET_errSuccess);
    EXPECT_EQ(Text(ses_, t, cols_.sender, JET_bitRetrieveCopy), "new");
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.sender, nullptr, 0, JET_bitSetOverwriteLV | JET_bitSetSizeLV, nullptr),
              JET_errSuccess);
    // The append lands at the start because the value was emptied just before. It also shows that
    // the set information may be null.
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.sender, "12", 2, JET_bitSetAppendLV, nullptr), JET_errSuccess);
    // With the size flag alone the length argument is the new size and no data is read. The 2
    // bytes "12" grow to 4, padded with zeros.
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.sender, nullptr, 4, JET_bitSetSizeLV, nullptr), JET_errSuccess);
    // The explicit length 4 is needed because a string built from the literal alone would end at
    // the first zero byte.
    EXPECT_EQ(Text(ses_, t, cols_.sender, JET_bitRetrieveCopy), std::string("12\0\0", 4));
    ASSERT_EQ(Jet().Update(ses_, t, nullptr, 0, nullptr), JET_errSuccess);
    EXPECT_EQ(Text(ses_, t, cols_.sender), std::string("12\0\0", 4));
}

// Values of a multi-valued column are addressed by sequence numbers that start at 1. The numbers
// are positions and not fixed names: removing one value moves the later ones down.
TEST_F(EseRows, MultiValuedColumnBySequence)
{
    JET_TABLEID t = CreateMsgTable();
    ASSERT_EQ(Jet().PrepareUpdate(ses_, t, JET_prepInsert), JET_errSuccess);
    JET_SETINFO si{sizeof(si), 0, 0};  // sequence 0 adds a value
    for (const char* v : {"one", "two", "three"})
        ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.names, v, ULONG(strlen(v)), 0, &si), JET_errSuccess);
    si.itagSequence = 2;
    // The replacement has to come before the removal below. Once "one" is gone, sequence 2 would
    // mean "three".
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.names, "TWO", 3, 0, &si), JET_errSuccess);
    si.itagSequence = 1;
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.names, nullptr, 0, 0, &si), JET_errSuccess);  // removes "one"
    ASSERT_EQ(Jet().Update(ses_, t, nullptr, 0, nullptr), JET_errSuccess);
    ASSERT_EQ(Jet().Move(ses_, t, JET_MoveFirst, 0), JET_errSuccess);

    std::vector<std::string> values;
    // Reads sequences 1 and 2 and stops at the first result that is not plain success, which
    // sequence 3 gives. A truncated value would end the loop too, so the buffer must be longer
    // than the longest value.
    for (unsigned long seq = 1;; ++seq) {
        char buf[16];
        unsigned long got = 0;
        JET_RETINFO ri{sizeof(ri), 0, seq, 0};
        if (Jet().RetrieveColumn(ses_, t, cols_.names, buf, sizeof(buf), &got, 0, &ri) != JET_errSuccess)
            break;
        values.emplace_back(buf, got);
    }
    EXPECT_EQ(values, (std::vector<std::string>{"TWO", "three"}));
}

using EseTransactions = EseFixture;

// Two sessions on one instance work on the same table, each through its own cursor. The first part
// covers visibility across nested levels, the second covers row locks, and the begin and commit
// calls must balance for the later parts to start outside a transaction.
TEST_F(EseTransactions, NestedLevelsAndSessionsSeeOnlyCommittedRows)
{
    JET_TABLEID t = CreateMsgTable();
    JET_SESID other = 0;
    ASSERT_EQ(Jet().DupSession(ses_, &other), JET_errSuccess);
    JET_TABLEID ot = Open(other);

    ASSERT_EQ(Jet().BeginTransaction(ses_), JET_errSuccess);
    ASSERT_EQ(InsertRow(ses_, t, 1, "outer"), JET_errSuccess);
    ASSERT_EQ(Jet().BeginTransaction(ses_), JET_errSuccess);
    ASSERT_EQ(InsertRow(ses_, t, 2, "inner rolled back"), JET_errSuccess);
    // A session sees its own uncommitted rows, those of the outer level as well as the inner one.
    EXPECT_EQ(Subjects(ses_, t).size(), 2u);
    // Rollback with 0 ends just the innermost level. Row 2 disappears while row 1 stays pending in
    // the outer transaction.
    ASSERT_EQ(Jet().Rollback(ses_, 0), JET_errSuccess);
    ASSERT_EQ(Jet().BeginTransaction(ses_), JET_errSuccess);
    ASSERT_EQ(InsertRow(ses_, t, 3, "inner kept"), JET_errSuccess);
    // Committing an inner level hands its changes to the outer level and publishes nothing, as the
    // other session's empty view below shows.
    ASSERT_EQ(Jet().CommitTransaction(ses_, 0), JET_errSuccess);

    // The other session sees nothing until the outermost commit.
    EXPECT_TRUE(Subjects(other, ot).empty());
    EXPECT_EQ(SeekId(other, ot, 1), JET_errRecordNotFound);
    ASSERT_EQ(Jet().CommitTransaction(ses_, 0), JET_errSuccess);
    EXPECT_EQ(Subjects(other, ot), (std::vector<std::string>{"outer", "inner kept"}));
    // The outer level was closed by the commit before, so there is no level left and one commit
    // too many is reported as an error.
    EXPECT_EQ(Jet().CommitTransaction(ses_, 0), JET_errNotInTransaction);

    // A row changed in one session's open transaction is locked for the other.
    ASSERT_EQ(Jet().BeginTransaction(ses_), JET_errSuccess);
    ASSERT_EQ(SeekId(ses_, t, 1), JET_errSuccess);
    ASSERT_EQ(Jet().PrepareUpdate(ses_, t, JET_prepReplace), JET_errSuccess);
    ASSERT_EQ(Jet().SetColumn(ses_, t, cols_.subject, "changed", 7, 0, nullptr), JET_errSuccess);
    ASSERT_EQ(Jet().Update(ses_, t, nullptr, 0, nullptr), JET_errSuccess);
    ASSERT_EQ(SeekId(other, ot, 1), JET_errSuccess);
    // The other session is not blocked when it reads a changed row: it gets the last committed
    // value, "outer".
    EXPECT_EQ(Text(other, ot, cols_.subject), "outer");
    // The conflict appears when the update is prepared, before any column is set. The call returns
    // an error and does not wait for the first session.
    EXPECT_EQ(Jet().PrepareUpdate(other, ot, JET_prepReplace), JET_errWriteConflict);
    EXPECT_EQ(Jet().Delete(other, ot), JET_errWriteConflict);
    ASSERT_EQ(Jet().Rollback(ses_, 0), JET_errSuccess);
    EXPECT_EQ(Text(ses_, t, cols_.subject), "outer");
    // The rollback released the lock along with the change, so the same prepare now succeeds.
    EXPECT_EQ(Jet().PrepareUpdate(other, ot, JET_prepReplace), JET_errSuccess);
    // The cancel is needed because an update left open on this cursor would make the later prepare
    // fail with JET_errAlreadyPrepared.
    ASSERT_EQ(Jet().PrepareUpdate(other, ot, JET_prepCancel), JET_errSuccess);

    // A lock taken in a level that was rolled back ends with the transaction.
    ASSERT_EQ(Jet().BeginTransaction(ses_), JET_errSuccess);
    ASSERT_EQ(Jet().BeginTransaction(ses_), JET_errSuccess);
    // The delete happens in the inner level, whose rollback brings the row back. The other session
    // tries its prepare only after the outer level is committed as well.
    ASSERT_EQ(Jet().Delete(ses_, t), JET_errSuccess);
    ASSERT_EQ(Jet().Rollback(ses_, 0), JET_errSuccess);
    ASSERT_EQ(Jet().CommitTransaction(ses_, 0), JET_errSuccess);
    EXPECT_EQ(Text(ses_, t, cols_.subject), "outer");
    EXPECT_EQ(Jet().PrepareUpdate(other, ot, JET_prepReplace), JET_errSuccess);
    // The update prepared just above is still open, and ending the session must succeed all the
    // same.
    EXPECT_EQ(Jet().EndSession(other, 0), JET_errSuccess);
}

// Leaves three rows in different states before the restart: one inserted and then deleted, one
// committed, and one in a transaction that is still open. Just the committed one may come back,
// along with the column definitions and the unique index.
TEST_F(EseTransactions, RestartKeepsCommittedAndDropsUncommitted)
{
    JET_TABLEID t = CreateMsgTable();
    // A change made outside a transaction is committed on its own. The same holds for the delete
    // below, so row 1 must stay gone after the restart.
    ASSERT_EQ(InsertRow(ses_, t, 1, "no transaction"), JET_errSuccess);
    ASSERT_EQ(Jet().BeginTransaction(ses_), JET_errSuccess);
    ASSERT_EQ(InsertRow(ses_, t, 2, "committed"), JET_errSuccess);
    ASSERT_EQ(Jet().CommitTransaction(ses_, 0), JET_errSuccess);
    ASSERT_EQ(SeekId(ses_, t, 1), JET_errSuccess);
    ASSERT_EQ(Jet().Delete(ses_, t), JET_errSuccess);
    ASSERT_EQ(Jet().BeginTransaction(ses_), JET_errSuccess);
    ASSERT_EQ(InsertRow(ses_, t, 3, "never committed"), JET_errSuccess);

    Restart();  // ends the open transaction
    JET_TABLEID t2 = 0;
    // The old cursor does not outlive the instance, so the table is opened again, while the
    // session and database handles are read afresh from the fixture.
    ASSERT_EQ(Jet().OpenTable(ses_, db_, "MSG", nullptr, 0, 0, &t2), JET_errSuccess);
    EXPECT_EQ(Subjects(ses_, t2), (std::vector<std::string>{"committed"}));
    JET_COLUMNDEF def{};
    ASSERT_EQ(Jet().GetTableColumnInfo(ses_, t2, "Sx", &def, sizeof(def), JET_ColInfo), JET_errSuccess);
    // The flags of a multi-valued column have to be stored with the table, otherwise its values
    // could not be addressed by sequence after a restart.
    EXPECT_EQ(def.grbit, JET_GRBIT(JET_bitColumnTagged | JET_bitColumnMultiValued));
    // The unique index came back too.
    EXPECT_EQ(InsertRow(ses_, t2, 2, "again"), JET_errKeyDuplicate);
    EXPECT_EQ(InsertRow(ses_, t2, 4, "new"), JET_errSuccess);
}

// The first instance, started by the fixture, holds the database file while a second one in the
// same process tries to attach it.
TEST_F(EseTransactions, SecondInstanceCannotOpenAnOwnedFile)
{
    CreateMsgTable();
    JET_INSTANCE second = 0;
    ASSERT_EQ(Jet().Init(&second), JET_errSuccess);
    JET_SESID ses = 0;
    ASSERT_EQ(Jet().BeginSession(second, &ses, "", ""), JET_errSuccess);
    EXPECT_EQ(Jet().AttachDatabase(ses, path_.c_str(), 0), JET_errDatabaseInUse);
    // A missing file gives a different error from one in use, and attaching does not create it.
    EXPECT_EQ(Jet().AttachDatabase(ses, (path_ + ".missing").c_str(), 0), JET_errFileNotFound);
    // The session of the second instance is still open here, and terminating the instance must
    // succeed regardless.
    EXPECT_EQ(Jet().Term(second), JET_errSuccess);
}

using EseIndexes = EseFixture;

// The rows are inserted out of order and include a negative id, so the expected listing shows both
// the sorting and that the id is compared as a signed number: -5 comes before 10.
TEST_F(EseIndexes, SeekKindsRangesAndCounts)
{
    JET_TABLEID t = CreateMsgTable();
    for (long long id : {30, 10, -5, 20, 40})
        ASSERT_EQ(InsertRow(ses_, t, id, "id" + std::to_string(id)), JET_errSuccess);
    ASSERT_EQ(Jet().SetCurrentIndex(ses_, t, "IdIndex"), JET_errSuccess);
    EXPECT_EQ(Subjects(ses_, t), (std::vector<std::string>{"id-5", "id10", "id20", "id30", "id40"}));

    unsigned char kind = 0;
    // IdIndex has two key segments, a 1-byte kind and an 8-byte id. The first call starts a new
    // key and the second adds to it. A failed ASSERT in here leaves the lambda, not the test.
    auto key = [&](long long id) {
        ASSERT_EQ(Jet().MakeKey(ses_, t, &kind, 1, JET_bitNewKey), JET_errSuccess);
        ASSERT_EQ(Jet().MakeKey(ses_, t, &id, 8, 0), JET_errSuccess);
    };
    // Seeks that allow equality return the warning when they land on another key: GE 25 stops at
    // 30 with JET_wrnSeekNotEqual. GT and LT exclude the key itself, so GT 30 reaching 40 is plain
    // success. Beyond either end, such as 50 or -6, nothing is found.
    struct Case {
        long long id;
        JET_GRBIT grbit;
        JET_ERR result;
        const char* subject;
    } cases[] = {
        {20, JET_bitSeekEQ, JET_errSuccess, "id20"},
        {25, JET_bitSeekEQ, JET_errRecordNotFound, nullptr},
        {25, JET_bitSeekGE, JET_wrnSeekNotEqual, "id30"},
        {30, JET_bitSeekGE, JET_errSuccess, "id30"},
        {30, JET_bitSeekGT, JET_errSuccess, "id40"},
        {25, JET_bitSeekLE, JET_wrnSeekNotEqual, "id20"},
        {20, JET_bitSeekLE, JET_errSuccess, "id20"},
        {20, JET_bitSeekLT, JET_errSuccess, "id10"},
        {50, JET_bitSeekGE, JET_errRecordNotFound, nullptr},
        {-6, JET_bitSeekLE, JET_errRecordNotFound, nullptr},
    };
    for (const Case& c : cases) {
        key(c.id);
        EXPECT_EQ(Jet().Seek(ses_, t, c.grbit), c.result) << c.id << " " << c.grbit;
        if (c.subject) {
            EXPECT_EQ(Text(ses_, t, cols_.subject), c.subject) << c.id << " " << c.grbit;
        }
    }

    // A range up to 30 inclusive from 10: three rows, then no current record.
    key(10);
    ASSERT_EQ(Jet().Seek(ses_, t, JET_bitSeekGE), JET_errSuccess);
    // The order matters: the seek places the cursor on the start of the range, then a second key
    // is built as its limit. Setting the range leaves the cursor where it is.
    key(30);
    ASSERT_EQ(Jet().SetIndexRange(ses_, t, JET_bitRangeUpperLimit | JET_bitRangeInclusive), JET_errSuccess);
    unsigned long count = 0;
    // Counts from the current row to the limit: 10, 20 and 30. Without the inclusive flag 30 would
    // fall outside. Counting does not move the cursor, since two moves from here end on id30.
    ASSERT_EQ(Jet().IndexRecordCount(ses_, t, &count, 0), JET_errSuccess);
    EXPECT_EQ(count, 3u);
    EXPECT_EQ(Jet().Move(ses_, t, JET_MoveNext, 0), JET_errSuccess);
    EXPECT_EQ(Jet().Move(ses_, t, JET_MoveNext, 0), JET_errSuccess);
    EXPECT_EQ(Text(ses_, t, cols_.subject), "id30");
    // Row 40 exists, but the range hides it and the move acts as at the end of the index.
    EXPECT_EQ(Jet().Move(ses_, t, JET_MoveNext, 0), JET_errNoCurrentRecord);

    // Key-prefix seek: the first segment alone matches every row of that kind.
    ASSERT_EQ(Jet().MakeKey(ses_, t, &kind, 1, JET_bitNewKey), JET_errSuccess);
    // With the range flag an equal seek also limits the cursor to the matching keys and replaces
    // the earlier limit. The count of 5 shows that it stands on the first match, id-5.
    ASSERT_EQ(Jet().Seek(ses_, t, JET_bitSeekEQ | JET_bitSetIndexRange), JET_errSuccess);
    ASSERT_EQ(Jet().IndexRecordCount(ses_, t, &count, 0), JET_errSuccess);
    EXPECT_EQ(count, 5u);

    // Moves backwards from the end, and errors for misuse.
    EXPECT_EQ(Jet().Move(ses_, t, JET_MoveLast, 0), JET_errSuccess);
    EXPECT_EQ(Jet().Move(ses_, t, JET_MovePrevious, 0), JET_errSuccess);
    EXPECT_EQ(Text(ses_, t, cols_.subject), "id30");
    EXPECT_EQ(Jet().SetCurrentIndex(ses_, t, "NoSuchIndex"), JET_errIndexNotFound);
    // The failed index change above left IdIndex current, so keys are still built from its two
    // segments.
    EXPECT_EQ(Jet().MakeKey(ses_, t, &kind, 1, JET_bitNewKey), JET_errSuccess);
    EXPECT_EQ(Jet().MakeKey(ses_, t, &kind, 1, 0), JET_errInvalidBufferSize);  // the second segment is 8 bytes
    long long id = 1;
    // The refused segment did not use up its place in the key, so the 8-byte id is accepted now. A
    // further segment is too many for an index of two.
    EXPECT_EQ(Jet().MakeKey(ses_, t, &id, 8, 0), JET_errSuccess);
    EXPECT_EQ(Jet().MakeKey(ses_, t, &id, 8, 0), JET_errKeyIsMade);
}

// Checks that a session's pending changes are merged into index order and not listed after the
// stored rows.
TEST_F(EseIndexes, UncommittedRowsTakeTheirPlaceInTheIndex)
{
    JET_TABLEID t = CreateMsgTable();
    for (long long id : {10, 30})
        ASSERT_EQ(InsertRow(ses_, t, id, "id" + std::to_string(id)), JET_errSuccess);
    ASSERT_EQ(Jet().SetCurrentIndex(ses_, t, "IdIndex"), JET_errSuccess);
    ASSERT_EQ(Jet().BeginTransaction(ses_), JET_errSuccess);
    ASSERT_EQ(InsertRow(ses_, t, 20, "id20"), JET_errSuccess);
    ASSERT_EQ(SeekId(ses_, t, 10), JET_errSuccess);
    ASSERT_EQ(Jet().Delete(ses_, t), JET_errSuccess);
    // The pending row 20 sorts before the stored 30, and the pending delete already hides 10. The
    // commit that follows must not change this order.
    EXPECT_EQ(Subjects(ses_, t), (std::vector<std::string>{"id20", "id30"}));
    ASSERT_EQ(Jet().CommitTransaction(ses_, 0), JET_errSuccess);
    EXPECT_EQ(Subjects(ses_, t), (std::vector<std::string>{"id20", "id30"}));
}
