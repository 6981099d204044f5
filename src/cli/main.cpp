// The `halvenor` command: one entry point for every way a person uses the system.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "desktop/launcher.hpp"

namespace {

void usage() {
    std::fputs(
        "usage: halvenor                    open the desktop application\n"
        "       halvenor <command> [options]\n"
        "\n"
        "  inspect FILE            propose the column plan of an optimisation export (JSON)\n"
        "  analyze FILE [options]  evaluate an export: score, profiles, recommended pass\n"
        "  simulate --pf X --win-rate W [--firm F] [--risk R] [--tpd T]\n"
        "                          simulate a two-phase prop-firm challenge\n"
        "  serve [--port N] [--open]\n"
        "                          the web application on 127.0.0.1, in your browser\n",
        stderr);
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty()) return hv::desktop::main();
    if (args[0] == "-h" || args[0] == "--help") {
        usage();
        return 0;
    }
    std::string command = args[0];
    args.erase(args.begin());
    for (const auto& c : hv::cli::commands())
        if (command == c.name) return c.run(args);
    std::fprintf(stderr, "halvenor: unknown command '%s'\n\n", command.c_str());
    usage();
    return 2;
}
