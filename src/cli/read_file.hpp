// Reading a whole file named on the command line.
#pragma once

#include <optional>
#include <string>

namespace hv::cli {

// The file's bytes, or nullopt with `error` set to a short reason.
std::optional<std::string> read_file(const std::string& path, std::string& error);

}  // namespace hv::cli
