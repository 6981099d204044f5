// `halvenor analyze` option handling as a person runs it: a given mapping replaces the detected
// columns, the window options are completed from the export, an unknown firm means no firm, and
// every user error exits with 2 and prints nothing on standard output.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/run_halvenor.hpp"

namespace {

using Json = nlohmann::ordered_json;

using hv::cli::testing::CommandRun;

// Runs `halvenor analyze` on the bundled example with the given (already quoted) options.
CommandRun analyze(const std::string& options) {
    return hv::cli::testing::halvenor(std::string("analyze '") + HV_SOURCE_DIR +
                                      "/examples/optimization_export.xml' " + options);
}

Json result_of(const CommandRun& r) { return Json::parse(r.out)["result"]; }

TEST(AnalyzeOptions, GivenMappingReplacesTheDetectedColumns) {
    const CommandRun r = analyze(
        "--json --metric 'profit_factor=Profit Factor' --metric 'drawdown=Equity DD %' "
        "--param SignalPeriod --param Nowhere --param 'Profit Factor' "
        "--window-start 2025-01-06 --window-end 2025-01-10");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json res = result_of(r);
    EXPECT_EQ(res["metrics_found"], Json({"profit_factor", "drawdown"}));
    EXPECT_EQ(res["n_features_used"], 2);
    EXPECT_EQ(res["n_inputs"], 1);
    ASSERT_EQ(res["params"].size(), 1u);
    EXPECT_EQ(res["params"][0]["name"], "SignalPeriod");
    std::vector<std::string> keys;
    for (const auto& [k, v] : res["rec_pass"].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"pass_id", "composite", "pf", "dd"}));
    // The window is known, but without a trade column there is no trade rate.
    EXPECT_EQ(res["trading_days"], 5);
    EXPECT_TRUE(res["trades_per_day"].is_null());
    EXPECT_TRUE(res["trades_per_day_assumed"].get<bool>());
}

TEST(AnalyzeOptions, WindowOptionsAreCompletedFromTheExport) {
    const CommandRun start_only = analyze("--json --window-start 2025-06-02");
    ASSERT_EQ(start_only.status, 0) << start_only.err;
    const Json a = result_of(start_only);
    EXPECT_EQ(a["window_start"], "2025-06-02");
    EXPECT_EQ(a["window_end"], "2025-12-31");
    EXPECT_EQ(a["window_label"], "XAUUSD,H1");
    EXPECT_EQ(a["trading_days"], 153);
    ASSERT_TRUE(a["trades_per_day"].is_number());
    EXPECT_FALSE(a["trades_per_day_assumed"].get<bool>());

    const CommandRun both = analyze("--json --window-start 2024-01-01 --window-end 2024-01-31");
    ASSERT_EQ(both.status, 0) << both.err;
    const Json b = result_of(both);
    EXPECT_EQ(b["window_start"], "2024-01-01");
    EXPECT_EQ(b["window_end"], "2024-01-31");
    EXPECT_EQ(b["window_label"], "");  // a label comes only with a detected window
    EXPECT_EQ(b["trading_days"], 23);
}

TEST(AnalyzeOptions, FirmNoneMeansNoFirm) {
    const CommandRun r = analyze("--json --firm none");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json res = result_of(r);
    EXPECT_EQ(res["firm"], "none");
    EXPECT_EQ(res["firm_label"], "No prop firm");
    EXPECT_TRUE(res["firm_max_loss"].is_null());
    EXPECT_EQ(res["dd_fit"], "n/a");
    for (const auto& p : res["profiles"]) EXPECT_EQ(p["fit"], "n/a");
}

