// Handing a file or an address to the system's default application, as a separate process.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace hv::desktop {

using Argv = std::vector<std::string>;

// Starts the program an argument vector names and says whether it started. The application
// starts viewers and browsers through one of these, so tests can see what would be started.
using Starter = std::function<bool(const Argv& argv)>;

// The command that opens `target` (a file path or an address) in the system's default
// application: {"xdg-open", target} on Linux and other Unix systems, {"open", target} on macOS;
// on Windows {"open", target} names the shell's open action applied to the target.
Argv system_open_argv(const std::string& target);

// Starts argv[0] (searched on PATH) with the given arguments, never through a shell, and does
// not wait for it: a detached thread reaps the child when it exits, so none is left a zombie.
// False when the program could not be started.
bool start_detached(const Argv& argv);

// The starter the application uses: start_detached, unless the environment variable
// HALVENOR_OPEN_LOG names a file; then nothing is started and each argument vector is appended
// to that file as one JSON array per line (for the window tests).
Starter default_starter();

}  // namespace hv::desktop
