// Benchmarks of the statistical kernels at the sizes the analysis uses them.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "gen/generator.hpp"
#include "ml/forest.hpp"
#include "ml/kmeans.hpp"
#include "ml/permutation.hpp"
#include "ml/rng.hpp"
#include "ml/scaler.hpp"
#include "ml/silhouette.hpp"
#include "ml/stats.hpp"

using namespace hv::ml;

namespace {

struct Passes {
  Matrix metrics;  // profit factor, recovery factor, Sharpe, drawdown, trades, net profit
  Matrix inputs;
  std::vector<double> profit_factor;
};

Passes generate(std::size_t passes, int inputs) {
  hv::gen::GenOptions o;
  o.seed = 42;
  o.passes = passes;
  o.inputs = inputs;
  o.dead = 1;
  o.revisit = 0.0;
  o.dead_copy = 0.0;
  hv::gen::PassGenerator gen(o);
  Passes p{Matrix::zeros(passes, 6), Matrix::zeros(passes, static_cast<std::size_t>(inputs)), {}};
  hv::gen::Pass pass;
  std::size_t r = 0;
  while (r < passes && gen.next(pass)) {
    const double m[6] = {pass.profit_factor, pass.recovery_factor, pass.sharpe,
                         pass.equity_dd,     pass.trades,          pass.profit};
    std::copy(m, m + 6, p.metrics.row(r).begin());
    std::copy(pass.inputs.begin(), pass.inputs.end(), p.inputs.row(r).begin());
    p.profit_factor.push_back(pass.profit_factor);
    ++r;
  }
  p.metrics.rows = p.inputs.rows = r;
  p.metrics.data.resize(r * 6);
  p.inputs.data.resize(r * p.inputs.cols);
  return p;
}

const Passes& million() {
  static const Passes p = generate(1'000'000, 8);
  return p;
}

const Matrix& million_scaled() {
  static const Matrix x = standard_scale(million().metrics);
  return x;
}

const Passes& impact_rows() {
  static const Passes p = generate(6000, 8);
  return p;
}

// The forest of the input impact: 90 trees, leaves of 3, 60 % of the inputs per split,
// bootstraps of 3000 rows.
ForestOptions impact_forest() {
  return {.n_estimators = 90, .min_samples_leaf = 3, .max_features = 0.6, .max_samples = 3000};
}

const Matrix& hundred_thousand_scaled() {
  static const Matrix x = standard_scale(generate(100'000, 8).metrics);
  return x;
}

// The profile clustering's settings. `labels` is a digest of the labels (cut to 52 bits so the
// counter holds it exactly): a faster assignment must leave it unchanged.
void kmeans_profiles(benchmark::State& state, const Matrix& x) {
  for (auto _ : state) {
    auto r = kmeans(x, {.n_clusters = 5, .n_init = 10, .max_iter = 300, .tol = 1e-4,
                        .threads = static_cast<unsigned>(state.range(0))});
    benchmark::DoNotOptimize(r.inertia);
    std::uint64_t h = 1469598103934665603ull;
    for (int l : r.labels) h = (h ^ static_cast<std::uint64_t>(l)) * 1099511628211ull;
    state.counters["n_iter"] = r.n_iter;
    state.counters["labels"] = static_cast<double>(h & ((std::uint64_t{1} << 52) - 1));
  }
}
void BM_KMeans_100k_x6_k5_init10(benchmark::State& state) { kmeans_profiles(state, hundred_thousand_scaled()); }
void BM_KMeans_1M_x6_k5_init10(benchmark::State& state) { kmeans_profiles(state, million_scaled()); }
// Argument: threads (0 = all processors).
BENCHMARK(BM_KMeans_100k_x6_k5_init10)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(2)->Arg(0);
BENCHMARK(BM_KMeans_1M_x6_k5_init10)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(1)->Arg(2)->Arg(0);

// The family clustering's settings on the live inputs of a million passes, standardised (a
// pass that revisits a combination, or differs from another only in a dead input, repeats a
// row): distinct rows once, then 2, 3 and 4 clusters with 5 restarts each. `labels` digests
// the three labellings.
const Matrix& million_live_inputs() {
  static const Matrix x = [] {
    hv::gen::GenOptions o;
    o.seed = 7;
    o.passes = 1'000'000;
    o.inputs = 8;
    const hv::gen::Truth truth = hv::gen::describe(o);
    std::vector<std::size_t> live;
    for (std::size_t i = 0; i < truth.inputs.size(); ++i)
      if (!truth.inputs[i].dead && !truth.inputs[i].constant) live.push_back(i);
    hv::gen::PassGenerator gen(o);
    Matrix m = Matrix::zeros(o.passes, live.size());
    hv::gen::Pass pass;
    std::size_t r = 0;
    while (r < o.passes && gen.next(pass)) {
      for (std::size_t j = 0; j < live.size(); ++j) m(r, j) = pass.inputs[live[j]];
      ++r;
    }
    m.rows = r;
    m.data.resize(r * live.size());
    return standard_scale(m);
  }();
  return x;
}

void BM_KMeansFamilies_1M_k2to4_init5(benchmark::State& state) {
  const Matrix& x = million_live_inputs();
  for (auto _ : state) {
    const DistinctRows distinct = distinct_rows(x);
    std::uint64_t h = 1469598103934665603ull;
    for (int k = 2; k <= 4; ++k) {
      const auto r = kmeans(x, distinct, {.n_clusters = k, .n_init = 5, .threads = static_cast<unsigned>(state.range(0))});
      for (int l : r.labels) h = (h ^ static_cast<std::uint64_t>(l)) * 1099511628211ull;
    }
    state.counters["distinct"] = static_cast<double>(distinct.rows.rows);
    state.counters["labels"] = static_cast<double>(h & ((std::uint64_t{1} << 52) - 1));
  }
}
BENCHMARK(BM_KMeansFamilies_1M_k2to4_init5)->Unit(benchmark::kMillisecond)->Iterations(2)->Arg(1)->Arg(2)->Arg(0);

// Grouping the million rows of live inputs into distinct rows (the first step of the family
// clustering). Argument: threads (0 = all processors).
void BM_DistinctRows_1M(benchmark::State& state) {
  const Matrix& x = million_live_inputs();
  for (auto _ : state) {
    const DistinctRows d = distinct_rows(x, static_cast<unsigned>(state.range(0)));
    state.counters["distinct"] = static_cast<double>(d.rows.rows);
  }
}
BENCHMARK(BM_DistinctRows_1M)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(2)->Arg(0);

// The median and the quartiles of 774,641 values (the size of the 1M export's chosen profile):
// a column of a grid input (11 values) and continuous values. Argument: 11 or 0 (continuous).
void BM_MedianAndQuartiles_774k(benchmark::State& state) {
  std::vector<double> v(774641);
  Rng rng(3);
  for (double& x : v) x = state.range(0) ? static_cast<double>(rng.below(11)) / 10.0 : rng.uniform();
  const double qs[] = {25.0, 75.0};
  for (auto _ : state) {
    benchmark::DoNotOptimize(median(v));
    benchmark::DoNotOptimize(percentiles(v, qs).data());
  }
}
BENCHMARK(BM_MedianAndQuartiles_774k)->Unit(benchmark::kMillisecond)->Arg(11)->Arg(0);

// The family silhouettes: 2000 sampled rows under 2, 3 and 4 clusters, scored one labelling at a
// time (argument 0) or together (argument 1, each distance computed once).
void BM_Silhouettes_2000x8_k2to4(benchmark::State& state) {
  const Passes& p = impact_rows();
  const auto rows = Rng(42).sample_without_replacement(p.inputs.rows, 2000);
  const Matrix x = standard_scale(take_rows(p.inputs, rows));
  std::vector<std::vector<int>> labels;
  for (int k = 2; k <= 4; ++k) labels.push_back(kmeans(x, {.n_clusters = k, .n_init = 5}).labels);
  for (auto _ : state) {
    if (state.range(0)) {
      benchmark::DoNotOptimize(silhouette_scores(x, labels).data());
    } else {
      for (const auto& l : labels) benchmark::DoNotOptimize(silhouette_score(x, l));
    }
  }
}
BENCHMARK(BM_Silhouettes_2000x8_k2to4)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

// Percentile ranks of one metric over a million results (the composite ranks four).
void BM_PercentileRank_1M(benchmark::State& state) {
  const auto& values = million().profit_factor;
  for (auto _ : state) benchmark::DoNotOptimize(percentile_rank(values).data());
}
BENCHMARK(BM_PercentileRank_1M)->Unit(benchmark::kMillisecond);

// A day of the challenge simulator: one Poisson count of trades for each of 8000 simulations,
// drawn one at a time and in bulk. Argument: the mean in hundredths.
void BM_PoissonDraws_8000(benchmark::State& state) {
  const Poisson draw(static_cast<double>(state.range(0)) / 100.0);
  std::vector<std::uint32_t> counts(8000);
  Rng rng(42);
  for (auto _ : state) {
    for (auto& c : counts) c = static_cast<std::uint32_t>(draw(rng));
    benchmark::DoNotOptimize(counts.data());
  }
}
BENCHMARK(BM_PoissonDraws_8000)->Arg(5)->Arg(100)->Arg(999)->Arg(5000)->Unit(benchmark::kMicrosecond);

void BM_PoissonFill_8000(benchmark::State& state) {
  const Poisson draw(static_cast<double>(state.range(0)) / 100.0);
  std::vector<std::uint32_t> counts(8000);
  Rng rng(42);
  for (auto _ : state) {
    draw.fill(rng, counts);
    benchmark::DoNotOptimize(counts.data());
  }
}
BENCHMARK(BM_PoissonFill_8000)->Arg(5)->Arg(100)->Arg(999)->Arg(5000)->Unit(benchmark::kMicrosecond);

// A trade slot of the challenge simulator: one uniform for each of 8000 simulations, one at a
// time and in bulk (the same values).
void BM_Uniforms_8000(benchmark::State& state) {
  std::vector<double> u(8000);
  Rng rng(42);
  for (auto _ : state) {
    if (state.range(0) == 0)
      for (double& x : u) x = rng.uniform();
    else
      rng.fill_uniform(u);
    benchmark::DoNotOptimize(u.data());
  }
}
// Argument: 0 one at a time, 1 in bulk.
BENCHMARK(BM_Uniforms_8000)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_Forest_6000x8_fit(benchmark::State& state) {
  const Passes& p = impact_rows();
  forest_force_portable(state.range(0) != 0);
  for (auto _ : state) {
    auto f = fit_forest(p.inputs, p.profit_factor, impact_forest());
    benchmark::DoNotOptimize(f.trees.data());
  }
  forest_force_portable(false);
}
// Argument: 1 forces the portable loops where the processor has wide ones.
BENCHMARK(BM_Forest_6000x8_fit)->Unit(benchmark::kMillisecond)->Arg(0)->Arg(1);

// The whole input-impact kernel work: forest fit, then permutation importance with 3 repeats on
// 1500 distinct rows.
void BM_ForestAndPermutation_6000x8(benchmark::State& state) {
  const Passes& p = impact_rows();
  Rng rng(42);
  const auto eval_rows = rng.sample_without_replacement(p.inputs.rows, 1500);
  const Matrix eval = take_rows(p.inputs, eval_rows);
  std::vector<double> eval_y;
  for (auto r : eval_rows) eval_y.push_back(p.profit_factor[r]);
  for (auto _ : state) {
    auto f = fit_forest(p.inputs, p.profit_factor, impact_forest());
    auto imp = permutation_importance(f, eval, eval_y, {.n_repeats = 3});
    benchmark::DoNotOptimize(imp.importances_mean.data());
  }
}
BENCHMARK(BM_ForestAndPermutation_6000x8)->Unit(benchmark::kMillisecond);

// The permutation importance alone (3 repeats on 1500 distinct rows) of the input impact's
// forest, fitted once.
void BM_Permutation_1500x8(benchmark::State& state) {
  const Passes& p = impact_rows();
  const Forest f = fit_forest(p.inputs, p.profit_factor, impact_forest());
  const auto eval_rows = Rng(42).sample_without_replacement(p.inputs.rows, 1500);
  const Matrix eval = take_rows(p.inputs, eval_rows);
  std::vector<double> eval_y;
  for (auto r : eval_rows) eval_y.push_back(p.profit_factor[r]);
  for (auto _ : state) {
    auto imp = permutation_importance(f, eval, eval_y, {.n_repeats = 3, .threads = static_cast<unsigned>(state.range(0))});
    benchmark::DoNotOptimize(imp.importances_mean.data());
  }
}
// Argument: threads (0 = all processors).
BENCHMARK(BM_Permutation_1500x8)->Unit(benchmark::kMillisecond)->Arg(1)->Arg(2)->Arg(0);

void BM_Silhouette_2000x8_k3(benchmark::State& state) {
  const Passes& p = impact_rows();
  const auto rows = Rng(42).sample_without_replacement(p.inputs.rows, 2000);
  const Matrix x = standard_scale(take_rows(p.inputs, rows));
  const auto labels = kmeans(x, {.n_clusters = 3, .n_init = 5}).labels;
  for (auto _ : state) benchmark::DoNotOptimize(silhouette_score(x, labels));
}
BENCHMARK(BM_Silhouette_2000x8_k3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
