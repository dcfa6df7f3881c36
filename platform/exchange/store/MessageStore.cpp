// The store's Jet write and read paths. Divided into: database open and
// schema, column helpers, mailboxes and folders, the message write path (the
// order of calls is the one the ESE shim's capture relies on, see README.md),
// message and attachment reads.
#include "MessageStore.h"

#include "CompressedRtf.h"
#include "VirusScanInterface.h"
#include "../ExchangeNames.h"

#include <cstdio>
#include <cstring>

using storepipe::Store;

namespace {

// Jet reports warnings as positive numbers and errors as negative ones. Failed() therefore lets
// both of these warnings pass, and Get has to test for them by value.
constexpr JET_ERR kWrnColumnNull = 1004;
constexpr JET_ERR kWrnBufferTruncated = 1006;
constexpr unsigned char kAttachmentKind = 0; // first key byte of "MsgFolderIndex6"

// One column of a table to be created. `cp` is the code page of a text column and 0 for the other
// types.
struct ColumnSpec {
    const char* name;
    JET_COLTYP type;
    unsigned short cp;
};

// Column names: type letter and MAPI property id ("S" text, "N" binary,
// "L" 32-bit, "Q" 64-bit). Code page 1200 marks UTF-16 text.
constexpr ColumnSpec kMailboxColumns[] = {
    {"Q6764", JET_coltypCurrency, 0}, {"S3001", JET_coltypLongText, 1200},
    {"S39fe", JET_coltypLongText, 1252}, {"Q6748", JET_coltypCurrency, 0}};
// Q6748 is the folder's own id, Q6749 its parent (0 for a root), Q6764 the mailbox it belongs to
// (0 in the public tree) and Q3007 its creation time.
constexpr ColumnSpec kFoldersColumns[] = {
    {"Q6748", JET_coltypCurrency, 0}, {"Q6749", JET_coltypCurrency, 0},
    {"Q6764", JET_coltypCurrency, 0}, {"S3001", JET_coltypLongText, 1200},
    {"Q3007", JET_coltypCurrency, 0}};
// One row per message, found by its id in Q674a; Q6748 holds the folder. N67b3 lists the ids of
// the attachment rows, which carry no message id themselves, so this list is the link between the
// two tables.
constexpr ColumnSpec kMsgColumns[] = {
    {"Q674a", JET_coltypCurrency, 0},    {"Q6748", JET_coltypCurrency, 0},
    {"S1a", JET_coltypLongText, 1252},   {"N67b0", JET_coltypLongBinary, 0},
    {"S70", JET_coltypLongText, 1252},   {"N67b6", JET_coltypLongBinary, 0},
    {"N67b4", JET_coltypLongBinary, 0},  {"N1009", JET_coltypLongBinary, 0},
    {"Le08", JET_coltypLong, 0},         {"N67b3", JET_coltypLongBinary, 0},
    {"S7d", JET_coltypLongText, 1252},   {"S1008", JET_coltypLongText, 1252},
    {"L1007", JET_coltypLong, 0},        {"L1006", JET_coltypLong, 0}};
// The key of an attachment row is B67ac, the kind byte, followed by Q674a, the attachment's id.
// L67e0 keeps the version of the last scan and stays null until ReadAttachment records one.
constexpr ColumnSpec kAttColumns[] = {
    {"B67ac", JET_coltypUnsignedByte, 0},      {"Q674a", JET_coltypCurrency, 0},
    {"N3701", JET_coltypLongBinary, 0},  {"S3001", JET_coltypLongText, 1200},
    {"S3704", JET_coltypLongText, 1200}, {"S3707", JET_coltypLongText, 1200},
    {"S3703", JET_coltypLongText, 1200}, {"Le20", JET_coltypLong, 0},
    {"L67e0", JET_coltypLong, 0},        {"L3705", JET_coltypLong, 0}};
// The columns of each folder's own table, one row per message in the folder. None holds text, so
// FolderTable sets no code page when it adds them.
constexpr ColumnSpec kFolderTableColumns[] = {
    {"Q6748", JET_coltypCurrency, 0}, {"Q674a", JET_coltypCurrency, 0}, {"Le23", JET_coltypLong, 0}};

// Low byte first and no terminator: u"Hi" becomes 48 00 69 00. The byte count passed to Jet is
// thus twice the number of units.
std::vector<uint8_t> U16Bytes(const std::u16string& s)
{
    std::vector<uint8_t> v;
    for (char16_t c : s) {
        v.push_back(static_cast<uint8_t>(c & 0xFF));
        v.push_back(static_cast<uint8_t>(c >> 8));
    }
    return v;
}

// The reverse of U16Bytes. Reading ends at the first NUL unit, so a value stored with a terminator
// reads the same as one without, and an odd last byte is ignored.
std::u16string U16FromBytes(const std::vector<uint8_t>& b)
{
    std::u16string s;
    for (size_t i = 0; i + 1 < b.size(); i += 2) {
        char16_t c = static_cast<char16_t>(b[i] | (b[i + 1] << 8));
        if (!c) break;
        s += c;
    }
    return s;
}

// The dot belongs to the result, and the last dot counts: "a.tar.gz" gives ".gz", "README" gives
// an empty string.
std::u16string Extension(const std::u16string& fileName)
{
    size_t dot = fileName.rfind(u'.');
    return dot == std::u16string::npos ? std::u16string() : fileName.substr(dot);
}

bool Failed(JET_ERR e) { return e < 0; }

} // namespace

// The id in upper-case hexadecimal without padding, so folder 26 has the table "F-1A". The name is
// how the table is found again after a restart; changing the format would cut existing folders off
// from their messages.
std::string FolderTableName(uint64_t fid)
{
    char name[32];
    std::snprintf(name, sizeof name, "F-%llX", static_cast<unsigned long long>(fid));
    return name;
}

// A writer session (WriteMessage): its own tables of both databases.
struct MessageStore::Writer {
    // Jet table ids belong to the session that opened them, so a writer opens its own and keeps
    // its own column cache. In the pairs, element 0 is the private database and 1 the public one,
    // in agreement with Index and the loop in TakeWriter.
    JET_SESID ses = 0;
    JET_DBID dbid[2] = {};
    JET_TABLEID msg[2] = {}, att[2] = {};
    std::map<uint64_t, JET_TABLEID> folderTables[2];
    std::map<std::pair<JET_TABLEID, std::string>, JET_COLUMNID> cols;

    static int Index(Store s) { return s == Store::Public ? 1 : 0; }
    // Gathers what WriteRows needs for one folder. The folder's table is opened at its first use
    // and then kept for the writer's life. It must already exist, which WriteMessage sees to under
    // the store's lock. The maps are separate for each database because both count ids from their
    // own counter, so the same folder id can occur in both.
    long RowsOf(MessageStore& ms, Store s, uint64_t folder, Rows& r)
    {
        int i = Index(s);
        auto it = folderTables[i].find(folder);
        if (it == folderTables[i].end()) {
            JET_TABLEID t = 0;
            JET_ERR e = ms.m_jet.OpenTable(ses, dbid[i], FolderTableName(folder).c_str(), nullptr, 0, 0, &t);
            if (Failed(e)) return e;
            it = folderTables[i].emplace(folder, t).first;
        }
        r = Rows{ses, msg[i], att[i], it->second, &cols};
        return 0;
    }
    // Tables go first, then their database, then the session. Ids still 0 are skipped, so
    // TakeWriter can also call this on a writer that was only half opened.
    void Close(JetApi& jet)
    {
        for (int i = 0; i < 2; ++i) {
            for (auto& [fid, t] : folderTables[i]) jet.CloseTable(ses, t);
            for (JET_TABLEID t : {msg[i], att[i]})
                if (t) jet.CloseTable(ses, t);
            if (dbid[i]) jet.CloseDatabase(ses, dbid[i], 0);
        }
        if (ses) jet.EndSession(ses, 0);
    }
};

MessageStore::MessageStore() = default;
MessageStore::~MessageStore() { Close(); }

// ---------------------------------------------------------------- open, schema

