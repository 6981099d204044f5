/*
 * Times stages from one steady clock reading copied into the listener, so the figures are
 * cumulative, not per stage, and do not jump when the system clock is set.
 */
#include "cli/stage_printer.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>

namespace hv::cli {

evaluate::Progress terminal_stages() {
    if (!isatty(STDERR_FILENO)) return {};
    const auto start = std::chrono::steady_clock::now();
    return [start](evaluate::Stage stage) {
        const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
        const std::string label(evaluate::stage_label(stage));
        std::fprintf(stderr, "[%6.1f s] %s\n", elapsed.count(), label.c_str());
    };
}

}  // namespace hv::cli
