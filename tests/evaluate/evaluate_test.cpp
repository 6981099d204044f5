// evaluate end to end on generated exports: the early error results, the recommended pass as a
// real tested row, dead inputs found dead, and one answer per export.
#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>

#include "evaluate/evaluate.hpp"
#include "gen/generator.hpp"

namespace hv::evaluate {
namespace {

// Five inputs, one of them dead, leave four live ones. Tests rebuild the passes and the truth from
// the same options instead of parsing the export, so the options must describe an export
// completely.
gen::GenOptions options(std::uint64_t seed, std::size_t passes) {
    gen::GenOptions o;
    o.seed = seed;
    o.passes = passes;
    o.inputs = 5;
    o.dead = 1;
    return o;
}

// The generator's passes by pass number.
std::map<std::uint64_t, gen::Pass> passes_of(const gen::GenOptions& o) {
    // Replays the generator with the options the export was made from, so the rows match the
    // exported ones. A pass number that came twice would keep only its last row.
    std::map<std::uint64_t, gen::Pass> out;
    gen::PassGenerator g(o);
    gen::Pass p;
    while (g.next(p)) out[p.pass] = p;
    return out;
}

// Brings a generator value to the three decimals that rec_pass holds, for example 1.23456 to 1235
// thousandths and then 1.235.
double round3(double v) { return std::nearbyint(v * 1000.0) / 1000.0; }

// Input that cannot be analysed has to come back as a result with ok false and a message, not as
// an exception. Each case gets past the checks of the cases before it and stops at a later one.
TEST(Evaluate, EarlyErrorsComeBackAsFailedResults) {
    struct Case {
        std::string data, filename;
        std::optional<Mapping> mapping;
        // A text ending in a space is only the start of the expected message, because the reader's
        // own reason follows it. Any other text must match in full.
        std::string error;
    };
    // Seven rows are one short of the eight needed. Forty are plenty, so in that case only the
    // mapping can be the cause.
    gen::GenOptions seven = options(1, 7);
    gen::GenOptions forty = options(1, 40);
    // Both roles are present but name no column, which counts as not mapped.
    Mapping no_metric{{{"profit_factor", ""}, {"net_profit", ""}}, {}};
    // The last case has eight rows and so passes the row count, but its Profit cells are all text.
    // Cleaning leaves no complete row, which gives a different message from a short file.
    const Case cases[] = {
        {"PK\x03\x04 broken", "export.xlsx", std::nullopt, "Could not read the file: "},
        {gen::make_export(seven, gen::Format::csv), "export.csv", std::nullopt,
         "Not enough optimization passes to analyse (need at least ~8 rows). Export the full "
         "optimization results."},
        {gen::make_export(forty, gen::Format::csv), "export.csv", no_metric,
         "No performance column (Profit Factor or Net Profit) is mapped. Map at least one on the "
         "previous screen and try again."},
        {"Profit,Trades,Alpha\nx,1,1\nx,2,2\nx,3,3\nx,4,4\nx,5,5\nx,6,6\nx,7,7\nx,8,8\n",
         "export.csv", std::nullopt, "Too few complete rows after cleaning to analyse reliably."},
    };
    for (const auto& c : cases) {
        core::EvalResult r = evaluate(c.data, c.filename, c.mapping);
        EXPECT_FALSE(r.ok);
        ASSERT_TRUE(r.error.has_value());
        if (c.error.back() == ' ')
            EXPECT_EQ(r.error->rfind(c.error, 0), 0u) << *r.error;
        else
            EXPECT_EQ(*r.error, c.error);
        // A failed result must carry no half-finished analysis. The firm is "none" here although
        // the same call without a firm reports "ftmo" when it succeeds.
        EXPECT_TRUE(r.report_id.empty());
        EXPECT_EQ(r.n_passes, 0);
        EXPECT_EQ(r.firm, "none");
        EXPECT_TRUE(r.params.empty());
    }
}

// Twelve rows are enough and Alpha varies, but profit and profit factor are the same throughout,
// so there is only one distinct result. Unlike the early errors, this one is thrown, and callers
// have to catch it.
TEST(Evaluate, SingleDistinctResultIsAnAnalysisFailure) {
    std::string data = "Profit,Profit Factor,Alpha\n";
    for (int i = 0; i < 12; ++i) data += "100,1.5," + std::to_string(i) + "\n";
    EXPECT_THROW(evaluate(data, "export.csv"), std::invalid_argument);
}

// Evaluates one export of 1500 passes once and shares the result among the tests of this fixture.
// They must only read it, since a change would carry over into whichever test runs next.
class GeneratedExport : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The order matters: the export is made from the options and the result from the export.
        opts_ = new gen::GenOptions(options(7, 1500));
        data_ = new std::string(gen::make_export(*opts_, gen::Format::csv));
        result_ = new core::EvalResult(evaluate(*data_, "export.csv"));
    }
    static void TearDownTestSuite() {
        delete opts_;
        delete data_;
        delete result_;
    }
    static gen::GenOptions* opts_;
    static std::string* data_;
    static core::EvalResult* result_;
};
gen::GenOptions* GeneratedExport::opts_ = nullptr;
std::string* GeneratedExport::data_ = nullptr;
core::EvalResult* GeneratedExport::result_ = nullptr;