TEST(AnalyzeOptions, UserErrorsExitWithTwoAndSayWhatIsAccepted) {
    struct Case {
        const char* options;
        const char* message;
    };
    const Case cases[] = {
        {"--metric foo=bar",
         "unknown metric key 'foo'; the keys are profit_factor, recovery_factor, sharpe, "
         "drawdown, trades, net_profit"},
        {"--metric profit_factor", "takes KEY=COLUMN"},
        {"--param", "--param: 1 required NAME missing"},
        {"--window-start", "--window-start: 1 required YYYY-MM-DD missing"},
        {"--window-start 2025-02-30", "takes a calendar date written YYYY-MM-DD"},
        {"--window-end 31.01.2025", "takes a calendar date written YYYY-MM-DD"},
        {"--window-start 2025-03-01 --window-end 2025-02-28",
         "the window ends (2025-02-28) before it starts (2025-03-01)"},
        {"--firm xyz", "unknown firm 'xyz'; the known firms are ftmo, the5ers_new, "
                       "the5ers_classic, none"},
        {"--bogus", "not expected: --bogus"},
        {"'" HV_SOURCE_DIR "/README.md'", "not expected"},  // a second file
        {"--metric 'profit_factor=Profit Factr' --param SignalPeriod",
         "the file has no column 'Profit Factr'. Its columns are Pass, Result, Profit,"},
    };
    for (const Case& c : cases) {
        const CommandRun r = analyze(c.options);
        EXPECT_EQ(r.status, 2) << c.options;
        EXPECT_TRUE(r.out.empty()) << c.options;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.options << ": " << r.err;
    }
    // Option errors also show how the command is used.
    EXPECT_NE(analyze("--bogus").err.find("usage: halvenor analyze"), std::string::npos);
}

TEST(AnalyzeOptions, AMappingWithoutAPerformanceColumnPrintsTheEvaluationError) {
    const CommandRun r = analyze("--json --metric profit_factor= --metric net_profit= "
                                 "--metric 'drawdown=Equity DD %' --param SignalPeriod");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_EQ(r.err,
              "No performance column (Profit Factor or Net Profit) is mapped. Map at least one on "
              "the previous screen and try again.\n");
}

// The summary `halvenor analyze` prints for an export written from `csv`.
std::string summary_of(const std::string& csv, const std::string& tag) {
    const std::string path =
        testing::TempDir() + "hv_analyze_" + std::to_string(::getpid()) + "_" + tag + ".csv";
    std::ofstream(path) << csv;
    const std::string cmd = std::string("'") + HV_BINARY_DIR + "/halvenor' analyze '" + path + "'";
    std::string out;
    if (FILE* p = ::popen(cmd.c_str(), "r")) {
        char buf[4096];
        std::size_t n;
        while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
        ::pclose(p);
    }
    std::filesystem::remove(path);
    return out;
}

TEST(AnalyzeSummary, PrintsTheStoredValuesWhole) {
    // A real input with ten significant digits and net profits in the millions: the summary
    // must show the values a trader copies into the next test, not six-digit approximations.
    std::ostringstream f;
    f << "Profit Factor,Profit,Lots,Period\n";
    for (int i = 0; i < 12; ++i)
        f << 1.1 + 0.05 * i << "," << 2500000 + 1000 * i << "," << 1000 + i << ".123456,"
          << 10 + i % 4 << "\n";
    const std::string out = summary_of(f.str(), "wide");
    EXPECT_EQ(out.find("e+"), std::string::npos) << out;
    const std::size_t lots = out.find("  Lots = 10");
    ASSERT_NE(lots, std::string::npos) << out;
    EXPECT_EQ(out.substr(lots + 13, 8), ".123456 ") << out;
    EXPECT_NE(out.find("net profit 25"), std::string::npos) << out;
}

TEST(AnalyzeSummary, MetricsNotInTheExportReadAsAbsent) {
    // Net profit and trades only: no profit factor, drawdown, recovery factor or Sharpe ratio.
    std::ostringstream f;
    f << "Profit,Trades,Alpha,Beta\n";
    for (int i = 0; i < 40; ++i)
        f << 100 * (i % 13) - 300 << "," << 120 + i << "," << i % 5 << "," << i / 5 << "\n";
    const std::string out = summary_of(f.str(), "absent");
    EXPECT_NE(out.find(", PF —, drawdown —, "), std::string::npos) << out;
    EXPECT_NE(out.find("RF —, Sharpe —"), std::string::npos) << out;
    EXPECT_NE(out.find("(— not in the export: Profit factor, Max drawdown %, Recovery factor, "
                       "Sharpe ratio)"),
              std::string::npos)
        << out;
    EXPECT_EQ(out.find("PF 1"), std::string::npos) << out;  // no stand-in profit factor
    // No challenge odds from a stand-in profit factor either.
    EXPECT_NE(out.find("not measured, the export has no profit-factor column"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("% pass both phases"), std::string::npos) << out;
}

}  // namespace
