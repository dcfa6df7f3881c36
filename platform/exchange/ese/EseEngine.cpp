// The stand-in ESE engine. Divided into: helpers and the operation codes of
// the database file; instances and sessions; databases (attach, replay,
// append); schema; cursors and navigation; rows; transactions.
//
// Every change reaches memory only after its frame is in the file and
// flushed: schema changes and rows written outside a transaction at once,
// rows of a transaction at its outermost commit. Until then a session's
// rows live in its overlay, which only that session sees.
#include "EseEngine.h"

#include <algorithm>
#include <cstring>

#include "EseDefs.h"
#include "EseKey.h"
#include "EseLog.h"

namespace ese {
namespace {

// These codes are stored in the database file and read back by ApplyOp, so an existing number has
// to keep its meaning. An operation starts with its code in one byte and a table number in 32
// bits; the fields after that must be read in the order in which they were written. One frame may
// hold several operations back to back.
enum Op : uint8_t {
    OpCreateTable = 1,
    OpAddColumn = 2,
    OpCreateIndex = 3,
    OpDeleteTable = 4,
    OpDeleteColumn = 5,
    OpDeleteIndex = 6,
    OpPutRow = 7,
    OpDeleteRow = 8,
    OpRenameTable = 9,
};

constexpr size_t kNameMost = 64;
// Size limit of a binary or text value whose column gives no cbMax; SetColumn enforces it and
// FillColumnDef reports it.
constexpr ULONG kDefaultVarMax = 255;

// Folds ASCII letters alone, without a locale, so other bytes compare exactly. Name and path
// lookups put both sides through this, which makes "Msg" and "MSG" the same name while the stored
// spelling is kept.
std::string Upper(std::string_view s)
{
    std::string u(s);
    for (char& c : u)
        if (c >= 'a' && c <= 'z')
            c = char(c - 'a' + 'A');
    return u;
}

bool ValidName(const char* name)
{
    if (!name)
        return false;
    // Reading stops after 65 bytes, so a very long name is not scanned to its end; a length of 65
    // then means too long, and 0 is refused as empty.
    size_t n = strnlen(name, kNameMost + 1);
    return n > 0 && n <= kNameMost;
}

// Turns a caller's path into the full form whose upper case is the key in an instance's databases,
// so that a relative and an absolute spelling of one file meet at the same entry.
std::string FullPath(const char* file)
{
    char buf[MAX_PATH * 2];
    DWORD n = GetFullPathNameA(file, sizeof(buf), buf, nullptr);
    // On success the call returns the length without the terminator; a result of at least the
    // buffer size is the space it would have needed. In that case, and on failure with 0, the path
    // is used as given.
    if (n == 0 || n >= sizeof(buf))
        return file;
    return std::string(buf, n);
}

// The OpPutRow case of ApplyOp reads this same layout. A multi-valued column with two values is
// written as its id, the count 2 and the two byte strings.
void EncodeRecord(PayloadWriter& w, const Record& r)
{
    w.U32(uint32_t(r.cols.size()));
    for (const auto& [col, vals] : r.cols) {
        w.U32(col);
        w.U32(uint32_t(vals.size()));
        for (const auto& v : vals)
            w.Bytes(v);
    }
}

// Writes the full operation, code and table number included, so that a caller can put several into
// one payload, as CreateTableColumnIndex does. The default is written even when hasDefault is 0,
// which keeps the field order fixed for ApplyOp.
void EncodeColumn(PayloadWriter& w, uint32_t table, const ColumnDef& c)
{
    w.U8(OpAddColumn);
    w.U32(table);
    w.U32(c.id);
    w.Bytes(c.name);
    w.U32(uint32_t(c.type));
    w.U32(c.grbit);
    w.U32(c.cbMax);
    w.U16(c.cp);
    w.U8(c.hasDefault ? 1 : 0);
    w.Bytes(c.defaultValue);
}

void EncodeIndex(PayloadWriter& w, uint32_t table, const IndexDef& d)
{
    w.U8(OpCreateIndex);
    w.U32(table);
    w.Bytes(d.name);
    w.U32(d.grbit);
    w.U32(uint32_t(d.segs.size()));
    for (const auto& [col, desc] : d.segs) {
        w.U32(col);
        w.U8(desc ? 1 : 0);
    }
}

// A bookmark is the row number in 8 bytes, highest byte first, so that comparing bytes gives the
// same order as comparing numbers. Row 258 becomes six zero bytes, then 1 and 2. KeyOf uses the
// same string as the key of slot 0, the row-order set.
std::string BookmarkOf(uint64_t row)
{
    std::string b(8, '\0');
    for (int i = 0; i < 8; ++i)
        b[i] = char(row >> (8 * (7 - i)));
    return b;
}

// Copies a value out with Jet's truncation rule.
JET_ERR CopyOut(const std::string& v, size_t offset, void* pv, unsigned long cb, unsigned long* pcbActual)
{
    // An offset at or past the end leaves nothing to copy and is not an error. For a 10-byte
    // value, offset 4 and cb 3, the reported size is 6, three bytes are copied and the result is
    // JET_wrnBufferTruncated.
    size_t avail = offset < v.size() ? v.size() - offset : 0;
    if (pcbActual)
        *pcbActual = static_cast<unsigned long>(avail);
    size_t n = std::min<size_t>(avail, cb);
    if (n && !pv)
        return JET_errInvalidParameter;
    if (n)
        std::memcpy(pv, v.data() + offset, n);
    return n < avail ? JET_wrnBufferTruncated : JET_errSuccess;
}

// Compares an index entry with a search key that may cover just its first bytes. An entry that
// starts with the key counts as equal, or as below the key when limit is set, because a limit key
// stands after everything sharing its prefix. With key "AB", entry "ABC" gives 0, or -1 with
// limit, and "AC" gives 1.
int ComparePrefix(const std::string& entry, const std::string& key, bool limit)
{
    if (entry.compare(0, key.size(), key) == 0)
        return limit ? -1 : 0;
    return entry < key ? -1 : 1;
}

}  // namespace

Engine& Engine::Get()
{
    static Engine* engine = new Engine;  // never destroyed: callers may outlive statics
    return *engine;
}

// ---------------------------------------------------------------- instances, sessions

JET_ERR Engine::Init(JET_INSTANCE* pinstance)
{
    std::lock_guard lock(mu_);
    // *pinstance is read before it is written, so the caller has to initialize it: the id of a
    // live instance is refused, while zero or an unknown id is replaced with a new one.
    if (pinstance && *pinstance && instances_.count(*pinstance))
        return JET_errAlreadyInitialized;
    auto inst = std::make_unique<Instance>();
    inst->id = nextInstance_++;
    if (pinstance)
        *pinstance = inst->id;
    instances_[inst->id] = std::move(inst);
    return JET_errSuccess;
}

JET_ERR Engine::Term(JET_INSTANCE instance)
{
    std::lock_guard lock(mu_);
    // The old single-instance form terminates the one instance there is.
    if (instance == 0 && instances_.size() == 1)
        instance = instances_.begin()->first;
    auto it = instances_.find(instance);
    if (it == instances_.end())
        return JET_errNotInitialized;
    // Sessions go before the instance, because their cursors hold pointers to its databases and
    // tables. The successor is taken first, since DropSession erases the current entry from
    // sessions_.
    for (auto s = sessions_.begin(); s != sessions_.end();) {
        auto next = std::next(s);
        if (s->second->instance == instance)
            DropSession(*s->second);
        s = next;
    }
    instances_.erase(it);
    return JET_errSuccess;
}

JET_ERR Engine::BeginSession(JET_INSTANCE instance, JET_SESID* psesid)
{
    std::lock_guard lock(mu_);
    if (!psesid)
        return JET_errInvalidParameter;
    if (instance == 0 && instances_.size() == 1)
        instance = instances_.begin()->first;
    // Other methods fetch the session's instance with instances_.at, so a session must not start
    // on an unknown one; Term keeps the rule from the other side by dropping the sessions of an
    // instance it removes.
    if (!instances_.count(instance))
        return JET_errNotInitialized;
    auto s = std::make_unique<Session>();
    s->id = nextSession_++;
    s->instance = instance;
    *psesid = s->id;
    sessions_[s->id] = std::move(s);
    return JET_errSuccess;
}

JET_ERR Engine::DupSession(JET_SESID sesid, JET_SESID* psesid)
{
    // The inner block releases mu_ before BeginSession locks it itself. The instance id is copied
    // out because the session may be gone by then, and BeginSession checks the instance again.
    JET_INSTANCE instance;
    {
        std::lock_guard lock(mu_);
        Session* s = FindSession(sesid);
        if (!s)
            return JET_errInvalidSesid;
        instance = s->instance;
    }
    return BeginSession(instance, psesid);
}

JET_ERR Engine::EndSession(JET_SESID sesid)
{
    std::lock_guard lock(mu_);
    Session* s = FindSession(sesid);
    if (!s)
        return JET_errInvalidSesid;
    DropSession(*s);
    return JET_errSuccess;
}

Session* Engine::FindSession(JET_SESID sesid)
{
    auto it = sessions_.find(sesid);
    return it == sessions_.end() ? nullptr : it->second.get();
}

// The caller holds mu_. Pending updates and an open transaction are discarded, not committed.
// Erasing the session comes last because it destroys s.
void Engine::DropSession(Session& s)
{
    for (JET_TABLEID id : s.cursors)
        cursors_.at(id)->update = PendingUpdate{};
    EndTransactionLevels(s);
    // CloseCursor removes the id from s.cursors, so the loop runs over a copy; iterating the set
    // itself would break when its current element is erased.
    for (JET_TABLEID id : std::set<JET_TABLEID>(s.cursors)) {
        auto it = cursors_.find(id);
        if (it != cursors_.end())
            CloseCursor(*it->second);
    }
    sessions_.erase(s.id);
}

// Ends every level of the session's transaction and releases its row locks;
// rows still in the overlay never land.
void Engine::EndTransactionLevels(Session& s)
{
    // Every row the transaction wrote at any level, also in levels rolled back.
    for (const auto& [dbid, table, row] : s.locked) {
        for (auto& [iid, inst] : instances_)
            for (auto& [path, db] : inst->databases)
                if (db->dbid == dbid)
                    db->rowOwners.erase({table, row});
    }
    s.locked.clear();
    s.overlay.clear();
    s.savepoints.clear();
    s.level = 0;
}

// ---------------------------------------------------------------- databases

Database* Engine::FindAttached(Instance& inst, const std::string& path)
{
    auto it = inst.databases.find(Upper(path));
    return it == inst.databases.end() ? nullptr : it->second.get();
}

// Resolves both ids in one step for the public methods: err names which one was wrong and is set
// on success as well.
Database* Engine::FindDatabase(JET_SESID sesid, JET_DBID dbid, JET_ERR& err)
{
    Session* s = FindSession(sesid);
    Database* db = s ? FindDatabase(*s, dbid) : nullptr;
    err = !s ? JET_errInvalidSesid : db ? JET_errSuccess : JET_errInvalidDatabaseId;
    return db;
}

Database* Engine::FindDatabase(Session& s, JET_DBID dbid)
{
    // Attaching is not enough: the session itself must have opened the database, which
    // CreateDatabase and OpenDatabase record in openDbs.
    if (!s.openDbs.count(dbid))
        return nullptr;
    auto inst = instances_.find(s.instance);
    if (inst == instances_.end())
        return nullptr;
    for (auto& [path, db] : inst->second->databases)
        if (db->dbid == dbid)
            return db.get();
    return nullptr;
}

// Opens or creates the file and brings it into memory. The database is registered as the last
// step, so a failure before that leaves the instance as it was and the half-built object is
// released on return.
JET_ERR Engine::AttachFile(Instance& inst, const std::string& path, OpenMode mode, Database** out)
{
    auto db = std::make_unique<Database>();
    db->path = path;
    JET_ERR err = CurrentFileSystem().Open(path, mode, db->file);
    if (err < 0)
        return err;
    if (mode != OpenMode::Existing || db->file->Size() == 0) {
        // A new file, or one whose creation was cut off before its header.
        auto header = FileHeader();
        if (!db->file->Truncate(0) || !db->file->Append(header) || !db->file->Flush())
            return JET_errDiskIO;
    } else if ((err = Replay(*db)) < 0) {
        return err;
    }
    db->dbid = nextDbid_++;
    *out = db.get();
    inst.databases[Upper(path)] = std::move(db);
    return JET_errSuccess;
}

// Rebuilds the memory image by running the frames through ApplyOp in file order. One frame can
// carry several operations, so a payload is read to its end; an operation that cannot be applied
// makes the whole file count as corrupted.
JET_ERR Engine::Replay(Database& db)
{
    std::vector<uint8_t> image;
    if (!db.file->ReadAll(image))
        return JET_errDiskIO;
    ScanResult scan = ScanFile(image);
    if (scan.status != ScanStatus::Ok)
        return JET_errDatabaseCorrupted;
    for (auto payload : scan.payloads) {
        PayloadReader r(payload);
        while (!r.AtEnd()) {
            if (!ApplyOp(db, r))
                return JET_errDatabaseCorrupted;
        }
    }
    // Cut a torn last frame so that later frames follow a valid one.
    if (scan.validEnd < image.size() && (!db.file->Truncate(scan.validEnd) || !db.file->Flush()))
        return JET_errDiskIO;
    return JET_errSuccess;
}

// Makes one frame durable, and on failure cuts the file back to its former length. It does not
// touch tables or rows: callers change memory after it succeeds or, like CreateIndexOn, undo their
// change when it fails.
JET_ERR Engine::AppendFrame(Database& db, std::vector<uint8_t>& payload)
{
    // Set when a failed write could not be cut off again; the state of the file's end is then
    // unknown and further frames are refused.
    if (db.broken)
        return JET_errDiskIO;
    auto frame = Frame(payload);
    uint64_t before = db.file->Size();
    if (db.file->Append(frame) && db.file->Flush())
        return JET_errSuccess;
    // Undo the partial frame; otherwise the next commit would follow damage.
    if (!db.file->Truncate(before) || !db.file->Flush())
        db.broken = true;
    return JET_errDiskIO;
}

// Writes the frame, then applies its ops to the memory image as a replay would.
JET_ERR Engine::Commit(Database& db, PayloadWriter& w)
{
    JET_ERR err = AppendFrame(db, w.Data());
    if (err < 0)
        return err;
    // Success is returned once the frame is written, whatever ApplyOp makes of it, so callers
    // first check the conditions ApplyOp would refuse, such as a duplicate name.
    PayloadReader r(w.Data());
    while (!r.AtEnd() && ApplyOp(db, r)) {
    }
    return JET_errSuccess;
}

JET_ERR Engine::CreateDatabase(JET_SESID sesid, const char* file, JET_DBID* pdbid, JET_GRBIT grbit)
{
    std::lock_guard lock(mu_);
    Session* s = FindSession(sesid);
    if (!s)
        return JET_errInvalidSesid;
    if (!file || !*file || !pdbid)
        return JET_errInvalidParameter;
    Instance& inst = *instances_.at(s->instance);
    std::string path = FullPath(file);
    // An attached file is refused even with the overwrite bit, since recreating it would pull the
    // file from under the loaded tables.
    if (FindAttached(inst, path))
        return JET_errDatabaseDuplicate;
    Database* db = nullptr;
    JET_ERR err = AttachFile(inst, path, (grbit & JET_bitDbOverwriteExisting) ? OpenMode::CreateAlways
                                                                                 : OpenMode::CreateNew, &db);
    if (err < 0)
        return err;
    s->openDbs[db->dbid]++;
    *pdbid = db->dbid;
    return JET_errSuccess;
}

JET_ERR Engine::AttachDatabase(JET_SESID sesid, const char* file, JET_GRBIT)
{
    std::lock_guard lock(mu_);
    Session* s = FindSession(sesid);
    if (!s)
        return JET_errInvalidSesid;
    if (!file || !*file)
        return JET_errInvalidParameter;
    Instance& inst = *instances_.at(s->instance);
    std::string path = FullPath(file);
    if (FindAttached(inst, path))
        return JET_wrnDatabaseAttached;
    Database* db = nullptr;
    return AttachFile(inst, path, OpenMode::Existing, &db);
}

JET_ERR Engine::DetachDatabase(JET_SESID sesid, const char* file)
{
    std::lock_guard lock(mu_);
    Session* s = FindSession(sesid);
    if (!s)
        return JET_errInvalidSesid;
    Instance& inst = *instances_.at(s->instance);
    std::vector<std::string> keys;
    if (!file || !*file) {
        for (auto& [k, db] : inst.databases)
            keys.push_back(k);
    } else {
        std::string key = Upper(FullPath(file));
        if (!inst.databases.count(key))
            return JET_errDatabaseNotFound;
        keys.push_back(key);
    }
    // The candidates are checked before the first is erased, so a detach of several databases
    // happens for the whole set or not at all. An open count in any session blocks it, the
    // caller's own included.
    for (const auto& key : keys) {
        JET_DBID dbid = inst.databases[key]->dbid;
        for (auto& [id, other] : sessions_)
            if (other->openDbs.count(dbid))
                return JET_errDatabaseInUse;
    }
    for (const auto& key : keys)
        inst.databases.erase(key);
    return JET_errSuccess;
}

JET_ERR Engine::OpenDatabase(JET_SESID sesid, const char* file, JET_DBID* pdbid, JET_GRBIT)
{
    std::lock_guard lock(mu_);
    Session* s = FindSession(sesid);
    if (!s)
        return JET_errInvalidSesid;
    if (!file || !pdbid)
        return JET_errInvalidParameter;
    Database* db = FindAttached(*instances_.at(s->instance), FullPath(file));
    if (!db)
        return JET_errDatabaseNotFound;
    s->openDbs[db->dbid]++;
    *pdbid = db->dbid;
    return JET_errSuccess;
}

JET_ERR Engine::CloseDatabase(JET_SESID sesid, JET_DBID dbid)
{
    std::lock_guard lock(mu_);
    Session* s = FindSession(sesid);
    if (!s)
        return JET_errInvalidSesid;
    auto it = s->openDbs.find(dbid);
    if (it == s->openDbs.end())
        return JET_errInvalidDatabaseId;
    // Opens are counted per session: after two opens, one CloseDatabase leaves the database usable
    // and the second ends it.
    if (--it->second == 0)
        s->openDbs.erase(it);
    return JET_errSuccess;
}

// ---------------------------------------------------------------- schema

// Applies one operation of a frame; false for a malformed one.
bool Engine::ApplyOp(Database& db, PayloadReader& r)
{
    // Both Commit and Replay come through here, so a change in how an operation is read affects
    // existing files too.
    uint8_t op = r.U8();
    uint32_t number = r.U32();
    if (!r.Ok())
        return false;
    // Handled before the lookup below, because its table must not exist yet; the other operations
    // need one that does.
    if (op == OpCreateTable) {
        std::string name = r.Bytes();
        if (!r.Ok() || db.tables.count(number) || db.byName.count(Upper(name)))
            return false;
        auto t = std::make_unique<Table>();
        t->number = number;
        t->name = name;
        db.byName[Upper(name)] = number;
        db.tables[number] = std::move(t);
        // Numbers grow past the highest one seen, deleted tables included, because their creation
        // is replayed as well. A table number is therefore not given out twice.
        db.nextTable = std::max(db.nextTable, number + 1);
        return true;
    }
    auto it = db.tables.find(number);
    if (it == db.tables.end())
        return false;
    Table& t = *it->second;
    switch (op) {
    case OpAddColumn: {
        ColumnDef c;
        c.id = r.U32();
        c.name = r.Bytes();
        c.type = JET_COLTYP(r.U32());
        c.grbit = r.U32();
        c.cbMax = r.U32();
        c.cp = r.U16();
        c.hasDefault = r.U8() != 0;
        c.defaultValue = r.Bytes();
        if (!r.Ok() || c.id == 0 || t.columns.count(c.id))
            return false;
        // Keeps ids unique across deletions: once column 5 has been replayed the next id is at
        // least 6, even if a later operation deletes 5.
        t.nextColumn = std::max(t.nextColumn, c.id + 1);
        t.columns[c.id] = std::move(c);
        return true;
    }
    case OpCreateIndex: {
        IndexDef d;
        d.name = r.Bytes();
        d.grbit = r.U32();
        uint32_t n = r.U32();
        // The count comes from the file; testing Ok in the loop ends it as soon as the payload
        // runs out instead of running up to a huge count.
        for (uint32_t i = 0; i < n && r.Ok(); ++i) {
            JET_COLUMNID col = r.U32();
            bool desc = r.U8() != 0;
            d.segs.emplace_back(col, desc);
        }
        return r.Ok() && ApplyCreateIndex(t, d) >= 0;
    }
    case OpDeleteTable:
        db.byName.erase(Upper(t.name));
        db.tables.erase(it);
        return true;
    case OpDeleteColumn: {
        JET_COLUMNID col = r.U32();
        return r.Ok() && t.columns.erase(col) == 1;
    }
    case OpDeleteIndex: {
        std::string name = r.Bytes();
        int slot = r.Ok() ? Slot(t, name) : -1;
        if (slot <= 0)
            return false;
        // The row-order set stands at position 0 of sets and has no entry in indexes, so the two
        // are one apart: slot 2 means indexes[1] and sets[2]. Both must shrink together.
        t.indexes.erase(t.indexes.begin() + (slot - 1));
        t.sets.erase(t.sets.begin() + slot);
        return true;
    }
    case OpRenameTable: {
        std::string name = r.Bytes();
        if (!r.Ok() || db.byName.count(Upper(name)))
            return false;
        db.byName.erase(Upper(t.name));
        t.name = name;
        db.byName[Upper(name)] = number;
        return true;
    }
    case OpPutRow: {
        uint64_t row = r.U64();
        auto rec = std::make_shared<Record>();
        uint32_t ncols = r.U32();
        for (uint32_t i = 0; i < ncols && r.Ok(); ++i) {
            JET_COLUMNID col = r.U32();
            uint32_t nvals = r.U32();
            auto& vals = rec->cols[col];
            for (uint32_t k = 0; k < nvals && r.Ok(); ++k)
                vals.push_back(r.Bytes());
        }
        // Row 0 is not a valid number: searches use it as the value below the real rows, as in
        // lower_bound with {key, 0}.
        if (!r.Ok() || row == 0)
            return false;
        ApplyRow(db, t, row, rec);
        return true;
    }
    case OpDeleteRow: {
        uint64_t row = r.U64();
        if (!r.Ok())
            return false;
        ApplyRow(db, t, row, nullptr);
        return true;
    }
    default:
        return false;
    }
}

// Checks the definition, builds the entries for the rows already stored, and adds the index when
// both succeed. It works on memory alone: ApplyOp calls it for a frame, CreateIndexOn before
// writing one.
JET_ERR Engine::ApplyCreateIndex(Table& t, const IndexDef& def)
{
    if (def.segs.empty())
        return JET_errIndexInvalidDef;
    for (const auto& [col, desc] : def.segs)
        if (!t.columns.count(col))
            return JET_errColumnNotFound;
    if (Slot(t, def.name) > 0)
        return JET_errIndexDuplicate;
    if (def.grbit & JET_bitIndexPrimary)
        for (const auto& d : t.indexes)
            if (d.grbit & JET_bitIndexPrimary)
                return JET_errIndexHasPrimary;
    // The definition has to be in t.indexes before KeyOf runs, which looks it up by slot; a
    // duplicate key takes it out again. The set is added after the loop, so sets stays one longer
    // than indexes on both ways out.
    t.indexes.push_back(def);
    int slot = int(t.indexes.size());
    IndexSet set;
    bool unique = def.grbit & (JET_bitIndexUnique | JET_bitIndexPrimary);
    for (const auto& [row, rec] : t.rows) {
        auto key = KeyOf(t, slot, row, *rec);
        if (!key)
            continue;
        if (unique) {
            auto hit = set.lower_bound({*key, 0});
            if (hit != set.end() && hit->first == *key) {
                t.indexes.pop_back();
                return JET_errKeyDuplicate;
            }
        }
        set.insert({*key, row});
    }
    t.sets.push_back(std::move(set));
    return JET_errSuccess;
}

JET_ERR Engine::CreateTableIn(Database& db, const char* name, Table** out)
{
    if (!ValidName(name))
        return JET_errInvalidName;
    if (db.byName.count(Upper(name)))
        return JET_errTableDuplicate;
    PayloadWriter w;
    w.U8(OpCreateTable);
    w.U32(db.nextTable);
    w.Bytes(name);
    // Applying the frame raises db.nextTable, so the number is kept here to find the new table
    // afterwards.
    uint32_t number = db.nextTable;
    JET_ERR err = Commit(db, w);
    if (err < 0)
        return err;
    *out = db.tables.at(number).get();
    return JET_errSuccess;
}

JET_ERR Engine::CreateTable(JET_SESID sesid, JET_DBID dbid, const char* name, JET_TABLEID* ptableid)
{
    Table* t = nullptr;
    {
        std::lock_guard lock(mu_);
        JET_ERR err;
        Database* db = FindDatabase(sesid, dbid, err);
        if (!db)
            return err;
        err = CreateTableIn(*db, name, &t);
        if (err < 0)
            return err;
    }
    // OpenTable takes mu_ itself, hence the block above that releases it. Without a ptableid the
    // table is created but not opened.
    return ptableid ? OpenTable(sesid, dbid, name, ptableid) : JET_errSuccess;
}

// Creates a table with its columns and indexes in one frame and opens it. The definitions are
// first tried on a scratch table and encoded from there behind the create operation; the real
// table appears when Commit applies that payload.
JET_ERR Engine::CreateTableColumnIndex(JET_SESID sesid, JET_DBID dbid, JET_TABLECREATE_A* tc)
{
    {
        std::lock_guard lock(mu_);
        JET_ERR err;
        Database* db = FindDatabase(sesid, dbid, err);
        if (!db)
            return err;
        if (!tc || tc->cbStruct < sizeof(JET_TABLECREATE_A) || (tc->cColumns && !tc->rgcolumncreate) ||
            (tc->cIndexes && !tc->rgindexcreate))
            return JET_errInvalidParameter;
        if (!ValidName(tc->szTableName))
            return JET_errInvalidName;
        if (db->byName.count(Upper(tc->szTableName)))
            return JET_errTableDuplicate;

        // Build the whole table first, so that one frame creates it or nothing.
        Table scratch;
        scratch.number = db->nextTable;
        PayloadWriter w;
        w.U8(OpCreateTable);
        w.U32(scratch.number);
        w.Bytes(tc->szTableName);
        // Stays 0 if a step below fails before the commit is done; afterwards it counts the table
        // too, so 3 columns and 2 indexes give 6.
        tc->cCreated = 0;
        for (unsigned long i = 0; i < tc->cColumns; ++i) {
            JET_COLUMNCREATE_A& cc = tc->rgcolumncreate[i];
            Database none;  // columns are only validated against the scratch table here
            cc.err = AddColumnTo(none, scratch, cc.szColumnName, cc.coltyp, cc.grbit, cc.cbMax, USHORT(cc.cp),
                                 cc.pvDefault, cc.cbDefault, &cc.columnid);
            if (cc.err < 0)
                return cc.err;
            EncodeColumn(w, scratch.number, scratch.columns.at(cc.columnid));
        }
        // An index entry must reach at least through err, because that field is written back
        // below.
        const size_t minIndex = offsetof(JET_INDEXCREATE_A, err) + sizeof(JET_ERR);
        auto* base = reinterpret_cast<uint8_t*>(tc->rgindexcreate);
        for (unsigned long i = 0; i < tc->cIndexes; ++i) {
            // Entries are stepped by the cbStruct of the first one, not by sizeof, since a caller
            // may use a shorter form of the structure. With a cbStruct of 40, entry 2 starts 80
            // bytes in.
            auto* ic = reinterpret_cast<JET_INDEXCREATE_A*>(base + i * size_t(tc->rgindexcreate[0].cbStruct));
            if (ic->cbStruct < minIndex || ic->cbStruct > sizeof(JET_INDEXCREATE_A))
                return JET_errInvalidParameter;
            Database none;
            ic->err = CreateIndexOn(none, scratch, ic->szIndexName, ic->grbit, ic->szKey, ic->cbKey);
            if (ic->err < 0)
                return ic->err;
            EncodeIndex(w, scratch.number, scratch.indexes.back());
        }
        if ((err = Commit(*db, w)) < 0)
            return err;
        tc->cCreated = 1 + tc->cColumns + tc->cIndexes;
    }
    return OpenTable(sesid, dbid, tc->szTableName, &tc->tableid);
}

// Adds a column to `t`; writes its frame first when `db` has a file.
JET_ERR Engine::AddColumnTo(Database& db, Table& t, const char* name, JET_COLTYP type, JET_GRBIT grbit,
                            ULONG cbMax, USHORT cp, const void* pvDefault, unsigned long cbDefault,
                            JET_COLUMNID* pcolumnid)
{
    if (!ValidName(name))
        return JET_errInvalidName;
    if (!IsKnownType(type) || type == JET_coltypSLV)
        return JET_errInvalidColumnType;
    for (const auto& [id, c] : t.columns)
        if (Upper(c.name) == Upper(name))
            return JET_errColumnDuplicate;
    ColumnDef c;
    c.id = t.nextColumn;
    c.name = name;
    c.type = type;
    c.grbit = grbit;
    c.cbMax = cbMax;
    c.cp = cp ? cp : (IsTextType(type) ? 1252 : 0);
    // Existing rows are not rewritten for a new default: RetrieveColumn and KeyOf fall back to it
    // when a row has no value.
    if (pvDefault && cbDefault) {
        c.hasDefault = true;
        c.defaultValue.assign(static_cast<const char*>(pvDefault), cbDefault);
    }
    if (db.file) {
        PayloadWriter w;
        EncodeColumn(w, t.number, c);
        JET_ERR err = AppendFrame(db, w.Data());
        if (err < 0)
            return err;
    }
    t.nextColumn = c.id + 1;
    if (pcolumnid)
        *pcolumnid = c.id;
    t.columns[c.id] = std::move(c);
    return JET_errSuccess;
}

// Turns the caller's key string into segments, builds the index in memory and then writes its
// frame. Building first finds duplicate keys before something reaches the file; a failed write
// takes the index out again.
JET_ERR Engine::CreateIndexOn(Database& db, Table& t, const char* name, JET_GRBIT grbit, const char* key,
                              unsigned long cbKey)
{
    if (!ValidName(name))
        return JET_errInvalidName;
    if (!key)
        return JET_errIndexInvalidDef;
    IndexDef def;
    def.name = name;
    def.grbit = grbit;
    // "+Col1\0-Col2\0\0": bounded by cbKey, whatever the terminators.
    size_t pos = 0;
    // For "+A\0-B\0\0" the first pass takes "+A" and moves to position 3, the second takes "-B"
    // and moves to 6, where the last zero ends the loop. A key that begins with a zero byte leaves
    // no segments, which ApplyCreateIndex refuses.
    while (pos < cbKey && key[pos]) {
        size_t end = pos;
        while (end < cbKey && key[end])
            ++end;
        std::string seg(key + pos, end - pos);
        pos = end + 1;
        bool desc = false;
        if (seg[0] == '+' || seg[0] == '-') {
            desc = seg[0] == '-';
            seg.erase(0, 1);
        }
        JET_COLUMNID col = 0;
        for (const auto& [id, c] : t.columns)
            if (Upper(c.name) == Upper(seg))
                col = id;
        if (!col)
            return JET_errColumnNotFound;
        def.segs.emplace_back(col, desc);
    }
    JET_ERR err = ApplyCreateIndex(t, def);
    if (err < 0 || !db.file)
        return err;
    PayloadWriter w;
    EncodeIndex(w, t.number, def);
    err = AppendFrame(db, w.Data());
    if (err < 0) {
        t.indexes.pop_back();
        t.sets.pop_back();
    }
    return err;
}

JET_ERR Engine::DeleteTable(JET_SESID sesid, JET_DBID dbid, const char* name)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Database* db = FindDatabase(sesid, dbid, err);
    if (!db)
        return err;
    auto it = name ? db->byName.find(Upper(name)) : db->byName.end();
    if (it == db->byName.end())
        return JET_errObjectNotFound;
    Table& t = *db->tables.at(it->second);
    // Open cursors keep a pointer to the table, so they have to be closed first, the caller's own
    // included.
    if (t.cursors)
        return JET_errTableInUse;
    // Rows waiting in a transaction, of this or another session, would have no table to land in at
    // commit.
    for (auto& [id, other] : sessions_)
        if (other->overlay.count({dbid, t.number}))
            return JET_errTableInUse;
    PayloadWriter w;
    w.U8(OpDeleteTable);
    w.U32(t.number);
    return Commit(*db, w);
}

