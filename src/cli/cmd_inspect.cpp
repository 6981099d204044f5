// `halvenor inspect FILE`: the proposed column plan of an export, as JSON.
// `halvenor inspect --oos FILE`: what an out-of-sample file reads as (its shape, each metric
// with the column or label it came from, the rows or trades counted), as JSON.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "cli/read_file.hpp"
#include "cli/terminal_text.hpp"
#include "ingest/inspect_columns.hpp"
#include "oos/extract.hpp"

namespace hv::cli {

namespace {

struct InspectOptions {
    std::string path;
    std::string oos_path;
    std::uint64_t max_bytes = 0;
};

int run(const InspectOptions& o) {
    if (o.path.empty() == o.oos_path.empty()) {
        std::cerr << "halvenor inspect: give either FILE or --oos FILE\n";
        return 2;
    }
    const std::string& path = o.oos_path.empty() ? o.path : o.oos_path;
    std::string error;
    auto bytes = read_file(path, o.max_bytes, error);
    if (!bytes) {
        std::cerr << "halvenor inspect: " << terminal_text(error) << "\n";
        return 2;
    }
    // The readers choose by the file name's ending, as for an upload.
    const std::string name = std::filesystem::path(path).filename().string();
    if (!o.oos_path.empty()) {
        const oos::Extraction e = oos::extract_oos_metrics(*bytes, name);
        if (!e.metrics)
            std::cerr << "halvenor inspect: could not read the out-of-sample file "
                      << terminal_text(path) << ": " << terminal_text(e.failure) << "\n";
        std::cout << oos::inspection_dict(e).dump(2, ' ', false, core::Json::error_handler_t::replace)
                  << "\n";
        return 0;
    }
    const core::ColumnPlan plan = ingest::inspect_columns(*bytes, name);
    // Names that are not valid UTF-8 are printed with replacement characters, never refused.
    std::cout << core::public_dict(plan).dump(2, ' ', false, core::Json::error_handler_t::replace)
              << "\n";
    return 0;
}

}  // namespace

Subcommand add_inspect(CLI::App& root) {
    CLI::App* app = root.add_subcommand(
        "inspect", "propose the column plan of an optimisation export (JSON)");
    auto o = std::make_shared<InspectOptions>();
    app->add_option("FILE", o->path, "the exported optimisation results")->type_name("");
    app->add_option("--oos", o->oos_path,
                    "instead, show how an out-of-sample file reads: its shape, each metric "
                    "with the column or label it came from, and the rows or trades counted")
        ->type_name("FILE");
    add_max_bytes(*app, o->max_bytes);
    return {app, [o] { return run(*o); }};
}

}  // namespace hv::cli