// The recommendation must be a row that was really tested, not an average or a blend of several.
// The test looks up its pass number among the regenerated passes and compares every metric and
// input with that row.
TEST_F(GeneratedExport, RecommendedPassIsARealTestedRow) {
    const core::EvalResult& r = *result_;
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    auto passes = passes_of(*opts_);
    auto id = r.rec_pass["pass_id"].get<long long>();
    // Checked first because at() below would throw on an unknown number and hide which one it was.
    ASSERT_EQ(passes.count(static_cast<std::uint64_t>(id)), 1u) << id;
    const gen::Pass& p = passes.at(static_cast<std::uint64_t>(id));

    EXPECT_DOUBLE_EQ(r.rec_pass["pf"].get<double>(), round3(p.profit_factor));
    EXPECT_DOUBLE_EQ(r.rec_pass["dd"].get<double>(), round3(p.equity_dd));
    EXPECT_DOUBLE_EQ(r.rec_pass["trades"].get<double>(), round3(p.trades));
    EXPECT_DOUBLE_EQ(r.rec_pass["profit"].get<double>(), round3(p.profit));
    EXPECT_DOUBLE_EQ(r.rec_pass["rf"].get<double>(), round3(p.recovery_factor));
    EXPECT_DOUBLE_EQ(r.rec_pass["sharpe"].get<double>(), round3(p.sharpe));

    gen::Truth truth = gen::describe(*opts_);
    ASSERT_EQ(r.params.size(), truth.inputs.size());
    for (const auto& param : r.params) {
        // Parameters are matched by name, so their order in the result is free. Reaching the end
        // means the generator has no input of that name, and the assertion stops before the index
        // is used.
        std::size_t j = 0;
        while (j < truth.inputs.size() && truth.inputs[j].name != param.name) ++j;
        ASSERT_LT(j, truth.inputs.size()) << param.name;
        // Inputs are compared without rounding to three decimals; the small tolerance only covers
        // the trip through text.
        EXPECT_NEAR(param.recommended, p.inputs[j], 1e-9) << param.name;
        EXPECT_EQ(param.is_integer, truth.inputs[j].integer) << param.name;
        EXPECT_LE(param.tested_min, param.recommended);
        EXPECT_GE(param.tested_max, param.recommended);
    }
}