JET_ERR Engine::RenameTable(JET_SESID sesid, JET_DBID dbid, const char* name, const char* newName)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Database* db = FindDatabase(sesid, dbid, err);
    if (!db)
        return err;
    auto it = name ? db->byName.find(Upper(name)) : db->byName.end();
    if (it == db->byName.end())
        return JET_errObjectNotFound;
    if (!ValidName(newName))
        return JET_errInvalidName;
    // The lookup ignores case, so a new name that differs from the current one in case alone is
    // refused too. ApplyOp makes the same test.
    if (db->byName.count(Upper(newName)))
        return JET_errTableDuplicate;
    PayloadWriter w;
    w.U8(OpRenameTable);
    w.U32(it->second);
    w.Bytes(newName);
    return Commit(*db, w);
}

JET_ERR Engine::AddColumn(JET_SESID sesid, JET_TABLEID tableid, const char* name, const JET_COLUMNDEF* def,
                          const void* pvDefault, unsigned long cbDefault, JET_COLUMNID* pcolumnid)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    if (!def)
        return JET_errInvalidParameter;
    return AddColumnTo(*c->db, *c->table, name, def->coltyp, def->grbit, def->cbMax, def->cp, pvDefault,
                       cbDefault, pcolumnid);
}

JET_ERR Engine::DeleteColumn(JET_SESID sesid, JET_TABLEID tableid, const char* name)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    Table& t = *c->table;
    JET_COLUMNID col = 0;
    for (const auto& [id, cd] : t.columns)
        if (name && Upper(cd.name) == Upper(name))
            col = id;
    if (!col)
        return JET_errColumnNotFound;
    // An indexed column must stay: KeyOf reads it to build keys, and MakeKey takes its type with
    // at(), which throws for a missing id.
    for (const auto& d : t.indexes)
        for (const auto& seg : d.segs)
            if (seg.first == col)
                return JET_errColumnInUse;
    PayloadWriter w;
    w.U8(OpDeleteColumn);
    w.U32(t.number);
    w.U32(col);
    if ((err = AppendFrame(*c->db, w.Data())) < 0)
        return err;
    // Stored rows keep their old values under this id. They stay out of reach because
    // RetrieveColumn looks the column up first and a new column gets a higher id.
    t.columns.erase(col);
    return JET_errSuccess;
}

