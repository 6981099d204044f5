#include "cli/commands.hpp"

namespace hv::cli {

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {};
    return list;
}

}  // namespace hv::cli
