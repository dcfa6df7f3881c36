// EseLog.Dll: a logging test double for Ese.Dll. Put in the system folder as
// "Ese.Dll" with the real library renamed "EseNext.Dll", it forwards every
// call to the real one and writes the store's write calls, by table and
// column name, to "C:\esecalls.log". A commit after a subject containing
// "[refuse commit]" is refused with 0x80004005 without reaching the real
// library, as the ESE shim refuses a blocked subject. Calls are serialised
// by the caller (the store's lock); the log has its own lock.
#include "EseDefs.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>

namespace {

// Guards the three maps and the writes to the log file. It is not recursive: Log, TableName,
// ColumnName and the Remember functions take it themselves, so none may be called while it is
// held.
std::mutex g_lock;
std::map<JET_TABLEID, std::string> g_tables;                     // cursor -> table name
// Keyed by table name and not by cursor, so a column learned through one cursor is also known
// through another cursor on the same table.
std::map<std::pair<std::string, JET_COLUMNID>, std::string> g_columns; // (table, id) -> column name
// The subject each session last set, kept by DblSetColumn and used up by the next
// DblCommitTransaction.
std::map<JET_SESID, std::string> g_subject;

HMODULE Real()
{
    static HMODULE h = LoadLibraryA("EseNext.Dll");
    return h;
}

// The names passed in carry the stdcall suffix, the size of the arguments in bytes: six 4-byte
// arguments make @24. Fn must be the matching type, since the cast checks nothing.
template <class Fn>
Fn RealFn(const char* name)
{
    return reinterpret_cast<Fn>(reinterpret_cast<void*>(GetProcAddress(Real(), name)));
}

void Log(const std::string& line)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Opened and closed for each line, so a test can read the log while the store runs. If it
    // cannot be opened, the line is dropped and the call still goes through.
    HANDLE h = CreateFileA("C:\\esecalls.log", FILE_APPEND_DATA, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_ALWAYS, 0, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    std::string l = line + "\r\n";
    DWORD done;
    WriteFile(h, l.data(), static_cast<DWORD>(l.size()), &done, nullptr);
    CloseHandle(h);
}

std::string TableName(JET_TABLEID t)
{
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_tables.find(t);
    return it == g_tables.end() ? "?" : it->second;
}

std::string ColumnName(JET_TABLEID t, JET_COLUMNID c)
{
    // Looked up before the lock is taken, because TableName locks the same mutex.
    std::string table = TableName(t);
    std::lock_guard<std::mutex> g(g_lock);
    auto it = g_columns.find({table, c});
    return it == g_columns.end() ? "?" + std::to_string(c) : it->second;
}

void Remember(JET_TABLEID t, const char* name)
{
    std::lock_guard<std::mutex> g(g_lock);
    // Assignment replaces an older entry, so a cursor value that is used again takes its new
    // table's name.
    g_tables[t] = name;
}

void RememberColumn(JET_TABLEID t, JET_COLUMNID c, const char* name)
{
    std::string table = TableName(t);
    std::lock_guard<std::mutex> g(g_lock);
    g_columns[{table, c}] = name;
}

} // namespace