JET_ERR Engine::CreateIndex(JET_SESID sesid, JET_TABLEID tableid, const char* name, JET_GRBIT grbit,
                            const char* key, unsigned long cbKey)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    return CreateIndexOn(*c->db, *c->table, name, grbit, key, cbKey);
}

JET_ERR Engine::DeleteIndex(JET_SESID sesid, JET_TABLEID tableid, const char* name)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    Table& t = *c->table;
    // Slot 0 is the row order, which is not an index a caller can delete, so 0 is refused along
    // with -1.
    int slot = name ? Slot(t, name) : -1;
    if (slot <= 0)
        return JET_errIndexNotFound;
    PayloadWriter w;
    w.U8(OpDeleteIndex);
    w.U32(t.number);
    w.Bytes(t.indexes[slot - 1].name);
    if ((err = Commit(*c->db, w)) < 0)
        return err;
    for (auto& [id, other] : cursors_)
        if (other->table == &t && Slot(t, other->index) < 0)
            other->index.clear();
    return JET_errSuccess;
}

namespace {

JET_ERR FillColumnDef(const ColumnDef& c, void* pv, unsigned long cb, unsigned long level)
{
    if (level != JET_ColInfo && level != JET_ColInfoByColid)
        return JET_errFeatureNotAvailable;
    if (!pv || cb < sizeof(JET_COLUMNDEF))
        return JET_errInvalidBufferSize;
    JET_COLUMNDEF def{};
    def.cbStruct = sizeof(def);
    def.columnid = c.id;
    def.coltyp = c.type;
    def.wCountry = 1;
    def.langid = 0x409;
    def.cp = c.cp;
    // An explicit cbMax wins; otherwise a fixed type reports its own size, a long type 0 for no
    // limit, and the rest 255.
    def.cbMax = c.cbMax ? c.cbMax : (FixedSize(c.type) ? ULONG(FixedSize(c.type)) : IsLongType(c.type) ? 0 : kDefaultVarMax);
    def.grbit = c.grbit;
    std::memcpy(pv, &def, sizeof(def));
    return JET_errSuccess;
}

const ColumnDef* FindColumn(const Table& t, const char* name, unsigned long level)
{
    if (!name)
        return nullptr;
    // At this level the name pointer leads to a column id, not to text, so it must be read as such
    // before a string operation touches it. The memcpy avoids assuming alignment.
    if (level == JET_ColInfoByColid) {
        JET_COLUMNID id;
        std::memcpy(&id, name, sizeof(id));
        auto it = t.columns.find(id);
        return it == t.columns.end() ? nullptr : &it->second;
    }
    std::string u = Upper(name);
    for (const auto& [id, c] : t.columns)
        if (Upper(c.name) == u)
            return &c;
    return nullptr;
}

}  // namespace

