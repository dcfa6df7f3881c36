// Bodies per second and bytes per second through CvxBS's DavodIruzAndClean2
// (a caller of the store monitor worker's form) against the raw engine
// (Torscan32's _AVScanObject over the same bytes), and the raw engine under
// Wine against a native client of the daemon (clamd_native, a host program
// this benchmark starts) on the same 4 KiB bodies. The runs interleave
// (product, engine, native, product, ...) and the medians' ratios are printed
// last. Needs a scanning daemon:
//   tools/clamd run -- tools/wine-run build/bin/bodyscan_bench.exe
#include "BsCaller.h"
#include "OnAccessBlock.h"
#include "RatioReporter.h"
#include "RtfText.h"
#include "Torscan32.h"
#include <benchmark/benchmark.h>
#include <cstdio>
#include <cstring>
#include <fstream>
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
    // Set once: an unchanged item is given back read from its start.
    BsSetItem(Body(static_cast<size_t>(state.range(0))));
    for (auto _ : state) {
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
    RawObject o{&body, 0};
    AVTagEntry e[3] = {{sizeof(AVTagEntry), AVT_USERDATA, 4, reinterpret_cast<DWORD_PTR>(&o)},
                       {sizeof(AVTagEntry), AVT_CALLBACK, 4, reinterpret_cast<DWORD_PTR>(&RawCallback)},
                       {sizeof(AVTagEntry), AVT_VIRTUALOBJECT, 0, reinterpret_cast<DWORD_PTR>(&o)}};
    AVTagList list{sizeof(AVTagList), 3, e};
    for (auto _ : state) {
        BYTE result[AV_RESULT_SIZE] = {};
        WORD size = AV_RESULT_SIZE;
        std::memcpy(result, &size, 2);
        if (s.scan(s.handle, &list, result) != 0)
            state.SkipWithError("scan failed");
    }
    state.SetItemsProcessed(state.iterations());
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Z:\a\b -> /a/b: a path of this program's folder as the host names it.
std::string HostPath(std::string windows)
{
    if (windows.size() < 2 || (windows[0] != 'Z' && windows[0] != 'z') || windows[1] != ':')
        return {};
    windows.erase(0, 2);
    for (char& c : windows)
        if (c == '\\')
            c = '/';
    return windows;
}

std::string OwnFolder()
{
    char path[MAX_PATH] = {};
    GetModuleFileNameA(nullptr, path, MAX_PATH);
    std::string p = path;
    return p.substr(0, p.rfind('\\') + 1);
}

// The native client scans the body's bytes and its text, as the engine does
// an RTF body, in batches of kNativeBatch; each batch is one iteration,
// timed by the client itself.
constexpr int kNativeBatch = 200;

void BM_NativeClient(benchmark::State& state)
{
    char port[64] = {};
    const char* colon = nullptr;
    if (GetEnvironmentVariableA("CVX_CLAMD", port, sizeof port) == 0 || !(colon = std::strrchr(port, ':'))) {
        state.SkipWithError("no daemon (run under tools/clamd)");
        return;
    }
    const std::string folder = OwnFolder(), host = HostPath(folder);
    if (host.empty() || GetFileAttributesA((folder + "clamd_native").c_str()) == INVALID_FILE_ATTRIBUTES) {
        state.SkipWithError("no clamd_native beside the benchmark");
        return;
    }
    const std::string body = Body(static_cast<size_t>(state.range(0)));
    torscan::RtfTextReader rtf;
    rtf.Feed(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(body.data()), body.size()));
    const std::string tag = std::to_string(GetCurrentProcessId());
    const std::string bytesFile = "native-body-" + tag, textFile = "native-text-" + tag, outFile = "native-out-" + tag;
    std::ofstream(folder + bytesFile, std::ios::binary) << body;
    std::ofstream(folder + textFile, std::ios::binary) << rtf.Text();
    std::string command = "Z:" + folder.substr(2) + "clamd_native " + (colon + 1) + " " + std::to_string(kNativeBatch) +
                          " " + host + outFile + " " + host + bytesFile + " " + host + textFile;
    for (auto _ : state) {
        DeleteFileA((folder + outFile).c_str());
        STARTUPINFOA si{};
        si.cb = sizeof si;
        PROCESS_INFORMATION pi{};
        // Wine gives no handle to wait on for a host program: the wait is
        // for the file the client leaves when it is done.
        long long us = 0;
        if (CreateProcessA(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
            CloseHandle(pi.hThread);
            CloseHandle(pi.hProcess);
            for (DWORD start = GetTickCount(); GetTickCount() - start < 120000; Sleep(10))
                if (GetFileAttributesA((folder + outFile).c_str()) != INVALID_FILE_ATTRIBUTES)
                    break;
        }
        if (!(std::ifstream(folder + outFile) >> us) || us <= 0) {
            state.SkipWithError("the native client failed");
            break;
        }
        state.SetIterationTime(static_cast<double>(us) / 1e6);
    }
    DeleteFileA((folder + bytesFile).c_str());
    DeleteFileA((folder + textFile).c_str());
    DeleteFileA((folder + outFile).c_str());
    state.SetItemsProcessed(state.iterations() * kNativeBatch);
}

} // namespace

// Each run is repeated kRounds times, the roads interleaved run by run.
int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    constexpr int kRounds = 5;
    std::vector<std::pair<std::string, std::string>> pairs;
    for (int size : {4 << 10, 64 << 10, 1 << 20}) {
        const std::string arg = std::to_string(size);
        pairs.push_back({"BM_DavodIruzAndClean2/" + arg, "BM_RawEngine/" + arg});
        if (size == 4 << 10)
            pairs.push_back({"BM_RawEngine/" + arg, "BM_NativeClient/" + arg});
        for (int round = 0; round < kRounds; ++round) {
            benchmark::RegisterBenchmark("BM_DavodIruzAndClean2", BM_DavodIruzAndClean2)->Arg(size)->UseRealTime()->MinTime(1.0);
            benchmark::RegisterBenchmark("BM_RawEngine", BM_RawEngine)->Arg(size)->UseRealTime()->MinTime(1.0);
            if (size == 4 << 10)
                benchmark::RegisterBenchmark("BM_NativeClient", BM_NativeClient)->Arg(size)->UseManualTime()->Iterations(3);
        }
    }
    bench::RatioReporter reporter(pairs);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
