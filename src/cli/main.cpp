// The `halvenor` command: one entry point for every way a person uses the system. The options
// of every subcommand are read and checked by one parser, which also writes each --help.
#include <iostream>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "cli/commands.hpp"
#include "cli/terminal_text.hpp"

namespace {

using hv::cli::Subcommand;

// The subcommand the person chose, or null.
const Subcommand* chosen(const std::vector<Subcommand>& subs) {
    for (const auto& s : subs)
        if (s.app->parsed()) return &s;
    return nullptr;
}

// Writes every --help and usage line.
const std::shared_ptr<CLI::Formatter>& formatter() {
    static const auto f = [] {
        auto made = std::make_shared<CLI::Formatter>();
        made->label("Usage", "usage");
        return made;
    }();
    return f;
}

// A user error in the options: the message, the usage line and where the options are listed.
int usage_error(const CLI::App& root, const Subcommand* sub, const std::string& message) {
    const CLI::App& app = sub ? *sub->app : root;
    const std::string name = sub ? root.get_name() + " " + app.get_name() : root.get_name();
    std::cerr << name << ": " << hv::cli::terminal_text(message) << "\n"
              << formatter()->make_usage(&app, name) << "Run '" << name
              << " --help' to see every option.\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App root{"Halvenor: how far the results of a strategy optimisation can be trusted, "
                  "and which inputs to test next.",
                  "halvenor"};
    root.formatter(formatter());
    root.require_subcommand(0, 1);
    std::vector<Subcommand> subs;
    for (auto add : hv::cli::subcommands()) subs.push_back(add(root));

    try {
        root.parse(argc, argv);
        const Subcommand* sub = chosen(subs);
        if (!sub) return hv::cli::run_without_subcommand(root);
        try {
            return sub->run();
        } catch (const CLI::ValidationError& e) {
            return usage_error(root, sub, e.what());
        } catch (const std::bad_alloc&) {
            std::cerr << "The file is too large to analyse in memory.\n";
            return 2;
        }
    } catch (const CLI::CallForHelp&) {
        std::cout << root.help();
        return 0;
    } catch (const CLI::ParseError& e) {
        return usage_error(root, chosen(subs), e.what());
    }
}
