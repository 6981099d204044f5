// Reading generated exports of 100k and 1M passes in every format through _read_any.
//
//   read_bench                         the Google Benchmark cases
//   read_bench --read FILE [NAME]      read one file once and print its shape (for measuring
//                                      peak memory with /usr/bin/time -v)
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

#include <benchmark/benchmark.h>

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

void BM_read(benchmark::State& state, hv::gen::Format format) {
    const auto passes = static_cast<std::size_t>(state.range(0));
    const std::string& bytes = export_bytes(format, passes);
    const std::string name = "export" + std::string(hv::gen::extension(format));
    for (auto _ : state) {
        hv::core::ExportTable t = hv::ingest::_read_any(bytes, name);
        benchmark::DoNotOptimize(t.columns.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes.size()));
    state.counters["MB"] = static_cast<double>(bytes.size()) / 1e6;
}

BENCHMARK_CAPTURE(BM_read, csv, hv::gen::Format::csv)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_read, tsv, hv::gen::Format::tsv)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_read, spreadsheetml, hv::gen::Format::xml)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_read, xlsx, hv::gen::Format::xlsx)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_read, html, hv::gen::Format::html)->Arg(100'000)->Arg(1'000'000)->Unit(benchmark::kMillisecond);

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
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