JET_ERR Engine::GetTableColumnInfo(JET_SESID sesid, JET_TABLEID tableid, const char* name, void* pv,
                                   unsigned long cb, unsigned long level)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    const ColumnDef* col = FindColumn(*c->table, name, level);
    if (!col)
        return level == JET_ColInfo || level == JET_ColInfoByColid ? JET_errColumnNotFound
                                                                    : JET_errFeatureNotAvailable;
    return FillColumnDef(*col, pv, cb, level);
}

JET_ERR Engine::GetColumnInfo(JET_SESID sesid, JET_DBID dbid, const char* table, const char* name, void* pv,
                              unsigned long cb, unsigned long level)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Database* db = FindDatabase(sesid, dbid, err);
    if (!db)
        return err;
    auto it = table ? db->byName.find(Upper(table)) : db->byName.end();
    if (it == db->byName.end())
        return JET_errObjectNotFound;
    const ColumnDef* col = FindColumn(*db->tables.at(it->second), name, level);
    if (!col)
        return level == JET_ColInfo || level == JET_ColInfoByColid ? JET_errColumnNotFound
                                                                    : JET_errFeatureNotAvailable;
    return FillColumnDef(*col, pv, cb, level);
}

// ---------------------------------------------------------------- cursors

Cursor* Engine::FindCursor(JET_SESID sesid, JET_TABLEID tableid, JET_ERR& err)
{
    if (!FindSession(sesid)) {
        err = JET_errInvalidSesid;
        return nullptr;
    }
    auto it = cursors_.find(tableid);
    // A cursor belongs to the session that opened it; its id used with another session counts as
    // unknown.
    if (it == cursors_.end() || it->second->sesid != sesid) {
        err = JET_errInvalidTableId;
        return nullptr;
    }
    err = JET_errSuccess;
    return it->second.get();
}

JET_ERR Engine::OpenTable(JET_SESID sesid, JET_DBID dbid, const char* name, JET_TABLEID* ptableid)
{
    std::lock_guard lock(mu_);
    Session* s = FindSession(sesid);
    if (!s)
        return JET_errInvalidSesid;
    if (!ptableid)
        return JET_errInvalidParameter;
    Database* db = FindDatabase(*s, dbid);
    if (!db)
        return JET_errInvalidDatabaseId;
    auto it = name ? db->byName.find(Upper(name)) : db->byName.end();
    if (it == db->byName.end())
        return JET_errObjectNotFound;
    auto c = std::make_unique<Cursor>();
    c->id = nextCursor_++;
    c->sesid = sesid;
    c->dbid = dbid;
    c->db = db;
    c->table = db->tables.at(it->second).get();
    // The cursor starts on the primary index if there is one; otherwise its index name stays
    // empty, which Slot maps to row order.
    for (const auto& d : c->table->indexes)
        if (d.grbit & JET_bitIndexPrimary)
            c->index = d.name;
    // DeleteTable refuses while this count is above zero, so code that creates a cursor has to
    // raise it, and CloseCursor lowers it.
    c->table->cursors++;
    s->cursors.insert(c->id);
    *ptableid = c->id;
    cursors_[c->id] = std::move(c);
    return JET_errSuccess;
}