long MessageStore::Open(const std::string& dataFolder, std::string& error)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // 0x8007007F is returned both for a library that cannot be loaded and for one that lacks an
    // entry point; only the error text tells them apart. Close does nothing until m_open is set,
    // so each failure below has to undo the steps before it, in reverse order.
    if (!m_jet.Load(exchange::kEseLibrary, error)) return static_cast<long>(0x8007007F);
    JET_ERR e = m_jet.Init(&m_instance);
    if (Failed(e)) {
        error = "JetInit failed";
        m_jet.Unload();
        return e;
    }
    e = m_jet.BeginSession(m_instance, &m_session, "", "");
    if (Failed(e)) {
        error = "JetBeginSession failed";
        m_jet.Term(m_instance);
        m_jet.Unload();
        return e;
    }
    CreateDirectoryA(dataFolder.c_str(), nullptr);
    std::string base = dataFolder;
    if (!base.empty() && base.back() != '\\') base += '\\';
    // A store opened a second time must not meet the table ids and column ids of its earlier
    // session, so both descriptions, with their caches, start empty.
    m_priv = Db{};
    m_pub = Db{};
    e = OpenDb(m_priv, base + exchange::kPrivateDatabase, false, error);
    if (!Failed(e)) e = OpenDb(m_pub, base + exchange::kPublicDatabase, true, error);
    if (Failed(e)) {
        m_jet.EndSession(m_session, 0);
        m_jet.Term(m_instance);
        m_jet.Unload();
        return e;
    }
    // Set before the folders are looked up, because ListFolders refuses to work on a store that is
    // not open. Those calls take m_lock again on this thread, which the recursive mutex allows.
    m_open = true;
    uint64_t root = PublicRoot();
    // Root, subtree and registry are created only where the lookup finds none, so a restart adds
    // no second set. In a new database the ids run 1 for the root, 2 for IPM_SUBTREE, 3 for
    // NON_IPM_SUBTREE and 4 for the forms registry.
    if (root == 0) CreateFolderLocked(m_pub, 0, 0, u"Public Folders", root);
    // The public tree's well-known folders: the IPM subtree (the public
    // folders users see) and the non-IPM subtree with the forms registry.
    if (root && FindFolder(Store::Public, root, u"IPM_SUBTREE") == 0) {
        uint64_t fid = 0;
        CreateFolderLocked(m_pub, root, 0, u"IPM_SUBTREE", fid);
    }
    if (root && FindFolder(Store::Public, root, u"NON_IPM_SUBTREE") == 0) {
        uint64_t non = 0, forms = 0;
        if (CreateFolderLocked(m_pub, root, 0, u"NON_IPM_SUBTREE", non) == 0)
            CreateFolderLocked(m_pub, non, 0, u"EFORMS REGISTRY", forms);
    }
    return 0;
}

long MessageStore::OpenDb(Db& db, const std::string& path, bool isPublic, std::string& error)
{
    db.isPublic = isPublic;
    db.path = path;
    // The file's presence decides between creating and attaching. JetCreateDatabase attaches the
    // new file itself, so that branch needs no attach; it closes the database after the schema is
    // made, and both branches then meet at the same OpenDatabase call.
    bool exists = GetFileAttributesA(path.c_str()) != INVALID_FILE_ATTRIBUTES;
    JET_ERR e;
    if (!exists) {
        e = m_jet.CreateDatabase(m_session, path.c_str(), "", &db.dbid, 0);
        if (Failed(e)) {
            error = "JetCreateDatabase failed for " + path;
            return e;
        }
        e = CreateSchema(db);
        if (Failed(e)) {
            error = "cannot create the tables of " + path;
            return e;
        }
        m_jet.CloseDatabase(m_session, db.dbid, 0);
    } else {
        e = m_jet.AttachDatabase(m_session, path.c_str(), 0);
        if (Failed(e)) {
            error = "JetAttachDatabase failed for " + path;
            return e;
        }
    }
    e = m_jet.OpenDatabase(m_session, path.c_str(), "", &db.dbid, 0);
    if (Failed(e)) {
        error = "JetOpenDatabase failed for " + path;
        return e;
    }
    e = OpenTables(db);
    if (Failed(e)) {
        error = "cannot open the tables of " + path;
        return e;
    }
    // Must follow OpenTables, whose tables it walks, and come before the first id is handed out.
    ScanIds(db);
    return 0;
}

long MessageStore::CreateSchema(Db& db)
{
    // Creates one table with its columns and primary index. The first error stops the remaining
    // steps, and the table is closed in either case; OpenTables opens it again for use.
    auto table = [&](const char* name, const ColumnSpec* cols, size_t n, const char* index,
                     const char* key, unsigned long cbKey) -> JET_ERR {
        JET_TABLEID t = 0;
        JET_ERR e = m_jet.CreateTable(m_session, db.dbid, name, 0, 100, &t);
        if (Failed(e)) return e;
        for (size_t i = 0; i < n && !Failed(e); ++i) {
            JET_COLUMNDEF def{};
            def.cbStruct = sizeof def;
            def.coltyp = cols[i].type;
            def.cp = cols[i].cp;
            JET_COLUMNID id = 0;
            e = m_jet.AddColumn(m_session, t, cols[i].name, &def, nullptr, 0, &id);
        }
        if (!Failed(e)) e = m_jet.CreateIndex(m_session, t, index, JET_bitIndexPrimary, key, cbKey, 100);
        // JetCreateTable hands the table back open for exclusive use. It has to be closed here
        // before other sessions, such as the writers, can open it.
        m_jet.CloseTable(m_session, t);
        return e;
    };
    JET_ERR e = table("Mailbox", kMailboxColumns, std::size(kMailboxColumns), "MailboxIndex2", "+Q6764\0", 9);
    if (!Failed(e)) e = table("Folders", kFoldersColumns, std::size(kFoldersColumns), "FoldersIndex1", "+Q6748\0", 9);
    if (!Failed(e)) e = table("MSG", kMsgColumns, std::size(kMsgColumns), "MsgIndex1", "+Q674a\0", 9);
    if (!Failed(e))
        e = table(db.isPublic ? "1-D" : "1-24", kAttColumns, std::size(kAttColumns), "MsgFolderIndex6",
                  "+B67ac\0+Q674a\0", 16);
    return e;
}

long MessageStore::OpenTables(Db& db)
{
    JET_ERR e = m_jet.OpenTable(m_session, db.dbid, "MSG", nullptr, 0, 0, &db.msg);
    if (!Failed(e)) e = m_jet.OpenTable(m_session, db.dbid, db.isPublic ? "1-D" : "1-24", nullptr, 0, 0, &db.att);
    if (!Failed(e)) e = m_jet.OpenTable(m_session, db.dbid, "Folders", nullptr, 0, 0, &db.folders);
    if (!Failed(e)) e = m_jet.OpenTable(m_session, db.dbid, "Mailbox", nullptr, 0, 0, &db.mailbox);
    // Databases made before folders kept their creation time, or before
    // attachments kept their method, get the column.
    auto addMissing = [&](JET_TABLEID t, const char* name, JET_COLTYP type) {
        // A missing column makes Col return 0, which is the test here. Col keeps no record of a
        // miss, so the next lookup finds the column just added. Rows from before then hold null in
        // it: a folder reads as created at 0, and an attachment keeps the method it starts with.
        if (Failed(e) || Col(db, t, name)) return;
        JET_COLUMNDEF def{};
        def.cbStruct = sizeof def;
        def.coltyp = type;
        JET_COLUMNID id = 0;
        m_jet.AddColumn(m_session, t, name, &def, nullptr, 0, &id);
    };
    addMissing(db.folders, "Q3007", JET_coltypCurrency);
    addMissing(db.att, "L3705", JET_coltypLong);
    return e;
}

void MessageStore::ScanIds(Db& db)
{
    // Ids come from one counter per database; after a restart it continues
    // above every id in use.
    uint64_t maxId = 0;
    auto scan = [&](JET_TABLEID t, const char* col) {
        JET_COLUMNID c = Col(db, t, col);
        // Move returns an error once there is no further row, which ends the loop; an empty table
        // ends it at once.
        for (JET_ERR e = m_jet.Move(m_session, t, JET_MoveFirst, 0); !Failed(e);
             e = m_jet.Move(m_session, t, JET_MoveNext, 0))
            maxId = std::max(maxId, GetU64(t, c));
    };
    scan(db.mailbox, "Q6764");
    scan(db.folders, "Q6748");
    scan(db.msg, "Q674a");
    scan(db.att, "Q674a");
    // In an empty database the first id is 1; with 40 as the highest id in use the next is 41. Id
    // 0 is thus never given out, and the rest of the code relies on it to mean no folder, no
    // parent or no mailbox.
    db.nextId = maxId + 1;
    db.nextArticle = static_cast<uint32_t>(maxId + 1);
}

void MessageStore::Close()
{
    // No delivery is writing past this point; their sessions end first.
    std::unique_lock<std::shared_mutex> writing(m_writing);
    // WriteMessage takes m_writing before m_lock too; the opposite order here could leave the two
    // waiting for each other.
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return;
    {
        std::lock_guard<std::mutex> w(m_writerLock);
        // With m_writing held exclusively no delivery has a writer out, so the idle list holds
        // each one there is. Their sessions must end before JetTerm below.
        for (auto& idle : m_idleWriters) idle->Close(m_jet);
        m_idleWriters.clear();
    }
    for (Db* db : {&m_priv, &m_pub}) {
        for (auto& [fid, t] : db->folderTables) m_jet.CloseTable(m_session, t);
        for (JET_TABLEID t : {db->msg, db->att, db->folders, db->mailbox})
            if (t) m_jet.CloseTable(m_session, t);
        m_jet.CloseDatabase(m_session, db->dbid, 0);
    }
    m_jet.EndSession(m_session, 0);
    m_jet.Term(m_instance);
    m_jet.Unload();
    m_open = false;
}

