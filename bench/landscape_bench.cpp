// Landscape primitives at export scale: signatures, composite and the no-effect test on a
// million passes, input impact on 6000 rows, and the tested-pass recommendation.
#include <benchmark/benchmark.h>

#include <cmath>
#include <numeric>

#include "landscape/landscape.hpp"
#include "ml/rng.hpp"

namespace {

using namespace hv::landscape;

// Times the landscape functions one by one on synthetic tables held as named columns. Most
// benchmarks share one million-pass export, built on first use, and pass its columns on through
// view(). The functions form a chain: metrics give an outcome signature, the signature gives
// distinct results and the composite, and these feed the no-effect test, the input impacts and the
// recommendation. Each benchmark computes the earlier links before its loop, so the loop holds
// just the step under test, except where signature and test are timed together.
struct Owned {
    std::vector<std::string> names;
    std::vector<std::vector<double>> columns;
    Columns view() const { return columns_of(names, columns); }
};

// A genetic-optimiser-like table: 8 grid inputs (two of them dead), metrics a smooth function
// of the live inputs, so revisits and dead-input copies repeat outcomes.
struct Export {
    // Row i of both tables describes the same pass, so rows must be changed in step.
    Owned inputs, metrics;
};

// Fills the inputs first and then derives the metrics from them without further random draws, so
// equal live inputs give exactly equal metrics. With all inputs at 0, q is 0 and the metrics are
// 1.2, 2.0, 0.5, 12, 100 and 0.
Export make_export(std::size_t passes) {
    hv::ml::Rng rng(1);
    Export e;
    // Number of grid values per input: 20 gives the whole numbers 0 to 19. The first six multiply
    // to 54,000,000 combinations, so a million uniform draws repeat few of them.
    const int levels[8] = {20, 30, 15, 10, 50, 12, 8, 25};
    e.inputs.columns.assign(8, std::vector<double>(passes));
    for (int j = 0; j < 8; ++j) e.inputs.names.push_back("in" + std::to_string(j));
    for (std::size_t i = 0; i < passes; ++i)
        for (int j = 0; j < 8; ++j)
            e.inputs.columns[j][i] = static_cast<double>(rng.below(static_cast<std::uint64_t>(levels[j])));
    // The order of these names must match the column numbers filled in below.
    const char* keys[] = {"profit_factor", "recovery_factor", "sharpe", "drawdown", "trades", "net_profit"};
    e.metrics.columns.assign(6, std::vector<double>(passes));
    for (const char* k : keys) e.metrics.names.push_back(k);
    for (std::size_t i = 0; i < passes; ++i) {
        double q = 0;
        // The sum stops at in5, and no metric below reads in6 or in7, which is what makes those
        // two dead. Six sines keep q between -6 and 6, so the drawdown stays between 6 and 18.
        for (int j = 0; j < 6; ++j) q += std::sin(0.3 * (j + 1) * e.inputs.columns[j][i]);
        e.metrics.columns[0][i] = 1.2 + 0.1 * q;
        e.metrics.columns[1][i] = 2.0 + 0.3 * q + 0.01 * e.inputs.columns[0][i];
        e.metrics.columns[2][i] = 0.5 + 0.05 * q * q;
        e.metrics.columns[3][i] = 12.0 - q;
        e.metrics.columns[4][i] = 100 + e.inputs.columns[1][i] * 3;
        e.metrics.columns[5][i] = 1000 * q + 7 * e.inputs.columns[2][i];
    }
    return e;
}

// Built once, at the first call, and constant from then on; a benchmark that needs other rows has
// to copy them. Callers ask for it before their loop, which keeps generation out of the measured
// time.
const Export& million() {
    static const Export e = make_export(1'000'000);
    return e;
}

void BM_Signatures_1M(benchmark::State& state) {
    const auto metrics = million().metrics.view();
    for (auto _ : state) benchmark::DoNotOptimize(outcome_signature(metrics, million().metrics.names));
}

void BM_SignaturesAndNoEffect_1Mx8(benchmark::State& state) {
    const auto metrics = million().metrics.view();
    const auto inputs = million().inputs.view();
    for (auto _ : state) {
        // The signature is recomputed in each iteration, so this time covers both steps;
        // BM_Signatures_1M gives the share of the first.
        auto sig = outcome_signature(metrics, million().metrics.names);
        benchmark::DoNotOptimize(no_effect_inputs(inputs, sig));
    }
}

// The test as the analysis runs it, on the distinct results it already holds.
void BM_NoEffectOnResults_1Mx8(benchmark::State& state) {
    const auto inputs = million().inputs.view();
    const auto distinct = distinct_results(outcome_signature(million().metrics.view(), million().metrics.names));
    // The explicit span passes one result number per pass in place of the signature used above.
    for (auto _ : state) benchmark::DoNotOptimize(no_effect_inputs(inputs, std::span<const std::uint32_t>(distinct.index)));
}

// The same where half the passes revisit an earlier pass's inputs and result, as a genetic
// optimiser's export does.
void BM_NoEffectOnResults_1Mx8_Revisits(benchmark::State& state) {
    const Export& e = million();
    const auto distinct = distinct_results(outcome_signature(e.metrics.view(), e.metrics.names));
    const std::size_t n = distinct.index.size();
    hv::ml::Rng rng(5);
    // A copy, since the shared export must stay as it is for the other benchmarks.
    Owned inputs = e.inputs;
    std::vector<std::uint32_t> result(distinct.index);
    // Starts at 1 because row 0 has no earlier row to copy. The source is drawn from 0 to i - 1
    // and may itself be a copy, so a combination can recur many times.
    for (std::size_t i = 1; i < n; ++i) {
        if (rng.below(2) == 0) continue;
        const std::size_t from = rng.below(i);
        // Inputs and result number are copied together; otherwise equal inputs would carry
        // different results and an input's effect would be misjudged. Overwritten result numbers
        // may no longer occur in the list.
        for (auto& c : inputs.columns) c[i] = c[from];
        result[i] = result[from];
    }
    const auto view = inputs.view();
    for (auto _ : state) benchmark::DoNotOptimize(no_effect_inputs(view, std::span<const std::uint32_t>(result)));
}

void BM_Composite_1M(benchmark::State& state) {
    const auto metrics = million().metrics.view();
    const auto sig = outcome_signature(metrics, million().metrics.names);
    for (auto _ : state) benchmark::DoNotOptimize(normalised_composite(metrics, sig));
}

void BM_DistinctResults_1M(benchmark::State& state) {
    const auto sig = outcome_signature(million().metrics.view(), million().metrics.names);
    for (auto _ : state) benchmark::DoNotOptimize(distinct_results(sig));
}

void BM_TestedRanges_1Mx8(benchmark::State& state) {
    const auto inputs = million().inputs.view();
    for (auto _ : state) benchmark::DoNotOptimize(tested_ranges(inputs));
}

// 6000 distinct rows of 8 inputs; the target follows three of them.
void BM_InputImpact_6000x8(benchmark::State& state) {
    hv::ml::Rng rng(3);
    Owned inputs;
    inputs.columns.assign(8, std::vector<double>(6000));
    std::vector<double> y(6000);
    for (int j = 0; j < 8; ++j) inputs.names.push_back("in" + std::to_string(j));
    for (std::size_t i = 0; i < 6000; ++i) {
        for (auto& c : inputs.columns) c[i] = static_cast<double>(rng.below(1000)) / 1000.0;
        // Over inputs from 0 to 0.999, in0 moves the target by about 5, in1 by about 1 and the
        // sine of in2 by about 1, with noise below 0.1. The inputs in3 to in7 play no part.
        y[i] = 5 * inputs.columns[0][i] + inputs.columns[1][i] + 0.5 * std::sin(6 * inputs.columns[2][i]) +
               0.1 * rng.uniform();
    }
    const auto view = inputs.view();
    for (auto _ : state) benchmark::DoNotOptimize(input_impact(view, y, {}));
}

// Both targets of the analysis over a million passes: finding the usable rows, then the forests
// on at most 6000 of them.
void BM_InputImpacts_1Mx8(benchmark::State& state) {
    const Export& e = million();
    const auto inputs = e.inputs.view();
    const auto comp = normalised_composite(e.metrics.view(), outcome_signature(e.metrics.view(), e.metrics.names));
    // Column 3 is the drawdown. The spans only refer to comp and to that column, so both must
    // outlive the loop.
    const std::span<const double> targets[2] = {comp, e.metrics.columns[3]};
    for (auto _ : state) benchmark::DoNotOptimize(input_impacts(inputs, targets, {"in6", "in7"}));
}

// A 20 000-pass profile of a 1M-pass export in 6 effective inputs.
void BM_RecommendTestedPass_1M(benchmark::State& state) {
    const Export& e = million();
    const auto inputs = e.inputs.view();
    const auto sig = outcome_signature(e.metrics.view(), e.metrics.names);
    const auto comp = normalised_composite(e.metrics.view(), sig);
    const auto results = distinct_results(sig).index;
    // Names the two inputs that make_export leaves out of the metrics, which leaves six.
    const InputSpace space = _input_space(inputs, tested_ranges(inputs), {"in6", "in7"});
    std::vector<std::size_t> pos;
    // Every 50th pass of 1,000,000 gives 20,000 positions: 0, 50, up to 999,950. They are row
    // numbers in the whole export, so comp and results keep their full length.
    for (std::size_t i = 0; i < e.inputs.columns[0].size(); i += 50) pos.push_back(i);
    for (auto _ : state) benchmark::DoNotOptimize(recommend_tested_pass(pos, space.points, comp, results));
}

}  // namespace

// No sizes are passed here, as each function fixes its own. Whichever benchmark first asks for the
// shared export waits for it to be built, outside its timed loop.
BENCHMARK(BM_Signatures_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SignaturesAndNoEffect_1Mx8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoEffectOnResults_1Mx8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_NoEffectOnResults_1Mx8_Revisits)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Composite_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DistinctResults_1M)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TestedRanges_1Mx8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputImpact_6000x8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InputImpacts_1Mx8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RecommendTestedPass_1M)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
