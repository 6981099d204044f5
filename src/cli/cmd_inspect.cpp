// `halvenor inspect FILE`: the proposed column plan of an export, as JSON.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "cli/read_file.hpp"
#include "ingest/inspect_columns.hpp"

namespace hv::cli {

namespace {

}  // namespace

int run_inspect(const Args& args) {
    if (args.size() != 1 || args[0] == "-h" || args[0] == "--help") {
        std::fputs("usage: halvenor inspect FILE\n", stderr);
        return 2;
    }
    const std::string& path = args[0];
    std::string error;
    auto bytes = read_file(path, error);
    if (!bytes) {
        std::fprintf(stderr, "halvenor inspect: cannot open %s: %s\n", path.c_str(), error.c_str());
        return 2;
    }
    // The readers choose by the file name's ending, as for an upload.
    std::string name = std::filesystem::path(path).filename().string();
    core::ColumnPlan plan = ingest::inspect_columns(*bytes, name);
    // Names that are not valid UTF-8 are printed with replacement characters, never refused.
    std::cout << core::public_dict(plan).dump(2, ' ', false, core::Json::error_handler_t::replace)
              << "\n";
    return 0;
}

}  // namespace hv::cli
