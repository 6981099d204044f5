// The web application against the command on the same generated SpreadsheetML exports:
//  - BM_WebRoundTrip: /inspect (the upload) then /report (analysis, PDF, result page) through a
//    real server on a loopback port, as the pages do it;
//  - BM_AnalyzePdfCommand: `halvenor analyze FILE --pdf DIR`, one process per run;
//  - BM_ServePeakMemory: the peak resident memory (VmHWM) of a `halvenor serve` process that
//    takes a 200 MB upload through /inspect and /report; the goal is 3 x the file + 300 MB.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <httplib.h>

#include "gen/generator.hpp"
#include "ingest/inspect_columns.hpp"
#include "webapp/app.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;

// The exports and reports of this run, removed when the run ends.
struct WorkDir {
    fs::path path = fs::temp_directory_path() / ("halvenor_web_bench_" + std::to_string(getpid()));
    WorkDir() { fs::create_directories(path / "reports"); }
    ~WorkDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

const fs::path& work_dir() {
    static const WorkDir dir;
    return dir.path;
}

// A generated SpreadsheetML export, kept in memory and written once to the work folder, with
// the form fields of its automatic column plan.
struct Export {
    std::string bytes;
    fs::path path;
    httplib::Params mapping;  // every metric_k and params field as the mapping page proposes
};

const Export& export_of(std::size_t passes) {
    static std::map<std::size_t, Export> cache;
    auto it = cache.find(passes);
    if (it != cache.end()) return it->second;
    hv::gen::GenOptions o;
    o.seed = 2026;
    o.passes = passes;
    o.inputs = 6;
    o.dead = 1;
    o.win_rate = true;
    Export e;
    e.bytes = hv::gen::make_export(o, hv::gen::Format::xml);
    e.path = work_dir() / ("export_" + std::to_string(passes) + ".xml");
    std::ofstream(e.path, std::ios::binary) << e.bytes;
    const hv::core::ColumnPlan plan = hv::ingest::inspect_columns(e.bytes, e.path.filename().string());
    for (const auto& [key, column] : plan.metrics) e.mapping.emplace("metric_" + key, column);
    for (const auto& p : plan.params) e.mapping.emplace("params", p);
    e.mapping.emplace("firm", "ftmo");
    e.mapping.emplace("window_start", "");
    e.mapping.emplace("window_end", "");
    return cache.emplace(passes, std::move(e)).first->second;
}

std::unique_ptr<httplib::Client> client_for(int port) {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", port);
    c->set_read_timeout(std::chrono::minutes(10));
    c->set_write_timeout(std::chrono::minutes(10));
    return c;
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Seconds spent in each of the two posts.
struct Split {
    double inspect = 0, report = 0;
};

// One upload and its analysis, as the upload and mapping pages post them. Returns an error
// text, empty when the result page came back.
std::string round_trip(httplib::Client& client, const Export& e, Split* split = nullptr) {
    httplib::MultipartFormDataItems upload = {
        {"file", e.bytes, e.path.filename().string(), "application/xml"}};
    auto t0 = std::chrono::steady_clock::now();
    auto inspected = client.Post("/inspect", upload);
    if (split) split->inspect += seconds_since(t0);
    if (!inspected || inspected->status != 200) return "/inspect failed";
    const std::string marker = "name=\"token\" value=\"";
    const std::size_t at = inspected->body.find(marker);
    if (at == std::string::npos) return "no token on the mapping page";
    httplib::Params form = e.mapping;
    form.emplace("token", inspected->body.substr(at + marker.size(), 32));
    t0 = std::chrono::steady_clock::now();
    auto report = client.Post("/report", form);
    if (split) split->report += seconds_since(t0);
    if (!report || report->status != 200) return "/report failed";
    if (report->body.find("/download/TVX-HV-") == std::string::npos) return "no report on the page";
    return "";
}

// Runs a program with an argument vector, its output discarded; returns its exit status, or -1.
int run_program(std::vector<std::string> args) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = 0;
    const int started = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (started != 0) return -1;
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

const std::string HALVENOR = HV_BINARY_DIR "/halvenor";

void BM_WebRoundTrip(benchmark::State& state) {
    const Export& e = export_of(static_cast<std::size_t>(state.range(0)));
    std::unique_ptr<httplib::Server> server = hv::webapp::create_app();
    const int port = server->bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server->listen_after_bind(); });
    while (!server->is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    auto client = client_for(port);
    Split split;
    for (auto _ : state) {
        const std::string error = round_trip(*client, e, &split);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
    }
    server->stop();
    serving.join();
    state.counters["MB"] = static_cast<double>(e.bytes.size()) / 1e6;
    state.counters["inspect_s"] = split.inspect / static_cast<double>(state.iterations());
    state.counters["report_s"] = split.report / static_cast<double>(state.iterations());
}

void BM_AnalyzePdfCommand(benchmark::State& state) {
    const Export& e = export_of(static_cast<std::size_t>(state.range(0)));
    for (auto _ : state) {
        if (run_program({HALVENOR, "analyze", e.path.string(), "--pdf",
                         (work_dir() / "reports").string()}) != 0) {
            state.SkipWithError("halvenor analyze failed");
            break;
        }
    }
    state.counters["MB"] = static_cast<double>(e.bytes.size()) / 1e6;
}

// VmHWM of a process in bytes, or 0.
double peak_resident_bytes(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0) return std::stod(line.substr(6)) * 1024.0;
    return 0;
}

