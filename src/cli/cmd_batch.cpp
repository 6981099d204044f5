// `halvenor batch FILE... [--jobs N] [--firm KEY] [--pdf-dir DIR]`: the analysis of many exports,
// N at a time, one JSON line per file on stdout in the order the files were given: the result
// with its challenge scenarios, or the reason the file could not be analysed. A folder stands
// for the regular files directly inside it, sorted by name. A file that cannot be read or
// analysed is one error line; the batch goes on. Exit code 0 when at least one file was
// analysed, 2 when none could be.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <iostream>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "cli/read_file.hpp"
#include "cli/terminal_text.hpp"
#include "core/freed_memory.hpp"
#include "core/records.hpp"
#include "evaluate/analysis.hpp"
#include "evaluate/evaluate.hpp"
#include "evaluate/write_report.hpp"

namespace hv::cli {

namespace {

namespace fs = std::filesystem;

struct BatchOptions {
    std::vector<std::string> paths;
    unsigned jobs = 1;
    std::string firm = "ftmo";
    std::string pdf_dir;
    std::uint64_t max_bytes = 0;
};

// The files to analyse: each path as given, a folder replaced by its regular files (sorted;
// a folder that cannot be listed stays in the list so that its reading reports why).
std::vector<std::string> expand(const std::vector<std::string>& paths) {
    std::vector<std::string> files;
    for (const auto& p : paths) {
        std::error_code ec;
        if (!fs::is_directory(p, ec)) {
            files.push_back(p);
            continue;
        }
        std::vector<std::string> inside;
        fs::directory_iterator it(p, ec), end;
        if (ec) {
            files.push_back(p);
            continue;
        }
        for (; it != end; it.increment(ec)) {
            if (ec) break;
            std::error_code kind;
            if (it->is_regular_file(kind)) inside.push_back(it->path().string());
        }
        std::sort(inside.begin(), inside.end());
        files.insert(files.end(), inside.begin(), inside.end());
    }
    return files;
}

struct Outcome {
    core::Json line;
    bool analysed = false;
};

core::Json error_line(const std::string& source, const std::string& error) {
    core::Json j = core::Json::object();
    j["source"] = source;
    j["error"] = error;
    return j;
}

// One file through the same analysis and report writer as `halvenor analyze`.
Outcome analyse_one(const std::string& path, const BatchOptions& o) {
    std::string error;
    auto bytes = read_file(path, o.max_bytes, error);
    if (!bytes) return {error_line(path, error)};
    evaluate::AnalysisRequest request{.bytes = *bytes,
                                      .filename = fs::path(path).filename().string(),
                                      .firm = o.firm,
                                      .bytes_read = [&bytes] { bytes.reset(); }};
    evaluate::Analysis analysis;
    try {
        analysis = evaluate::analyze(request);
    } catch (const std::bad_alloc&) {
        return {error_line(path, "The file is too large to analyse in memory.")};
    } catch (const std::exception& e) {  // ExportProblem and the evaluation's own failures
        return {error_line(path, e.what())};
    }
    if (!analysis.result.ok) return {error_line(path, analysis.result.error.value_or("not analysed"))};

    const core::Json whole = evaluate::public_dict(analysis);
    core::Json line = core::Json::object();
    line["source"] = path;
    line["result"] = whole["result"];
    line["sims"] = whole["sims"];
    line["sims_1pct"] = whole["sims_1pct"];
    if (!o.pdf_dir.empty()) {
        try {
            line["pdf"] = evaluate::write_report_into(analysis, o.pdf_dir);
        } catch (const std::exception& e) {
            line["pdf"] = nullptr;
            line["pdf_error"] = e.what();
        }
    }
    return {std::move(line), true};
}

int run(const BatchOptions& o) {
    if (!o.pdf_dir.empty()) {
        std::error_code ec;
        if (!fs::is_directory(o.pdf_dir, ec))
            throw CLI::ValidationError("--pdf-dir", "'" + o.pdf_dir + "' is not a folder");
    }
    const std::vector<std::string> files = expand(o.paths);
    if (files.empty()) {
        std::cerr << "halvenor batch: no files to analyse\n";
        return 2;
    }
    const bool progress = ::isatty(STDERR_FILENO) == 1;

    // Workers take the next file; the lines are printed in the order of the files as soon as
    // every earlier file is done, so a long batch streams and its output does not depend on
    // the job count.
    std::vector<std::optional<Outcome>> done(files.size());
    std::mutex mutex;
    std::size_t printed = 0, finished = 0, analysed = 0;
    std::atomic<std::size_t> next{0};
    auto work = [&] {
        for (std::size_t i = next++; i < files.size(); i = next++) {
            Outcome out = analyse_one(files[i], o);
            std::lock_guard lock(mutex);
            done[i] = std::move(out);
            ++finished;
            while (printed < files.size() && done[printed]) {
                Outcome& ready = *done[printed];
                if (ready.analysed) ++analysed;
                std::cout << ready.line.dump(-1, ' ', false, core::Json::error_handler_t::replace)
                          << "\n";
                done[printed].reset();
                ++printed;
            }
            std::cout.flush();
            if (progress)
                std::cerr << "\rhalvenor batch: " << finished << "/" << files.size() << " files"
                          << std::flush;
        }
    };
    const unsigned workers = static_cast<unsigned>(std::min<std::size_t>(std::max(1u, o.jobs), files.size()));
    // One file at a time, each analysis reuses the memory the one before freed. Analyses side
    // by side would share and fragment one heap, and hold more at their peak than apart.
    if (workers == 1) core::keep_freed_memory();
    std::vector<std::thread> pool;
    for (unsigned t = 1; t < workers; ++t) pool.emplace_back(work);
    work();
    for (auto& th : pool) th.join();
    if (progress) std::cerr << "\n";
    if (analysed == 0) {
        if (files.size() == 1)
            std::cerr << "halvenor batch: the file could not be analysed\n";
        else
            std::cerr << "halvenor batch: none of the " << files.size() << " files could be analysed\n";
        return 2;
    }
    return 0;
}

}  // namespace

Subcommand add_batch(CLI::App& root) {
    CLI::App* app = root.add_subcommand(
        "batch", "analyse many exports (files or folders), one JSON line per file on stdout");
    auto o = std::make_shared<BatchOptions>();
    app->add_option("FILE", o->paths, "exports, or folders of exports")->required()->type_name("");
    app->add_option("--jobs", o->jobs, "files analysed at the same time")
        ->check(CLI::Range(1u, 1024u))
        ->type_name("N")
        ->capture_default_str();
    add_firm(*app, o->firm);
    app->add_option("--pdf-dir", o->pdf_dir,
                    "write each file's PDF report into this folder as {report id}.pdf")
        ->type_name("DIR");
    add_max_bytes(*app, o->max_bytes);
    return {app, [o] { return run(*o); }};
}

}  // namespace hv::cli
