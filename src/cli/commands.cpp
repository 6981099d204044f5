#include "cli/commands.hpp"

namespace hv::cli {

int run_inspect(const Args& args);
int run_analyze(const Args& args);
int run_simulate(const Args& args);
int run_serve(const Args& args);

const std::vector<Command>& commands() {
    static const std::vector<Command> list = {
        {"inspect", run_inspect},
        {"analyze", run_analyze},
        {"simulate", run_simulate},
        {"serve", run_serve},
    };
    return list;
}

}  // namespace hv::cli
