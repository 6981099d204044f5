/*
 * Pins down how screen_strategy turns a list of named input values into flags, an overall level, a
 * fit verdict and a headline. In the table test, the inputs of a row go through screen_strategy,
 * flag_summary folds the raised flags into strings, and the complete list is compared, so a
 * missing, extra or reordered flag fails the row. Because a non-empty list without a recognised
 * stop-loss input raises a note of its own, rows about other rules carry SL_INPUT as well. The
 * later tests cover what the summary drops: the names of the matching inputs, the wording, and the
 * JSON that flags_json builds.
 */
#include "strategy/screen.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace hv::strategy;

namespace {

// Titles of the raised flags with their levels, "level:title", in flag order.
std::vector<std::string> flag_summary(const StrategyScreen& s) {
    // Only level and title survive here, so two equal summaries say nothing about the detail text
    // or the matched inputs; those need checks on the flags themselves.
    std::vector<std::string> out;
    for (const auto& f : s.flags) out.push_back(f.level + ":" + f.title);
    return out;
}

// Written in the form flag_summary produces, level first, so that it can stand directly in an
// expected list.
const std::string NO_SL = "note:No stop-loss input detected";
const std::string SL_INPUT = "StopLossPips";  // keeps the stop-loss note out of a case

}  // namespace

// An empty list raises not even the stop-loss note, whereas a single unrelated input such as
// Period does. Nothing entered is therefore a case of its own, not just a list without a stop.
TEST(StrategyScreen, EmptyInputListRaisesNothing) {
    StrategyScreen s = screen_strategy({});
    EXPECT_TRUE(s.flags.empty());
    EXPECT_EQ(s.level, "ok");
    EXPECT_TRUE(s.fit);
    EXPECT_EQ(s.headline, "No prohibited strategy mechanics detected in the inputs.");
}

