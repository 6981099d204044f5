// Running the built `halvenor` binary as a person would, for the command tests.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace hv::cli::testing {

struct CommandRun {
    int status = -1;  // exit code, -1 when the command did not exit normally
    std::string out, err;
};

inline std::string slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Runs halvenor with the given (already quoted) argument text. The output files are named
// after the process, so test runs from several build folders never share them.
inline CommandRun halvenor(const std::string& args) {
    const std::string base = ::testing::TempDir() + "hv_cli_" + std::to_string(::getpid());
    const std::string out = base + ".out", err = base + ".err";
    const std::string cmd =
        std::string("'") + HV_BINARY_DIR + "/halvenor' " + args + " >'" + out + "' 2>'" + err + "'";
    CommandRun r;
    const int raw = std::system(cmd.c_str());
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    r.out = slurp(out);
    r.err = slurp(err);
    std::filesystem::remove(out);
    std::filesystem::remove(err);
    return r;
}

}  // namespace hv::cli::testing