extern "C" {

JET_ERR JET_API DblCreateTable(JET_SESID s, JET_DBID d, const char* name, unsigned long pages, unsigned long density,
                               JET_TABLEID* t)
{
    JET_ERR e = RealFn<decltype(&JetCreateTableA)>("JetCreateTable@24")(s, d, name, pages, density, t);
    // Negative results are errors; zero and positive ones (warnings) leave a valid cursor to
    // remember.
    if (e >= 0) Remember(*t, name);
    return e;
}

JET_ERR JET_API DblOpenTable(JET_SESID s, JET_DBID d, const char* name, const void* p, unsigned long cb, JET_GRBIT g,
                             JET_TABLEID* t)
{
    JET_ERR e = RealFn<decltype(&JetOpenTableA)>("JetOpenTable@28")(s, d, name, p, cb, g, t);
    if (e >= 0) Remember(*t, name);
    return e;
}

JET_ERR JET_API DblAddColumn(JET_SESID s, JET_TABLEID t, const char* name, const JET_COLUMNDEF* def, const void* pv,
                             unsigned long cb, JET_COLUMNID* c)
{
    JET_ERR e = RealFn<decltype(&JetAddColumnA)>("JetAddColumn@28")(s, t, name, def, pv, cb, c);
    if (e >= 0 && c) RememberColumn(t, *c, name);
    return e;
}

JET_ERR JET_API DblGetTableColumnInfo(JET_SESID s, JET_TABLEID t, const char* name, void* pv, unsigned long cb,
                                      unsigned long level)
{
    JET_ERR e = RealFn<decltype(&JetGetTableColumnInfoA)>("JetGetTableColumnInfo@24")(s, t, name, pv, cb, level);
    // Only this level fills the buffer with a JET_COLUMNDEF, and the size check ensures that its
    // columnid can be read.
    if (e >= 0 && level == JET_ColInfo && name && cb >= sizeof(JET_COLUMNDEF))
        RememberColumn(t, static_cast<JET_COLUMNDEF*>(pv)->columnid, name);
    return e;
}

JET_ERR JET_API DblPrepareUpdate(JET_SESID s, JET_TABLEID t, unsigned long prep)
{
    // Logged before the real call, so the log shows what the store attempted, including calls that
    // then fail.
    Log("JetPrepareUpdate " + TableName(t) + " " + std::to_string(prep));
    return RealFn<decltype(&JetPrepareUpdate)>("JetPrepareUpdate@12")(s, t, prep);
}

JET_ERR JET_API DblSetColumn(JET_SESID s, JET_TABLEID t, JET_COLUMNID c, const void* pv, unsigned long cb,
                             JET_GRBIT g, JET_SETINFO* info)
{
    std::string col = ColumnName(t, c);
    Log("JetSetColumn " + TableName(t) + " " + col + " " + std::to_string(cb) + (info ? " setinfo" : ""));
    // This goes by learned names: a column never added or looked up through this library is shown
    // as "?" and its id, and does not match. Null data stores an empty subject.
    if (TableName(t) == "MSG" && col == "S70") {
        std::lock_guard<std::mutex> lk(g_lock);
        g_subject[s] = pv ? std::string(static_cast<const char*>(pv), cb) : std::string();
    }
    return RealFn<decltype(&JetSetColumn)>("JetSetColumn@28")(s, t, c, pv, cb, g, info);
}

JET_ERR JET_API DblSetColumns(JET_SESID s, JET_TABLEID t, JET_SETCOLUMN* cols, unsigned long n)
{
    Log("JetSetColumns " + TableName(t));
    return RealFn<decltype(&JetSetColumns)>("JetSetColumns@16")(s, t, cols, n);
}

JET_ERR JET_API DblUpdate(JET_SESID s, JET_TABLEID t, void* pv, unsigned long cb, unsigned long* actual)
{
    Log("JetUpdate " + TableName(t));
    return RealFn<decltype(&JetUpdate)>("JetUpdate@20")(s, t, pv, cb, actual);
}

JET_ERR JET_API DblBeginTransaction(JET_SESID s)
{
    Log("JetBeginTransaction");
    return RealFn<decltype(&JetBeginTransaction)>("JetBeginTransaction@4")(s);
}

JET_ERR JET_API DblCommitTransaction(JET_SESID s, JET_GRBIT g)
{
    bool refuse;
    {
        // The scope releases the lock before Log takes it again.
        std::lock_guard<std::mutex> lk(g_lock);
        refuse = g_subject[s].find("[refuse commit]") != std::string::npos;
        // Cleared whether or not the commit is refused, so one marked subject refuses one commit
        // and a second try goes through.
        g_subject[s].clear();
    }
    if (refuse) {
        Log("JetCommitTransaction refused");
        // As a signed value this is negative, so the caller sees an error. The real transaction is
        // still open and waits for a rollback or another commit.
        return static_cast<JET_ERR>(0x80004005);
    }
    Log("JetCommitTransaction");
    return RealFn<decltype(&JetCommitTransaction)>("JetCommitTransaction@8")(s, g);
}

JET_ERR JET_API DblRollback(JET_SESID s, JET_GRBIT g)
{
    // Forwarded after a refused commit too, which is what then ends the real transaction.
    Log("JetRollback");
    return RealFn<decltype(&JetRollback)>("JetRollback@8")(s, g);
}

} // extern "C"