TEST_F(GeneratedExport, DeadInputsAreFoundDeadAndLiveOnesAreNot) {
    const core::EvalResult& r = *result_;
    ASSERT_TRUE(r.ok);
    gen::Truth truth = gen::describe(*opts_);
    // Compares whole lists, so a live input reported as dead fails just as a missed dead one does,
    // and the order counts too. With one dead input out of five, four effective ones remain.
    EXPECT_EQ(r.no_effect, truth.dead_inputs());
    EXPECT_EQ(r.n_inputs, static_cast<int>(truth.inputs.size()));
    EXPECT_EQ(r.n_effective_inputs, r.n_inputs - static_cast<int>(truth.dead_inputs().size()));
    for (const auto& param : r.params) {
        // The list, the flag and the label all state the same verdict and must agree for each
        // parameter.
        bool dead = std::find(r.no_effect.begin(), r.no_effect.end(), param.name) != r.no_effect.end();
        EXPECT_EQ(param.no_effect, dead) << param.name;
        EXPECT_EQ(param.impact_label == "No effect", dead) << param.name;
        if (dead) {
            // An input may be called dead only after at least five tests; fewer would be too
            // little evidence.
            EXPECT_GE(param.tests, 5) << param.name;
        }
    }
}

TEST_F(GeneratedExport, SummaryFieldsAgreeWithTheExport) {
    const core::EvalResult& r = *result_;
    ASSERT_TRUE(r.ok);
    EXPECT_EQ(r.n_passes, 1500);
    EXPECT_EQ(r.n_features_used, 6);
    // The fixture names no firm, so this also fixes the default.
    EXPECT_EQ(r.firm, "ftmo");
    EXPECT_EQ(r.firm_label, "FTMO 2-Step");
    EXPECT_GE(r.k, 2);
    EXPECT_LE(r.k, 5);
    EXPECT_EQ(r.profiles.size(), static_cast<std::size_t>(r.k));
    // The profiles must split the passes without loss or overlap, so their sizes add up to the
    // total. Each selected flag adds 0 or 1, and a sum of 1 means exactly one profile was chosen,
    // which has to be the winning cluster.
    long long passes = 0;
    int selected = 0;
    for (const auto& p : r.profiles) {
        passes += p["passes"].get<long long>();
        selected += p["selected"].get<bool>();
        if (p["selected"].get<bool>()) {
            EXPECT_EQ(p["id"], r.winning_cluster);
        }
    }
    EXPECT_EQ(passes, r.n_passes);
    EXPECT_EQ(selected, 1);
    EXPECT_LT(r.n_distinct, r.n_passes);  // the generator revisits combinations
    // A CSV export carries no test window, so the trade rate is unknown.
    EXPECT_TRUE(r.window_start.empty());
    EXPECT_TRUE(r.trades_per_day_assumed);
}

// Guards against anything random or dependent on order in the analysis, down to the cluster labels
// and the projected points.
TEST_F(GeneratedExport, OneExportAlwaysGivesTheSameResult) {
    core::EvalResult again = evaluate(*data_, "export.csv");
    core::Json a = core::public_dict(*result_), b = core::public_dict(again);
    for (auto* j : {&a, &b}) {
        // The id and the creation time belong to the run and not to the export, so they have to go
        // before the texts are compared.
        j->erase("report_id");
        j->erase("created_utc");
    }
    EXPECT_EQ(a.dump(), b.dump());
    EXPECT_EQ(result_->_pca, again._pca);
    EXPECT_EQ(result_->_labels, again._labels);
}

