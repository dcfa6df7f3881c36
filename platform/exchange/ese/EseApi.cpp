// The Jet entry points of Ese.Dll, exported under their decorated names by
// EseExports.txt. Each validates nothing itself: the engine checks handles
// and arguments. No C++ exception leaves an entry point.
#include <new>
#include <type_traits>

#include "EseDefs.h"
#include "EseEngine.h"

namespace {

// Passes Jet API calls on to one shared engine and keeps C++ exceptions from crossing the C
// boundary. An entry point wraps its engine call in a lambda and Guard runs it, returning the
// engine's code unchanged or translating an exception. Handles flow from call to call: an instance
// yields a session, a session opens databases, and those yield table cursors. Arguments the engine
// does not take are left unnamed and dropped here. A few entry points answer by themselves, and
// the array forms call the engine once per element.
template <typename F>
JET_ERR Guard(F f) noexcept
{
    try {
        return f();
    } catch (const std::bad_alloc&) {
        // Kept apart from the catch-all so that a caller can tell memory shortage from an internal
        // error.
        return JET_errOutOfMemory;
    } catch (...) {
        return JET_errInternalError;
    }
}

// Called inside the guarded lambdas, so an exception thrown while obtaining the engine is
// translated as well.
ese::Engine& E()
{
    return ese::Engine::Get();
}

}  // namespace