// Anything other than Public means the private database. The result is a reference into the store,
// so its counters and caches are to be touched only under m_lock.
MessageStore::Db& MessageStore::DbOf(Store s) { return s == Store::Public ? m_pub : m_priv; }

// ---------------------------------------------------------------- column helpers

JET_COLUMNID MessageStore::Col(Db& db, JET_TABLEID table, const char* name)
{
    // Looks a column id up once per open table and name, then answers from the cache. The result
    // is 0 when the column does not exist: the Get functions then report no value, and SetOn
    // returns an error.
    auto key = std::make_pair(table, std::string(name));
    auto it = db.cols.find(key);
    if (it != db.cols.end()) return it->second;
    JET_COLUMNDEF def{};
    def.cbStruct = sizeof def;
    if (Failed(m_jet.GetTableColumnInfo(m_session, table, name, &def, sizeof def, JET_ColInfo))) return 0;
    db.cols[key] = def.columnid;
    return def.columnid;
}

// Puts the table's cursor on the row with this id and returns a Jet error when there is none. The
// callers then read, replace or delete the current row. The cursor is shared by the methods that
// use the table, so m_lock has to be held from the seek to the last use of the row.
long MessageStore::SeekId(JET_TABLEID table, const char* index, uint64_t id, bool kindPrefix)
{
    JET_ERR e = m_jet.SetCurrentIndex(m_session, table, index);
    if (Failed(e)) return e;
    if (kindPrefix) {
        // The attachment index has two parts, so the key is built in two calls: the kind byte
        // starts a new key and the id is added to it. Passing JET_bitNewKey again would discard
        // the first part.
        e = m_jet.MakeKey(m_session, table, &kAttachmentKind, 1, JET_bitNewKey);
        if (!Failed(e)) e = m_jet.MakeKey(m_session, table, &id, 8, 0);
    } else {
        e = m_jet.MakeKey(m_session, table, &id, 8, JET_bitNewKey);
    }
    if (Failed(e)) return e;
    return m_jet.Seek(m_session, table, JET_bitSeekEQ);
}

// Reads a whole column of the current row; a missing column, a null value and an error all give
// nullopt.
std::optional<std::vector<uint8_t>> MessageStore::Get(JET_TABLEID table, JET_COLUMNID col)
{
    if (!col) return std::nullopt;
    std::vector<uint8_t> buf(256);
    unsigned long actual = 0;
    JET_ERR e = m_jet.RetrieveColumn(m_session, table, col, buf.data(), static_cast<unsigned long>(buf.size()),
                                     &actual, 0, nullptr);
    // Values of up to 256 bytes take one call. For a longer one Jet fills the buffer, warns and
    // reports the full length: for 1000 bytes the buffer grows to 1000 and the second call reads
    // them all.
    if (e == kWrnBufferTruncated) {
        buf.resize(actual);
        e = m_jet.RetrieveColumn(m_session, table, col, buf.data(), actual, &actual, 0, nullptr);
    }
    // The null warning is positive and would pass Failed(), so it is tested by itself.
    if (Failed(e) || e == kWrnColumnNull) return std::nullopt;
    buf.resize(std::min<size_t>(actual, buf.size()));
    return buf;
}

// Any result but plain success gives 0, the null warning included. A caller cannot tell a stored 0
// from a missing value, which fits the ids because 0 is never one.
uint64_t MessageStore::GetU64(JET_TABLEID table, JET_COLUMNID col)
{
    uint64_t v = 0;
    unsigned long actual = 0;
    if (!col || m_jet.RetrieveColumn(m_session, table, col, &v, 8, &actual, 0, nullptr) != 0) return 0;
    return v;
}

uint32_t MessageStore::GetU32(JET_TABLEID table, JET_COLUMNID col)
{
    uint32_t v = 0;
    unsigned long actual = 0;
    if (!col || m_jet.RetrieveColumn(m_session, table, col, &v, 4, &actual, 0, nullptr) != 0) return 0;
    return v;
}

long MessageStore::Set(JET_TABLEID table, JET_COLUMNID col, const void* data, size_t size)
{
    return SetOn(m_session, table, col, data, size);
}

// The session is a parameter because the writers set columns through their own. A column id of 0
// means that the lookup failed, and it is turned into an error here, so callers can pass the
// result of Col directly.
long MessageStore::SetOn(JET_SESID ses, JET_TABLEID table, JET_COLUMNID col, const void* data, size_t size)
{
    if (!col) return JET_errColumnNotFound;
    return m_jet.SetColumn(ses, table, col, data, static_cast<unsigned long>(size), 0, nullptr);
}

// Writes a long value by appending pieces of at most kLongValuePiece bytes; a value of two and a
// half pieces takes three calls, the last one half full. One that fits in a single piece is set
// directly. It has to run inside an insert: the pieces are added to what the column already holds.
long MessageStore::SetInPieces(JET_SESID ses, JET_TABLEID table, JET_COLUMNID col, const uint8_t* data, size_t size)
{
    if (size <= kLongValuePiece) return SetOn(ses, table, col, data, size);
    if (!col) return JET_errColumnNotFound;
    for (size_t off = 0; off < size; off += kLongValuePiece) {
        // The last field is the value's sequence number. Staying at 1, it makes each piece extend
        // the same value of the column.
        JET_SETINFO info{sizeof(JET_SETINFO), static_cast<unsigned long>(off), 1};
        size_t n = std::min(kLongValuePiece, size - off);
        JET_ERR e = m_jet.SetColumn(ses, table, col, data + off, static_cast<unsigned long>(n),
                                    JET_bitSetAppendLV, &info);
        if (Failed(e)) return e;
    }
    return 0;
}

// The same lookup for a set of rows, through the session and cache that the Rows carry. For a
// writer these are its own, so this needs no store lock.
JET_COLUMNID MessageStore::Col(Rows& r, JET_TABLEID table, const char* name)
{
    auto key = std::make_pair(table, std::string(name));
    auto it = r.cols->find(key);
    if (it != r.cols->end()) return it->second;
    JET_COLUMNDEF def{};
    def.cbStruct = sizeof def;
    if (Failed(m_jet.GetTableColumnInfo(r.ses, table, name, &def, sizeof def, JET_ColInfo))) return 0;
    (*r.cols)[key] = def.columnid;
    return def.columnid;
}

// ---------------------------------------------------------------- mailboxes and folders

long MessageStore::FolderTable(Db& db, uint64_t fid, JET_TABLEID& table, bool create)
{
    // Opens a folder's table through the store's session and keeps it open for later calls. With
    // `create` a table that cannot be opened is made first; without it the error is returned, as
    // suits the readers.
    auto it = db.folderTables.find(fid);
    if (it != db.folderTables.end()) {
        table = it->second;
        return 0;
    }
    std::string name = FolderTableName(fid);
    JET_ERR e = m_jet.OpenTable(m_session, db.dbid, name.c_str(), nullptr, 0, 0, &table);
    if (Failed(e) && create) {
        JET_TABLEID t = 0;
        e = m_jet.CreateTable(m_session, db.dbid, name.c_str(), 0, 100, &t);
        for (size_t i = 0; i < std::size(kFolderTableColumns) && !Failed(e); ++i) {
            JET_COLUMNDEF def{};
            def.cbStruct = sizeof def;
            def.coltyp = kFolderTableColumns[i].type;
            JET_COLUMNID id = 0;
            e = m_jet.AddColumn(m_session, t, kFolderTableColumns[i].name, &def, nullptr, 0, &id);
        }
        if (!Failed(e)) e = m_jet.CreateIndex(m_session, t, "FolderIndex1", JET_bitIndexPrimary, "+Q674a\0", 9, 100);
        // The new table is open exclusively until it is closed here. The second open shares it, so
        // that a writer's session can open the same table.
        if (t) m_jet.CloseTable(m_session, t);
        if (!Failed(e)) e = m_jet.OpenTable(m_session, db.dbid, name.c_str(), nullptr, 0, 0, &table);
    }
    if (Failed(e)) return e;
    db.folderTables[fid] = table;
    return 0;
}

