// Reading generated exports of 100k and 1M passes in every format through _read_any, and the
// MetaTrader 4 report (HTML, text) next to the very table it holds written as CSV. The second
// argument of the per-format cases is the thread count: 1 (the benchmark thread pinned to one
// of its processors, so readers that follow the CPU affinity use one thread) or 0 (all the
// processors the process may use). The bytes_per_second column is the reading speed.
//
//   read_bench                         the Google Benchmark cases
//   read_bench --read FILE [NAME]      read one file once and print its shape (for measuring
//                                      peak memory with /usr/bin/time -v)
//   read_bench --csv FILE OUT          write the table read from FILE to OUT as CSV
#include <chrono>
#include <ctime>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iostream>
#include <iterator>
#include <map>
#include <string>
#include <utility>

#include <sched.h>

#include <benchmark/benchmark.h>

#include "core/column_plan.hpp"
#include "core/parallel.hpp"
#include "ingest/readers.hpp"
#include "gen/generator.hpp"

namespace {

const std::string& export_bytes(hv::gen::Format format, std::size_t passes) {
    static std::map<std::pair<int, std::size_t>, std::string> cache;
    auto key = std::make_pair(static_cast<int>(format), passes);
    auto it = cache.find(key);
    if (it == cache.end()) {
        cache.clear();  // one export in memory at a time
        hv::gen::GenOptions o;
        o.passes = passes;
        o.seed = 3;
        o.inputs = 6;
        o.win_rate = true;
        it = cache.emplace(key, hv::gen::make_export(o, format)).first;
    }
    return it->second;
}

// Pins the calling thread to one of its processors while it lives (nothing for 0 threads).
class OneProcessor {
public:
    explicit OneProcessor(std::int64_t threads) {
        if (threads != 1 || sched_getaffinity(0, sizeof(saved_), &saved_) != 0) return;
        for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
            if (!CPU_ISSET(cpu, &saved_)) continue;
            cpu_set_t one;
            CPU_ZERO(&one);
            CPU_SET(cpu, &one);
            pinned_ = sched_setaffinity(0, sizeof(one), &one) == 0;
            return;
        }
    }
    ~OneProcessor() {
        if (pinned_) sched_setaffinity(0, sizeof(saved_), &saved_);
    }
    OneProcessor(const OneProcessor&) = delete;
    OneProcessor& operator=(const OneProcessor&) = delete;

private:
    cpu_set_t saved_{};
    bool pinned_ = false;
};

