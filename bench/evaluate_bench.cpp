// evaluate end to end on generated CSV exports of 10k, 100k and 1M passes with 6 inputs, with
// the time of each stage reported as counters (read, prepare including the read, profiles,
// recommendation, assembly).
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <string>

#include "ingest/readers.hpp"
#include "evaluate/assemble.hpp"
#include "evaluate/evaluate.hpp"
#include "evaluate/prepare.hpp"
#include "evaluate/profiles.hpp"
#include "evaluate/recommend.hpp"
#include "gen/generator.hpp"

namespace {

// Times the evaluation twice over: once as a single call, and once split into its stages, which
// hand their results on through one Context. Both benchmarks fetch their CSV here, so each size is
// generated once and shared, even when the library calls a benchmark function several times to
// settle its iteration count. The returned reference stays good because map nodes do not move on
// insertion and no entry is erased.
const std::string& export_of(std::size_t passes) {
    static std::map<std::size_t, std::string> cache;
    auto it = cache.find(passes);
    if (it == cache.end()) {
        hv::gen::GenOptions o;
        o.seed = 2024;
        o.passes = passes;
        o.inputs = 6;
        o.dead = 1;
        it = cache.emplace(passes, hv::gen::make_export(o, hv::gen::Format::csv)).first;
    }
    return it->second;
}

// The steady clock does not go backwards, so a span cannot come out negative when the system time
// is adjusted.
double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void BM_Evaluate(benchmark::State& state) {
    const std::string& data = export_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        hv::core::EvalResult r = hv::evaluate::evaluate(data, "export.csv");
        benchmark::DoNotOptimize(r);
        if (!r.ok) state.SkipWithError(r.error.value_or("evaluation failed").c_str());
    }
    // Megabytes here are decimal, 1e6 bytes.
    state.counters["MB"] = static_cast<double>(data.size()) / 1e6;
}

void BM_EvaluateStages(benchmark::State& state) {
    using clock = std::chrono::steady_clock;
    const std::string& data = export_of(static_cast<std::size_t>(state.range(0)));
    double read = 0, prepare = 0, profiles = 0, recommend = 0, assemble = 0;
    for (auto _ : state) {
        auto t0 = clock::now();
        // This read is measured on its own, and prepare below starts again from the raw bytes.
        // Adding read_s to prepare_s would therefore count reading twice, as the benchmark's own
        // time column does.
        hv::core::ExportTable table = hv::ingest::_read_any(data, "export.csv");
        benchmark::DoNotOptimize(table);
        read += seconds_since(t0);
        // Frees the table before preparation starts, outside both timed spans, so that two copies
        // of the export's table need not be held at once.
        table = {};

        // A fresh context for each iteration keeps one run's results out of the next.
        hv::evaluate::Context ctx;
        t0 = clock::now();
        // A result that tests true means failure; the loop ends there because the later stages
        // work on the prepared context.
        if (hv::evaluate::prepare(ctx, data, "export.csv", std::nullopt, "ftmo")) {
            state.SkipWithError("preparation failed");
            break;
        }
        prepare += seconds_since(t0);
        t0 = clock::now();
        hv::evaluate::build_profiles(ctx);
        profiles += seconds_since(t0);
        t0 = clock::now();
        hv::evaluate::recommend(ctx, std::nullopt);
        recommend += seconds_since(t0);
        t0 = clock::now();
        hv::core::EvalResult r = hv::evaluate::assemble_result(ctx);
        benchmark::DoNotOptimize(r);
        assemble += seconds_since(t0);
    }
    // Turns the sums into means per iteration: 0.6 s over 3 iterations is reported as 0.2.
    const double n = static_cast<double>(state.iterations());
    state.counters["read_s"] = read / n;
    state.counters["prepare_s"] = prepare / n;
    state.counters["profiles_s"] = profiles / n;
    state.counters["recommend_s"] = recommend / n;
    state.counters["assemble_s"] = assemble / n;
}

}  // namespace

BENCHMARK(BM_Evaluate)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvaluateStages)->Arg(10'000)->Arg(100'000)->Arg(1'000'000)
    ->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
