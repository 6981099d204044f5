// The challenge simulator and the drawdown calibration at the sizes the analysis uses.
//   simulate_all/8000           two firms, 8000 simulations per phase (the analysis route)
//   simulate_all_portable/8000  the same on the portable engine (what a processor without
//                               wide vectors runs)
//   calibrate_risk/<trades>     the 4000-path drawdown median over a pass's trade count
// Single-threaded, like the calls themselves.
#include <benchmark/benchmark.h>

#include "simulator/calibrate.hpp"
#include "simulator/challenge.hpp"

namespace {

void BM_SimulateAll(benchmark::State& state) {
    const int n = static_cast<int>(state.range(0));
    for (auto _ : state) {
        auto r = hv::simulator::simulate_all(1.5, 52.0, {.risk_pct = 1.0, .n_sims = n});
        benchmark::DoNotOptimize(r);
    }
}
BENCHMARK(BM_SimulateAll)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_SimulateAllPortable(benchmark::State& state) {
    hv::simulator::simulator_force_portable(true);
    BM_SimulateAll(state);
    hv::simulator::simulator_force_portable(false);
}
BENCHMARK(BM_SimulateAllPortable)->Arg(8000)->Unit(benchmark::kMillisecond);

void BM_CalibrateRisk(benchmark::State& state) {
    const double trades = static_cast<double>(state.range(0));
    for (auto _ : state) {
        auto r = hv::simulator::calibrate_risk(1.5, 52.0, trades, 8.5);
        benchmark::DoNotOptimize(r);
    }
    state.counters["draws/s"] = benchmark::Counter(4000.0 * trades * state.iterations(),
                                                   benchmark::Counter::kIsRate);
}
BENCHMARK(BM_CalibrateRisk)->Arg(100)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