long MessageStore::CreateFolderLocked(Db& db, uint64_t parent, uint64_t mailbox, const std::u16string& name,
                                      uint64_t& fid)
{
    // The id is taken and the folder's table made before the transaction starts. A rollback
    // therefore cannot undo a table whose open handle is already kept in folderTables.
    fid = db.nextId++;
    JET_TABLEID t = 0;
    JET_ERR e = FolderTable(db, fid, t, true);
    if (Failed(e)) return e;
    e = m_jet.BeginTransaction(m_session);
    if (Failed(e)) return e;
    auto bytes = U16Bytes(name);
    e = m_jet.PrepareUpdate(m_session, db.folders, JET_prepInsert);
    if (!Failed(e)) e = Set(db.folders, Col(db, db.folders, "Q6748"), &fid, 8);
    if (!Failed(e)) e = Set(db.folders, Col(db, db.folders, "Q6749"), &parent, 8);
    if (!Failed(e)) e = Set(db.folders, Col(db, db.folders, "Q6764"), &mailbox, 8);
    if (!Failed(e)) e = Set(db.folders, Col(db, db.folders, "S3001"), bytes.data(), bytes.size());
    FILETIME now;
    GetSystemTimeAsFileTime(&now);
    // The two halves of the FILETIME are joined into one 64-bit count of 100-nanosecond steps
    // since 1601.
    uint64_t created = (static_cast<uint64_t>(now.dwHighDateTime) << 32) | now.dwLowDateTime;
    if (!Failed(e)) e = Set(db.folders, Col(db, db.folders, "Q3007"), &created, 8);
    if (!Failed(e)) e = m_jet.Update(m_session, db.folders, nullptr, 0, nullptr);
    if (!Failed(e)) e = m_jet.CommitTransaction(m_session, 0);
    // Reached with an error also after a refused commit, which leaves the transaction open; the
    // rollback closes it.
    if (Failed(e)) m_jet.Rollback(m_session, 0);
    return e;
}

long MessageStore::CreateFolder(Store store, uint64_t parent, const std::u16string& name, uint64_t& fid)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return JET_errNotInitialized;
    Db& db = DbOf(store);
    uint64_t mailbox = 0;
    if (parent) {
        // A subfolder takes over its parent's mailbox id, so MailboxOfFolder needs no walk up the
        // tree. With parent 0 the new folder is a root that belongs to no mailbox.
        if (Failed(SeekId(db.folders, "FoldersIndex1", parent))) return JET_errRecordNotFound;
        mailbox = GetU64(db.folders, Col(db, db.folders, "Q6764"));
    }
    return CreateFolderLocked(db, parent, mailbox, name, fid);
}

long MessageStore::CreateMailbox(const std::u16string& displayName, const std::string& address,
                                 storepipe::Mailbox& out)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return JET_errNotInitialized;
    // An address already in use counts as success: the existing mailbox is returned with its own
    // display name, and the name passed in is not applied.
    if (auto existing = FindMailbox(address)) {
        out = *existing;
        return 0;
    }
    Db& db = m_priv;
    // The mailbox takes its id from the same counter as folders and messages. In an empty database
    // it gets 1, its root folder 2, and Inbox to Deleted Items 3 to 6.
    uint64_t mbx = db.nextId++;
    uint64_t root = 0;
    JET_ERR e = CreateFolderLocked(db, 0, mbx, u"Top of Information Store", root);
    for (const char16_t* name : {u"Inbox", u"Outbox", u"Sent Items", u"Deleted Items"}) {
        uint64_t fid = 0;
        if (!Failed(e)) e = CreateFolderLocked(db, root, mbx, name, fid);
    }
    // Each folder was committed by itself, and the mailbox row comes last. A mailbox that can be
    // found by its address therefore has its root and four standard folders.
    if (Failed(e)) return e;
    auto name = U16Bytes(displayName);
    e = m_jet.BeginTransaction(m_session);
    if (Failed(e)) return e;
    e = m_jet.PrepareUpdate(m_session, db.mailbox, JET_prepInsert);
    if (!Failed(e)) e = Set(db.mailbox, Col(db, db.mailbox, "Q6764"), &mbx, 8);
    if (!Failed(e)) e = Set(db.mailbox, Col(db, db.mailbox, "S3001"), name.data(), name.size());
    if (!Failed(e)) e = Set(db.mailbox, Col(db, db.mailbox, "S39fe"), address.data(), address.size());
    if (!Failed(e)) e = Set(db.mailbox, Col(db, db.mailbox, "Q6748"), &root, 8);
    if (!Failed(e)) e = m_jet.Update(m_session, db.mailbox, nullptr, 0, nullptr);
    if (!Failed(e)) e = m_jet.CommitTransaction(m_session, 0);
    if (Failed(e)) {
        m_jet.Rollback(m_session, 0);
        return e;
    }
    out = {mbx, displayName, address, root};
    return 0;
}

std::vector<storepipe::Mailbox> MessageStore::ListMailboxes()
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<storepipe::Mailbox> out;
    if (!m_open) return out;
    Db& db = m_priv;
    JET_TABLEID t = db.mailbox;
    m_jet.SetCurrentIndex(m_session, t, "MailboxIndex2");
    for (JET_ERR e = m_jet.Move(m_session, t, JET_MoveFirst, 0); !Failed(e);
         e = m_jet.Move(m_session, t, JET_MoveNext, 0)) {
        storepipe::Mailbox m;
        m.id = GetU64(t, Col(db, t, "Q6764"));
        m.rootFolder = GetU64(t, Col(db, t, "Q6748"));
        if (auto n = Get(t, Col(db, t, "S3001"))) m.displayName = U16FromBytes(*n);
        if (auto a = Get(t, Col(db, t, "S39fe"))) m.address.assign(a->begin(), a->end());
        out.push_back(std::move(m));
    }
    return out;
}

std::optional<storepipe::Mailbox> MessageStore::FindMailbox(const std::string& address)
{
    // Walks the whole list on each call, since the Mailbox table has no index on the address. Case
    // is ignored, so User@Host and user@host are one mailbox.
    for (auto& m : ListMailboxes())
        if (_stricmp(m.address.c_str(), address.c_str()) == 0) return m;
    return std::nullopt;
}

long MessageStore::GetFolder(Store store, uint64_t fid, storepipe::Folder& out)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<storepipe::Folder> list;
    // This goes through the full folder scan so that `out` also gets its message count.
    long e = ListFolders(store, [fid](const storepipe::Folder& f) { return f.id == fid; }, list);
    if (Failed(e)) return e;
    if (list.empty()) return JET_errRecordNotFound;
    out = list.front();
    return 0;
}

long MessageStore::GetHierarchy(Store store, uint64_t parent, std::vector<storepipe::Folder>& out)
{
    // Parent 0 selects the roots: in the private database the top folder of each mailbox, in the
    // public one the root of the tree.
    return ListFolders(store, [parent](const storepipe::Folder& f) { return f.parent == parent; }, out);
}

long MessageStore::ListFolders(Store store, const std::function<bool(const storepipe::Folder&)>& pick,
                               std::vector<storepipe::Folder>& out)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return JET_errNotInitialized;
    Db& db = DbOf(store);
    JET_TABLEID t = db.folders;
    // The folders are picked in one pass and their messages counted in a second, so only the
    // chosen folders cost a walk through their tables. They come in ascending order of id, since
    // that is the primary index.
    std::vector<storepipe::Folder> all;
    m_jet.SetCurrentIndex(m_session, t, "FoldersIndex1");
    for (JET_ERR e = m_jet.Move(m_session, t, JET_MoveFirst, 0); !Failed(e);
         e = m_jet.Move(m_session, t, JET_MoveNext, 0)) {
        storepipe::Folder f;
        f.id = GetU64(t, Col(db, t, "Q6748"));
        f.parent = GetU64(t, Col(db, t, "Q6749"));
        f.mailbox = GetU64(t, Col(db, t, "Q6764"));
        if (auto n = Get(t, Col(db, t, "S3001"))) f.name = U16FromBytes(*n);
        f.created = GetU64(t, Col(db, t, "Q3007"));
        if (pick(f)) all.push_back(std::move(f));
    }
    // The count is taken by stepping over each row of the folder's table, so its cost grows with
    // the number of messages. A folder whose table cannot be opened is still listed.
    for (auto& f : all) {
        JET_TABLEID ft = 0;
        if (!Failed(FolderTable(db, f.id, ft, false)))
            for (JET_ERR e = m_jet.Move(m_session, ft, JET_MoveFirst, 0); !Failed(e);
                 e = m_jet.Move(m_session, ft, JET_MoveNext, 0))
                ++f.messageCount;
    }
    out = std::move(all);
    return 0;
}

uint64_t MessageStore::FindFolder(Store store, uint64_t parent, const std::u16string& name)
{
    // The name must match exactly, case included. The result is 0 both for no match and for a
    // failed listing.
    std::vector<storepipe::Folder> folders;
    if (GetHierarchy(store, parent, folders) != 0) return 0;
    for (auto& f : folders)
        if (f.name == name) return f.id;
    return 0;
}

uint64_t MessageStore::PublicRoot()
{
    std::vector<storepipe::Folder> roots;
    if (GetHierarchy(Store::Public, 0, roots) != 0 || roots.empty()) return 0;
    // Folders are listed by ascending id, so this is the oldest one without a parent.
    return roots.front().id;
}

// ---------------------------------------------------------------- message write path

