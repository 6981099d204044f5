// The paths that were quadratic on hostile files, each at two sizes, to show they now grow
// linearly: XML text of many '&' without ';', HTML tables nested deep, and exports of many
// columns through the column plan (names, preview) and through the evaluation's column
// lookups.
#include <string>

#include <benchmark/benchmark.h>

#include "evaluate/evaluate.hpp"
#include "ingest/inspect_columns.hpp"
#include "ingest/readers.hpp"

namespace {

std::string repeat(std::string_view s, std::size_t n) {
    std::string out;
    out.reserve(s.size() * n);
    for (std::size_t i = 0; i < n; ++i) out.append(s);
    return out;
}

// A generic XML table of four rows whose text holds `n` bytes of '&'.
std::string ampersands(std::size_t n) {
    std::string out = "<results>";
    for (int r = 0; r < 4; ++r) out += "<row Pass=\"" + std::to_string(r) + "\"><Note>" + repeat("&", n / 4) + "</Note></row>";
    return out + "</results>";
}

std::string nested_tables(std::size_t depth) {
    return "<html><body>" + repeat("<table><tr><td>x", depth) + repeat("</td></tr></table>", depth) + "</body></html>";
}

// `columns` columns of which the first two are metrics, over 12 passes.
std::string wide_csv(std::size_t columns) {
    std::string csv = "Profit Factor,Profit";
    for (std::size_t c = 2; c < columns; ++c) csv += ",in" + std::to_string(c);
    csv += "\n";
    for (int r = 0; r < 12; ++r) {
        csv += std::to_string(1.0 + 0.1 * r) + "," + std::to_string(100 * r);
        for (std::size_t c = 2; c < columns; ++c) csv += "," + std::to_string(c % 3 == 0 ? r % 4 : 1);
        csv += "\n";
    }
    return csv;
}

void BM_xml_ampersands(benchmark::State& state) {
    const std::string xml = ampersands(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(hv::ingest::_read_any(xml, "t.xml").rows());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * xml.size()));
}
BENCHMARK(BM_xml_ampersands)->Arg(1 << 20)->Arg(4 << 20)->Unit(benchmark::kMillisecond);

void BM_html_nesting(benchmark::State& state) {
    const std::string html = nested_tables(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(hv::ingest::_read_any(html, "t.html").rows());
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * html.size()));
}
BENCHMARK(BM_html_nesting)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_inspect_many_columns(benchmark::State& state) {
    const std::string csv = wide_csv(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) benchmark::DoNotOptimize(hv::ingest::inspect_columns(csv, "t.csv").all_columns.size());
    state.counters["columns"] = static_cast<double>(state.range(0));
}
BENCHMARK(BM_inspect_many_columns)->Arg(25'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The evaluation with every column given as an input: the mapping is resolved by name.
void BM_evaluate_many_columns(benchmark::State& state) {
    const auto columns = static_cast<std::size_t>(state.range(0));
    const std::string csv = wide_csv(columns);
    hv::evaluate::Mapping mapping;
    mapping.metrics = {{"profit_factor", "Profit Factor"}, {"net_profit", "Profit"}};
    for (std::size_t c = 2; c < columns; ++c) mapping.params.push_back("in" + std::to_string(c));
    for (auto _ : state)
        benchmark::DoNotOptimize(hv::evaluate::evaluate(csv, "t.csv", mapping, "none").n_inputs);
    state.counters["columns"] = static_cast<double>(columns);
}
BENCHMARK(BM_evaluate_many_columns)->Arg(5'000)->Arg(20'000)->Unit(benchmark::kMillisecond)->Iterations(1);

}  // namespace

BENCHMARK_MAIN();