// Erasing the entry destroys c, so the table's count and the session's set are updated before it.
// A pending update is lost with the cursor.
void Engine::CloseCursor(Cursor& c)
{
    c.table->cursors--;
    if (Session* s = FindSession(c.sesid))
        s->cursors.erase(c.id);
    cursors_.erase(c.id);
}

JET_ERR Engine::CloseTable(JET_SESID sesid, JET_TABLEID tableid)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    CloseCursor(*c);
    return JET_errSuccess;
}

JET_ERR Engine::DupCursor(JET_SESID sesid, JET_TABLEID tableid, JET_TABLEID* ptableid)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    if (!ptableid)
        return JET_errInvalidParameter;
    auto d = std::make_unique<Cursor>();
    d->id = nextCursor_++;
    d->sesid = sesid;
    d->dbid = c->dbid;
    d->db = c->db;
    d->table = c->table;
    d->index = c->index;  // a duplicate starts before the first row, like a new open
    d->table->cursors++;
    FindSession(sesid)->cursors.insert(d->id);
    *ptableid = d->id;
    cursors_[d->id] = std::move(d);
    return JET_errSuccess;
}

// Maps an index name to its place in t.sets: 0 for the empty name, that is row order, 1 for the
// first index, 2 for the second, and -1 for an unknown name. The definition is at indexes[slot -
// 1].
int Engine::Slot(const Table& t, const std::string& index) const
{
    if (index.empty())
        return 0;
    std::string u = Upper(index);
    for (size_t i = 0; i < t.indexes.size(); ++i)
        if (Upper(t.indexes[i].name) == u)
            return int(i) + 1;
    return -1;
}

JET_ERR Engine::SetCurrentIndex(JET_SESID sesid, JET_TABLEID tableid, const char* name, JET_GRBIT)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    std::string index;
    if (!name || !*name) {
        for (const auto& d : c->table->indexes)
            if (d.grbit & JET_bitIndexPrimary)
                index = d.name;
    } else {
        int slot = Slot(*c->table, name);
        if (slot <= 0)
            return JET_errIndexNotFound;
        index = c->table->indexes[slot - 1].name;
    }
    c->index = index;
    // The search key and range were built from the segments of the former index and mean nothing
    // in the new one.
    c->keybuf = KeyBuffer{};
    c->range = IndexRange{};
    // Jet keeps the cursor on its row; without one it goes before the first.
    Session& s = *FindSession(sesid);
    const Record* rec = c->state == CursorState::OnRow ? Visible(s, *c, c->posRow) : nullptr;
    // A position is a key and a row, so the key must be rebuilt for the new index. KeyOf gives
    // none when the index leaves the row out for its nulls, and the cursor then loses its place.
    auto key = rec ? KeyOf(*c->table, Slot(*c->table, index), c->posRow, *rec) : std::nullopt;
    if (key) {
        c->posKey = *key;
    } else {
        c->state = CursorState::BeforeFirst;
    }
    return JET_errSuccess;
}

JET_ERR Engine::GetCurrentIndex(JET_SESID sesid, JET_TABLEID tableid, char* name, unsigned long cb)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    if (!name || cb == 0)
        return JET_errInvalidParameter;
    // One byte is held back for the terminator: with cb 5 a 7-letter name is cut to 4 letters and
    // the warning returned.
    size_t n = std::min<size_t>(c->index.size(), cb - 1);
    std::memcpy(name, c->index.data(), n);
    name[n] = 0;
    return n < c->index.size() ? JET_wrnBufferTruncated : JET_errSuccess;
}

const std::map<uint64_t, RecordPtr>* Engine::OverlayRows(const Session& s, const Cursor& c) const
{
    auto it = s.overlay.find({c.dbid, c.table->number});
    return it == s.overlay.end() ? nullptr : &it->second;
}

// Finds a row as this session sees it. An overlay entry decides on its own, and a null one is a
// deletion that hides the stored row; the committed table is asked when the overlay has no entry.
const Record* Engine::Visible(const Session& s, const Cursor& c, uint64_t row) const
{
    if (const auto* ov = OverlayRows(s, c)) {
        auto it = ov->find(row);
        if (it != ov->end())
            return it->second.get();
    }
    auto it = c.table->rows.find(row);
    return it == c.table->rows.end() ? nullptr : it->second.get();
}

// Builds the key under which a row stands in one slot, or nothing when the index leaves the row
// out. ApplyRow calls it again on the old record to find the entries to erase, so the same record
// must give the same key each time.
std::optional<std::string> Engine::KeyOf(const Table& t, int slot, uint64_t row, const Record& r) const
{
    if (slot <= 0)
        return BookmarkOf(row);
    const IndexDef& d = t.indexes[slot - 1];
    std::string key;
    size_t nulls = 0;
    for (const auto& [col, desc] : d.segs) {
        auto cd = t.columns.find(col);
        auto v = r.cols.find(col);
        const std::string* value = nullptr;
        // A multi-valued column is indexed by its first value. Without a value the column's
        // default counts, and the segment is null when neither exists.
        if (v != r.cols.end() && !v->second.empty())
            value = &v->second.front();
        else if (cd != t.columns.end() && cd->second.hasDefault)
            value = &cd->second.defaultValue;
        if (!value)
            ++nulls;
        AppendKeySegment(key, cd == t.columns.end() ? JET_coltypBinary : cd->second.type, value, desc);
    }
    // With two segments and one of them null, JET_bitIndexIgnoreAnyNull drops the row and
    // JET_bitIndexIgnoreNull keeps it, as that needs both to be null.
    if ((d.grbit & JET_bitIndexIgnoreAnyNull) && nulls)
        return std::nullopt;
    if ((d.grbit & JET_bitIndexIgnoreNull) && nulls == d.segs.size())
        return std::nullopt;
    return key;
}

// Merges the committed index set and this session's overlay into one order and returns the
// smallest (key, row) pair at or after the given one, or the first of all for a null key. To step
// on, callers pass row + 1: after ("A", 5), the search from ("A", 6) finds ("A", 9) before ("B",
// 2).
std::optional<Engine::Pos> Engine::FirstAtOrAfter(const Session& s, const Cursor& c, const std::string* key,
                                                  uint64_t row) const
{
    int slot = std::max(0, Slot(*c.table, c.index));
    const IndexSet& set = c.table->sets[slot];
    const auto* ov = OverlayRows(s, c);
    auto it = key ? set.lower_bound({*key, row}) : set.begin();
    // A row with an overlay entry is skipped here because its stored key may be outdated or the
    // row deleted; the scan below brings it back under its present key.
    while (it != set.end() && ov && ov->count(it->second))
        ++it;
    std::optional<Pos> best;
    if (it != set.end())
        best = Pos{it->first, it->second};
    if (ov) {
        // The overlay is ordered by row, not by key, so its rows are examined one by one and the
        // smallest that fits is kept.
        for (const auto& [r, rec] : *ov) {
            if (!rec)
                continue;
            auto k = KeyOf(*c.table, slot, r, *rec);
            if (!k)
                continue;
            std::pair<const std::string&, uint64_t> p{*k, r};
            if (key && p < std::pair<const std::string&, uint64_t>{*key, row})
                continue;
            if (!best || p < std::pair<const std::string&, uint64_t>{best->key, best->row})
                best = Pos{*k, r};
        }
    }
    return best;
}

// Mirror of FirstAtOrAfter with a strict bound: the result lies below (key, row), so passing the
// current position gives the row before it. A null key starts from the end.
std::optional<Engine::Pos> Engine::LastBefore(const Session& s, const Cursor& c, const std::string* key,
                                              uint64_t row) const
{
    int slot = std::max(0, Slot(*c.table, c.index));
    const IndexSet& set = c.table->sets[slot];
    const auto* ov = OverlayRows(s, c);
    auto it = key ? set.lower_bound({*key, row}) : set.end();
    std::optional<Pos> best;
    while (it != set.begin()) {
        --it;
        if (!(ov && ov->count(it->second))) {
            best = Pos{it->first, it->second};
            break;
        }
    }
    if (ov) {
        for (const auto& [r, rec] : *ov) {
            if (!rec)
                continue;
            auto k = KeyOf(*c.table, slot, r, *rec);
            if (!k)
                continue;
            std::pair<const std::string&, uint64_t> p{*k, r};
            if (key && !(p < std::pair<const std::string&, uint64_t>{*key, row}))
                continue;
            if (!best || std::pair<const std::string&, uint64_t>{best->key, best->row} < p)
                best = Pos{*k, r};
        }
    }
    return best;
}

// The range has one bound, upper or lower, and tests it by prefix. With an inclusive upper bound
// "AB" that is not a limit key, the entries "AB" and "ABC" are inside and "AC" is outside; without
// inclusive the first two fall out as well.
bool Engine::InRange(const Cursor& c, const std::string& key) const
{
    if (!c.range.active)
        return true;
    int cmp = ComparePrefix(key, c.range.key, c.range.limit);
    if (c.range.upper)
        return cmp < 0 || (cmp == 0 && c.range.inclusive);
    return cmp > 0 || (cmp == 0 && c.range.inclusive);
}

// Puts the cursor on a found position, or past the end in the direction of travel when there is
// none or it lies outside the range. posKey and posRow keep their old values in that case, so
// state has to be tested before they are used.
JET_ERR Engine::Land(Cursor& c, const std::optional<Pos>& p, bool forward)
{
    if (!p || !InRange(c, p->key)) {
        c.state = forward ? CursorState::AfterLast : CursorState::BeforeFirst;
        return JET_errNoCurrentRecord;
    }
    c.state = CursorState::OnRow;
    c.posKey = p->key;
    c.posRow = p->row;
    return JET_errSuccess;
}

// Returns the row under the cursor as the session sees it. A cursor may stay on a row that has
// since been deleted, which gives JET_errRecordDeleted rather than JET_errNoCurrentRecord.
const Record* Engine::Current(const Session& s, const Cursor& c, JET_ERR& err) const
{
    if (c.state != CursorState::OnRow) {
        err = JET_errNoCurrentRecord;
        return nullptr;
    }
    const Record* r = Visible(s, c, c.posRow);
    err = r ? JET_errSuccess : JET_errRecordDeleted;
    return r;
}

