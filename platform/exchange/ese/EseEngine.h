// The stand-in ESE engine: instances, sessions, databases, tables, cursors
// and transactions, in memory, with every commit appended to the database
// file (EseLog.h) before it becomes visible. One lock guards the engine;
// every public method takes it, so any thread may call.
#pragma once

#include "EseDefs.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "EseFile.h"

namespace ese {

struct ColumnDef {
    JET_COLUMNID id = 0;
    std::string name;
    JET_COLTYP type = JET_coltypNil;
    JET_GRBIT grbit = 0;
    ULONG cbMax = 0;
    USHORT cp = 0;
    // Kept apart from defaultValue because an empty string alone cannot tell a zero-length default
    // from no default.
    bool hasDefault = false;
    std::string defaultValue;
};

struct IndexDef {
    std::string name;
    // Each column carries its own direction, so one index can mix ascending and descending
    // columns.
    std::vector<std::pair<JET_COLUMNID, bool>> segs;  // column, descending
    JET_GRBIT grbit = 0;
};

// Column values of one row; several values only for multi-valued columns.
struct Record {
    // The vector holds the column's values in order, so an ordinary column has at most one element
    // here.
    std::map<JET_COLUMNID, std::vector<std::string>> cols;
};
using RecordPtr = std::shared_ptr<const Record>;
using IndexSet = std::set<std::pair<std::string, uint64_t>>;

// Shared state that every session sees; uncommitted changes stay in each Session's overlay.
// Cursors and overlays refer to rows by number, not by address.
struct Table {
    uint32_t number = 0;
    std::string name;
    std::map<JET_COLUMNID, ColumnDef> columns;
    JET_COLUMNID nextColumn = 1;
    // The two vectors must change together at matching positions: with two indexes sets has three
    // elements, and indexes[1] is kept in sets[2].
    std::vector<IndexDef> indexes;     // index i is kept in sets[i + 1]
    // The braces give a count here, so a new table starts with one empty set, the row order. Each
    // set sorts by key bytes and then by row number, so rows with equal keys can coexist.
    std::vector<IndexSet> sets{1};     // sets[0]: row order
    // Records are const and shared, so changing a row means putting a new Record in its place;
    // anyone still holding the old pointer keeps an unchanged row.
    std::map<uint64_t, RecordPtr> rows;
    int cursors = 0;
};

struct Database {
    std::string path;
    JET_DBID dbid = 0;
    // Owned here, so destroying the Database also destroys the DbFile, which for a Win32 file
    // closes the handle.
    std::unique_ptr<DbFile> file;
    bool broken = false;  // a failed write could not be undone
    std::map<uint32_t, std::unique_ptr<Table>> tables;
    // Leads from name to table number and must be kept in step with tables. Overlays and row
    // owners use the number, so they don't depend on the name.
    std::map<std::string, uint32_t> byName;  // upper-case name
    uint32_t nextTable = 1;
    uint64_t nextRow = 1;
    // The key is table number and row, so a row can have one owning session at a time.
    // Session::locked records the same fact from the session's side, and the two have to agree.
    std::map<std::pair<uint32_t, uint64_t>, JET_SESID> rowOwners;  // rows of open transactions
};

using TableRef = std::pair<JET_DBID, uint32_t>;
// Uncommitted rows of a session: null marks a deleted row.
using Overlay = std::map<TableRef, std::map<uint64_t, RecordPtr>>;

struct Session {
    JET_SESID id = 0;
    JET_INSTANCE instance = 0;
    std::map<JET_DBID, int> openDbs;
    std::set<JET_TABLEID> cursors;
    // A row has three cases here: no entry means the session has not changed it, a null pointer
    // means it deleted it, and a record is the session's own version.
    Overlay overlay;
    // These are whole overlays held by value, but copying one copies only record pointers, so rows
    // are shared between levels.
    std::vector<Overlay> savepoints;  // one per level below the current
    std::set<std::tuple<JET_DBID, uint32_t, uint64_t>> locked;  // rows this transaction wrote
    int level = 0;
};

struct KeyBuffer {
    std::string key;
    // A key can be built from several MakeKey calls, one column at a time; this tracks how many
    // columns it has so far.
    size_t segments = 0;
    bool made = false;
    // With key "ab" and this flag set, "abz" counts as below the key although plain comparison
    // puts it above, so an upper bound can take in the whole prefix.
    bool limit = false;  // every key with this prefix counts as below it
};

// Holds a single bound, with upper telling which end it limits. The key is the range's own copy,
// so building another key in the KeyBuffer leaves the range alone.
struct IndexRange {
    bool active = false;
    std::string key;
    bool limit = false;
    bool upper = true;
    bool inclusive = false;
};

struct PendingUpdate {
    // JET_prepCancel doubles as the idle value: a new cursor has no update in progress.
    ULONG kind = JET_prepCancel;
    // Held by value and not as a RecordPtr, because it is edited column by column while the stored
    // record stays const.
    Record copy;
    uint64_t row = 0;  // the replaced row
};

enum class CursorState { BeforeFirst, OnRow, AfterLast };

struct Cursor {
    JET_TABLEID id = 0;
    JET_SESID sesid = 0;
    JET_DBID dbid = 0;
    // Borrowed pointers: the Instance owns the Database and the Database owns the Table, so a
    // cursor must be closed before either goes away.
    Database* db = nullptr;
    Table* table = nullptr;
    std::string index;  // empty: row order, or the primary index
    CursorState state = CursorState::BeforeFirst;
    // The position is a key and row number, not a set iterator, so it stays usable when the entry
    // it names is erased. FirstAtOrAfter and LastBefore can search again from it.
    std::string posKey;
    uint64_t posRow = 0;
    KeyBuffer keybuf;
    IndexRange range;
    PendingUpdate update;
};

struct Instance {
    JET_INSTANCE id = 0;
    // Upper-casing the key makes spellings that differ only in case reach the same Database.
    std::map<std::string, std::unique_ptr<Database>> databases;  // upper-case path
};

class Engine {
public:
    static Engine& Get();

