// The subcommands of `halvenor`. Each lives in its own file (cmd_<name>.cpp) and is listed
// in commands.cpp.
#pragma once

#include <string>
#include <vector>

namespace hv::cli {

using Args = std::vector<std::string>;

struct Command {
    const char* name;
    int (*run)(const Args& args);
};

const std::vector<Command>& commands();

}  // namespace hv::cli