// A confirmed mapping is a limit as well as a hint: only the two named inputs are analysed, though
// the export holds five. Recovery factor and Sharpe are in the file too, but they are not mapped
// and so stay out of rec_pass.
TEST(Evaluate, ConfirmedMappingRestrictsTheInputsAndTheWindowGivesATradeRate) {
    gen::GenOptions o = options(11, 600);
    std::string data = gen::make_export(o, gen::Format::csv);
    gen::Truth truth = gen::describe(o);
    std::vector<std::string> live = truth.live_inputs();
    // The mapping below takes the first two live inputs by index, so there must be at least two.
    ASSERT_GE(live.size(), 2u);
    Mapping mapping{{{"profit_factor", "Profit Factor"}, {"drawdown", "Equity DD %"},
                     {"trades", "Trades"}, {"net_profit", "Profit"}},
                    {live[0], live[1]}};
    core::EvalResult r = evaluate(data, "export.csv", mapping, "none",
                                  core::Window{"2024-01-01", "2024-01-31", ""});
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    EXPECT_EQ(r.metrics_found,
              (std::vector<std::string>{"profit_factor", "drawdown", "trades", "net_profit"}));
    EXPECT_EQ(r.n_inputs, 2);
    EXPECT_EQ(r.firm, "none");
    EXPECT_FALSE(r.firm_max_loss.has_value());
    EXPECT_FALSE(r.rec_pass.contains("rf"));
    EXPECT_FALSE(r.rec_pass.contains("sharpe"));
    // January 2024 starts on a Monday. Four full weeks give 20 weekdays and the 29th to the 31st
    // add three, which makes 23. Public holidays are not taken off.
    EXPECT_EQ(r.trading_days, 23);
    ASSERT_TRUE(r.trades_per_day.has_value());
    // The tolerance is half of the second decimal, which leaves room for a rate rounded to two
    // places.
    EXPECT_NEAR(*r.trades_per_day, r.rec_pass["trades"].get<double>() / 23.0, 0.005);
    EXPECT_FALSE(r.trades_per_day_assumed);
    // Without a firm there is no limit for a profile to fit.
    for (const auto& p : r.profiles) EXPECT_EQ(p["fit"], "n/a");
}

// No window is passed in, so the dates and the label can only come from the file itself. With them
// the trade rate no longer has to be assumed.
TEST(Evaluate, WindowIsDetectedFromTheExportTitle) {
    gen::GenOptions o = options(5, 300);
    core::EvalResult r = evaluate(gen::make_export(o, gen::Format::xml), "export.xml");
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    EXPECT_EQ(r.window_start, "2025-01-02");
    EXPECT_EQ(r.window_end, "2025-12-31");
    EXPECT_EQ(r.window_label, "XAUUSD,H1");
    EXPECT_GT(r.trading_days, 200);
    EXPECT_FALSE(r.trades_per_day_assumed);
}

// The dates given by the caller win over those in the file. An empty label is filled from the file
// only while both dates still match it, and a label the caller supplies is kept as it is.
TEST(Evaluate, TheProposedWindowConfirmedAsItWasKeepsItsLabel) {
    const std::string bytes = gen::make_export(options(5, 300), gen::Format::xml);
    struct Case {
        core::Window given;
        std::string label;
    };
    const Case cases[] = {
        {{"2025-01-02", "2025-12-31", ""}, "XAUUSD,H1"},
        {{"2025-02-01", "2025-12-31", ""}, ""},  // changed: the file's label no longer fits
        {{"2025-01-02", "2025-12-31", "mine"}, "mine"},
    };
    for (const auto& c : cases) {
        const core::EvalResult r = evaluate(bytes, "export.xml", std::nullopt, "none", c.given);
        ASSERT_TRUE(r.ok) << r.error.value_or("");
        EXPECT_EQ(r.window_start, c.given.start);
        EXPECT_EQ(r.window_label, c.label) << c.given.start;
    }
}

}  // namespace
}  // namespace hv::evaluate

