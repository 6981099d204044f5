// `halvenor inspect` as a person runs it: the built binary, its output and its exit code.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/run_halvenor.hpp"
#include "gen/generator.hpp"

namespace {

using hv::cli::testing::CommandRun;
using hv::cli::testing::halvenor;

TEST(InspectCommand, PrintsThePlanOfTheBundledExample) {
    CommandRun r =
        halvenor(std::string("inspect '") + HV_SOURCE_DIR + "/examples/optimization_export.xml'");
    ASSERT_EQ(r.status, 0) << r.err;
    // The parser throws on text that is not JSON, so standard output must hold the plan and
    // nothing else; messages go to standard error.
    auto j = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(j["ok"], true);
    EXPECT_TRUE(j["error"].is_null());
    EXPECT_EQ(j["n_rows"], 300);
    EXPECT_EQ(j["metrics"]["profit_factor"], "Profit Factor");
    EXPECT_EQ(j["metrics"]["drawdown"], "Equity DD %");
    EXPECT_EQ(j["preview"].size(), 4u);
    EXPECT_EQ(j["window_start"], "2025-01-02");
    EXPECT_EQ(j["window_label"], "XAUUSD,H1");
}

TEST(InspectCommand, TooFewRowsIsAPlanNotAFailure) {
    hv::gen::GenOptions o;
    // Five passes fall short of the eight or so that the message asks for.
    o.passes = 5;
    const std::string path =
        testing::TempDir() + "hv_inspect_short_" + std::to_string(::getpid()) + ".csv";
    hv::gen::write_export_file(o, hv::gen::Format::csv, path);
    CommandRun r = halvenor("inspect '" + path + "'");
    // The file was read, so the exit code is 0; the refusal is told by ok and error in the JSON.
    // Files that cannot be opened and wrong arguments give 2 in the tests below.
    EXPECT_EQ(r.status, 0) << r.err;
    auto j = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(j["ok"], false);
    EXPECT_EQ(j["error"],
              "Not enough optimization passes (need ~8+ rows). Export the full optimization "
              "results, not a single backtest.");
    std::filesystem::remove(path);
}

TEST(InspectCommand, MissingFileExitsTwoWithAMessage) {
    // Nothing here creates this file; its name must come back in the message.
    const std::string path = testing::TempDir() + "hv_no_such_export.csv";
    CommandRun r = halvenor("inspect '" + path + "'");
    EXPECT_EQ(r.status, 2);
    EXPECT_TRUE(r.out.empty());
    EXPECT_NE(r.err.find("cannot open"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("hv_no_such_export.csv"), std::string::npos) << r.err;

    // Leaving the file out is refused with the same code.
    EXPECT_EQ(halvenor("inspect").status, 2);
    EXPECT_EQ(halvenor("inspect '" + testing::TempDir() + "'").status, 2);  // a directory
}

}  // namespace

namespace {

TEST(InspectCommand, OutOfSampleFileShowsItsShapeAndTheSourceOfEachMetric) {
    const std::string dir = testing::TempDir() + "hv_inspect_oos_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir);
    const std::string trades = dir + "/trades.csv", other = dir + "/other.csv";
    std::FILE* f = std::fopen(trades.c_str(), "w");
    // The amounts cover three ways of writing money: a currency sign, a comma for thousands inside
    // a quoted cell, and parentheses for a loss. They read as 1200 and -300.
    std::fputs("Trade #,Exit time,Profit\n1,2025-01-02,\"$1,200.00\"\n2,2025-01-03,($300.00)\n", f);
    std::fclose(f);
    f = std::fopen(other.c_str(), "w");
    std::fputs("a,b\nx,y\n", f);
    std::fclose(f);

    const CommandRun r = halvenor("inspect --oos '" + trades + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto j = nlohmann::ordered_json::parse(r.out);
    EXPECT_EQ(j["ok"], true);
    EXPECT_EQ(j["shape"], "trade list");
    EXPECT_EQ(j["n_rows"], 2);
    EXPECT_EQ(j["counted"], "trades");
    // 1200 - 300 = 900: the amount in parentheses is subtracted.
    EXPECT_EQ(j["metrics"]["net_profit"]["value"], 900.0);
    EXPECT_EQ(j["metrics"]["net_profit"]["source"], "column \"Profit\" summed over 2 trades");
    // Gross profit over gross loss: 1200 / 300 = 4.
    EXPECT_EQ(j["metrics"]["profit_factor"]["value"], 4.0);
    EXPECT_TRUE(j["reason"].is_null());

    // This file opens but holds nothing usable, so as with a short export the code is 0 and ok is
    // false. The reason goes into the JSON, and a message goes to standard error as well.
    const CommandRun bad = halvenor("inspect --oos '" + other + "'");
    EXPECT_EQ(bad.status, 0) << bad.err;
    const auto b = nlohmann::ordered_json::parse(bad.out);
    EXPECT_EQ(b["ok"], false);
    EXPECT_TRUE(b["shape"].is_null());
    EXPECT_EQ(b["reason"], "no metric column, list of trades or metric label was found");
    EXPECT_NE(bad.err.find("could not read the out-of-sample file"), std::string::npos) << bad.err;

    // One file: the export or the out-of-sample one.
    EXPECT_EQ(halvenor("inspect '" + trades + "' --oos '" + other + "'").status, 2);
    EXPECT_EQ(halvenor("inspect --oos").status, 2);
    std::filesystem::remove_all(dir);
}

}  // namespace
