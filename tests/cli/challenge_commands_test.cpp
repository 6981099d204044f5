// `halvenor simulate` and `halvenor analyze --oos` as a person runs them: the built binary,
// its output and its exit code.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/run_halvenor.hpp"
#include "simulator/challenge.hpp"

namespace {

using Json = nlohmann::ordered_json;

using hv::cli::testing::CommandRun;
using hv::cli::testing::halvenor;

// The process id in the name keeps test processes that run at the same time from overwriting each
// other's files.
std::string temp_path(const std::string& name) {
    return testing::TempDir() + "hv_challenge_" + std::to_string(::getpid()) + "_" + name;
}

TEST(SimulateCommand, PrintsTheChallengeOfTheGivenNumbers) {
    const CommandRun r = halvenor("simulate --pf 1.6 --win-rate 52 --firm the5ers_new --risk 0.8 --tpd 3");
    ASSERT_EQ(r.status, 0) << r.err;
    // The same simulation run inside the test with the same numbers. Comparing the whole object
    // catches a missing or additional field, and the test passes only if the simulation gives
    // identical figures in both processes.
    const Json expected = hv::simulator::public_dict(hv::simulator::simulate_challenge(
        1.6, 52.0, {.firm = "the5ers_new", .risk_pct = 0.8, .trades_per_day = 3.0}));
    EXPECT_EQ(Json::parse(r.out), expected);
}

// Values out of range are moved to the nearest bound instead of refused: risk 25 becomes 10 and
// 0.001 becomes 0.05, while the rate 0 becomes 0.05 and 99 becomes 50. The first run also shows
// that ftmo is the firm when none is given.
TEST(SimulateCommand, ClampsRiskAndRate) {
    const CommandRun r = halvenor("simulate --pf 1.5 --win-rate 50 --risk 25 --tpd 0");
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = Json::parse(r.out);
    EXPECT_EQ(j["risk_pct"], 10.0);
    EXPECT_EQ(j["trades_per_day"], 0.05);
    EXPECT_EQ(j["firm"], "ftmo");
    EXPECT_EQ(j["label"], "FTMO 2-Step");
    const CommandRun low = halvenor("simulate --pf 1.5 --win-rate 50 --risk 0.001 --tpd 99");
    ASSERT_EQ(low.status, 0) << low.err;
    EXPECT_EQ(Json::parse(low.out)["risk_pct"], 0.05);
    EXPECT_EQ(Json::parse(low.out)["trades_per_day"], 50.0);
}

TEST(SimulateCommand, BadNumbersMissingValuesAndUnknownFirmsExitWithTwo) {
    struct Case {
        const char* args;
        const char* message;
    };
    // A number must be read to its end and be a real figure: a lenient parser would take "1x" as 1
    // and accept "nan". Each case must also show the usage and leave standard output empty, so
    // that a script never takes an error for a result.
    for (const Case c :
         {Case{"--pf 1.5 --win-rate abc", "--win-rate: takes a number, got 'abc'"},
          Case{"--pf 1.5 --win-rate 50 --risk 1x", "--risk: takes a number"},
          Case{"--pf nan --win-rate 50", "--pf: takes a number"},
          Case{"--pf 1.5", "--win-rate is required"},
          Case{"--pf 1.5 --win-rate", "--win-rate: 1 required NUMBER missing"},
          Case{"--pf 1.5 --win-rate 50 --seed 3", "not expected"},
          Case{"--pf 1.5 --win-rate 50 --firm xyz",
               "unknown firm 'xyz'; the known firms are ftmo, the5ers_new, the5ers_classic"}}) {
        const CommandRun r = halvenor(std::string("simulate ") + c.args);
        EXPECT_EQ(r.status, 2) << c.args;
        EXPECT_NE(r.err.find(c.message), std::string::npos) << c.args << ": " << r.err;
        EXPECT_NE(r.err.find("usage: halvenor simulate"), std::string::npos) << r.err;
        EXPECT_TRUE(r.out.empty()) << c.args;
    }
}

const std::string EXAMPLE = std::string("'") + HV_SOURCE_DIR + "/examples/optimization_export.xml'";

TEST(AnalyzeCommand, JsonHoldsScenariosAndTheOutOfSampleComparison) {
    // A small report of labels and values instead of a table of passes, to exercise the reading of
    // metrics by their label.
    const std::string report = temp_path("report.csv");
    std::ofstream(report) << "Item,Value\nTotal net profit,123.45\nProfit factor,1.42\n"
                             "Maximal drawdown,0.083\n";
    const CommandRun r = halvenor("analyze " + EXAMPLE + " --firm the5ers_classic --json --oos '" +
                                  report + "'");
    // Removed before the first assertion, because a failing ASSERT leaves the test at once and
    // would leave the file behind.
    std::filesystem::remove(report);
    ASSERT_EQ(r.status, 0) << r.err;
    const Json j = Json::parse(r.out);
    // ordered_json keeps the keys in the order they were printed, so this comparison fixes their
    // order as well as their names.
    std::vector<std::string> keys;
    for (const auto& [k, v] : j.items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"result", "sims", "sims_1pct", "oos", "pdf"}));
    EXPECT_TRUE(j["pdf"].is_null());
    ASSERT_TRUE(j["sims"].is_array());
    // The chosen firm comes first and ftmo follows. The first scenario uses the risk calibrated by
    // the analysis, not a fixed one.
    EXPECT_EQ(j["sims"][0]["firm"], "the5ers_classic");
    EXPECT_EQ(j["sims"][1]["firm"], "ftmo");
    ASSERT_TRUE(j["result"]["calibrated_risk"].is_number());
    EXPECT_EQ(j["sims"][0]["risk_pct"], j["result"]["calibrated_risk"]);
    // The source is the bare file name, without the temporary directory it was read from.
    EXPECT_EQ(j["oos"]["oos_source"], "hv_challenge_" + std::to_string(::getpid()) + "_report.csv");
    EXPECT_EQ(j["oos"]["n_rows"], 1);
    EXPECT_EQ(j["oos"]["rows"][0]["oos"], 1.42);
    EXPECT_EQ(j["oos"]["oos_shape"], "label/value report");
    EXPECT_EQ(j["oos"]["oos_sources"]["profit_factor"], "label \"Profit factor\", column \"Value\"");
    EXPECT_TRUE(r.err.find("out-of-sample") == std::string::npos) << r.err;
}