// A delivery writes through a Jet session of its own, outside the store's
// lock, as the real store's threads do: deliveries in progress at the same
// time write (and the ESE library under them scans) at the same time. The
// lock covers the ids and the folder table, made once by the store's session.
long MessageStore::WriteMessage(Store store, uint64_t folder, const NewMessage& msg, uint64_t& mid)
{
    // Held shared to the end, so deliveries do not block one another while Close, which takes it
    // exclusively, waits for them. Once m_open has been seen true below, the store stays open
    // until this delivery is done, even after m_lock is released.
    std::shared_lock<std::shared_mutex> writing(m_writing);
    MessageIds ids;
    {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        if (!m_open) return JET_errNotInitialized;
        Db& db = DbOf(store);
        // The folder row is checked first because FolderTable is called with `create` and would
        // make a table for any number.
        if (Failed(SeekId(db.folders, "FoldersIndex1", folder))) return JET_errRecordNotFound;
        JET_TABLEID ft = 0;
        JET_ERR e = FolderTable(db, folder, ft, true);
        if (Failed(e)) return e;
        // The ids are settled while the lock is held, and the rows are written after it is
        // released. Two deliveries at the same time thus have different ids and cannot meet on a
        // primary key.
        ids = ReserveIds(db, msg.attachments.size(), 0);
    }
    std::unique_ptr<Writer> w;
    long e = TakeWriter(w);
    Rows rows;
    if (!Failed(e)) e = w->RowsOf(*this, store, folder, rows);
    if (!Failed(e)) {
        e = WriteRows(rows, folder, msg, ids, nullptr);
        // Nothing of a failed message stays: the transaction is rolled back,
        // also after a refused commit, which leaves it open.
        if (Failed(e)) m_jet.Rollback(w->ses, 0);
    }
    // The writer is returned after a failure too: its transaction has been rolled back, and its
    // open tables serve the next delivery. It is null only when TakeWriter failed.
    if (w) GiveBackWriter(std::move(w));
    if (Failed(e)) {
        std::lock_guard<std::recursive_mutex> g(m_lock);
        ReleaseIds(DbOf(store), ids);
        return e;
    }
    mid = ids.mid;
    return e;
}

// Takes one id for each attachment, then one for the message unless `fixedMid` names an existing
// one. With nextId at 50 and two attachments, the attachments get 50 and 51, the message 52, and
// endId is 53. With a fixed id endId is 52.
MessageStore::MessageIds MessageStore::ReserveIds(Db& db, size_t attachments, uint64_t fixedMid)
{
    MessageIds ids;
    ids.firstId = db.nextId;
    for (size_t i = 0; i < attachments; ++i) ids.attachments.push_back(db.nextId++);
    ids.mid = fixedMid ? fixedMid : db.nextId++;
    ids.endId = db.nextId;
    ids.article = db.nextArticle++;
    return ids;
}

// Continuing that example, a failed write sets nextId back from 53 to 50. If another message has
// moved it on, nothing changes and the three numbers stay unused.
void MessageStore::ReleaseIds(Db& db, const MessageIds& ids)
{
    // Only when no later message took ids meanwhile.
    if (db.nextId == ids.endId) db.nextId = ids.firstId;
    if (db.nextArticle == ids.article + 1) db.nextArticle = ids.article;
}

long MessageStore::WriteLocked(Db& db, uint64_t folder, const NewMessage& msg, uint64_t& mid, uint64_t fixedMid,
                               const std::function<long()>& inTransaction)
{
    // Writes through the store's own session, so the caller must hold m_lock. On failure the ids
    // are returned but the transaction may still be open: the rollback is the caller's part. The
    // folder table is opened before the transaction starts, for the same reason as in
    // CreateFolderLocked.
    JET_TABLEID ft = 0;
    JET_ERR e = FolderTable(db, folder, ft, true);
    if (Failed(e)) return e;
    Rows rows{m_session, db.msg, db.att, ft, &db.cols};
    MessageIds ids = ReserveIds(db, msg.attachments.size(), fixedMid);
    e = WriteRows(rows, folder, msg, ids, inTransaction);
    if (Failed(e)) {
        ReleaseIds(db, ids);
        return e;
    }
    mid = ids.mid;
    return e;
}

long MessageStore::WriteRows(Rows& r, uint64_t folder, const NewMessage& msg, const MessageIds& ids,
                             const std::function<long()>& inTransaction)
{
    // Compressed RTF that comes with the message is stored as it is, and bodyText is then not
    // used. Only without it is the plain text turned into RTF and compressed, so the body column
    // always gets the one format that OpenMessage reads.
    std::vector<uint8_t> body = msg.rtfCompressed;
    if (body.empty()) {
        std::string rtf = storecol::TextToRtf(msg.bodyText);
        body = rtf::Compress({reinterpret_cast<const uint8_t*>(rtf.data()), rtf.size()});
    }
    // The size counts the body in its compressed form, the headers, the subject and, in the loop
    // below, each attachment: 200 + 500 + 12 + 1000 bytes are stored as 1712. Recipients and
    // sender are not counted.
    uint32_t size = static_cast<uint32_t>(body.size() + msg.transportHeaders.size() + msg.subject.size());

    JET_ERR e = m_jet.BeginTransaction(r.ses);
    if (Failed(e)) return e;
    // Runs before the inserts and in the same transaction. UpdateMessage deletes the old rows
    // here, and it has to come first: the new row has the same id, and the primary index accepts
    // no duplicate. An error returns with the transaction open, as the errors further down do, and
    // the caller rolls back.
    if (inTransaction) {
        e = inTransaction();
        if (Failed(e)) return e;
    }

    // 1. Attachment rows, each with its id before its data.
    JET_TABLEID at = r.att;
    for (size_t i = 0; i < msg.attachments.size(); ++i) {
        const NewAttachment& a = msg.attachments[i];
        // ReserveIds was given the number of attachments, so there is one id for each, in the same
        // order.
        uint64_t aid = ids.attachments[i];
        auto name = U16Bytes(a.fileName);
        auto ext = U16Bytes(Extension(a.fileName));
        uint32_t asize = static_cast<uint32_t>(a.data.size());
        size += asize;
        // The chain keeps the first error: once a call fails the later ones are skipped, Update
        // included, and that error is returned. L67e0 is not set, so a new row counts as never
        // scanned.
        e = m_jet.PrepareUpdate(r.ses, at, JET_prepInsert);
        if (!Failed(e)) e = SetOn(r.ses, at, Col(r, at, "B67ac"), &kAttachmentKind, 1);
        if (!Failed(e)) e = SetOn(r.ses, at, Col(r, at, "Q674a"), &aid, 8);
        if (!Failed(e)) e = SetOn(r.ses, at, Col(r, at, "N3701"), a.data.data(), a.data.size());
        if (!Failed(e)) e = SetOn(r.ses, at, Col(r, at, "S3001"), name.data(), name.size());
        if (!Failed(e)) e = SetOn(r.ses, at, Col(r, at, "S3704"), name.data(), name.size());
        if (!Failed(e)) e = SetOn(r.ses, at, Col(r, at, "S3707"), name.data(), name.size());
        if (!Failed(e)) e = SetOn(r.ses, at, Col(r, at, "S3703"), ext.data(), ext.size());
        if (!Failed(e)) e = SetOn(r.ses, at, Col(r, at, "Le20"), &asize, 4);
        // Only an attachment of another method than by value has the column.
        if (!Failed(e) && a.method != storepipe::kAttachByValue)
            e = SetOn(r.ses, at, Col(r, at, "L3705"), &a.method, 4);
        if (!Failed(e)) e = m_jet.Update(r.ses, at, nullptr, 0, nullptr);
        if (Failed(e)) return e;
    }

    // 2. The message row: names before the subject (the subject test sees
    // them), the attachment list, size and sync columns before the body,
    // the body before the transport headers.
    uint64_t mid = ids.mid;
    JET_TABLEID mt = r.msg;
    std::vector<uint8_t> extra = msg.extra.empty() ? std::vector<uint8_t>() : storepipe::PackProps(msg.extra);
    auto sender = storecol::PackSender(msg.sender);
    auto recips = storecol::PackRecipients(msg.recipients);
    auto list = storecol::PackAttachmentList(ids.attachments);
    uint32_t zero = 0;
    const char syncTag = 0;
    // As with the attachments, the first error skips the rest. An empty text passed with size 0 is
    // stored by Jet as null, so a message without a subject reads back with no subject property.
    e = m_jet.PrepareUpdate(r.ses, mt, JET_prepInsert);
    if (!Failed(e)) e = SetOn(r.ses, mt, Col(r, mt, "Q674a"), &mid, 8);
    if (!Failed(e)) e = SetOn(r.ses, mt, Col(r, mt, "Q6748"), &folder, 8);
    if (!Failed(e) && !extra.empty()) e = SetOn(r.ses, mt, Col(r, mt, "N67b0"), extra.data(), extra.size());
    if (!Failed(e)) e = SetOn(r.ses, mt, Col(r, mt, "S1a"), msg.messageClass.data(), msg.messageClass.size());
    // A message saved without a sender (a client's own post or draft) has no sender column.
    bool hasSender = !msg.sender.displayName.empty() || !msg.sender.address.empty();
    if (!Failed(e) && hasSender) e = SetOn(r.ses, mt, Col(r, mt, "N67b6"), sender.data(), sender.size());
    if (!Failed(e)) e = SetOn(r.ses, mt, Col(r, mt, "N67b4"), recips.data(), recips.size());
    if (!Failed(e)) e = SetOn(r.ses, mt, Col(r, mt, "S70"), msg.subject.data(), msg.subject.size());
    if (!Failed(e) && !list.empty()) e = SetOn(r.ses, mt, Col(r, mt, "N67b3"), list.data(), list.size());
    if (!Failed(e)) e = SetOn(r.ses, mt, Col(r, mt, "Le08"), &size, 4);
    if (!Failed(e)) e = SetOn(r.ses, mt, Col(r, mt, "S1008"), &syncTag, 1);
    if (!Failed(e)) e = SetOn(r.ses, mt, Col(r, mt, "L1007"), &zero, 4);
    if (!Failed(e)) e = SetOn(r.ses, mt, Col(r, mt, "L1006"), &zero, 4);
    // The one column written through SetInPieces; a large body reaches Jet as several appends, a
    // small one as a single call.
    if (!Failed(e)) e = SetInPieces(r.ses, mt, Col(r, mt, "N1009"), body.data(), body.size());
    if (!Failed(e) && !msg.transportHeaders.empty())
        e = SetOn(r.ses, mt, Col(r, mt, "S7d"), msg.transportHeaders.data(), msg.transportHeaders.size());
    if (!Failed(e)) e = m_jet.Update(r.ses, mt, nullptr, 0, nullptr);
    if (Failed(e)) return e;

    // 3. The folder row; its article number ends the message.
    JET_TABLEID ft = r.folder;
    uint32_t article = ids.article;
    // This row makes the message visible in its folder: GetContents starts from the folder's table
    // and finds the message row through the id. All three parts are in one transaction, so a
    // reader never sees the entry without its message.
    e = m_jet.PrepareUpdate(r.ses, ft, JET_prepInsert);
    if (!Failed(e)) e = SetOn(r.ses, ft, Col(r, ft, "Q6748"), &folder, 8);
    if (!Failed(e)) e = SetOn(r.ses, ft, Col(r, ft, "Q674a"), &mid, 8);
    if (!Failed(e)) e = SetOn(r.ses, ft, Col(r, ft, "Le23"), &article, 4);
    if (!Failed(e)) e = m_jet.Update(r.ses, ft, nullptr, 0, nullptr);
    if (Failed(e)) return e;

    // 4. The commit.
    return m_jet.CommitTransaction(r.ses, 0);
}

