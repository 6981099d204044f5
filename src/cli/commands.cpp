/*
 * Holds the fixed table of add functions that main walks once to build the parser.
 */
#include "cli/commands.hpp"

namespace hv::cli {

const std::vector<AddSubcommand>& subcommands() {
    static const std::vector<AddSubcommand> list = {add_inspect, add_analyze, add_simulate,
                                                     add_batch, add_serve};
    return list;
}

}  // namespace hv::cli