// Signatures follow <esent.h>; the checks at the end keep them in step.
extern "C" {

// The Ese_ prefix keeps these functions distinct from the declarations in esent.h, which the
// checks at the end compare them with.
JET_ERR JET_API Ese_JetInit(JET_INSTANCE* pinstance)
{
    return Guard([&] { return E().Init(pinstance); });
}

JET_ERR JET_API Ese_JetTerm(JET_INSTANCE instance)
{
    return Guard([&] { return E().Term(instance); });
}

// The flags are dropped, so a caller asking for a complete or an abrupt shutdown gets the same
// Term as Ese_JetTerm.
JET_ERR JET_API Ese_JetTerm2(JET_INSTANCE instance, JET_GRBIT)
{
    return Guard([&] { return E().Term(instance); });
}

// Succeeds for every parameter number and value, and writes nothing through the instance pointer.
JET_ERR JET_API Ese_JetSetSystemParameter(JET_INSTANCE*, JET_SESID, unsigned long, JET_API_PTR, JET_PCSTR)
{
    return JET_errSuccess;  // accepted; the engine needs no tuning
}

JET_ERR JET_API Ese_JetGetVersion(JET_SESID, unsigned long* pwVersion)
{
    // Checked here because no engine call follows that could reject a null pointer.
    if (!pwVersion)
        return JET_errInvalidParameter;
    *pwVersion = 0x05000000;
    return JET_errSuccess;
}

// A Jet warning is a positive number, so callers that test for values below zero carry on.
JET_ERR JET_API Ese_JetIdle(JET_SESID, JET_GRBIT)
{
    return JET_wrnNoIdleActivity;
}

// The user name and password are ignored.
JET_ERR JET_API Ese_JetBeginSession(JET_INSTANCE instance, JET_SESID* psesid, JET_PCSTR, JET_PCSTR)
{
    return Guard([&] { return E().BeginSession(instance, psesid); });
}

JET_ERR JET_API Ese_JetDupSession(JET_SESID sesid, JET_SESID* psesid)
{
    return Guard([&] { return E().DupSession(sesid, psesid); });
}

JET_ERR JET_API Ese_JetEndSession(JET_SESID sesid, JET_GRBIT)
{
    return Guard([&] { return E().EndSession(sesid); });
}

// The connect string is ignored; the flags do reach the engine.
JET_ERR JET_API Ese_JetCreateDatabase(JET_SESID sesid, JET_PCSTR file, JET_PCSTR, JET_DBID* pdbid, JET_GRBIT grbit)
{
    return Guard([&] { return E().CreateDatabase(sesid, file, pdbid, grbit); });
}

// The page limit is dropped, so this does the same as Ese_JetCreateDatabase and a caller's size
// cap has no effect.
JET_ERR JET_API Ese_JetCreateDatabase2(JET_SESID sesid, JET_PCSTR file, const unsigned long, JET_DBID* pdbid,
                                       JET_GRBIT grbit)
{
    return Guard([&] { return E().CreateDatabase(sesid, file, pdbid, grbit); });
}

JET_ERR JET_API Ese_JetAttachDatabase(JET_SESID sesid, JET_PCSTR file, JET_GRBIT grbit)
{
    return Guard([&] { return E().AttachDatabase(sesid, file, grbit); });
}

// Here too the page limit is dropped, which leaves the same call as Ese_JetAttachDatabase.
JET_ERR JET_API Ese_JetAttachDatabase2(JET_SESID sesid, JET_PCSTR file, const unsigned long, JET_GRBIT grbit)
{
    return Guard([&] { return E().AttachDatabase(sesid, file, grbit); });
}

JET_ERR JET_API Ese_JetDetachDatabase(JET_SESID sesid, JET_PCSTR file)
{
    return Guard([&] { return E().DetachDatabase(sesid, file); });
}

JET_ERR JET_API Ese_JetOpenDatabase(JET_SESID sesid, JET_PCSTR file, JET_PCSTR, JET_DBID* pdbid, JET_GRBIT grbit)
{
    return Guard([&] { return E().OpenDatabase(sesid, file, pdbid, grbit); });
}

JET_ERR JET_API Ese_JetCloseDatabase(JET_SESID sesid, JET_DBID dbid, JET_GRBIT)
{
    return Guard([&] { return E().CloseDatabase(sesid, dbid); });
}

// The initial page count and density are storage hints and are not passed on.
JET_ERR JET_API Ese_JetCreateTable(JET_SESID sesid, JET_DBID dbid, JET_PCSTR name, unsigned long, unsigned long,
                                   JET_TABLEID* ptableid)
{
    return Guard([&] { return E().CreateTable(sesid, dbid, name, ptableid); });
}

// The structure is passed as a writable pointer, because in the Jet API it also carries results
// back, among them the new table's handle.
JET_ERR JET_API Ese_JetCreateTableColumnIndex(JET_SESID sesid, JET_DBID dbid, JET_TABLECREATE_A* create)
{
    return Guard([&] { return E().CreateTableColumnIndex(sesid, dbid, create); });
}

JET_ERR JET_API Ese_JetDeleteTable(JET_SESID sesid, JET_DBID dbid, JET_PCSTR name)
{
    return Guard([&] { return E().DeleteTable(sesid, dbid, name); });
}

JET_ERR JET_API Ese_JetRenameTable(JET_SESID sesid, JET_DBID dbid, JET_PCSTR name, JET_PCSTR newName)
{
    return Guard([&] { return E().RenameTable(sesid, dbid, name, newName); });
}

JET_ERR JET_API Ese_JetAddColumn(JET_SESID sesid, JET_TABLEID tableid, JET_PCSTR name, const JET_COLUMNDEF* def,
                                 const void* pvDefault, unsigned long cbDefault, JET_COLUMNID* pcolumnid)
{
    return Guard([&] { return E().AddColumn(sesid, tableid, name, def, pvDefault, cbDefault, pcolumnid); });
}

JET_ERR JET_API Ese_JetDeleteColumn(JET_SESID sesid, JET_TABLEID tableid, JET_PCSTR name)
{
    return Guard([&] { return E().DeleteColumn(sesid, tableid, name); });
}

// cbKey is passed along with the key because a Jet key description is a list with embedded nulls,
// such as "+a\0-b\0\0", whose length strlen would get wrong. The density is dropped.
JET_ERR JET_API Ese_JetCreateIndex(JET_SESID sesid, JET_TABLEID tableid, JET_PCSTR name, JET_GRBIT grbit,
                                   const char* key, unsigned long cbKey, unsigned long)
{
    return Guard([&] { return E().CreateIndex(sesid, tableid, name, grbit, key, cbKey); });
}

// Creates the indexes one by one and stops at the first error. Those created before it are not
// undone here, and the err fields of later elements keep their old values.
JET_ERR JET_API Ese_JetCreateIndex2(JET_SESID sesid, JET_TABLEID tableid, JET_INDEXCREATE_A* indexes,
                                    unsigned long count)
{
    // The return type is spelled out because the Jet constants are plain int while err is a
    // JET_ERR, and a lambda cannot deduce one type from both.
    return Guard([&]() -> JET_ERR {
        // A null array is accepted when the count is 0; the loop then does nothing and the call
        // succeeds.
        if (count && !indexes)
            return JET_errInvalidParameter;
        for (unsigned long i = 0; i < count; ++i) {
            JET_INDEXCREATE_A& ic = indexes[i];
            // Only the name, flags and key are used from each element.
            ic.err = E().CreateIndex(sesid, tableid, ic.szIndexName, ic.grbit, ic.szKey, ic.cbKey);
            if (ic.err < 0)
                return ic.err;
        }
        // A warning from a single index stays in its err field and is not returned, unlike in the
        // column array calls below.
        return JET_errSuccess;
    });
}

JET_ERR JET_API Ese_JetDeleteIndex(JET_SESID sesid, JET_TABLEID tableid, JET_PCSTR name)
{
    return Guard([&] { return E().DeleteIndex(sesid, tableid, name); });
}

// In the Jet API level decides what is written to pv, so cb has to match the structure that
// belongs to that level.
JET_ERR JET_API Ese_JetGetTableColumnInfo(JET_SESID sesid, JET_TABLEID tableid, JET_PCSTR name, void* pv,
                                          unsigned long cb, unsigned long level)
{
    return Guard([&] { return E().GetTableColumnInfo(sesid, tableid, name, pv, cb, level); });
}

JET_ERR JET_API Ese_JetGetColumnInfo(JET_SESID sesid, JET_DBID dbid, JET_PCSTR table, JET_PCSTR name, void* pv,
                                     unsigned long cb, unsigned long level)
{
    return Guard([&] { return E().GetColumnInfo(sesid, dbid, table, name, pv, cb, level); });
}

// The parameter block and flags are dropped, so a request for read-only or exclusive access to the
// table has no effect.
JET_ERR JET_API Ese_JetOpenTable(JET_SESID sesid, JET_DBID dbid, JET_PCSTR name, const void*, unsigned long,
                                 JET_GRBIT, JET_TABLEID* ptableid)
{
    return Guard([&] { return E().OpenTable(sesid, dbid, name, ptableid); });
}

JET_ERR JET_API Ese_JetCloseTable(JET_SESID sesid, JET_TABLEID tableid)
{
    return Guard([&] { return E().CloseTable(sesid, tableid); });
}

// The new cursor has a handle of its own, which the caller closes separately from the first.
JET_ERR JET_API Ese_JetDupCursor(JET_SESID sesid, JET_TABLEID tableid, JET_TABLEID* ptableid, JET_GRBIT)
{
    return Guard([&] { return E().DupCursor(sesid, tableid, ptableid); });
}

// Passes 0 as flags, which is also the value of JET_bitMoveFirst in esent.h.
JET_ERR JET_API Ese_JetSetCurrentIndex(JET_SESID sesid, JET_TABLEID tableid, JET_PCSTR name)
{
    return Guard([&] { return E().SetCurrentIndex(sesid, tableid, name, 0); });
}

JET_ERR JET_API Ese_JetSetCurrentIndex2(JET_SESID sesid, JET_TABLEID tableid, JET_PCSTR name, JET_GRBIT grbit)
{
    return Guard([&] { return E().SetCurrentIndex(sesid, tableid, name, grbit); });
}

// The tag sequence number is dropped, so this equals Ese_JetSetCurrentIndex2.
JET_ERR JET_API Ese_JetSetCurrentIndex3(JET_SESID sesid, JET_TABLEID tableid, JET_PCSTR name, JET_GRBIT grbit,
                                        unsigned long)
{
    return Guard([&] { return E().SetCurrentIndex(sesid, tableid, name, grbit); });
}

JET_ERR JET_API Ese_JetGetCurrentIndex(JET_SESID sesid, JET_TABLEID tableid, JET_PSTR name, unsigned long cb)
{
    return Guard([&] { return E().GetCurrentIndex(sesid, tableid, name, cb); });
}

JET_ERR JET_API Ese_JetMove(JET_SESID sesid, JET_TABLEID tableid, long rows, JET_GRBIT grbit)
{
    return Guard([&] { return E().Move(sesid, tableid, rows, grbit); });
}

// Callers build a key here, one call per key column, before Ese_JetSeek or Ese_JetSetIndexRange
// uses it. This layer does not check that order.
JET_ERR JET_API Ese_JetMakeKey(JET_SESID sesid, JET_TABLEID tableid, const void* pv, unsigned long cb,
                               JET_GRBIT grbit)
{
    return Guard([&] { return E().MakeKey(sesid, tableid, pv, cb, grbit); });
}

JET_ERR JET_API Ese_JetSeek(JET_SESID sesid, JET_TABLEID tableid, JET_GRBIT grbit)
{
    return Guard([&] { return E().Seek(sesid, tableid, grbit); });
}

JET_ERR JET_API Ese_JetSetIndexRange(JET_SESID sesid, JET_TABLEID tableid, JET_GRBIT grbit)
{
    return Guard([&] { return E().SetIndexRange(sesid, tableid, grbit); });
}

JET_ERR JET_API Ese_JetRetrieveKey(JET_SESID sesid, JET_TABLEID tableid, void* pv, unsigned long cb,
                                   unsigned long* pcbActual, JET_GRBIT grbit)
{
    return Guard([&] { return E().RetrieveKey(sesid, tableid, pv, cb, pcbActual, grbit); });
}

JET_ERR JET_API Ese_JetIndexRecordCount(JET_SESID sesid, JET_TABLEID tableid, unsigned long* pcount,
                                        unsigned long max)
{
    return Guard([&] { return E().IndexRecordCount(sesid, tableid, pcount, max); });
}

// The bytes returned here are what Ese_JetGotoBookmark takes to get back to the record.
JET_ERR JET_API Ese_JetGetBookmark(JET_SESID sesid, JET_TABLEID tableid, void* pv, unsigned long cb,
                                   unsigned long* pcb)
{
    return Guard([&] { return E().GetBookmark(sesid, tableid, pv, cb, pcb); });
}

JET_ERR JET_API Ese_JetGotoBookmark(JET_SESID sesid, JET_TABLEID tableid, void* pv, unsigned long cb)
{
    return Guard([&] { return E().GotoBookmark(sesid, tableid, pv, cb); });
}

// Opens the sequence for changing a record: prepare, set columns, then Ese_JetUpdate to store it.
// This layer keeps no state of its own about that sequence.
JET_ERR JET_API Ese_JetPrepareUpdate(JET_SESID sesid, JET_TABLEID tableid, unsigned long prep)
{
    return Guard([&] { return E().PrepareUpdate(sesid, tableid, prep); });
}

// psetinfo goes through as given. The array form below builds one for each column instead.
JET_ERR JET_API Ese_JetSetColumn(JET_SESID sesid, JET_TABLEID tableid, JET_COLUMNID columnid, const void* pv,
                                 unsigned long cb, JET_GRBIT grbit, JET_SETINFO* psetinfo)
{
    return Guard([&] { return E().SetColumn(sesid, tableid, columnid, pv, cb, grbit, psetinfo); });
}

// Sets several columns of the record being prepared. It stops at the first error, with earlier
// columns already set and the err fields of later ones untouched.
JET_ERR JET_API Ese_JetSetColumns(JET_SESID sesid, JET_TABLEID tableid, JET_SETCOLUMN* cols, unsigned long count)
{
    return Guard([&]() -> JET_ERR {
        if (count && !cols)
            return JET_errInvalidParameter;
        JET_ERR result = JET_errSuccess;
        for (unsigned long i = 0; i < count; ++i) {
            // The structure's size comes first, then the offset into a long value and the number
            // of the value within a multi-valued column.
            JET_SETINFO info{sizeof(JET_SETINFO), cols[i].ibLongValue, cols[i].itagSequence};
            cols[i].err = E().SetColumn(sesid, tableid, cols[i].columnid, cols[i].pvData, cols[i].cbData,
                                        cols[i].grbit, &info);
            if (cols[i].err < 0)
                return cols[i].err;
            // Only the first warning becomes the overall result; later ones are found in the err
            // field of their own column.
            if (cols[i].err > 0 && result == JET_errSuccess)
                result = cols[i].err;
        }
        return result;
    });
}

JET_ERR JET_API Ese_JetRetrieveColumn(JET_SESID sesid, JET_TABLEID tableid, JET_COLUMNID columnid, void* pv,
                                      unsigned long cb, unsigned long* pcbActual, JET_GRBIT grbit,
                                      JET_RETINFO* pretinfo)
{
    return Guard([&] { return E().RetrieveColumn(sesid, tableid, columnid, pv, cb, pcbActual, grbit, pretinfo); });
}

// Reads several columns, with the same rules as Ese_JetSetColumns: an error ends the loop and the
// first warning is returned. If column 0 is truncated (1006) and column 1 is null (1004), the
// result is 1006 and the 1004 stays in column 1's err.
JET_ERR JET_API Ese_JetRetrieveColumns(JET_SESID sesid, JET_TABLEID tableid, JET_RETRIEVECOLUMN* cols,
                                       unsigned long count)
{
    return Guard([&]() -> JET_ERR {
        if (count && !cols)
            return JET_errInvalidParameter;
        JET_ERR result = JET_errSuccess;
        for (unsigned long i = 0; i < count; ++i) {
            // The last field is an output and starts at 0, so a defined value is copied back even
            // if the engine does not fill it in.
            JET_RETINFO info{sizeof(JET_RETINFO), cols[i].ibLongValue, cols[i].itagSequence, 0};
            // The actual length goes straight into the caller's element, so each column reports
            // its own size.
            cols[i].err = E().RetrieveColumn(sesid, tableid, cols[i].columnid, cols[i].pvData, cols[i].cbData,
                                             &cols[i].cbActual, cols[i].grbit, &info);
            // Copied before the error check, so the field is written for the failing column too.
            cols[i].columnidNextTagged = info.columnidNextTagged;
            if (cols[i].err < 0)
                return cols[i].err;
            if (cols[i].err > 0 && result == JET_errSuccess)
                result = cols[i].err;
        }
        return result;
    });
}

// Ends what Ese_JetPrepareUpdate began. The bookmark buffer lets the caller find the stored record
// again.
JET_ERR JET_API Ese_JetUpdate(JET_SESID sesid, JET_TABLEID tableid, void* pvBookmark, unsigned long cbBookmark,
                              unsigned long* pcbActual)
{
    return Guard([&] { return E().Update(sesid, tableid, pvBookmark, cbBookmark, pcbActual); });
}

JET_ERR JET_API Ese_JetDelete(JET_SESID sesid, JET_TABLEID tableid)
{
    return Guard([&] { return E().Delete(sesid, tableid); });
}

// Takes no flags, while commit and rollback pass theirs on to the engine.
JET_ERR JET_API Ese_JetBeginTransaction(JET_SESID sesid)
{
    return Guard([&] { return E().BeginTransaction(sesid); });
}

JET_ERR JET_API Ese_JetCommitTransaction(JET_SESID sesid, JET_GRBIT grbit)
{
    return Guard([&] { return E().CommitTransaction(sesid, grbit); });
}

JET_ERR JET_API Ese_JetRollback(JET_SESID sesid, JET_GRBIT grbit)
{
    return Guard([&] { return E().Rollback(sesid, grbit); });
}

// The entry points no caller of this stand-in uses (backup, restore,
// statistics, temporary tables, ...): one per argument size, so that each
// pops what its caller pushed.
#define ESE_UNSUPPORTED(bytes, ...) \
    JET_ERR JET_API EseUnsupported##bytes(__VA_ARGS__) { return JET_errFeatureNotAvailable; }
using P = JET_API_PTR;
// The number must be four times the count of P: three parameters make 12. Under the 32-bit stdcall
// convention the called function removes its arguments, so exporting a name with the wrong variant
// would shift the caller's stack pointer. The arguments are never looked at.
ESE_UNSUPPORTED(0, void)
ESE_UNSUPPORTED(4, P)
ESE_UNSUPPORTED(8, P, P)
ESE_UNSUPPORTED(12, P, P, P)
ESE_UNSUPPORTED(16, P, P, P, P)
ESE_UNSUPPORTED(20, P, P, P, P, P)
ESE_UNSUPPORTED(24, P, P, P, P, P, P)
ESE_UNSUPPORTED(28, P, P, P, P, P, P, P)
ESE_UNSUPPORTED(32, P, P, P, P, P, P, P, P)
ESE_UNSUPPORTED(36, P, P, P, P, P, P, P, P, P)

}  // extern "C"