JET_ERR Engine::Move(JET_SESID sesid, JET_TABLEID tableid, long rows, JET_GRBIT)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    Session& s = *FindSession(sesid);
    // JET_MoveFirst has the sign bit set, so it is compared as unsigned. Both extreme moves drop
    // the index range before they search.
    if (static_cast<unsigned long>(rows) == JET_MoveFirst) {
        c->range = IndexRange{};
        return Land(*c, FirstAtOrAfter(s, *c, nullptr, 0), true);
    }
    if (rows == JET_MoveLast) {
        c->range = IndexRange{};
        return Land(*c, LastBefore(s, *c, nullptr, 0), false);
    }
    if (rows == 0) {
        Current(s, *c, err);
        return err;
    }
    // Steps one row at a time towards zero from either sign: rows = -2 runs with n = -2 and -1. If
    // the rows run out on the way, the cursor ends beyond the first or last row instead of where
    // it began.
    for (long n = rows; n != 0; n += rows > 0 ? -1 : 1) {
        std::optional<Pos> p;
        if (rows > 0) {
            if (c->state == CursorState::AfterLast)
                return JET_errNoCurrentRecord;
            // The stored position is enough even when its row is gone: the search takes the next
            // larger pair whether or not the old one exists.
            p = c->state == CursorState::BeforeFirst ? FirstAtOrAfter(s, *c, nullptr, 0)
                                                     : FirstAtOrAfter(s, *c, &c->posKey, c->posRow + 1);
        } else {
            if (c->state == CursorState::BeforeFirst)
                return JET_errNoCurrentRecord;
            p = c->state == CursorState::AfterLast ? LastBefore(s, *c, nullptr, 0)
                                                   : LastBefore(s, *c, &c->posKey, c->posRow);
        }
        if ((err = Land(*c, p, rows > 0)) < 0)
            return err;
    }
    return JET_errSuccess;
}

// Builds a search key one segment per call, in index order: the first call passes JET_bitNewKey,
// later ones append. For an index on two columns, a key made of the first alone is a prefix that
// matches the rows with that first value.
JET_ERR Engine::MakeKey(JET_SESID sesid, JET_TABLEID tableid, const void* pv, unsigned long cb, JET_GRBIT grbit)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    int slot = Slot(*c->table, c->index);
    if (slot <= 0)
        return JET_errNoCurrentIndex;
    const IndexDef& d = c->table->indexes[slot - 1];
    KeyBuffer& kb = c->keybuf;
    if (grbit & JET_bitNewKey)
        kb = KeyBuffer{};
    else if (!kb.made)
        return JET_errKeyNotMade;
    if (cb && !pv)
        return JET_errInvalidParameter;
    // A finished key, such as RetrieveKey returns, is taken as it is. Setting segments to the full
    // count makes a further call without JET_bitNewKey fail with JET_errKeyIsMade.
    if (grbit & JET_bitNormalizedKey) {
        kb.key.assign(static_cast<const char*>(pv), cb);
        kb.segments = d.segs.size();
        kb.made = true;
        return JET_errSuccess;
    }
    if (kb.segments >= d.segs.size())
        return JET_errKeyIsMade;
    const auto& [col, desc] = d.segs[kb.segments];
    JET_COLTYP type = c->table->columns.at(col).type;
    std::string value(static_cast<const char*>(pv), pv ? cb : 0);
    bool isNull = cb == 0 && !(grbit & JET_bitKeyDataZeroLength);
    if (!isNull && FixedSize(type) && cb != FixedSize(type))
        return JET_errInvalidBufferSize;
    AppendKeySegment(kb.key, type, isNull ? nullptr : &value, desc);
    bool partial = grbit & (JET_bitSubStrLimit | JET_bitPartialColumnStartLimit | JET_bitPartialColumnEndLimit);
    if (partial && !isNull && !FixedSize(type) && !desc)
        kb.key.resize(kb.key.size() - 2);  // drop the terminator: any value with this start matches
    // Overwritten by later calls, so the last segment decides whether the whole key acts as a
    // limit.
    kb.limit = grbit & (JET_bitStrLimit | JET_bitSubStrLimit | JET_bitFullColumnEndLimit |
                        JET_bitPartialColumnEndLimit);
    kb.segments++;
    kb.made = true;
    return JET_errSuccess;
}

// Finds a position relative to the key and moves there. hi is the point behind the entries that
// start with the key, or null when nothing can follow, which LastBefore takes as the end of the
// index. A limit key stands at hi itself, so no entry can equal it.
JET_ERR Engine::Seek(JET_SESID sesid, JET_TABLEID tableid, JET_GRBIT grbit)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    if (!c->keybuf.made)
        return JET_errKeyNotMade;
    Session& s = *FindSession(sesid);
    const std::string& key = c->keybuf.key;
    const bool limit = c->keybuf.limit;
    const std::string succ = PrefixSuccessor(key);
    const std::string* hi = succ.empty() ? nullptr : &succ;
    IndexRange saved = c->range;
    // The search covers the whole index, as Land would reject a row outside the old range. The
    // range returns if the seek fails, and the cursor's position is then unchanged too.
    c->range = IndexRange{};
    std::optional<Pos> p;
    bool equalOk = !limit;
    if (grbit & JET_bitSeekEQ) {
        p = limit ? std::nullopt : FirstAtOrAfter(s, *c, &key, 0);
        if (p && p->key.compare(0, key.size(), key) != 0)
            p.reset();
    } else if (grbit & JET_bitSeekGE) {
        p = limit ? (hi ? FirstAtOrAfter(s, *c, hi, 0) : std::nullopt) : FirstAtOrAfter(s, *c, &key, 0);
    } else if (grbit & JET_bitSeekGT) {
        // Starts behind the entries that share the key, so a partial key skips the whole group: GT
        // on "AB" passes "ABC" and stops at "AC".
        p = hi ? FirstAtOrAfter(s, *c, hi, 0) : std::nullopt;
        equalOk = false;
    } else if (grbit & JET_bitSeekLE) {
        p = LastBefore(s, *c, hi, 0);
    } else if (grbit & JET_bitSeekLT) {
        p = limit ? LastBefore(s, *c, hi, 0) : LastBefore(s, *c, &key, 0);
        equalOk = false;
    } else {
        c->range = saved;
        return JET_errInvalidGrbit;
    }
    if (!p) {
        c->range = saved;
        return JET_errRecordNotFound;
    }
    Land(*c, p, true);
    // The range ends at the last entry with this key, inclusive, so moving forward stays among the
    // equal rows.
    if ((grbit & JET_bitSeekEQ) && (grbit & JET_bitSetIndexRange))
        c->range = IndexRange{true, key, false, true, true};
    bool equal = p->key.compare(0, key.size(), key) == 0 && equalOk;
    if ((grbit & (JET_bitSeekGE | JET_bitSeekLE)) && !equal)
        return JET_wrnSeekNotEqual;
    return JET_errSuccess;
}

JET_ERR Engine::SetIndexRange(JET_SESID sesid, JET_TABLEID tableid, JET_GRBIT grbit)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    if (grbit & JET_bitRangeRemove) {
        if (!c->range.active)
            return JET_errInvalidOperation;
        c->range = IndexRange{};
        return JET_errSuccess;
    }
    if (!c->keybuf.made)
        return JET_errKeyNotMade;
    Session& s = *FindSession(sesid);
    if (!Current(s, *c, err))
        return err;
    IndexRange range{true, c->keybuf.key, c->keybuf.limit, (grbit & JET_bitRangeUpperLimit) != 0,
                     (grbit & JET_bitRangeInclusive) != 0};
    IndexRange old = c->range;
    c->range = range;
    // The new range is put in place before the test, as InRange reads it from the cursor. A row
    // outside clears the range; an instant test that succeeds puts the former one back.
    bool inside = InRange(*c, c->posKey);
    if ((grbit & JET_bitRangeInstantDuration) || !inside)
        c->range = inside ? old : IndexRange{};
    return inside ? JET_errSuccess : JET_errNoCurrentRecord;
}

JET_ERR Engine::RetrieveKey(JET_SESID sesid, JET_TABLEID tableid, void* pv, unsigned long cb,
                            unsigned long* pcbActual, JET_GRBIT grbit)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    if (grbit & JET_bitRetrieveCopy) {
        if (!c->keybuf.made)
            return JET_errKeyNotMade;
        return CopyOut(c->keybuf.key, 0, pv, cb, pcbActual);
    }
    Session& s = *FindSession(sesid);
    const Record* r = Current(s, *c, err);
    if (!r)
        return err;
    return CopyOut(c->posKey, 0, pv, cb, pcbActual);
}

JET_ERR Engine::IndexRecordCount(JET_SESID sesid, JET_TABLEID tableid, unsigned long* pcount, unsigned long max)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    if (!pcount)
        return JET_errInvalidParameter;
    Session& s = *FindSession(sesid);
    unsigned long n = 0;
    // Counts from the current row on, itself included, to the end of the range or index. From
    // before the first row it starts at the beginning, and after the last the count is 0. The
    // cursor is not moved.
    std::optional<Pos> p = c->state == CursorState::OnRow ? FirstAtOrAfter(s, *c, &c->posKey, c->posRow)
                           : c->state == CursorState::BeforeFirst ? FirstAtOrAfter(s, *c, nullptr, 0)
                                                                  : std::nullopt;
    while (p && InRange(*c, p->key) && (max == 0 || n < max)) {
        ++n;
        p = FirstAtOrAfter(s, *c, &p->key, p->row + 1);
    }
    *pcount = n;
    return JET_errSuccess;
}

JET_ERR Engine::GetBookmark(JET_SESID sesid, JET_TABLEID tableid, void* pv, unsigned long cb, unsigned long* pcb)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    Session& s = *FindSession(sesid);
    if (!Current(s, *c, err))
        return err;
    if (cb < 8)
        return JET_errBufferTooSmall;
    return CopyOut(BookmarkOf(c->posRow), 0, pv, cb, pcb);
}

