// `halvenor` alone: the desktop application.
#include "cli/commands.hpp"
#include "desktop/launcher.hpp"

namespace hv::cli {

int run_without_subcommand(const CLI::App& /*root*/) { return desktop::main(); }

}  // namespace hv::cli