void BM_ServePeakMemory(benchmark::State& state) {
    constexpr double TARGET_BYTES = 200e6;
    // Passes for about 200 MB, scaled from a small export of the same shape.
    const double per_pass = static_cast<double>(export_of(2000).bytes.size()) / 2000.0;
    const Export& e = export_of(static_cast<std::size_t>(TARGET_BYTES / per_pass));
    for (auto _ : state) {
        // A serve process of its own, so its peak holds nothing but the server's work.
        int out[2];
        if (pipe(out) != 0) {
            state.SkipWithError("no pipe");
            break;
        }
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_addclose(&actions, out[0]);
        std::string prog = HALVENOR, cmd = "serve";
        char* argv[] = {prog.data(), cmd.data(), nullptr};
        pid_t pid = 0;
        const bool started = posix_spawn(&pid, argv[0], &actions, nullptr, argv, environ) == 0;
        posix_spawn_file_actions_destroy(&actions);
        close(out[1]);
        std::string banner;
        char buf[256];
        for (ssize_t n; started && banner.find('\n') == std::string::npos &&
                        (n = read(out[0], buf, sizeof buf)) > 0;)
            banner.append(buf, static_cast<std::size_t>(n));
        close(out[0]);
        const std::size_t colon = banner.find("127.0.0.1:");
        if (!started || colon == std::string::npos) {
            state.SkipWithError("halvenor serve did not start");
            break;
        }
        const int port = std::stoi(banner.substr(colon + 10));
        const double before = peak_resident_bytes(pid);
        const std::string error = round_trip(*client_for(port), e);
        const double peak = peak_resident_bytes(pid);
        kill(pid, SIGTERM);
        waitpid(pid, nullptr, 0);
        if (!error.empty()) {
            state.SkipWithError(error.c_str());
            break;
        }
        const double file = static_cast<double>(e.bytes.size());
        state.counters["file_MB"] = file / 1e6;
        state.counters["idle_MB"] = before / 1e6;
        state.counters["peak_MB"] = peak / 1e6;
        state.counters["goal_MB"] = (3 * file + 300e6) / 1e6;
    }
}

}  // namespace

BENCHMARK(BM_WebRoundTrip)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_AnalyzePdfCommand)->Arg(10000)->Arg(100000)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_ServePeakMemory)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK_MAIN();
