// The subcommands of `halvenor`. Each lives in its own file, cmd_<name>.cpp, and adds itself to
// the command's parser with an add_<name> function listed in SUBCOMMANDS (commands.cpp).
//
// Adding a subcommand: write cmd_<name>.cpp with
//     Subcommand add_<name>(CLI::App& root) {
//         CLI::App* app = root.add_subcommand("<name>", "one line for --help");
//         auto options = std::make_shared<...>();  // filled by the parser
//         app->add_option(...);
//         return {app, [options] { return run(*options); }};  // the exit code
//     }
// declare it below and add it to SUBCOMMANDS. Options are checked by the parser; a run that
// finds a user error among its options throws CLI::ValidationError, which is reported like a
// parse error (the message, the usage line, exit code 2).
#pragma once

#include <functional>
#include <vector>

#include <CLI/CLI.hpp>

namespace hv::cli {

struct Subcommand {
    CLI::App* app = nullptr;    // the parser node holding the subcommand's options
    std::function<int()> run;   // runs it once chosen and parsed; returns the exit code
};

using AddSubcommand = Subcommand (*)(CLI::App& root);

Subcommand add_inspect(CLI::App& root);
Subcommand add_analyze(CLI::App& root);
Subcommand add_simulate(CLI::App& root);
Subcommand add_serve(CLI::App& root);
Subcommand add_batch(CLI::App& root);

// Every subcommand, in the order `halvenor --help` lists them.
const std::vector<AddSubcommand>& subcommands();

// What `halvenor` does when it is given no subcommand and no option.
int run_without_subcommand(const CLI::App& root);

}  // namespace hv::cli
