/*
 * Sorts input names into one list per risky mechanic, then turns the non-empty lists into flags
 * and the flags into a verdict. screen_strategy does both passes; _hit matches the stems, while
 * _sizes_a_distance and number_above_one keep harmless multipliers out of the martingale list. The
 * order in which flags are raised is the order of the result and of the mechanics in the unfit
 * headline. The two JSON functions at the end only convert finished flags, and nothing is kept
 * between calls.
 */
#include "strategy/screen.hpp"

#include <algorithm>

#include "core/ascii.hpp"
#include "core/column_plan.hpp"

namespace hv::strategy {

namespace {

// The type test comes first because get<double> throws on a string or null. The bound is strict:
// 1.0 gives false, 1.5 gives true.
bool number_above_one(const Json& value) { return _isnum(value) && value.get<double>() > 1.0; }

// The part of an unfit title before " / " also appears in the headline through mechanic_of, so
// rewording a title changes that sentence too.
const char* const MARTINGALE_TITLE = "Martingale / size increase after losses";
const char* const MARTINGALE_DETAIL =
    "These inputs increase position size after a loss. The5ers explicitly prohibits "
    "cost-averaging/martingale, and against a static 10% max drawdown one losing streak can "
    "wipe the account with no recovery room.";
const char* const AVERAGING_TITLE = "Averaging into losing positions";
const char* const AVERAGING_DETAIL =
    "Cost-averaging / DCA into losers is prohibited by firms such as The5ers and stacks "
    "drawdown that breaches the max-loss limit.";
const char* const GRID_TITLE = "Grid stacking";
const char* const GRID_DETAIL =
    "Grid entries pile on correlated exposure that can hit the daily and max-drawdown limits "
    "at once. A fixed-size grid may be allowed, but any size increase makes it a prohibited "
    "martingale-grid — check the firm's rules.";
const char* const MAXPOS_TITLE = "Many simultaneous positions";
const char* const MAXPOS_DETAIL =
    "Several open trades at once concentrate risk: one adverse move hits every leg together "
    "and can trip the daily-loss limit in a single session.";
const char* const HEDGE_TITLE = "Hedging";
const char* const HEDGE_DETAIL =
    "Opposite-direction positions are restricted at several firms and banned across "
    "connected accounts at FTMO.";
const char* const SCALP_TITLE = "Scalping / HFT signals";
const char* const SCALP_DETAIL =
    "Sub-second scalping and high order rates are prohibited at both FTMO (hyperactivity / "
    "feed-exploit rules) and The5ers.";
const char* const NO_SL_TITLE = "No stop-loss input detected";
const char* const NO_SL_DETAIL =
    "The5ers requires a stop-loss on every trade. If your stop is hard-coded in the EA this is "
    "fine — otherwise add one before attempting a challenge.";

// The mechanic a flag title names in the unfit headline: the title before its first " / ",
// lower-cased.
std::string mechanic_of(const std::string& title) {
    // Without a " / " find returns npos and substr keeps the whole title: "Grid stacking" gives
    // "grid stacking", while the martingale title gives just "martingale".
    return core::ascii_lower(title.substr(0, title.find(" / ")));
}

}  // namespace

bool _isnum(const Json& value) { return value.is_number(); }  // JSON booleans are not numbers

bool _hit(const std::string& lower_name, const std::vector<std::string>& stems) {
    return std::any_of(stems.begin(), stems.end(), [&](const std::string& stem) {
        return lower_name.find(stem) != std::string::npos;
    });
}

bool _sizes_a_distance(std::string_view name) {
    const std::string lower = core::ascii_lower(name);
    // Tested on the whole name, so these lot multipliers count as sizes however name_words splits
    // them.
    if (_hit(lower, {"lotmult", "lot_mult", "lot mult"})) return false;
    bool distance = false;
    for (const auto& w : core::name_words(name)) {
        // A size word decides at once, even after a distance word was seen. That is why a distance
        // word only sets the flag below and the loop goes on to the last word.
        if (std::find(_SIZE_WORDS.begin(), _SIZE_WORDS.end(), w) != _SIZE_WORDS.end())
            return false;
        // Whole words, and the glued lower-case forms "atrmultiplier", "stopmult".
        for (const auto& d : _DISTANCE_WORDS)
            if (w == d || (d.size() >= 3 && w.rfind(d, 0) == 0 && w.find("mult") == d.size()))
                distance = true;
    }
    return distance;
}

// One name may land in several lists. "GridMultiplier" with value 2 goes into both martingale and
// grid, which raises two flags and lifts the grid flag from caution to unfit.
StrategyScreen screen_strategy(const std::vector<ScreenInput>& inputs) {
    std::vector<std::string> martingale, grid, maxpos, averaging, hedge, scalp;
    bool has_stop_loss = false;
    for (const auto& [name, value] : inputs) {
        const std::string n = core::ascii_lower(name);
        if (_hit(n, _SL)) has_stop_loss = true;
        // A multiplier of a stop or target distance changes no position size.
        const bool sizing_multiplier =
            _hit(n, _MULT) && number_above_one(value) && !_sizes_a_distance(name);
        // A name containing "martingale" counts whatever its value; any other multiplier must be a
        // number above 1 and must not scale a distance. The single condition adds a name that
        // meets both only once.
        if (n.find("martingale") != std::string::npos || sizing_multiplier)
            martingale.push_back(name);
        if (_hit(n, _GRID)) grid.push_back(name);
        if (_hit(n, _MAXPOS) && number_above_one(value)) maxpos.push_back(name);
        if (_hit(n, _AVERAGE)) averaging.push_back(name);
        if (_hit(n, _HEDGE)) hedge.push_back(name);
        if (_hit(n, _SCALP)) scalp.push_back(name);
    }

    StrategyScreen out;
    if (!martingale.empty()) out.flags.push_back({"unfit", MARTINGALE_TITLE, MARTINGALE_DETAIL, martingale});
    // Averaging gets its own flag only when no martingale flag was raised; the level is unfit in
    // either case.
    if (!averaging.empty() && martingale.empty())
        out.flags.push_back({"unfit", AVERAGING_TITLE, AVERAGING_DETAIL, averaging});
    if (!grid.empty())
        out.flags.push_back({martingale.empty() ? "caution" : "unfit", GRID_TITLE, GRID_DETAIL, grid});
    if (!maxpos.empty()) out.flags.push_back({"caution", MAXPOS_TITLE, MAXPOS_DETAIL, maxpos});
    if (!hedge.empty()) out.flags.push_back({"caution", HEDGE_TITLE, HEDGE_DETAIL, hedge});
    if (!scalp.empty()) out.flags.push_back({"caution", SCALP_TITLE, SCALP_DETAIL, scalp});
    // An empty input list raises no note, so it ends with no flags and the "ok" result.
    if (!inputs.empty() && !has_stop_loss) out.flags.push_back({"note", NO_SL_TITLE, NO_SL_DETAIL, {}});

    std::string unfit_mechanics;
    // Joins the unfit flags in flag order: martingale plus grid gives "martingale, grid stacking".
    // An empty string afterwards means that no flag was unfit.
    for (const auto& f : out.flags) {
        if (f.level != "unfit") continue;
        if (!unfit_mechanics.empty()) unfit_mechanics += ", ";
        unfit_mechanics += mechanic_of(f.title);
    }
    if (!unfit_mechanics.empty()) {
        out.fit = false;
        out.level = "unfit";
        out.headline = "Not suitable for prop-firm challenges as configured — " + unfit_mechanics +
                       " detected in the inputs.";
    } else if (!out.flags.empty()) {
        // Every remaining flag is "caution" or "note".
        out.level = "caution";
        out.headline = "Usable, but review these against your firm's prohibited-practices rules first.";
    } else {
        // Only the headline is set here; fit and level keep their defaults, true and "ok".
        out.headline = "No prohibited strategy mechanics detected in the inputs.";
    }
    return out;
}

Json public_dict(const StrategyFlag& flag) {
    return Json{{"level", flag.level}, {"title", flag.title}, {"detail", flag.detail}, {"inputs", flag.inputs}};
}

Json flags_json(const std::vector<StrategyFlag>& flags) {
    // Starts as an explicit array so that no flags serialize as [] and not as null.
    Json out = Json::array();
    for (const auto& f : flags) out.push_back(public_dict(f));
    return out;
}

}  // namespace hv::strategy