TEST(StrategyScreen, FlagsByNameAndValue) {
    struct Case {
        // Values are JSON, so their type counts as well as their content: for LotMultiplier, 1.5
        // raises a flag while true and the text "2" do not.
        std::vector<ScreenInput> inputs;
        std::vector<std::string> flags;
    };
    // Two rows settle which rule wins. StopLossLotMultiplier holds both a distance word and "Lot",
    // and the lot decides, so it is flagged. ATR_Martingale is flagged even at value 0, because
    // the exemption for distances belongs to the multiplier rule and does not reach the martingale
    // name.
    const Case cases[] = {
        // A name containing "martingale" is flagged whatever its value.
        {{{"UseMartingale", 0}, {SL_INPUT, 20}}, {"unfit:Martingale / size increase after losses"}},
        // A multiplier only counts when its value is a number above 1.0.
        {{{"LotMultiplier", 1.0}, {SL_INPUT, 20}}, {}},
        {{{"LotMultiplier", 1.5}, {SL_INPUT, 20}}, {"unfit:Martingale / size increase after losses"}},
        {{{"LotMultiplier", true}, {SL_INPUT, 20}}, {}},
        {{{"LotMultiplier", "2"}, {SL_INPUT, 20}}, {}},
        // A multiplier of a distance (ATR, stop, target, trail, band, ...) sizes no position;
        // lot, volume and size multipliers still do.
        {{{"ATRMultiplier", 2.5}, {SL_INPUT, 20}}, {}},
        {{{"atr_multiplier", 3.0}, {SL_INPUT, 20}}, {}},
        {{{"SL_Multiplier", 1.5}, {SL_INPUT, 20}}, {}},
        {{{"TPMultiplier", 2.0}, {SL_INPUT, 20}}, {}},
        {{{"TrailingStopMultiplier", 1.8}, {SL_INPUT, 20}}, {}},
        {{{"BandMultiplier", 2.0}, {SL_INPUT, 20}}, {}},
        {{{"channel_width_multiplier", 1.2}, {SL_INPUT, 20}}, {}},
        {{{"VolatilityMultiplier", 1.3}, {SL_INPUT, 20}}, {}},
        {{{"StdDeviationMultiplier", 2.0}, {SL_INPUT, 20}}, {}},
        {{{"atrmultiplier", 2.0}, {SL_INPUT, 20}}, {}},
        {{{"LotSizeMultiplier", 2.0}, {SL_INPUT, 20}}, {"unfit:Martingale / size increase after losses"}},
        {{{"VolumeMultiplier", 1.5}, {SL_INPUT, 20}}, {"unfit:Martingale / size increase after losses"}},
        {{{"PositionSizeMultiplier", 1.5}, {SL_INPUT, 20}}, {"unfit:Martingale / size increase after losses"}},
        {{{"StopLossLotMultiplier", 2.0}, {SL_INPUT, 20}}, {"unfit:Martingale / size increase after losses"}},
        {{{"LossMultiplier", 2.0}, {SL_INPUT, 20}}, {"unfit:Martingale / size increase after losses"}},
        {{{"ATR_Martingale", 0}, {SL_INPUT, 20}}, {"unfit:Martingale / size increase after losses"}},
        // Grid: hit once even though both stems occur; unfit next to a martingale input.
        {{{"GridSpacing", 10}, {SL_INPUT, 20}}, {"caution:Grid stacking"}},
        {{{"GridSpacing", 10}, {"Martingale", 1}, {SL_INPUT, 20}},
         {"unfit:Martingale / size increase after losses", "unfit:Grid stacking"}},
        // Many positions need a number above 1.0.
        {{{"MaxOpenTrades", 1}, {SL_INPUT, 20}}, {}},
        {{{"MaxOpenTrades", 3}, {SL_INPUT, 20}}, {"caution:Many simultaneous positions"}},
        {{{"MaxOpenTrades", false}, {SL_INPUT, 20}}, {}},
        // Averaging is suppressed by a martingale input.
        {{{"DCA_Step", 5}, {SL_INPUT, 20}}, {"unfit:Averaging into losing positions"}},
        {{{"DCA_Step", 5}, {"Martingale", 2}, {SL_INPUT, 20}},
         {"unfit:Martingale / size increase after losses"}},
        {{{"HedgeMode", 1}, {SL_INPUT, 20}}, {"caution:Hedging"}},
        {{{"ScalpMinutes", 1}, {"HFT_Filter", 0}, {SL_INPUT, 20}}, {"caution:Scalping / HFT signals"}},
        // Stop-loss detection: "SL" alone matches no stem.
        {{{"Period", 14}}, {NO_SL}},
        {{{"SL", 30}}, {NO_SL}},
        {{{"Stop-Loss", 30}}, {}},
        {{{"sl_pips", 30}}, {}},
    };
    for (const auto& c : cases) {
        std::string names;
        // Builds a label such as "LotMultiplier=1.5 StopLossPips=20 " because the range loop has
        // no index to tell which row failed. dump() keeps the quotes around text, so the text "2"
        // and the number 2 stay distinguishable in the message.
        for (const auto& [n, v] : c.inputs) names += n + "=" + v.dump() + " ";
        EXPECT_EQ(flag_summary(screen_strategy(c.inputs)), c.flags) << names;
    }
}

// ScalpHedge is passed first, yet its two flags come fourth and fifth: the order belongs to the
// rules, not to the inputs. The grid flag is unfit rather than caution because LotMultiplier at
// 2.0 raises the martingale flag beside it.
TEST(StrategyScreen, FlagsKeepFixedOrderAndNamesAsPassedIn) {
    // Inputs given in an order unlike the flag order; one input enters two lists.
    StrategyScreen s = screen_strategy({{"ScalpHedge", 1},
                                        {"Max Orders", 4},
                                        {"GRID_step", 20},
                                        {"LotMultiplier", 2.0},
                                        {"Grid Size", 3}});
    // Must be an ASSERT: the lines below index flags 0 to 5 and would read past the end of a
    // shorter list.
    ASSERT_EQ(flag_summary(s), (std::vector<std::string>{
                                   "unfit:Martingale / size increase after losses",
                                   "unfit:Grid stacking",
                                   "caution:Many simultaneous positions",
                                   "caution:Hedging",
                                   "caution:Scalping / HFT signals",
                                   NO_SL,
                               }));
    EXPECT_EQ(s.flags[0].inputs, std::vector<std::string>{"LotMultiplier"});
    // Two matching inputs share one flag. They are listed in the order passed, with their own
    // capitals, underscore and space, although matching ignores such differences.
    EXPECT_EQ(s.flags[1].inputs, (std::vector<std::string>{"GRID_step", "Grid Size"}));
    EXPECT_EQ(s.flags[2].inputs, std::vector<std::string>{"Max Orders"});
    EXPECT_EQ(s.flags[3].inputs, std::vector<std::string>{"ScalpHedge"});
    EXPECT_EQ(s.flags[4].inputs, std::vector<std::string>{"ScalpHedge"});
    // This note is raised by the absence of an input, so there is no name to list.
    EXPECT_TRUE(s.flags[5].inputs.empty());
}