void BM_read(benchmark::State& state, hv::gen::Format format) {
    const auto passes = static_cast<std::size_t>(state.range(0));
    const std::string& bytes = export_bytes(format, passes);
    const std::string name = "export" + std::string(hv::gen::extension(format));
    const OneProcessor pin(state.range(1));
    state.counters["threads"] = static_cast<double>(hv::core::available_processors());
    std::size_t cells = 0;
    for (auto _ : state) {
        hv::core::ExportTable t = hv::ingest::_read_any(bytes, name);
        benchmark::DoNotOptimize(t.columns.data());
        cells = t.rows() * t.width();
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
    // Every format holds the same table, so this compares the readers cell for cell.
    state.counters["per_cell"] = benchmark::Counter(static_cast<double>(cells),
                                                       benchmark::Counter::kIsIterationInvariantRate |
                                                           benchmark::Counter::kInvert);
}

// Every size on one thread and on all.
void sizes_and_threads(benchmark::internal::Benchmark* b, std::initializer_list<std::int64_t> sizes) {
    for (std::int64_t passes : sizes)
        for (std::int64_t threads : {1, 0}) b->Args({passes, threads});
    b->Unit(benchmark::kMillisecond)->UseRealTime();
}
void large(benchmark::internal::Benchmark* b) { sizes_and_threads(b, {100'000, 1'000'000}); }
void small(benchmark::internal::Benchmark* b) { sizes_and_threads(b, {100'000}); }

BENCHMARK_CAPTURE(BM_read, csv, hv::gen::Format::csv)->Apply(large);
BENCHMARK_CAPTURE(BM_read, tsv, hv::gen::Format::tsv)->Apply(large);
BENCHMARK_CAPTURE(BM_read, spreadsheetml, hv::gen::Format::xml)->Apply(large);
BENCHMARK_CAPTURE(BM_read, xlsx, hv::gen::Format::xlsx)->Apply(large);
BENCHMARK_CAPTURE(BM_read, html, hv::gen::Format::html)->Apply(large);
BENCHMARK_CAPTURE(BM_read, mt4_html, hv::gen::Format::mt4_html)->Apply(small);
BENCHMARK_CAPTURE(BM_read, mt4_text, hv::gen::Format::mt4_text)->Apply(small);

// A table as CSV: numbers in shortest form, texts quoted when they need it.
std::string table_csv(const hv::core::ExportTable& t) {
    std::string out;
    auto field = [&](std::string_view s) {
        if (s.find_first_of(",\"\n\r") == std::string_view::npos) {
            out += s;
            return;
        }
        out += '"';
        for (char c : s) out += c == '"' ? std::string("\"\"") : std::string(1, c);
        out += '"';
    };
    for (std::size_t c = 0; c < t.width(); ++c) {
        if (c) out += ',';
        field(t.names[c]);
    }
    out += '\n';
    for (std::size_t r = 0; r < t.rows(); ++r) {
        for (std::size_t c = 0; c < t.width(); ++c) {
            if (c) out += ',';
            field(hv::core::cell_display_text(t.columns[c], r));
        }
        out += '\n';
    }
    return out;
}

// The table of the 100k-pass MT4 HTML report, written as CSV and read back.
void BM_read_mt4_table_as_csv(benchmark::State& state) {
    const auto passes = static_cast<std::size_t>(state.range(0));
    const std::string csv = table_csv(hv::ingest::_read_any(export_bytes(hv::gen::Format::mt4_html, passes), "r.htm"));
    for (auto _ : state) {
        hv::core::ExportTable t = hv::ingest::_read_any(csv, "r.csv");
        benchmark::DoNotOptimize(t.columns.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * csv.size()));
    state.counters["MB"] = static_cast<double>(csv.size()) / 1e6;
}
BENCHMARK(BM_read_mt4_table_as_csv)->Arg(100'000)->Unit(benchmark::kMillisecond);

std::string file_bytes(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

int write_csv(const char* path, const char* out_path) {
    try {
        std::ofstream out(out_path, std::ios::binary | std::ios::trunc);
        out << table_csv(hv::ingest::_read_any(file_bytes(path), path));
        return out ? 0 : 2;
    } catch (const hv::ingest::ReadFailure& e) {
        std::printf("read failure: %s\n", e.what());
        return 1;
    }
}

int read_once(const char* path, const char* name) {
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    if (!in) {
        std::cerr << "cannot open " << path << "\n";
        return 2;
    }
    std::string bytes(static_cast<std::size_t>(in.tellg()), '\0');
    in.seekg(0);
    in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    auto t0 = std::chrono::steady_clock::now();
    std::clock_t c0 = std::clock();
    try {
        hv::core::ExportTable t = hv::ingest::_read_any(bytes, name ? name : path);
        auto t1 = std::chrono::steady_clock::now();
        std::clock_t c1 = std::clock();
        std::printf("%zu rows x %zu columns from %.1f MB in %.3f s (%.3f s CPU)\n", t.rows(), t.width(),
                    static_cast<double>(bytes.size()) / 1e6,
                    std::chrono::duration<double>(t1 - t0).count(),
                    static_cast<double>(c1 - c0) / CLOCKS_PER_SEC);
    } catch (const hv::ingest::ReadFailure& e) {
        std::printf("read failure: %s\n", e.what());
        return 1;
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && std::strcmp(argv[1], "--read") == 0) return read_once(argv[2], argc >= 4 ? argv[3] : nullptr);
    if (argc == 4 && std::strcmp(argv[1], "--csv") == 0) return write_csv(argv[2], argv[3]);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