namespace hv::evaluate {
namespace {

// 40 passes over two inputs; `columns` picks which of the metric columns the export holds and
// whether the inputs vary.
std::string small_export(bool with_pf, bool with_dd, bool inputs_vary) {
    // The header and the loop below leave out the same columns under the same flags. Both must
    // change together, or values end up under the wrong heading.
    std::string out = with_pf ? "Profit Factor," : "";
    out += "Profit,";
    if (with_dd) out += "Max drawdown,";
    out += "Trades,Alpha,Beta\n";
    for (int i = 0; i < 40; ++i) {
        // When varying, the two inputs form a grid of 5 by 8 that visits each pair once; pass 13
        // gets Alpha 3 and Beta 2. Otherwise both columns are there but constant.
        const int a = inputs_vary ? i % 5 : 3, b = inputs_vary ? i / 5 : 7;
        // The metrics repeat after 17, 13 and 9 rows, so they do not rise and fall together.
        // Trades grow by one per row, which keeps all 40 rows different even when the inputs are
        // constant.
        if (with_pf) out += std::to_string(1.0 + 0.03 * (i % 17)) + ",";
        out += std::to_string(100 * (i % 13) - 300) + ",";
        if (with_dd) out += std::to_string(4.0 + 0.5 * (i % 9)) + ",";
        out += std::to_string(120 + i) + "," + std::to_string(a) + "," + std::to_string(b) + "\n";
    }
    return out;
}

// Searching backwards from position 0 can match only at the start of the text. An empty list gives
// false.
bool any_starts(const std::vector<std::string>& texts, const std::string& start) {
    for (const auto& t : texts)
        if (t.rfind(start, 0) == 0) return true;
    return false;
}

TEST(Evaluate, AbsentMetricsAreNotAssessedNeverJudgedOnStandIns) {
    // A firm with a drawdown limit is chosen on purpose, so that a made-up drawdown of zero would
    // have something to be judged against.
    const core::EvalResult r = evaluate(small_export(false, false, true), "export.csv", std::nullopt, "ftmo");
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    EXPECT_EQ(r.metrics_found, (std::vector<std::string>{"net_profit", "trades"}));
    EXPECT_EQ(r.checklist[3].detail, "not assessed: no profit-factor column");  // not "PF 1.00"
    EXPECT_EQ(r.checklist[3].status, "warn");
    EXPECT_EQ(r.checklist[4].detail, "not assessed: no drawdown column");  // not "DD 0.0%"
    // The first warning would be a verdict on drawdown, which needs the column. The second one
    // says that it is absent, and only that one may appear.
    EXPECT_FALSE(any_starts(r.warnings, "No performance profile keeps drawdown"));
    EXPECT_TRUE(any_starts(r.warnings, "The export has no drawdown column"));
    // Metric agreement judges net profit alone, not four metrics with three stand-ins.
    EXPECT_EQ(r.subscores[4].detail.substr(1), "/1 headline metrics point the same way");
    EXPECT_EQ(r.dd_fit, "n/a");
}

TEST(Evaluate, InputsThatNeverVaryEarnNoRobustnessOrEvidenceMarks) {
    const core::EvalResult r = evaluate(small_export(true, true, false), "export.csv", std::nullopt, "none");
    ASSERT_TRUE(r.ok) << r.error.value_or("");
    // A constant column is not counted as an input, although the export has both Alpha and Beta.
    EXPECT_EQ(r.n_inputs, 0);
    EXPECT_EQ(r.subscores[2].key, "plateau");
    // An unmeasured plateau earns nothing here, so a neutral or full placeholder score cannot lift
    // the total.
    EXPECT_DOUBLE_EQ(r.subscores[2].score, 0.0);
    EXPECT_EQ(r.subscores[2].detail, "Cannot be measured: no optimised input varies");
    EXPECT_NE(r.subscores[1].detail.find("evidence per input cannot be measured"), std::string::npos)
        << r.subscores[1].detail;
    // These three lines depend on inputs that vary. Each must say so or warn, instead of passing
    // because no problem was found.
    EXPECT_EQ(r.checklist[2].detail, "not measured: no optimised input varies");
    EXPECT_EQ(r.checklist[5].status, "warn");
    EXPECT_EQ(r.checklist[7].detail, "not measured: no optimised input varies");
    // Good metrics alone must not carry the total to 80 when robustness could not be measured.
    EXPECT_LT(r.quality_score, 80.0);
}

}  // namespace
}  // namespace hv::evaluate
