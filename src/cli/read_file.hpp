// Reading a whole file named on the command line: regular files only, and no larger than a
// limit, so a FIFO, a device or a socket never hangs the command or fills the memory.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace hv::cli {

// What a file system object is, in words ("a FIFO", "a directory"), or "a file" for a regular
// file.
std::string kind_of(unsigned mode);

// The file's bytes, or nullopt with `error` set to a sentence naming the path and the reason.
std::optional<std::string> read_file(const std::string& path, std::uint64_t max_bytes,
                                     std::string& error);

}  // namespace hv::cli
