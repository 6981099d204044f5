// Where the real exports traders published lie, and reading a file whole, for the tests that
// run on them.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace hv::test_files {

// The published exports, beside the source tree. They are not part of the repository: every
// test that reads them skips itself when the folder or the file is absent, and lives in a test
// suite whose name contains "Sample" so that ctest runs those suites as their own entry and
// reports it as skipped.
inline const std::filesystem::path SAMPLES =
    std::filesystem::path(HV_SOURCE_DIR) / ".." / "shared" / "samples";

// The file's bytes; empty when it cannot be read.
inline std::string read_bytes(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

}  // namespace hv::test_files