    // Instances and sessions.
    JET_ERR Init(JET_INSTANCE* pinstance);
    JET_ERR Term(JET_INSTANCE instance);
    JET_ERR BeginSession(JET_INSTANCE instance, JET_SESID* psesid);
    JET_ERR DupSession(JET_SESID sesid, JET_SESID* psesid);
    JET_ERR EndSession(JET_SESID sesid);

    // Databases.
    JET_ERR CreateDatabase(JET_SESID sesid, const char* file, JET_DBID* pdbid, JET_GRBIT grbit);
    JET_ERR AttachDatabase(JET_SESID sesid, const char* file, JET_GRBIT grbit);
    JET_ERR DetachDatabase(JET_SESID sesid, const char* file);
    JET_ERR OpenDatabase(JET_SESID sesid, const char* file, JET_DBID* pdbid, JET_GRBIT grbit);
    JET_ERR CloseDatabase(JET_SESID sesid, JET_DBID dbid);

    // Schema.
    JET_ERR CreateTable(JET_SESID sesid, JET_DBID dbid, const char* name, JET_TABLEID* ptableid);
    JET_ERR CreateTableColumnIndex(JET_SESID sesid, JET_DBID dbid, JET_TABLECREATE_A* create);
    JET_ERR DeleteTable(JET_SESID sesid, JET_DBID dbid, const char* name);
    JET_ERR RenameTable(JET_SESID sesid, JET_DBID dbid, const char* name, const char* newName);
    JET_ERR AddColumn(JET_SESID sesid, JET_TABLEID tableid, const char* name, const JET_COLUMNDEF* def,
                      const void* pvDefault, unsigned long cbDefault, JET_COLUMNID* pcolumnid);
    JET_ERR DeleteColumn(JET_SESID sesid, JET_TABLEID tableid, const char* name);
    JET_ERR CreateIndex(JET_SESID sesid, JET_TABLEID tableid, const char* name, JET_GRBIT grbit,
                        const char* key, unsigned long cbKey);
    JET_ERR DeleteIndex(JET_SESID sesid, JET_TABLEID tableid, const char* name);
    JET_ERR GetTableColumnInfo(JET_SESID sesid, JET_TABLEID tableid, const char* name, void* pv,
                               unsigned long cb, unsigned long level);
    JET_ERR GetColumnInfo(JET_SESID sesid, JET_DBID dbid, const char* table, const char* name, void* pv,
                          unsigned long cb, unsigned long level);

