// The report charts, each drawn and encoded as a PNG: typical inputs, and the landscape and
// histograms at large numbers of distinct results.
#include <benchmark/benchmark.h>

#include <cmath>
#include <string>
#include <vector>

#include "ml/rng.hpp"
#include "report/charts.hpp"

namespace {

using namespace hv;

// Times one report function per benchmark, with its data built before the loop so that the loop
// measures little but the chart call. The cloud and series helpers make the large inputs from
// fixed seeds, so repeated runs draw the same data, while the small charts use literal values.
// Sizes given by Arg at registration arrive through state.range(0), and DoNotOptimize keeps the
// compiler from dropping a chart that nothing reads.
const std::vector<std::string> BANDS = {"#B4513E", "#C0703C", "#C99A3B", "#8FA24E", "#4E8D6E"};

std::vector<core::Point2> cloud(std::size_t n, std::vector<int>& labels) {
    ml::Rng rng(3);
    std::vector<core::Point2> xy(n);
    labels.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const int l = static_cast<int>(rng.below(5));
        const double a = rng.uniform() * 6.283, d = rng.uniform() * 2;
        xy[i] = {std::cos(a) * d + l * 0.6, std::sin(a) * d * 0.6 + l * 0.3};
        labels[i] = l;
    }
    return xy;
}

std::vector<double> series(std::size_t n) {
    ml::Rng rng(5);
    std::vector<double> v(n);
    for (auto& x : v) x = 1.0 + 0.3 * rng.normal();
    return v;
}

void BM_gauge(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(report::gauge_png(72.4, BANDS));
}
BENCHMARK(BM_gauge)->Unit(benchmark::kMillisecond);

void BM_risk_bar(benchmark::State& state) {
    for (auto _ : state) benchmark::DoNotOptimize(report::risk_bar_png(42));
}
BENCHMARK(BM_risk_bar)->Unit(benchmark::kMillisecond);

void BM_subscores(benchmark::State& state) {
    std::vector<core::SubScore> subs;
    const char* names[] = {"Profile separation", "Parameter stability", "Sample size",
                           "Trade count",        "Consistency",         "Drawdown control"};
    // Scores step through 15, 31, 47, 63, 79 and 95, so low and high values are drawn together.
    for (int i = 0; i < 6; ++i) subs.push_back({"k", names[i], 15.0 + 16 * i, ""});
    for (auto _ : state) benchmark::DoNotOptimize(report::subscores_png(subs));
}
BENCHMARK(BM_subscores)->Unit(benchmark::kMillisecond);

void BM_impact(benchmark::State& state) {
    std::vector<core::ParamRec> params(static_cast<std::size_t>(state.range(0)));
    for (std::size_t i = 0; i < params.size(); ++i) {
        params[i].name = "Input_" + std::to_string(i + 1);
        // Impacts fall as 40, 20, 13.3, 10 and so on. Six inputs give two High, three Medium and
        // one Low; forty give 35 Low.
        params[i].impact = 40.0 / static_cast<double>(i + 1);
        params[i].impact_label = i < 2 ? "High" : (i < 5 ? "Medium" : "Low");
        params[i].dd_driver = i == 1;
    }
    for (auto _ : state) benchmark::DoNotOptimize(report::impact_png(params));
}
BENCHMARK(BM_impact)->Arg(6)->Arg(40)->Unit(benchmark::kMillisecond);

void BM_landscape(benchmark::State& state) {
    std::vector<int> labels;
    const auto xy = cloud(static_cast<std::size_t>(state.range(0)), labels);
    // Reading xy[0] needs at least one point, which both registered sizes provide.
    for (auto _ : state) benchmark::DoNotOptimize(report::landscape_png(xy, labels, 2, xy[0], 3));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_landscape)->Arg(3000)->Arg(100000)->Unit(benchmark::kMillisecond);

void BM_hist(benchmark::State& state) {
    // Values centre on 1.0 with a deviation of 0.3, so 0.9 and 1.2 fall in the bulk and 1.5 in the
    // upper tail.
    const auto v = series(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state)
        benchmark::DoNotOptimize(report::hist_png(v, "Profit factor", 0.9, 1.2, "Profit factor",
                                                  1.5, std::string("Firm limit")));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_hist)->Arg(3000)->Arg(1000000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
