// build_report for a typical analysis: a generated export of 10k passes with 6 inputs and a
// win-rate column, evaluated with its challenge scenarios; both rendering passes and every
// chart. Counters: pages and the PDF size in KB.
#include <benchmark/benchmark.h>

#include <filesystem>
#include <string>

#include <unistd.h>

#include "evaluate/analysis.hpp"
#include "gen/generator.hpp"
#include "report/build.hpp"

namespace {

namespace fs = std::filesystem;

const hv::evaluate::Analysis& typical_analysis() {
    static const hv::evaluate::Analysis analysis = [] {
        hv::gen::GenOptions o;
        o.seed = 2024;
        o.passes = 10000;
        o.inputs = 6;
        o.dead = 1;
        o.win_rate = true;
        static const std::string data = hv::gen::make_export(o, hv::gen::Format::csv);
        hv::evaluate::AnalysisRequest request;
        request.bytes = data;
        request.filename = "MyEA_XAUUSD_H1.csv";
        return hv::evaluate::analyze(request);
    }();
    return analysis;
}

void BM_BuildReport(benchmark::State& state) {
    const auto& a = typical_analysis();
    if (!a.result.ok) {
        state.SkipWithError(a.result.error.value_or("evaluation failed").c_str());
        return;
    }
    const fs::path path =
        fs::temp_directory_path() / ("hv_report_bench_" + std::to_string(::getpid()) + ".pdf");
    hv::report::ReportExtras extras;
    extras.sims = a.sims;
    extras.sims_1pct = a.sims_1pct;
    for (auto _ : state) hv::report::build_report(a.result, path.string(), extras);
    state.counters["KB"] = static_cast<double>(fs::file_size(path)) / 1024.0;
    fs::remove(path);
}
BENCHMARK(BM_BuildReport)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