    // Cursors.
    JET_ERR OpenTable(JET_SESID sesid, JET_DBID dbid, const char* name, JET_TABLEID* ptableid);
    JET_ERR CloseTable(JET_SESID sesid, JET_TABLEID tableid);
    JET_ERR DupCursor(JET_SESID sesid, JET_TABLEID tableid, JET_TABLEID* ptableid);
    JET_ERR SetCurrentIndex(JET_SESID sesid, JET_TABLEID tableid, const char* name, JET_GRBIT grbit);
    JET_ERR GetCurrentIndex(JET_SESID sesid, JET_TABLEID tableid, char* name, unsigned long cb);
    JET_ERR Move(JET_SESID sesid, JET_TABLEID tableid, long rows, JET_GRBIT grbit);
    JET_ERR MakeKey(JET_SESID sesid, JET_TABLEID tableid, const void* pv, unsigned long cb, JET_GRBIT grbit);
    JET_ERR Seek(JET_SESID sesid, JET_TABLEID tableid, JET_GRBIT grbit);
    JET_ERR SetIndexRange(JET_SESID sesid, JET_TABLEID tableid, JET_GRBIT grbit);
    JET_ERR RetrieveKey(JET_SESID sesid, JET_TABLEID tableid, void* pv, unsigned long cb,
                        unsigned long* pcbActual, JET_GRBIT grbit);
    JET_ERR IndexRecordCount(JET_SESID sesid, JET_TABLEID tableid, unsigned long* pcount, unsigned long max);
    JET_ERR GetBookmark(JET_SESID sesid, JET_TABLEID tableid, void* pv, unsigned long cb, unsigned long* pcb);
    JET_ERR GotoBookmark(JET_SESID sesid, JET_TABLEID tableid, const void* pv, unsigned long cb);

    // Rows.
    JET_ERR PrepareUpdate(JET_SESID sesid, JET_TABLEID tableid, unsigned long prep);
    JET_ERR SetColumn(JET_SESID sesid, JET_TABLEID tableid, JET_COLUMNID columnid, const void* pv,
                      unsigned long cb, JET_GRBIT grbit, const JET_SETINFO* psetinfo);
    JET_ERR RetrieveColumn(JET_SESID sesid, JET_TABLEID tableid, JET_COLUMNID columnid, void* pv,
                           unsigned long cb, unsigned long* pcbActual, JET_GRBIT grbit, JET_RETINFO* pretinfo);
    JET_ERR Update(JET_SESID sesid, JET_TABLEID tableid, void* pvBookmark, unsigned long cbBookmark,
                   unsigned long* pcbActual);
    JET_ERR Delete(JET_SESID sesid, JET_TABLEID tableid);

    // Transactions.
    JET_ERR BeginTransaction(JET_SESID sesid);
    JET_ERR CommitTransaction(JET_SESID sesid, JET_GRBIT grbit);
    JET_ERR Rollback(JET_SESID sesid, JET_GRBIT grbit);

private:
    struct Pos {
        std::string key;
        uint64_t row = 0;
    };

