// `halvenor inspect FILE`: the proposed column plan of an export, as JSON.
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "core/column_plan.hpp"

namespace hv::cli {

namespace {

// The whole file, or nullopt with `error` set.
std::optional<std::string> read_file(const std::string& path, std::string& error) {
    std::error_code ec;
    if (std::filesystem::is_directory(path, ec)) {
        error = "is a directory";
        return std::nullopt;
    }
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) {
        error = std::strerror(errno);
        return std::nullopt;
    }
    std::string bytes;
    char buf[1 << 16];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
    bool failed = std::ferror(f) != 0;
    std::fclose(f);
    if (failed) {
        error = "read error";
        return std::nullopt;
    }
    return bytes;
}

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
    core::ColumnPlan plan = core::inspect_columns(*bytes, name);
    // Names that are not valid UTF-8 are printed with replacement characters, never refused.
    std::cout << core::public_dict(plan).dump(2, ' ', false, core::Json::error_handler_t::replace)
              << "\n";
    return 0;
}

}  // namespace hv::cli
