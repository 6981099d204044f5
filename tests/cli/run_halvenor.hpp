// Running the built `halvenor` binary as a person would, for the command tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "sample_files.hpp"

namespace hv::cli::testing {

struct CommandRun {
    int status = -1;  // exit code, -1 when the command did not exit normally
    std::string out, err;
};

// Runs halvenor with the given (already quoted) argument text, after `prefix` (a command such
// as `timeout 20` that runs it). The output files are named after the process, so test runs
// from several build folders never share them.
inline CommandRun halvenor(const std::string& args, const std::string& prefix = "") {
    const std::string base = ::testing::TempDir() + "hv_cli_" + std::to_string(::getpid());
    const std::string out = base + ".out", err = base + ".err";
    const std::string cmd =
        prefix + " '" + HV_BINARY_DIR + "/halvenor' " + args + " >'" + out + "' 2>'" + err + "'";
    CommandRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = test_files::read_bytes(out);
    r.err = test_files::read_bytes(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

}  // namespace hv::cli::testing
