// The ESE shim's pass-through exports against the real library on the same
// calls in the same run: each pair calls one Jet entry point through the
// shim's jump (the thunk and forwarding table of Quilse1.dll, linked in
// here) and through the real Ese.Dll's own entry, over one small database.
// The two sides take turns run by run (real, shim, real, ...), each timed
// by the wall clock; the medians' ratios (shim over real, in time per call)
// are printed last.
#include "EseShim.h"
#include "RatioReporter.h"

#include <benchmark/benchmark.h>

#include <string>

extern "C" {
// Each hand-written declaration repeats the signature of the Jet function behind it, because the
// conditionals below need both branches to have the same function pointer type.
JET_ERR JET_API Pass_JetGetVersion(JET_SESID, unsigned long*);
JET_ERR JET_API Pass_JetRetrieveColumn(JET_SESID, JET_TABLEID, JET_COLUMNID, void*, unsigned long, unsigned long*,
                                       JET_GRBIT, JET_RETINFO*);
JET_ERR JET_API Pass_JetMove(JET_SESID, JET_TABLEID, long, JET_GRBIT);
JET_ERR JET_API Shim_JetBeginTransaction(JET_SESID);  // intercepted: the transaction level
JET_ERR JET_API Shim_JetRollback(JET_SESID, JET_GRBIT);  // intercepted: ends a refused message
JET_ERR JET_API Pass_JetIdle(JET_SESID, JET_GRBIT);
}

