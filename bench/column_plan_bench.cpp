// inspect_columns on generated exports, and the generator's own throughput.
#include <benchmark/benchmark.h>

#include <string>

#include "ingest/inspect_columns.hpp"
#include "gen/generator.hpp"

namespace {

// Measures column inspection on CSV, XML and XLSX exports, and separately the making of a CSV
// export. Both benchmarks take their generator settings from here, so at one pass count the three
// formats are built from identical options and their times can be compared.
hv::gen::GenOptions options(std::size_t passes) {
    hv::gen::GenOptions o;
    o.passes = passes;
    o.inputs = 8;
    o.dead = 2;
    o.seed = 42;
    return o;
}

void BM_InspectColumns(benchmark::State& state, hv::gen::Format format) {
    const std::string bytes =
        hv::gen::make_export(options(static_cast<std::size_t>(state.range(0))), format);
    // The name gets the format's own extension so that it agrees with the bytes passed beside it.
    const std::string name = "export" + std::string(hv::gen::extension(format));
    for (auto _ : state) {
        hv::core::ColumnPlan plan = hv::ingest::inspect_columns(bytes, name);
        if (!plan.ok) state.SkipWithError(plan.error.value_or("plan failed").c_str());
        benchmark::DoNotOptimize(plan);
    }
    // The rate counts encoded bytes, and their number differs between formats for the same passes.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes.size()));
}
BENCHMARK_CAPTURE(BM_InspectColumns, csv, hv::gen::Format::csv)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InspectColumns, xml, hv::gen::Format::xml)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_InspectColumns, xlsx, hv::gen::Format::xlsx)
    ->Arg(100000)
    ->Unit(benchmark::kMillisecond);

void BM_GenerateCsv(benchmark::State& state) {
    for (auto _ : state) {
        // Generation stays inside the loop because here it is the work being timed.
        std::string bytes = hv::gen::make_export(options(static_cast<std::size_t>(state.range(0))),
                                                 hv::gen::Format::csv);
        benchmark::DoNotOptimize(bytes);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_GenerateCsv)->Arg(100000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
