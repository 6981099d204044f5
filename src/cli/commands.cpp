#include "cli/commands.hpp"

namespace hv::cli {

int run_inspect(const Args& args);

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {"inspect", run_inspect},
    };
    return list;
}

}  // namespace hv::cli