// Compares the full pointer types, so a differing parameter, return type or, on 32-bit x86,
// calling convention stops the build and the message names both functions. decltype does not
// evaluate its operand, so naming the header's functions needs no link to the system's library.
#define ESE_SAME_AS(ours, header) \
    static_assert(std::is_same_v<decltype(&ours), decltype(&header)>, #ours " differs from " #header)
ESE_SAME_AS(Ese_JetInit, ::JetInit);
ESE_SAME_AS(Ese_JetTerm, ::JetTerm);
ESE_SAME_AS(Ese_JetTerm2, ::JetTerm2);
// Functions that take text are compared with the header's A variants, because these entry points
// accept char strings.
ESE_SAME_AS(Ese_JetSetSystemParameter, ::JetSetSystemParameterA);
ESE_SAME_AS(Ese_JetGetVersion, ::JetGetVersion);
ESE_SAME_AS(Ese_JetIdle, ::JetIdle);
ESE_SAME_AS(Ese_JetBeginSession, ::JetBeginSessionA);
ESE_SAME_AS(Ese_JetDupSession, ::JetDupSession);
ESE_SAME_AS(Ese_JetEndSession, ::JetEndSession);
ESE_SAME_AS(Ese_JetCreateDatabase, ::JetCreateDatabaseA);
ESE_SAME_AS(Ese_JetCreateDatabase2, ::JetCreateDatabase2A);
ESE_SAME_AS(Ese_JetAttachDatabase, ::JetAttachDatabaseA);
ESE_SAME_AS(Ese_JetAttachDatabase2, ::JetAttachDatabase2A);
ESE_SAME_AS(Ese_JetDetachDatabase, ::JetDetachDatabaseA);
ESE_SAME_AS(Ese_JetOpenDatabase, ::JetOpenDatabaseA);
ESE_SAME_AS(Ese_JetCloseDatabase, ::JetCloseDatabase);
ESE_SAME_AS(Ese_JetCreateTable, ::JetCreateTableA);
ESE_SAME_AS(Ese_JetCreateTableColumnIndex, ::JetCreateTableColumnIndexA);
ESE_SAME_AS(Ese_JetDeleteTable, ::JetDeleteTableA);
ESE_SAME_AS(Ese_JetRenameTable, ::JetRenameTableA);
ESE_SAME_AS(Ese_JetAddColumn, ::JetAddColumnA);
ESE_SAME_AS(Ese_JetDeleteColumn, ::JetDeleteColumnA);
ESE_SAME_AS(Ese_JetCreateIndex, ::JetCreateIndexA);
// The array type is the A form as well, matching JET_INDEXCREATE_A in the definition.
ESE_SAME_AS(Ese_JetCreateIndex2, ::JetCreateIndex2A);
ESE_SAME_AS(Ese_JetDeleteIndex, ::JetDeleteIndexA);
ESE_SAME_AS(Ese_JetGetTableColumnInfo, ::JetGetTableColumnInfoA);
ESE_SAME_AS(Ese_JetGetColumnInfo, ::JetGetColumnInfoA);
ESE_SAME_AS(Ese_JetOpenTable, ::JetOpenTableA);
ESE_SAME_AS(Ese_JetCloseTable, ::JetCloseTable);
ESE_SAME_AS(Ese_JetDupCursor, ::JetDupCursor);
ESE_SAME_AS(Ese_JetSetCurrentIndex, ::JetSetCurrentIndexA);
ESE_SAME_AS(Ese_JetSetCurrentIndex2, ::JetSetCurrentIndex2A);
ESE_SAME_AS(Ese_JetSetCurrentIndex3, ::JetSetCurrentIndex3A);
ESE_SAME_AS(Ese_JetGetCurrentIndex, ::JetGetCurrentIndexA);
ESE_SAME_AS(Ese_JetMove, ::JetMove);
ESE_SAME_AS(Ese_JetMakeKey, ::JetMakeKey);
ESE_SAME_AS(Ese_JetSeek, ::JetSeek);
ESE_SAME_AS(Ese_JetSetIndexRange, ::JetSetIndexRange);
ESE_SAME_AS(Ese_JetRetrieveKey, ::JetRetrieveKey);
ESE_SAME_AS(Ese_JetIndexRecordCount, ::JetIndexRecordCount);
ESE_SAME_AS(Ese_JetGetBookmark, ::JetGetBookmark);
ESE_SAME_AS(Ese_JetGotoBookmark, ::JetGotoBookmark);
ESE_SAME_AS(Ese_JetPrepareUpdate, ::JetPrepareUpdate);
ESE_SAME_AS(Ese_JetSetColumn, ::JetSetColumn);
ESE_SAME_AS(Ese_JetSetColumns, ::JetSetColumns);
ESE_SAME_AS(Ese_JetRetrieveColumn, ::JetRetrieveColumn);
ESE_SAME_AS(Ese_JetRetrieveColumns, ::JetRetrieveColumns);
ESE_SAME_AS(Ese_JetUpdate, ::JetUpdate);
ESE_SAME_AS(Ese_JetDelete, ::JetDelete);
ESE_SAME_AS(Ese_JetBeginTransaction, ::JetBeginTransaction);
ESE_SAME_AS(Ese_JetCommitTransaction, ::JetCommitTransaction);
// The EseUnsupported functions have no check, as each stands in for several header functions with
// different parameters. A new real entry point needs a line in this list.
ESE_SAME_AS(Ese_JetRollback, ::JetRollback);