namespace {

// `name` picks the forwarding entry and `proto` the declaration whose type the pointer takes. They
// differ where the header declares an ANSI variant: JetBeginSession is looked up as
// kEse_JetBeginSession but typed after JetBeginSessionA.
#define REAL(name, proto) RealEse<decltype(&::proto)>(kEse_##name)

// One session and one table holding a single row, with the cursor left on that row; both sides of
// each pair work on these same handles.
struct Db {
    JET_INSTANCE inst = 0;
    JET_SESID ses = 0;
    JET_TABLEID table = 0;
    JET_COLUMNID column = 0;
    bool ok = false;
    Db()
    {
        char path[MAX_PATH];
        GetModuleFileNameA(nullptr, path, MAX_PATH);
        std::string bin = path;
        // Keeps everything up to and including the last backslash, so "C:\b\x.exe" becomes "C:\b\"
        // and the library is loaded by full path from the program's own folder.
        bin.erase(bin.rfind('\\') + 1);
        HMODULE h = LoadLibraryA((bin + "Ese.Dll").c_str());
        // The bind has to come before the first REAL call; when it fails, `ok` stays false and no
        // Jet call is made here.
        if (!h || !BindRealEse(h)) return;
        char tmp[MAX_PATH];
        GetTempPathA(MAX_PATH, tmp);
        // The process id keeps two runs at the same time from sharing one database file.
        std::string file = std::string(tmp) + "quilse-bench-" + std::to_string(GetCurrentProcessId()) + ".edb";
        JET_DBID db = 0;
        JET_COLUMNDEF def{};
        def.cbStruct = sizeof def;
        def.coltyp = JET_coltypLong;
        long v = 42;
        // Each step needs the handles of the ones before it, and && stops at the first failure.
        // Jet errors are negative and warnings positive, so >= 0 lets warnings through. The last
        // move is needed because JetUpdate does not put the cursor on the row it inserted, and
        // JetRetrieveColumn needs a current row.
        ok = REAL(JetInit, JetInit)(&inst) >= 0 && REAL(JetBeginSession, JetBeginSessionA)(inst, &ses, "", "") >= 0 &&
             REAL(JetCreateDatabase, JetCreateDatabaseA)(ses, file.c_str(), nullptr, &db, 0) >= 0 &&
             REAL(JetCreateTable, JetCreateTableA)(ses, db, "T", 0, 0, &table) >= 0 &&
             REAL(JetAddColumn, JetAddColumnA)(ses, table, "L1", &def, nullptr, 0, &column) >= 0 &&
             REAL(JetPrepareUpdate, JetPrepareUpdate)(ses, table, JET_prepInsert) >= 0 &&
             REAL(JetSetColumn, JetSetColumn)(ses, table, column, &v, sizeof v, 0, nullptr) >= 0 &&
             REAL(JetUpdate, JetUpdate)(ses, table, nullptr, 0, nullptr) >= 0 &&
             REAL(JetMove, JetMove)(ses, table, JET_MoveFirst, 0) >= 0;
    }
};

Db& TheDb()
{
    // Built on the first call, which a benchmark makes before its timed loop, so opening the
    // database does not count in any figure.
    static Db db;
    return db;
}

template <bool kShim>
void GetVersion(benchmark::State& state)
{
    Db& d = TheDb();
    // The side is chosen once, before the loop; both sides then make an indirect call through
    // `fn`, which leaves the callee as the difference between them.
    auto fn = kShim ? &Pass_JetGetVersion : REAL(JetGetVersion, JetGetVersion);
    unsigned long v = 0;
    for (auto _ : state) benchmark::DoNotOptimize(fn(d.ses, &v));
    state.SetItemsProcessed(state.iterations());
}

template <bool kShim>
void RetrieveColumn(benchmark::State& state)
{
    Db& d = TheDb();
    if (!d.ok) { state.SkipWithError("no database"); return; }
    auto fn = kShim ? &Pass_JetRetrieveColumn : REAL(JetRetrieveColumn, JetRetrieveColumn);
    long v = 0;
    unsigned long cb = 0;
    for (auto _ : state) benchmark::DoNotOptimize(fn(d.ses, d.table, d.column, &v, sizeof v, &cb, 0, nullptr));
    state.SetItemsProcessed(state.iterations());
}

template <bool kShim>
void MoveFirst(benchmark::State& state)
{
    Db& d = TheDb();
    if (!d.ok) { state.SkipWithError("no database"); return; }
    auto fn = kShim ? &Pass_JetMove : REAL(JetMove, JetMove);
    // The table has one row, so the cursor ends where it began and the retrieve benchmark finds
    // the same row whatever order the runs take.
    for (auto _ : state) benchmark::DoNotOptimize(fn(d.ses, d.table, JET_MoveFirst, 0));
    state.SetItemsProcessed(state.iterations());
}

template <bool kShim>
void TransactionRolledBack(benchmark::State& state)
{
    Db& d = TheDb();
    if (!d.ok) { state.SkipWithError("no database"); return; }
    auto begin = kShim ? &Shim_JetBeginTransaction : REAL(JetBeginTransaction, JetBeginTransaction);
    auto rollback = kShim ? &Shim_JetRollback : REAL(JetRollback, JetRollback);
    // Each begin is undone in the same iteration, so the level returns to where it was; ESE allows
    // only a few nested levels. One item here is the two calls together.
    for (auto _ : state) {
        begin(d.ses);
        benchmark::DoNotOptimize(rollback(d.ses, 0));
    }
    state.SetItemsProcessed(state.iterations());
}

template <bool kShim>
void Idle(benchmark::State& state)
{
    Db& d = TheDb();
    auto fn = kShim ? &Pass_JetIdle : REAL(JetIdle, JetIdle);
    for (auto _ : state) benchmark::DoNotOptimize(fn(d.ses, 0));
    state.SetItemsProcessed(state.iterations());
}

} // namespace

// Each pair runs kRounds times, the real library and the shim in turn.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    constexpr int kRounds = 5;
    using Fn = void (*)(benchmark::State&);
    const struct {
        const char* call;
        Fn real, shim;
    } calls[] = {
        {"JetGetVersion", GetVersion<false>, GetVersion<true>},
        {"JetIdle", Idle<false>, Idle<true>},
        {"JetRetrieveColumn", RetrieveColumn<false>, RetrieveColumn<true>},
        {"JetMove", MoveFirst<false>, MoveFirst<true>},
        {"JetBeginTransaction+JetRollback", TransactionRolledBack<false>, TransactionRolledBack<true>},
    };
    std::vector<std::pair<std::string, std::string>> pairs;
    for (const auto& c : calls) {
        const std::string real = std::string("Real/") + c.call, shim = std::string("Shim/") + c.call;
        pairs.push_back({shim, real});
        // Runs follow the order of registration, which is what makes the sides alternate. Five
        // calls, five rounds and two sides give 50 runs of at least half a second each when no
        // filter is given.
        for (int round = 0; round < kRounds; ++round) {
            benchmark::RegisterBenchmark(real.c_str(), c.real)->UseRealTime()->MinTime(0.5);
            benchmark::RegisterBenchmark(shim.c_str(), c.shim)->UseRealTime()->MinTime(0.5);
        }
    }
    bench::RatioReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