TEST(StrategyScreen, LevelsAndHeadlines) {
    struct Case {
        std::vector<ScreenInput> inputs;
        std::string level;
        // Turns false only at level "unfit" in these rows; a caution still counts as fit.
        bool fit;
        std::string headline;
    };
    const std::string caution = "Usable, but review these against your firm's prohibited-practices rules first.";
    // The headline names only the flags that are unfit. With Martingale and DCA, averaging is
    // suppressed and just martingale is named; with Averaging and Grid, the grid stays a caution
    // for want of a martingale input and is left out. The rows without SL_INPUT show that the
    // stop-loss note never enters an unfit headline either.
    const Case cases[] = {
        {{{"Martingale", 1}, {"DCA", 1}}, "unfit", false,
         "Not suitable for prop-firm challenges as configured — martingale detected in the inputs."},
        {{{"Martingale", 1}, {"Grid", 1}}, "unfit", false,
         "Not suitable for prop-firm challenges as configured — martingale, grid stacking detected in "
         "the inputs."},
        {{{"Averaging", 1}, {"Grid", 1}}, "unfit", false,
         "Not suitable for prop-firm challenges as configured — averaging into losing positions "
         "detected in the inputs."},
        {{{"Period", 14}}, "caution", true, caution},  // only the stop-loss note
        {{{"Hedge", 1}, {SL_INPUT, 20}}, "caution", true, caution},
        {{{"Period", 14}, {SL_INPUT, 20}}, "ok", true,
         "No prohibited strategy mechanics detected in the inputs."},
    };
    for (const auto& c : cases) {
        StrategyScreen s = screen_strategy(c.inputs);
        EXPECT_EQ(s.level, c.level) << c.headline;
        EXPECT_EQ(s.fit, c.fit) << c.headline;
        EXPECT_EQ(s.headline, c.headline);
    }
}

TEST(StrategyScreen, FlagTextsAndFieldMaps) {
    StrategyScreen s = screen_strategy({{"Martingale", 1}});
    // One input, two flags: the martingale itself and the note about the absent stop-loss. The
    // size is asserted because both are indexed next.
    ASSERT_EQ(s.flags.size(), 2u);
    EXPECT_EQ(s.flags[0].detail,
              "These inputs increase position size after a loss. The5ers explicitly prohibits "
              "cost-averaging/martingale, and against a static 10% max drawdown one losing streak "
              "can wipe the account with no recovery room.");
    EXPECT_EQ(s.flags[1].detail,
              "The5ers requires a stop-loss on every trade. If your stop is hard-coded in the EA "
              "this is fine — otherwise add one before attempting a challenge.");
    Json j = flags_json(s.flags);
    ASSERT_EQ(j.size(), 2u);
    // Collected into a vector so that the order of the keys is tested too. "level" before "detail"
    // is not alphabetical, so a JSON type that sorts its keys would fail here.
    std::vector<std::string> keys;
    for (const auto& [k, v] : j[0].items()) keys.push_back(k);
    EXPECT_EQ(keys, (std::vector<std::string>{"level", "title", "detail", "inputs"}));
    EXPECT_EQ(j[0]["inputs"], Json::array({"Martingale"}));
    // A flag without matching inputs must still carry an empty array. A null, or a key left out,
    // would compare unequal.
    EXPECT_EQ(j[1]["inputs"], Json::array());
}