// ---------------------------------------------------------------- writer sessions

long MessageStore::TakeWriter(std::unique_ptr<Writer>& w)
{
    {
        // Prefers a session that is already open, the one last returned. The lock covers only the
        // list; a new writer is opened outside it, so that others need not wait for that.
        std::lock_guard<std::mutex> g(m_writerLock);
        if (!m_idleWriters.empty()) {
            w = std::move(m_idleWriters.back());
            m_idleWriters.pop_back();
            return 0;
        }
    }
    auto made = std::make_unique<Writer>();
    JET_ERR e = m_jet.BeginSession(m_instance, &made->ses, "", "");
    for (int i = 0; i < 2 && !Failed(e); ++i) {
        // The same order as Writer::Index: 0 private, 1 public. Both databases are opened at once,
        // so any idle writer serves either store.
        Db& db = i ? m_pub : m_priv;
        e = m_jet.OpenDatabase(made->ses, db.path.c_str(), "", &made->dbid[i], 0);
        if (!Failed(e)) e = m_jet.OpenTable(made->ses, made->dbid[i], "MSG", nullptr, 0, 0, &made->msg[i]);
        if (!Failed(e))
            e = m_jet.OpenTable(made->ses, made->dbid[i], db.isPublic ? "1-D" : "1-24", nullptr, 0, 0, &made->att[i]);
    }
    if (Failed(e)) {
        // `w` stays null on failure, and the session and whatever tables were opened are closed
        // here, as nobody else knows of them.
        made->Close(m_jet);
        return e;
    }
    w = std::move(made);
    return 0;
}

// The caller must have ended its transaction by commit or rollback, since the next delivery begins
// its own on this session. The list grows to at most the number of deliveries that ran at the same
// time, and Close empties it.
void MessageStore::GiveBackWriter(std::unique_ptr<Writer> w)
{
    std::lock_guard<std::mutex> g(m_writerLock);
    m_idleWriters.push_back(std::move(w));
}

// Deletes the folder row, the message row and the attachment rows, in that order. It starts no
// transaction, so the caller must have one open and roll it back on error; otherwise a failure
// halfway would leave part of the message behind.
long MessageStore::DeleteRowsLocked(Db& db, uint64_t folder, uint64_t mid)
{
    JET_TABLEID ft = 0;
    JET_ERR e = FolderTable(db, folder, ft, false);
    if (Failed(e)) return e;
    if (Failed(SeekId(ft, "FolderIndex1", mid))) return JET_errRecordNotFound;
    e = m_jet.Delete(m_session, ft);
    if (!Failed(e) && !Failed(SeekId(db.msg, "MsgIndex1", mid))) {
        // The list has to be read before the message row is deleted, as it is the one place that
        // names the attachments. An attachment row that is not found is passed over and does not
        // stop the deletion.
        auto list = Get(db.msg, Col(db, db.msg, "N67b3"));
        e = m_jet.Delete(m_session, db.msg);
        if (list)
            for (uint64_t aid : storecol::UnpackAttachmentList(*list))
                if (!Failed(e) && !Failed(SeekId(db.att, "MsgFolderIndex6", aid, true))) e = m_jet.Delete(m_session, db.att);
    }
    return e;
}

long MessageStore::DeleteMessage(Store store, uint64_t folder, uint64_t mid)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return JET_errNotInitialized;
    Db& db = DbOf(store);
    JET_TABLEID ft = 0;
    JET_ERR e = FolderTable(db, folder, ft, false);
    if (Failed(e)) return e;
    // Checked before the transaction, so that an unknown message needs no rollback.
    // DeleteRowsLocked seeks again for itself.
    if (Failed(SeekId(ft, "FolderIndex1", mid))) return JET_errRecordNotFound;
    e = m_jet.BeginTransaction(m_session);
    if (Failed(e)) return e;
    e = DeleteRowsLocked(db, folder, mid);
    if (!Failed(e)) e = m_jet.CommitTransaction(m_session, 0);
    if (Failed(e)) m_jet.Rollback(m_session, 0);
    return e;
}

// Replaces a message under its old id and in its old folder: the old rows are deleted and the new
// ones inserted in one transaction, so a failure leaves the earlier message as it was. The
// attachments get new ids even when their content is the same, so ids a client kept from before
// are no longer found.
long MessageStore::UpdateMessage(Store store, uint64_t mid, const NewMessage& msg, uint64_t& folder)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return JET_errNotInitialized;
    Db& db = DbOf(store);
    if (Failed(SeekId(db.msg, "MsgIndex1", mid))) return JET_errRecordNotFound;
    folder = GetU64(db.msg, Col(db, db.msg, "Q6748"));
    uint64_t out = 0;
    long e = WriteLocked(db, folder, msg, out, mid, [&] { return DeleteRowsLocked(db, folder, mid); });
    if (Failed(e)) m_jet.Rollback(m_session, 0);
    return e;
}

// Turns a stored message into the form the write path takes, so that CopyMessage can write it
// again.
long MessageStore::ReadAsNew(Store store, uint64_t mid, NewMessage& out, uint64_t& folder)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    storepipe::Message m;
    long e = OpenMessage(store, mid, m);
    if (Failed(e)) return e;
    folder = m.folder;
    out = NewMessage{};
    out.subject = storepipe::PropText(m, storepipe::kPrSubject);
    std::string cls = storepipe::PropText(m, storepipe::kPrMessageClass);
    // An empty class leaves the one that NewMessage starts with.
    if (!cls.empty()) out.messageClass = cls;
    out.sender = {1, storepipe::PropText(m, storepipe::kPrSenderName), storepipe::PropText(m, storepipe::kPrSenderAddress)};
    // The body is carried over in its stored compressed form. Without it WriteRows makes one from
    // bodyText, which is not filled here.
    if (const auto* p = storepipe::FindProp(m, storepipe::kPrRtfCompressed)) out.rtfCompressed = p->value;
    out.transportHeaders = storepipe::PropText(m, storepipe::kPrTransportHeaders);
    for (auto& r : m.recipients) out.recipients.push_back({r.type, r.displayName, r.address});
    // Properties with a column of their own have been taken over above or are worked out anew; the
    // others go to `extra`, so that nothing is stored twice.
    for (auto& p : m.props)
        if (!storepipe::IsColumnProp(p.tag)) out.extra.push_back(p);
    Db& db = DbOf(store);
    // OpenMessage empties the attachments' data, so each row is read again. ReadAttachmentRow is
    // used and not ReadAttachment, so copying starts no scan; the copy's row has no scan version
    // and is judged at its own first read.
    for (auto& a : m.attachments) {
        storepipe::Attachment full;
        int64_t version = 0;
        if (Failed(e = ReadAttachmentRow(db, a.id, full, version))) return e;
        out.attachments.push_back(
            {full.longFileName.empty() ? full.fileName : full.longFileName, full.data, full.method});
    }
    return 0;
}