// An out-of-sample file that opens but yields no metrics does not fail the command: the exit code
// stays 0 and the "oos" entry carries the error. Each file is analysed with and without --json,
// since both forms have to give the reason.
TEST(AnalyzeCommand, UnreadableOutOfSampleIsAnErrorRecordThatSaysWhy) {
    struct Case {
        const char* name;
        const char* bytes;
        const char* reason;
    };
    const Case cases[] = {
        {"other.csv", "a,b\nx,y\n", "no metric column, list of trades or metric label was found"},
        {"broken.xlsx", "not a workbook", nullptr},  // the workbook reader's own message
    };
    for (const Case& c : cases) {
        const std::string other = temp_path(c.name);
        std::ofstream(other) << c.bytes;
        const CommandRun json = halvenor("analyze " + EXAMPLE + " --json --oos '" + other + "'");
        const CommandRun text = halvenor("analyze " + EXAMPLE + " --oos '" + other + "'");
        std::filesystem::remove(other);
        ASSERT_EQ(json.status, 0) << json.err;
        const Json oos = Json::parse(json.out)["oos"];
        std::vector<std::string> keys;
        for (const auto& [k, v] : oos.items()) keys.push_back(k);
        EXPECT_EQ(keys, (std::vector<std::string>{"error", "reason"})) << c.name;
        EXPECT_EQ(oos["error"], "Couldn't read out-of-sample performance from that file. Export "
                                "it with the same metric columns as your optimization file.");
        // Taken from the JSON run and then looked for in the printed summary and in the error
        // output of both runs, so the same explanation must appear in each place.
        const std::string reason = oos["reason"].get<std::string>();
        if (c.reason) {
            EXPECT_EQ(reason, c.reason);
        }
        EXPECT_FALSE(reason.empty()) << c.name;
        ASSERT_EQ(text.status, 0) << text.err;
        EXPECT_NE(text.out.find("Challenge odds for the recommended pass"), std::string::npos);
        EXPECT_NE(text.out.find("Out-of-sample: Couldn't read"), std::string::npos);
        EXPECT_NE(text.out.find("  Why: " + reason + "\n"), std::string::npos) << text.out;
        for (const CommandRun* run : {&json, &text})
            EXPECT_NE(run->err.find("could not read the out-of-sample file " + other + ": " + reason),
                      std::string::npos)
                << c.name << ": " << run->err;
    }
}

// Using one file for both sides gives a known answer: the recommended pass is found again with the
// same figures, so the efficiency is exactly 100 %.
TEST(AnalyzeCommand, SummaryShowsTheOutOfSampleVerdict) {
    const CommandRun r = halvenor("analyze " + EXAMPLE + " --oos " + EXAMPLE);
    ASSERT_EQ(r.status, 0) << r.err;
    // The same export as its own out-of-sample run: the recommended pass itself, full edge.
    EXPECT_NE(r.out.find("Out-of-sample (optimization_export.xml): The edge holds up out-of-sample."),
              std::string::npos)
        << r.out;
    EXPECT_NE(r.out.find("Walk-forward efficiency 100 % (per-trade expectancy)"), std::string::npos);
    EXPECT_NE(r.out.find("at the recommended inputs"), std::string::npos);
}

// A file that cannot be opened is a user error and ends the command with 2, unlike the unreadable
// contents above, which leave the exit code at 0.
TEST(AnalyzeCommand, MissingOutOfSampleFileExitsWithTwo) {
    const CommandRun r = halvenor("analyze " + EXAMPLE + " --oos /nonexistent/later.csv");
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("cannot open /nonexistent/later.csv"), std::string::npos) << r.err;
}

}  // namespace
