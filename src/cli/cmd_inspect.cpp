// `halvenor inspect FILE`: the proposed column plan of an export, as JSON.
#include <filesystem>
#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "cli/read_file.hpp"
#include "cli/terminal_text.hpp"
#include "ingest/inspect_columns.hpp"

namespace hv::cli {

namespace {

struct InspectOptions {
    std::string path;
    std::uint64_t max_bytes = 0;
};

int run(const InspectOptions& o) {
    std::string error;
    auto bytes = read_file(o.path, o.max_bytes, error);
    if (!bytes) {
        std::cerr << "halvenor inspect: " << terminal_text(error) << "\n";
        return 2;
    }
    // The readers choose by the file name's ending, as for an upload.
    const std::string name = std::filesystem::path(o.path).filename().string();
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
    app->add_option("FILE", o->path, "the exported optimisation results")
        ->required()
        ->type_name("");
    add_max_bytes(*app, o->max_bytes);
    return {app, [o] { return run(*o); }};
}

}  // namespace hv::cli