JET_ERR Engine::GotoBookmark(JET_SESID sesid, JET_TABLEID tableid, const void* pv, unsigned long cb)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    if (!pv || cb != 8)
        return JET_errInvalidBookmark;
    uint64_t row = 0;
    // Undoes BookmarkOf, highest byte first: six zero bytes, 1 and 2 give 1 * 256 + 2 = 258.
    for (int i = 0; i < 8; ++i)
        row = row << 8 | static_cast<const uint8_t*>(pv)[i];
    Session& s = *FindSession(sesid);
    const Record* r = Visible(s, *c, row);
    if (!r)
        return JET_errRecordDeleted;
    // The row may exist and still be absent from the current index because of its nulls; the
    // cursor then stays where it was.
    auto key = KeyOf(*c->table, std::max(0, Slot(*c->table, c->index)), row, *r);
    if (!key)
        return JET_errNoCurrentRecord;
    c->range = IndexRange{};
    c->state = CursorState::OnRow;
    c->posKey = *key;
    c->posRow = row;
    return JET_errSuccess;
}

// ---------------------------------------------------------------- rows

JET_ERR Engine::PrepareUpdate(JET_SESID sesid, JET_TABLEID tableid, unsigned long prep)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    Session& s = *FindSession(sesid);
    if (prep == JET_prepCancel) {
        if (c->update.kind == JET_prepCancel)
            return JET_errUpdateNotPrepared;
        c->update = PendingUpdate{};
        return JET_errSuccess;
    }
    if (prep != JET_prepInsert && prep != JET_prepReplace && prep != JET_prepReplaceNoLock &&
        prep != JET_prepInsertCopy)
        return JET_errInvalidParameter;
    if (c->update.kind != JET_prepCancel)
        return JET_errAlreadyPrepared;
    // The update is built in a local and stored at the end, so an error on the way leaves the
    // cursor unprepared.
    PendingUpdate u;
    u.kind = prep;
    if (prep != JET_prepInsert) {
        const Record* r = Current(s, *c, err);
        if (!r)
            return err;
        u.copy = *r;
        if (prep != JET_prepInsertCopy) {
            // A row claimed by another session's open transaction cannot be replaced. The claim
            // itself is made by WriteRow, and an insert copy needs none because it gets a new row
            // number.
            auto owner = c->db->rowOwners.find({c->table->number, c->posRow});
            if (owner != c->db->rowOwners.end() && owner->second != sesid)
                return JET_errWriteConflict;
            u.row = c->posRow;
        }
    }
    if (prep == JET_prepInsert || prep == JET_prepInsertCopy) {
        Table& t = *c->table;
        // With stored values 3 and 7 the new one is 8; an empty table starts at 1. This runs for
        // an insert copy too, replacing the copied value.
        for (const auto& [id, col] : t.columns) {
            if (!(col.grbit & JET_bitColumnAutoincrement))
                continue;
            // The next value after every row this session or the file holds.
            int64_t next = 1;
            auto scan = [&](const Record& r) {
                auto v = r.cols.find(id);
                if (v == r.cols.end() || v->second.empty())
                    return;
                int64_t x = 0;
                std::memcpy(&x, v->second.front().data(), std::min<size_t>(8, v->second.front().size()));
                // A 4-byte value was copied into the low half, so the sign is restored: the bytes
                // of -1 would otherwise read as 4294967295.
                if (v->second.front().size() == 4)
                    x = int32_t(x);
                next = std::max(next, x + 1);
            };
            for (const auto& [row, rec] : t.rows)
                scan(*rec);
            if (const auto* ov = OverlayRows(s, *c))
                for (const auto& [row, rec] : *ov)
                    if (rec)
                        scan(*rec);
            std::string bytes(FixedSize(col.type) ? FixedSize(col.type) : 4, '\0');
            std::memcpy(bytes.data(), &next, bytes.size());
            u.copy.cols[id] = {bytes};
        }
    }
    c->update = std::move(u);
    return JET_errSuccess;
}

// Changes one value in the prepared copy; nothing is stored before Update. The size checks come
// before the change, so a value that is refused leaves the old one as it was.
JET_ERR Engine::SetColumn(JET_SESID sesid, JET_TABLEID tableid, JET_COLUMNID columnid, const void* pv,
                          unsigned long cb, JET_GRBIT grbit, const JET_SETINFO* psetinfo)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    auto colIt = c->table->columns.find(columnid);
    if (colIt == c->table->columns.end())
        return JET_errColumnNotFound;
    const ColumnDef& col = colIt->second;
    if (c->update.kind == JET_prepCancel)
        return JET_errUpdateNotPrepared;
    if (cb && !pv && !(grbit & JET_bitSetSizeLV))
        return JET_errInvalidParameter;
    if (psetinfo && psetinfo->cbStruct < sizeof(JET_SETINFO))
        return JET_errInvalidParameter;
    const bool isLong = IsLongType(col.type);
    const bool multi = col.grbit & JET_bitColumnMultiValued;
    unsigned long itag = psetinfo ? psetinfo->itagSequence : 1;
    unsigned long ib = psetinfo ? psetinfo->ibLongValue : 0;
    if (!multi)
        itag = 1;
    auto& cols = c->update.copy.cols;
    auto found = cols.find(columnid);
    static const std::vector<std::string> none;
    const std::vector<std::string>& have = found == cols.end() ? none : found->second;
    // Index of the value to change. With two values, itag 1 and 2 give 0 and 1, while 0 or 3 gives
    // 2, one past the end, which adds a value below.
    size_t t = (itag == 0 || itag > have.size()) ? have.size() : itag - 1;

    if ((grbit & JET_bitSetRevertToDefaultValue) ||
        (cb == 0 && !(grbit & (JET_bitSetZeroLength | JET_bitSetAppendLV)))) {
        if (found != cols.end()) {
            // Later values move down by one itag. The column's entry goes with its last value,
            // because RetrieveColumn applies the default when no entry exists.
            if (t < found->second.size())
                found->second.erase(found->second.begin() + t);
            if (found->second.empty())
                cols.erase(found);
        }
        return JET_errSuccess;
    }
    const char* data = static_cast<const char*>(pv);
    const size_t current = t < have.size() ? have[t].size() : 0;
    size_t finalSize = cb;
    if (isLong) {
        if (grbit & JET_bitSetAppendLV)
            finalSize = current + cb;
        else if ((grbit & JET_bitSetOverwriteLV) || ib > 0) {
            if (ib > current)
                return JET_errColumnNoChunk;
            // For a 10-byte value, ib 4 and cb 3 keep the size at 10; with JET_bitSetSizeLV the
            // value ends at 7.
            finalSize = (grbit & JET_bitSetSizeLV) ? ib + cb : std::max<size_t>(current, ib + cb);
        }
        if (col.cbMax && finalSize > col.cbMax)
            return JET_errColumnTooBig;
    } else {
        size_t fixed = FixedSize(col.type);
        if (fixed && cb != fixed)
            return JET_errInvalidBufferSize;
        ULONG max = col.cbMax ? col.cbMax : kDefaultVarMax;
        if (!fixed && cb > max)
            return JET_errColumnTooBig;
    }
    // Checked above, so the value changes in place: long values grow piece
    // by piece without being copied for every piece.
    auto& vals = cols[columnid];
    if (t == vals.size())
        vals.emplace_back();
    std::string& value = vals[t];
    if (isLong && (grbit & JET_bitSetAppendLV)) {
        value.append(data, cb);
    } else if (isLong && ((grbit & JET_bitSetOverwriteLV) || ib > 0)) {
        value.resize(finalSize);
        if (cb)
            std::memcpy(value.data() + ib, data, cb);
    } else if (isLong && (grbit & JET_bitSetSizeLV)) {
        value.resize(cb);  // resize alone: new bytes are zero, pv is not read
    } else {
        value.assign(data, cb);
    }
    return JET_errSuccess;
}

JET_ERR Engine::RetrieveColumn(JET_SESID sesid, JET_TABLEID tableid, JET_COLUMNID columnid, void* pv,
                               unsigned long cb, unsigned long* pcbActual, JET_GRBIT grbit, JET_RETINFO* pretinfo)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    if (pretinfo && pretinfo->cbStruct < sizeof(JET_RETINFO))
        return JET_errInvalidParameter;
    auto colIt = c->table->columns.find(columnid);
    if (colIt == c->table->columns.end())
        return JET_errColumnNotFound;
    const ColumnDef& col = colIt->second;
    const Record* r = nullptr;
    // With JET_bitRetrieveCopy the pending update is read, so a caller sees its own SetColumn
    // calls; with none pending, the stored row is read as usual.
    if ((grbit & JET_bitRetrieveCopy) && c->update.kind != JET_prepCancel) {
        r = &c->update.copy;
    } else {
        r = Current(*FindSession(sesid), *c, err);
        if (!r)
            return err;
    }
    if (pretinfo)
        pretinfo->columnidNextTagged = 0;
    unsigned long itag = pretinfo ? pretinfo->itagSequence : 1;
    unsigned long ib = pretinfo && IsLongType(col.type) ? pretinfo->ibLongValue : 0;
    auto v = r->cols.find(columnid);
    const std::vector<std::string>* vals = v == r->cols.end() ? nullptr : &v->second;
    const std::string* value = nullptr;
    // An itagSequence of 0 or beyond the last value finds nothing and ends as null. The default
    // stands in for value 1 of a column without an entry, not for missing later values.
    if (vals && itag >= 1 && itag <= vals->size())
        value = &(*vals)[itag - 1];
    else if (!vals && itag == 1 && col.hasDefault && !(grbit & JET_bitRetrieveIgnoreDefault))
        value = &col.defaultValue;
    if (!value) {
        if (pcbActual)
            *pcbActual = 0;
        return JET_wrnColumnNull;
    }
    return CopyOut(*value, ib, pv, cb, pcbActual);
}

