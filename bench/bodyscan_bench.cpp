// Bodies per second and bytes per second through CvxBS's DavodIruzAndClean2
// (a caller of the store monitor worker's form) against the raw engine
// (Torscan32's _AVScanObject over the same bytes) in the same run. Needs a
// scanning daemon: tools/clamd run -- tools/wine-run build/bin/bodyscan_bench.exe
#include "BsCaller.h"
#include "OnAccessBlock.h"
#include "Torscan32.h"
#include <benchmark/benchmark.h>
#include <cstring>
#include <map>

namespace {

struct Setup {
    std::string install;
    BsDll dll;
    DLLConfig* client = nullptr;
    HMODULE engine = nullptr;
    PFN_AVScanObject scan = nullptr;
    DWORD handle = 0;
    bool ok = false;

    Setup()
    {
        install = BsMakeInstallFolder("cvxbs-bench");
        BOOL existed;
        DWORD error;
        HANDLE map;
        VSCONFIG* block = OpenVsConfig(&map, &existed, &error);
        if (!block)
            return;
        block->BodyScan = 1;
        block->Actions = VSACT_QM;
        CreateEventA(nullptr, TRUE, TRUE, CVX_SERVICE_RUNNING_EVENT);
        if (!dll.Load(install) || dll.pfnInit2((install + "cvxvs.dll").c_str(), "", &g_support, nullptr, &client) != 0)
            return;
        // The raw engine: a second load of the same engine in this process.
        engine = LoadLibraryA((install + "Torscan32.dll").c_str());
        auto init = reinterpret_cast<PFN_AVInitialise>(reinterpret_cast<void*>(GetProcAddress(engine, "_AVInitialise")));
        scan = reinterpret_cast<PFN_AVScanObject>(reinterpret_cast<void*>(GetProcAddress(engine, "_AVScanObject")));
        if (!init || !scan)
            return;
        AVTagEntry e[1] = {{sizeof(AVTagEntry), AVT_ENGINEPATH, static_cast<DWORD>(install.size()),
                            reinterpret_cast<DWORD_PTR>(install.c_str())}};
        AVTagList list{sizeof(AVTagList), 1, e};
        BYTE blockInit[AV_INITBLOCK_SIZE] = {};
        WORD size = AV_INITBLOCK_SIZE;
        std::memcpy(blockInit, &size, 2);
        if (init(&list, blockInit) != 0)
            return;
        std::memcpy(&handle, blockInit + AV_INITBLOCK_HANDLE, 4);
        ok = true;
    }
};

Setup& Env()
{
    static Setup s;
    return s;
}

std::string Body(size_t size)
{
    std::string b = "{\\rtf1\\ansi ";
    const char* words[] = {"quarterly ", "figures ", "attached ", "meeting ", "minutes ", "\\par "};
    for (size_t i = 0; b.size() < size - 1; ++i)
        b += words[i % 6];
    b.resize(size - 1);
    return b + "}";
}

// The raw engine reads the bytes straight from memory.
struct RawObject {
    const std::string* bytes;
    size_t pos;
};

DWORD WINAPI RawCallback(void* user, WORD message, WORD, DWORD_PTR value)
{
    if (message != AVM_VIRTUALOBJECT)
        return 0;
    auto* o = static_cast<RawObject*>(user);
    auto* r = reinterpret_cast<AVObjectRequest*>(value);
    if (r->wType == AVO_OPENREAD) {
        o->pos = 0;
        r->arg = 1;
    } else if (r->wType == AVO_READ) {
        size_t n = std::min<size_t>(r->arg, o->bytes->size() - o->pos);
        std::memcpy(reinterpret_cast<void*>(r->arg2), o->bytes->data() + o->pos, n);
        o->pos += n;
        r->arg = n;
    }
    return 0;
}

void BM_DavodIruzAndClean2(benchmark::State& state)
{
    Setup& s = Env();
    if (!s.ok) {
        state.SkipWithError("no engine (run under tools/clamd)");
        return;
    }
    std::string body = Body(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        BsSetItem(body);
        LONG r = s.dll.pfnAndClean2(s.client, L"Message", "Quarterly figures", nullptr, nullptr, nullptr, 0, nullptr, 0,
                              BSF_NO_RESOLUTION, nullptr, nullptr, nullptr, 1000);
        if (r != BSR_UNCHANGED)
            state.SkipWithError("body changed");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_RawEngine(benchmark::State& state)
{
    Setup& s = Env();
    if (!s.ok) {
        state.SkipWithError("no engine (run under tools/clamd)");
        return;
    }
    std::string body = Body(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        RawObject o{&body, 0};
        AVTagEntry e[3] = {{sizeof(AVTagEntry), AVT_USERDATA, 4, reinterpret_cast<DWORD_PTR>(&o)},
                           {sizeof(AVTagEntry), AVT_CALLBACK, 4, reinterpret_cast<DWORD_PTR>(&RawCallback)},
                           {sizeof(AVTagEntry), AVT_VIRTUALOBJECT, 0, reinterpret_cast<DWORD_PTR>(&o)}};
        AVTagList list{sizeof(AVTagList), 3, e};
        BYTE result[AV_RESULT_SIZE] = {};
        WORD size = AV_RESULT_SIZE;
        std::memcpy(result, &size, 2);
        if (s.scan(s.handle, &list, result) != 0)
            state.SkipWithError("scan failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

BENCHMARK(BM_DavodIruzAndClean2)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();
BENCHMARK(BM_RawEngine)->Arg(4 << 10)->Arg(64 << 10)->Arg(1 << 20)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