long MessageStore::CopyMessage(Store store, uint64_t mid, uint64_t toFolder, bool move, uint64_t& newMid,
                               uint64_t& fromFolder)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return JET_errNotInitialized;
    Db& db = DbOf(store);
    // WriteLocked would create a table for any folder id, so a target that does not exist has to
    // be refused here.
    if (Failed(SeekId(db.folders, "FoldersIndex1", toFolder))) return JET_errRecordNotFound;
    NewMessage nm;
    long e = ReadAsNew(store, mid, nm, fromFolder);
    if (Failed(e)) return e;
    // For a plain copy the function stays empty, and WriteRows skips it. For a move it deletes the
    // source in the transaction that writes the copy, so the message cannot be lost or doubled by
    // a failure in between. The moved message gets a new id, returned in newMid.
    std::function<long()> del;
    if (move) del = [&] { return DeleteRowsLocked(db, fromFolder, mid); };
    e = WriteLocked(db, toFolder, nm, newMid, 0, del);
    if (Failed(e)) m_jet.Rollback(m_session, 0);
    return e;
}

// Removes an empty or filled folder, but not one with subfolders or a root. Messages and folder
// row go in one transaction, so after an error the folder is still there with its contents.
long MessageStore::DeleteFolder(Store store, uint64_t fid, uint64_t& parent)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return JET_errNotInitialized;
    Db& db = DbOf(store);
    std::vector<storepipe::Folder> children;
    JET_ERR e = GetHierarchy(store, fid, children);
    if (Failed(e)) return e;
    if (!children.empty()) return static_cast<long>(0x80040609); // MAPI_E_HAS_FOLDERS
    if (Failed(SeekId(db.folders, "FoldersIndex1", fid))) return JET_errRecordNotFound;
    parent = GetU64(db.folders, Col(db, db.folders, "Q6749"));
    if (parent == 0) return static_cast<long>(0x80070005); // a root stays
    std::vector<storepipe::Summary> msgs;
    GetContents(store, fid, msgs);
    e = m_jet.BeginTransaction(m_session);
    if (Failed(e)) return e;
    for (auto& m : msgs)
        if (!Failed(e)) e = DeleteRowsLocked(db, fid, m.id);
    if (!Failed(e)) e = SeekId(db.folders, "FoldersIndex1", fid);
    // Delete acts on the cursor's current row, which is why the seek to the folder comes directly
    // before it.
    if (!Failed(e)) e = m_jet.Delete(m_session, db.folders);
    if (!Failed(e)) e = m_jet.CommitTransaction(m_session, 0);
    if (Failed(e)) m_jet.Rollback(m_session, 0);
    return e;
}

namespace {
// New folders: everyone may read and post and edit and delete their own (author); anonymous users nothing.
constexpr uint32_t kDefaultRights = 0x41B;
}

long MessageStore::GetAcl(Store store, uint64_t fid, std::vector<storepipe::AclEntry>& out)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    storepipe::Folder f;
    // An unknown folder is refused before m_acls is touched, as the lookup below would add an
    // entry for it.
    long e = GetFolder(store, fid, f);
    if (Failed(e)) return e;
    auto& acl = m_acls[{static_cast<uint32_t>(store), fid}];
    // The list is filled with the two standing rows at the first request. ModifyAcl never removes
    // these, so an empty list can only mean one not filled yet. The store is part of the key
    // because both databases can have a folder with the same id.
    if (acl.empty()) {
        acl.push_back({storepipe::kAclDefault, {}, "Default", kDefaultRights});
        acl.push_back({storepipe::kAclAnonymous, {}, "Anonymous", 0});
    }
    out = acl;
    return 0;
}

long MessageStore::ModifyAcl(Store store, uint64_t fid, uint32_t rowFlags, const storepipe::AclEntry& row)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    std::vector<storepipe::AclEntry> current;
    // Called for its effect: it checks the folder and fills the list with the standing rows. The
    // copy in `current` is not used; the changes go to the entry in m_acls.
    long e = GetAcl(store, fid, current);
    if (Failed(e)) return e;
    auto& acl = m_acls[{static_cast<uint32_t>(store), fid}];
    if (rowFlags == storepipe::kAclRowAdd) {
        // The Default and Anonymous rows have an empty entry id. Without this test, adding a row
        // with an empty id would match Default below and change its rights.
        if (row.entryId.empty()) return static_cast<long>(0x80070057);
        // Adding someone who is already listed changes the rights of that row, so an entry id
        // occurs once at most.
        for (auto& a : acl)
            if (a.entryId == row.entryId) {
                a.rights = row.rights;
                return 0;
            }
        acl.push_back({m_nextMember++, row.entryId, row.name, row.rights});
        return 0;
    }
    for (auto it = acl.begin(); it != acl.end(); ++it) {
        if (it->id != row.id) continue;
        if (rowFlags == storepipe::kAclRowModify) {
            it->rights = row.rights;
            return 0;
        }
        // Default and Anonymous can be modified but not removed. An attempt to remove them, or an
        // unknown row flag, ends in the invalid-argument code below.
        if (rowFlags == storepipe::kAclRowRemove && it->id != storepipe::kAclDefault && it->id != storepipe::kAclAnonymous) {
            acl.erase(it);
            return 0;
        }
        return static_cast<long>(0x80070057);
    }
    return static_cast<long>(0x8004010F); // MAPI_E_NOT_FOUND
}

// The result 0 stands for a root, an unknown folder and a closed store alike.
uint64_t MessageStore::ParentOfFolder(Store store, uint64_t fid)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return 0;
    Db& db = DbOf(store);
    if (Failed(SeekId(db.folders, "FoldersIndex1", fid))) return 0;
    return GetU64(db.folders, Col(db, db.folders, "Q6749"));
}

uint64_t MessageStore::MailboxOfFolder(Store store, uint64_t fid)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    // Public folders belong to no mailbox and give 0, as do an unknown folder and a closed store.
    if (!m_open || store == Store::Public) return 0;
    Db& db = DbOf(store);
    if (Failed(SeekId(db.folders, "FoldersIndex1", fid))) return 0;
    return GetU64(db.folders, Col(db, db.folders, "Q6764"));
}

// ---------------------------------------------------------------- reads

long MessageStore::GetContents(Store store, uint64_t folder, std::vector<storepipe::Summary>& out)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return JET_errNotInitialized;
    Db& db = DbOf(store);
    JET_TABLEID ft = 0;
    JET_ERR e = FolderTable(db, folder, ft, false);
    if (Failed(e)) return e;
    // The ids come from the folder's table in ascending order, and each is then looked up in MSG.
    // That order follows the message ids and not the article numbers.
    std::vector<uint64_t> mids;
    m_jet.SetCurrentIndex(m_session, ft, "FolderIndex1");
    for (e = m_jet.Move(m_session, ft, JET_MoveFirst, 0); !Failed(e); e = m_jet.Move(m_session, ft, JET_MoveNext, 0))
        mids.push_back(GetU64(ft, Col(db, ft, "Q674a")));
    out.clear();
    JET_TABLEID mt = db.msg;
    for (uint64_t mid : mids) {
        // A folder row whose message is not found is left out of the result.
        if (Failed(SeekId(mt, "MsgIndex1", mid))) continue;
        storepipe::Summary s;
        s.id = mid;
        s.folder = folder;
        if (auto v = Get(mt, Col(db, mt, "S70"))) s.subject.assign(v->begin(), v->end());
        if (auto v = Get(mt, Col(db, mt, "N67b6")))
            if (auto n = storecol::UnpackSender(*v)) {
                s.sender = n->address;
                s.senderName = n->displayName;
            }
        s.size = GetU32(mt, Col(db, mt, "Le08"));
        // The count is taken from the length of the list, twelve bytes for each entry, without
        // unpacking it: 36 bytes mean three attachments.
        if (auto v = Get(mt, Col(db, mt, "N67b3"))) s.attachmentCount = static_cast<uint32_t>(v->size() / 12);
        if (auto v = Get(mt, Col(db, mt, "S1a"))) s.messageClass.assign(v->begin(), v->end());
        // The flags have no column and sit among the packed extra properties, as four bytes with
        // the lowest first: 01 02 00 00 gives 0x201, or 513. A value of any other length is
        // ignored.
        if (auto v = Get(mt, Col(db, mt, "N67b0")))
            if (auto extra = storepipe::UnpackProps(*v))
                for (auto& p : *extra)
                    if (p.tag == storepipe::kPrMessageFlags && p.value.size() == 4)
                        s.flags = p.value[0] | p.value[1] << 8 | p.value[2] << 16 | uint32_t(p.value[3]) << 24;
        out.push_back(std::move(s));
    }
    return 0;
}