// Tests a record against the unique and primary indexes. Stored entries count unless they belong
// to the row itself or to a row the overlay replaces or deletes; overlay rows are compared
// afterwards by their present keys. If the transaction moved row 5 away from a key, row 9 may take
// that key.
JET_ERR Engine::CheckUnique(const Session* s, Database&, Table& t, uint64_t row, const Record& r,
                            const Overlay* pending) const
{
    const std::map<uint64_t, RecordPtr>* ov = nullptr;
    if (pending) {
        for (const auto& [ref, rows] : *pending)
            if (ref.second == t.number && s)
                ov = &rows;
    }
    for (size_t i = 0; i < t.indexes.size(); ++i) {
        if (!(t.indexes[i].grbit & (JET_bitIndexUnique | JET_bitIndexPrimary)))
            continue;
        int slot = int(i) + 1;
        auto key = KeyOf(t, slot, row, r);
        if (!key)
            continue;
        const IndexSet& set = t.sets[slot];
        for (auto it = set.lower_bound({*key, 0}); it != set.end() && it->first == *key; ++it)
            if (it->second != row && !(ov && ov->count(it->second)))
                return JET_errKeyDuplicate;
        if (ov) {
            for (const auto& [other, rec] : *ov)
                if (rec && other != row && KeyOf(t, slot, other, *rec) == key)
                    return JET_errKeyDuplicate;
        }
    }
    return JET_errSuccess;
}

// Puts one record into the table and its indexes, or removes it when rec is null. Replay, commit
// and direct writes share it, so they end in the same image.
void Engine::ApplyRow(Database& db, Table& t, uint64_t row, RecordPtr rec)
{
    auto old = t.rows.find(row);
    if (old != t.rows.end()) {
        // The old entries are found by rebuilding their keys from the old record, so they have to
        // go before the record does.
        for (size_t slot = 0; slot < t.sets.size(); ++slot)
            if (auto key = KeyOf(t, int(slot), row, *old->second))
                t.sets[slot].erase({*key, row});
        t.rows.erase(old);
    }
    if (rec) {
        for (size_t slot = 0; slot < t.sets.size(); ++slot)
            if (auto key = KeyOf(t, int(slot), row, *rec))
                t.sets[slot].insert({*key, row});
        t.rows[row] = std::move(rec);
    }
    // Row numbers are shared by the tables of a database. Seeing row 12 makes the next one at
    // least 13, and a deletion counts too.
    db.nextRow = std::max(db.nextRow, row + 1);
}

// Inside a transaction the record, or a null for a deletion, goes to the overlay and the row is
// claimed for the session until the outermost level ends. Outside one, the frame is written first
// and memory changed after it. Unique keys are the caller's concern.
JET_ERR Engine::WriteRow(Session& s, Cursor& c, uint64_t row, RecordPtr rec)
{
    if (s.level > 0) {
        s.overlay[{c.dbid, c.table->number}][row] = std::move(rec);
        c.db->rowOwners[{c.table->number, row}] = s.id;
        s.locked.insert({c.dbid, c.table->number, row});
        return JET_errSuccess;
    }
    PayloadWriter w;
    if (rec) {
        w.U8(OpPutRow);
        w.U32(c.table->number);
        w.U64(row);
        EncodeRecord(w, *rec);
    } else {
        w.U8(OpDeleteRow);
        w.U32(c.table->number);
        w.U64(row);
    }
    JET_ERR err = AppendFrame(*c.db, w.Data());
    if (err < 0)
        return err;
    ApplyRow(*c.db, *c.table, row, std::move(rec));
    return JET_errSuccess;
}

JET_ERR Engine::Update(JET_SESID sesid, JET_TABLEID tableid, void* pvBookmark, unsigned long cbBookmark,
                       unsigned long* pcbActual)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    Session& s = *FindSession(sesid);
    PendingUpdate& u = c->update;
    if (u.kind == JET_prepCancel)
        return JET_errUpdateNotPrepared;
    // Nulls are checked here because the columns arrive one at a time through SetColumn, and the
    // row is complete just now.
    for (const auto& [id, col] : c->table->columns) {
        auto v = u.copy.cols.find(id);
        if ((col.grbit & JET_bitColumnNotNULL) && (v == u.copy.cols.end() || v->second.empty()) && !col.hasDefault)
            return JET_errNullInvalid;
    }
    const bool insert = u.kind == JET_prepInsert || u.kind == JET_prepInsertCopy;
    if (!insert && !Visible(s, *c, u.row))
        return JET_errRecordDeleted;
    uint64_t row = insert ? c->db->nextRow : u.row;
    auto rec = std::make_shared<Record>(std::move(u.copy));
    err = CheckUnique(&s, *c->db, *c->table, row, *rec, &s.overlay);
    if (err >= 0)
        err = WriteRow(s, *c, row, rec);
    if (err < 0) {
        u.copy = std::move(*rec);  // a failed update stays prepared
        return err;
    }
    // ApplyRow raises nextRow for a direct write. A row in an overlay has not been through it yet,
    // so it is done here to keep another session from getting the same number.
    if (insert)
        c->db->nextRow = std::max(c->db->nextRow, row + 1);
    // A replace can change the key of the row the cursor stands on; without the new posKey the
    // next Move would start from the old place. An insert leaves the cursor where it was, and the
    // caller can reach the row by its bookmark.
    if (!insert && c->state == CursorState::OnRow && c->posRow == row) {
        if (auto key = KeyOf(*c->table, std::max(0, Slot(*c->table, c->index)), row, *rec))
            c->posKey = *key;
    }
    u = PendingUpdate{};
    if (pvBookmark || pcbActual) {
        if (pvBookmark && cbBookmark < 8)
            return JET_errBufferTooSmall;
        return CopyOut(BookmarkOf(row), 0, pvBookmark, cbBookmark, pcbActual);
    }
    return JET_errSuccess;
}

JET_ERR Engine::Delete(JET_SESID sesid, JET_TABLEID tableid)
{
    std::lock_guard lock(mu_);
    JET_ERR err;
    Cursor* c = FindCursor(sesid, tableid, err);
    if (!c)
        return err;
    Session& s = *FindSession(sesid);
    if (!Current(s, *c, err))
        return err;
    auto owner = c->db->rowOwners.find({c->table->number, c->posRow});
    if (owner != c->db->rowOwners.end() && owner->second != sesid)
        return JET_errWriteConflict;
    // The cursor keeps its key and row number, so reading gives JET_errRecordDeleted and a Move
    // goes on to the neighbour.
    return WriteRow(s, *c, c->posRow, nullptr);
}

// ---------------------------------------------------------------- transactions

JET_ERR Engine::BeginTransaction(JET_SESID sesid)
{
    std::lock_guard lock(mu_);
    Session* s = FindSession(sesid);
    if (!s)
        return JET_errInvalidSesid;
    if (s->level >= 7)  // Jet's nesting limit
        return JET_errTransTooDeep;
    // A nested level saves the overlay as it stands, so that Rollback can return to it; the first
    // level needs no copy because it starts with an empty overlay. At level 3 there are two
    // savepoints.
    if (s->level > 0)
        s->savepoints.push_back(s->overlay);
    s->level++;
    return JET_errSuccess;
}

JET_ERR Engine::CommitTransaction(JET_SESID sesid, JET_GRBIT)
{
    std::lock_guard lock(mu_);
    Session* s = FindSession(sesid);
    if (!s)
        return JET_errInvalidSesid;
    if (s->level == 0)
        return JET_errNotInTransaction;
    // An inner commit writes nothing: its rows stay in the overlay and fall with the outer level
    // if that is rolled back.
    if (s->level > 1) {
        s->savepoints.pop_back();
        s->level--;
        return JET_errSuccess;
    }
    // One frame per database; each lands whole or not at all.
    std::map<JET_DBID, std::vector<TableRef>> byDb;
    for (const auto& [ref, rows] : s->overlay)
        byDb[ref.first].push_back(ref);
    Instance& inst = *instances_.at(s->instance);
    for (auto& [dbid, refs] : byDb) {
        Database* db = nullptr;
        for (auto& [path, d] : inst.databases)
            if (d->dbid == dbid)
                db = d.get();
        if (!db)
            return JET_errDatabaseNotFound;
        PayloadWriter w;
        for (const TableRef& ref : refs) {
            auto t = db->tables.find(ref.second);
            if (t == db->tables.end())
                return JET_errObjectNotFound;
            for (const auto& [row, rec] : s->overlay.at(ref)) {
                if (rec) {
                    // Another session may have committed the same key meanwhile.
                    JET_ERR err = CheckUnique(s, *db, *t->second, row, *rec, &s->overlay);
                    if (err < 0)
                        return err;
                    w.U8(OpPutRow);
                    w.U32(ref.second);
                    w.U64(row);
                    EncodeRecord(w, *rec);
                } else if (t->second->rows.count(row)) {
                    // A row inserted and deleted within the transaction is in no frame, so it
                    // needs no delete; this branch is for rows the table holds.
                    w.U8(OpDeleteRow);
                    w.U32(ref.second);
                    w.U64(row);
                }
            }
        }
        if (!w.Data().empty()) {
            JET_ERR err = AppendFrame(*db, w.Data());
            if (err < 0)
                return err;  // the transaction stays open; the caller may roll back
        }
        // Memory follows once the frame is written. The landed tables leave the overlay, so if a
        // later database fails, a second commit deals with the rest alone.
        for (const TableRef& ref : refs) {
            Table& t = *db->tables.at(ref.second);
            for (auto& [row, rec] : s->overlay.at(ref))
                ApplyRow(*db, t, row, rec);
            s->overlay.erase(ref);
        }
    }
    EndTransactionLevels(*s);
    return JET_errSuccess;
}

JET_ERR Engine::Rollback(JET_SESID sesid, JET_GRBIT grbit)
{
    std::lock_guard lock(mu_);
    Session* s = FindSession(sesid);
    if (!s)
        return JET_errInvalidSesid;
    if (s->level == 0)
        return JET_errNotInTransaction;
    // Pending updates are dropped at whatever level is rolled back, since their copies may come
    // from rows that are being undone.
    for (JET_TABLEID id : s->cursors)
        cursors_.at(id)->update = PendingUpdate{};
    if ((grbit & JET_bitRollbackAll) || s->level == 1) {
        EndTransactionLevels(*s);
        return JET_errSuccess;
    }
    // Undoes one level: the overlay returns to its content at the matching BeginTransaction. Rows
    // claimed in the undone level stay claimed until the outermost transaction ends. Level 1 has
    // no savepoint and is handled above.
    s->overlay = std::move(s->savepoints.back());
    s->savepoints.pop_back();
    s->level--;
    return JET_errSuccess;
}

}  // namespace ese
