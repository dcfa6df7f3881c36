// Items filed per second of real time by the quarantine round from a work
// folder of 1000 cases (folder quarantine, no alert mail), as the service's
// thread files them; the goal is 1000 a second. Not a test; run by hand
// (README.md).
#include "QuarantineThread.h"
#include "QtineTestKit.h"

#include <benchmark/benchmark.h>

namespace {

void BM_QuarantineRound1000(benchmark::State& state)
{
    const int kItems = 1000;
    const std::string data(20000, 'd');
    for (auto _ : state) {
        state.PauseTiming();
        qtinetest::Service svc;
        for (int i = 0; i < kItems; ++i) qtinetest::WriteCase(svc.work, qtinetest::Ticket(i), data);
        state.ResumeTiming();
        ProcessQuarantineRound(svc.links, nullptr, nullptr, nullptr);
    }
    state.SetItemsProcessed(state.iterations() * kItems);
}
BENCHMARK(BM_QuarantineRound1000)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