long MessageStore::OpenMessage(Store store, uint64_t mid, storepipe::Message& out)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return JET_errNotInitialized;
    Db& db = DbOf(store);
    JET_TABLEID mt = db.msg;
    JET_ERR e = SeekId(mt, "MsgIndex1", mid);
    if (Failed(e)) return e;
    out = {};
    out.id = mid;
    out.folder = GetU64(mt, Col(db, mt, "Q6748"));
    // Adds a text column as a property with its bytes unchanged; a null column adds none, so a
    // reader has to expect that a property may be missing.
    auto text = [&](const char* col, uint32_t tag) {
        if (auto v = Get(mt, Col(db, mt, col))) out.props.push_back({tag, *v});
    };
    if (auto v = Get(mt, Col(db, mt, "N67b0")))
        if (auto extra = storepipe::UnpackProps(*v))
            for (auto& p : *extra) out.props.push_back(std::move(p));
    text("S1a", storepipe::kPrMessageClass);
    text("S70", storepipe::kPrSubject);
    text("S7d", storepipe::kPrTransportHeaders);
    if (auto v = Get(mt, Col(db, mt, "N67b6")))
        if (auto n = storecol::UnpackSender(*v)) {
            out.props.push_back({storepipe::kPrSenderName, {n->displayName.begin(), n->displayName.end()}});
            out.props.push_back({storepipe::kPrSenderAddress, {n->address.begin(), n->address.end()}});
        }
    uint32_t size = GetU32(mt, Col(db, mt, "Le08"));
    out.props.push_back({storepipe::kPrMessageSize, std::vector<uint8_t>(reinterpret_cast<uint8_t*>(&size),
                                                                         reinterpret_cast<uint8_t*>(&size) + 4)});
    // The compressed body is returned as stored, and the plain text is worked out from it on each
    // read. If it does not decompress, the message still opens, with the RTF property but without
    // the plain text.
    if (auto v = Get(mt, Col(db, mt, "N1009"))) {
        out.props.push_back({storepipe::kPrRtfCompressed, *v});
        std::vector<uint8_t> raw;
        if (rtf::Decompress(*v, raw) == rtf::RtfStatus::Ok) {
            std::string t = storecol::RtfToText({reinterpret_cast<const char*>(raw.data()), raw.size()});
            out.props.push_back({storepipe::kPrBody, {t.begin(), t.end()}});
        }
    }
    if (auto v = Get(mt, Col(db, mt, "N67b4")))
        if (auto list = storecol::UnpackRecipients(*v))
            for (auto& r : *list) out.recipients.push_back({r.type, r.displayName, r.address});
    std::vector<uint64_t> ids;
    if (auto v = Get(mt, Col(db, mt, "N67b3"))) ids = storecol::UnpackAttachmentList(*v);
    // An attachment whose row cannot be read is left out and the message still opens.
    for (uint64_t aid : ids) {
        storepipe::Attachment a;
        int64_t version = 0;
        if (ReadAttachmentRow(db, aid, a, version) == 0) {
            // Only the description goes out with the message. A client has to ask for the data
            // through ReadAttachment, which is where the scan takes place.
            a.data.clear();
            out.attachments.push_back(std::move(a));
        }
    }
    return 0;
}

// Reads one attachment row as it is, without a scan, and gives the scan version recorded in it.
// Columns that are null leave the fields of `out` at their starting values; this is how an
// attachment by value, which has no L3705, gets its method.
long MessageStore::ReadAttachmentRow(Db& db, uint64_t aid, storepipe::Attachment& out, int64_t& scanVersion)
{
    JET_TABLEID at = db.att;
    JET_ERR e = SeekId(at, "MsgFolderIndex6", aid, true);
    if (Failed(e)) return e;
    out = {};
    out.id = aid;
    if (auto v = Get(at, Col(db, at, "S3001"))) out.displayName = U16FromBytes(*v);
    if (auto v = Get(at, Col(db, at, "S3704"))) out.fileName = U16FromBytes(*v);
    if (auto v = Get(at, Col(db, at, "S3707"))) out.longFileName = U16FromBytes(*v);
    if (auto v = Get(at, Col(db, at, "S3703"))) out.extension = U16FromBytes(*v);
    out.size = GetU32(at, Col(db, at, "Le20"));
    if (auto v = Get(at, Col(db, at, "N3701"))) out.data = std::move(*v);
    if (auto v = Get(at, Col(db, at, "L3705")); v && v->size() == 4)
        out.method = v->at(0) | v->at(1) << 8 | v->at(2) << 16 | uint32_t(v->at(3)) << 24;
    // Data that no longer reads as a message (the ESE shim writes a
    // replacement into N3701 alone) is an attachment by value.
    if (out.method == storepipe::kAttachEmbedded && !storepipe::UnpackMessage(out.data))
        out.method = storepipe::kAttachByValue;
    // No scan version: never scanned.
    auto v = Get(at, Col(db, at, "L67e0"));
    // The version is 32 bits wide and returned in 64, so -1 cannot be mistaken for a stored one:
    // FF FF FF FF reads as 4294967295.
    scanVersion = -1;
    if (v && v->size() == 4) scanVersion = static_cast<int64_t>(v->at(0) | v->at(1) << 8 | v->at(2) << 16 | uint32_t(v->at(3)) << 24);
    return 0;
}

// Returns an attachment with its data, after a scan when one is due. The lock is held through the
// scan and the update of the row, so two readers of the same attachment do not scan it at the same
// time: the second finds the version that the first recorded.
long MessageStore::ReadAttachment(Store store, uint64_t aid, storepipe::Attachment& out)
{
    std::lock_guard<std::recursive_mutex> g(m_lock);
    if (!m_open) return JET_errNotInitialized;
    Db& db = DbOf(store);
    int64_t recorded = -1;
    JET_ERR e = ReadAttachmentRow(db, aid, out, recorded);
    // Without a scanner the row is returned as it was read, and no version is recorded.
    if (Failed(e) || !m_scanner) return e;

    // The scanner decides from the recorded version whether the data is due. It gets the long file
    // name, or the short one when that is empty.
    ScanOutcome scan = m_scanner->ScanIfDue(recorded, out.data, out.longFileName.empty() ? out.fileName : out.longFileName);
    if (!scan.scanned) return 0;
    // The scan is recorded with the version it was made under, so the next
    // read scans again only after the version is raised.
    JET_TABLEID at = db.att;
    e = m_jet.BeginTransaction(m_session);
    if (Failed(e)) return e;
    // The update needs the cursor on this row, so it is found again inside the transaction.
    e = SeekId(at, "MsgFolderIndex6", aid, true);
    if (!Failed(e)) e = m_jet.PrepareUpdate(m_session, at, JET_prepReplace);
    if (!Failed(e)) e = Set(at, Col(db, at, "L67e0"), &scan.version, 4);
    // After a scan that changed nothing, only the version is written. Changed data also gets a new
    // size and, where the scanner gave a name, new name columns and extension.
    if (!Failed(e) && scan.changed) {
        uint32_t asize = static_cast<uint32_t>(scan.data.size());
        // The two flags together overwrite the value from its start and set its length to the new
        // data: where 60 bytes replace 1000, the column then holds 60, with no rest of the old
        // data behind them.
        e = m_jet.SetColumn(m_session, at, Col(db, at, "N3701"), scan.data.data(), asize,
                            JET_bitSetOverwriteLV | JET_bitSetSizeLV, nullptr);
        if (!Failed(e)) e = Set(at, Col(db, at, "Le20"), &asize, 4);
        // Replaced data is no embedded message any more.
        const uint32_t byValue = storepipe::kAttachByValue;
        // Written only where the method differed, since a row for an attachment by value has no
        // such column to correct.
        if (!Failed(e) && out.method != byValue) e = Set(at, Col(db, at, "L3705"), &byValue, 4);
        if (!Failed(e) && !scan.name.empty()) {
            auto name = U16Bytes(scan.name);
            auto extBytes = U16Bytes(Extension(scan.name));
            for (const char* col : {"S3001", "S3704", "S3707"})
                if (!Failed(e)) e = Set(at, Col(db, at, col), name.data(), name.size());
            if (!Failed(e)) e = Set(at, Col(db, at, "S3703"), extBytes.data(), extBytes.size());
        }
    }
    if (!Failed(e)) e = m_jet.Update(m_session, at, nullptr, 0, nullptr);
    if (!Failed(e)) e = m_jet.CommitTransaction(m_session, 0);
    if (Failed(e)) {
        m_jet.Rollback(m_session, 0);
        return e;
    }
    // The caller's copy is brought into line with the row only after the commit, so it receives
    // the replaced data, size and names that the next read will find.
    if (scan.changed) {
        out.method = storepipe::kAttachByValue;
        out.data = std::move(scan.data);
        out.size = static_cast<uint32_t>(out.data.size());
        if (!scan.name.empty()) {
            out.displayName = out.fileName = out.longFileName = scan.name;
            out.extension = Extension(scan.name);
        }
    }
    return 0;
}
