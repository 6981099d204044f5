// `halvenor analyze ... --pdf PATH`: the PDF report of the same analysis, written where asked.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/run_halvenor.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using hv::cli::testing::CommandRun;
using hv::cli::testing::halvenor;

// Gives each test an empty directory for its reports and deletes it afterwards, whether the test
// passed or not.
class AnalyzePdf : public ::testing::Test {
protected:
    void SetUp() override {
        // The process id keeps test processes that run at the same time apart. Removing the
        // directory first clears what an interrupted run with the same id may have left.
        dir = fs::temp_directory_path() / ("hv_analyze_pdf_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }

    // Reads the page count from the output of pdfinfo. Gives -1 when the tool is absent or cannot
    // read the file, so the minimum checks below fail instead of passing unnoticed.
    static int pages(const fs::path& pdf) {
        FILE* p = ::popen(("pdfinfo '" + pdf.string() + "' 2>/dev/null").c_str(), "r");
        std::string info;
        char buf[4096];
        std::size_t n;
        while (p && (n = std::fread(buf, 1, sizeof buf, p)) > 0) info.append(buf, n);
        if (p) ::pclose(p);
        std::smatch m;
        return std::regex_search(info, m, std::regex("Pages:\\s+(\\d+)")) ? std::stoi(m[1]) : -1;
    }

    fs::path dir;
};

// Quoted because it is pasted into a command line.
const std::string EXAMPLE = std::string("'") + HV_SOURCE_DIR + "/examples/optimization_export.xml'";

TEST_F(AnalyzePdf, JsonNamesTheWrittenReport) {
    const fs::path pdf = dir / "report.pdf";
    const CommandRun r = halvenor("analyze " + EXAMPLE + " --json --pdf '" + pdf.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["pdf"], pdf.string());
    ASSERT_TRUE(fs::exists(pdf));
    // Summary, inputs, plan, diagnostics, readiness, and the challenge page of the scenarios.
    const int expected = 5 + (j["sims"].is_array() && !j["sims"].empty() ? 1 : 0);
    EXPECT_GE(pages(pdf), expected);
}

TEST_F(AnalyzePdf, FolderTakesTheReportIdAndTheSummaryPrintsThePath) {
    const CommandRun r = halvenor("analyze " + EXAMPLE + " --oos " + EXAMPLE + " --pdf '" +
                                  dir.string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    std::smatch m;
    // Group 1 is the whole path and group 2 the report id, which must be eight upper-case
    // hexadecimal digits after its prefix.
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("PDF report: (.*/(TVX-HV-[0-9A-F]{8})\\.pdf)")))
        << r.out;
    const fs::path pdf = m[1].str();
    EXPECT_EQ(pdf.parent_path(), dir);
    // The out-of-sample comparison adds its page after the challenge page.
    EXPECT_GE(pages(pdf), 6);
}

// The analysis succeeds and just the writing fails, so the result is still printed, "pdf" is null
// and the exit code is 1, not the 2 of a usage error. The missing folder must not be created on
// the way.
TEST_F(AnalyzePdf, UnwritablePathReportsTheFailureAfterTheResult) {
    const CommandRun r =
        halvenor("analyze " + EXAMPLE + " --json --pdf '" + (dir / "missing" / "x.pdf").string() + "'");
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("PDF build failed: "), std::string::npos) << r.err;
    const Json j = Json::parse(r.out);
    EXPECT_TRUE(j["pdf"].is_null());
    EXPECT_TRUE(j["result"]["ok"].get<bool>());
    EXPECT_FALSE(fs::exists(dir / "missing"));
}

TEST_F(AnalyzePdf, OptionNeedsAValue) {
    const CommandRun r = halvenor("analyze " + EXAMPLE + " --pdf");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("--pdf: 1 required PATH missing"), std::string::npos) << r.err;
}

}  // namespace