    Session* FindSession(JET_SESID sesid);
    Cursor* FindCursor(JET_SESID sesid, JET_TABLEID tableid, JET_ERR& err);
    Database* FindDatabase(JET_SESID sesid, JET_DBID dbid, JET_ERR& err);
    Database* FindDatabase(Session& s, JET_DBID dbid);
    Database* FindAttached(Instance& inst, const std::string& path);
    JET_ERR AttachFile(Instance& inst, const std::string& path, OpenMode mode, Database** out);
    JET_ERR Replay(Database& db);
    JET_ERR AppendFrame(Database& db, std::vector<uint8_t>& payload);
    // The class keyword declares PayloadWriter on the spot, so this header needs no include of the
    // log code.
    JET_ERR Commit(Database& db, class PayloadWriter& w);
    void CloseCursor(Cursor& c);
    void DropSession(Session& s);
    void EndTransactionLevels(Session& s);

    // Schema operations, applied both live and at replay.
    bool ApplyOp(Database& db, class PayloadReader& r);
    JET_ERR ApplyCreateIndex(Table& t, const IndexDef& def);

    // This and the next two helpers take resolved objects instead of handles, so a public method
    // already holding the lock can use them where calling another public method would lock twice.
    JET_ERR AddColumnTo(Database& db, Table& t, const char* name, JET_COLTYP type, JET_GRBIT grbit,
                        ULONG cbMax, USHORT cp, const void* pvDefault, unsigned long cbDefault,
                        JET_COLUMNID* pcolumnid);
    JET_ERR CreateIndexOn(Database& db, Table& t, const char* name, JET_GRBIT grbit, const char* key,
                          unsigned long cbKey);
    JET_ERR CreateTableIn(Database& db, const char* name, Table** out);

    // Visibility and navigation through a session's view.
    const Record* Visible(const Session& s, const Cursor& c, uint64_t row) const;
    const std::map<uint64_t, RecordPtr>* OverlayRows(const Session& s, const Cursor& c) const;
    int Slot(const Table& t, const std::string& index) const;
    // The optional separates a row with no key in this index from one whose key is an empty
    // string.
    std::optional<std::string> KeyOf(const Table& t, int slot, uint64_t row, const Record& r) const;
    // Start points are key and row pairs, as in IndexSet. This search includes its start and
    // LastBefore excludes it, so stepping forward from row 5 among equal keys starts at row 6,
    // while stepping back starts at 5.
    std::optional<Pos> FirstAtOrAfter(const Session& s, const Cursor& c, const std::string* key, uint64_t row) const;
    std::optional<Pos> LastBefore(const Session& s, const Cursor& c, const std::string* key, uint64_t row) const;
    bool InRange(const Cursor& c, const std::string& key) const;
    JET_ERR Land(Cursor& c, const std::optional<Pos>& p, bool forward);
    const Record* Current(const Session& s, const Cursor& c, JET_ERR& err) const;
    JET_ERR CheckUnique(const Session* s, Database& db, Table& t, uint64_t row, const Record& r,
                        const Overlay* pending) const;

    // Writing rows.
    JET_ERR WriteRow(Session& s, Cursor& c, uint64_t row, RecordPtr rec);
    // Rows and index sets describe the same data, so an entry under the old key must go when a row
    // is replaced or deleted.
    void ApplyRow(Database& db, Table& t, uint64_t row, RecordPtr rec);

    // Not recursive: a public method must not call another public one while holding it.
    std::mutex mu_;
    // Members are destroyed in reverse order, so cursors go before the sessions and instances they
    // refer to.
    std::map<JET_INSTANCE, std::unique_ptr<Instance>> instances_;
    std::map<JET_SESID, std::unique_ptr<Session>> sessions_;
    std::map<JET_TABLEID, std::unique_ptr<Cursor>> cursors_;
    // Counting starts at 1, which leaves 0, the default id in the structs, free of any real
    // object.
    JET_INSTANCE nextInstance_ = 1;
    JET_SESID nextSession_ = 1;
    JET_TABLEID nextCursor_ = 1;
    JET_DBID nextDbid_ = 1;
};

}  // namespace ese
