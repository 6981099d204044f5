// Helpers of the tests that read built reports back with poppler-utils and qpdf.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <unistd.h>

namespace hv::report::testing {

// Runs a command whose arguments are paths the test created; returns its standard output, and
// its standard error too unless `quiet`.
inline std::string run(const std::string& cmd, int* status = nullptr, bool quiet = false) {
    std::string out;
    FILE* p = ::popen((cmd + (quiet ? " 2>/dev/null" : " 2>&1")).c_str(), "r");
    if (!p) return out;
    char buf[4096];
    std::size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    const int rc = ::pclose(p);
    if (status) *status = rc;
    return out;
}

// A PDF path in the temporary folder named after the running test; removed when done.
class TempPdfTest : public ::testing::Test {
protected:
    void SetUp() override {
        path = (std::filesystem::temp_directory_path() /
                ("hv_" + std::to_string(::getpid()) + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->test_suite_name() + "_" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name() + ".pdf"))
                   .string();
    }
    void TearDown() override { std::filesystem::remove(path); }
    std::string path;
};

}  // namespace hv::report::testing
