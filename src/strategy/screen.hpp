// The strategy screen: looks at input names for position-sizing and trade-management mechanics
// that prop firms forbid or restrict (martingale, averaging, grids, many open positions,
// hedging, scalping) and notes a missing stop-loss input. Names are matched by lower-case
// substring against fixed stem lists; the recommended value matters in two rules only.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace hv::strategy {

using Json = nlohmann::ordered_json;

// Stem lists: a stem hits a name when it occurs anywhere in the lower-cased name.
inline const std::vector<std::string> _MULT = {"multipl",  "exponent", "martingale",
                                               "lotmult",  "lot_mult", "lot mult"};
inline const std::vector<std::string> _GRID = {"grid", "spacing"};
inline const std::vector<std::string> _MAXPOS = {
    "maxopen",     "max open",     "max_open",  "maxtrades",  "max trades", "max_trades",
    "maxposition", "max position", "maxorders", "max orders", "concurrent", "simultaneous"};
inline const std::vector<std::string> _AVERAGE = {"averaging",   "cost average", "cost_average",
                                                  "costaverage", "dca",          "add to loss"};
inline const std::vector<std::string> _HEDGE = {"hedge"};
inline const std::vector<std::string> _SCALP = {"scalp", "hft"};
inline const std::vector<std::string> _SL = {"stoploss", "stop_loss",     "stop loss",
                                             "stop-loss", "stoppips",     "stop pips",
                                             "stopdistance", "stop_distance", "sl_pips",
                                             "slpips"};

// Words that make a multiplier size a distance (a stop, a target, a trailing step, a band or
// channel width) rather than a position, and words that keep it a position size.
inline const std::vector<std::string> _DISTANCE_WORDS = {
    "atr",    "stop",   "sl",         "tp",   "take",    "trail",    "trailing",
    "target", "range",  "volatility", "band", "channel", "deviation", "dev"};
inline const std::vector<std::string> _SIZE_WORDS = {"lot", "lots", "volume", "size",
                                                     "sizing", "position", "martingale"};

// A multiplier that scales a distance, not a position: the name has a distance word and no
// size word ("ATRMultiplier", "SL_Multiplier", "BandMultiplier"; not "LotMultiplier").
bool _sizes_a_distance(std::string_view name);

// One raised flag. `level` is "unfit", "caution" or "note"; `inputs` holds the names that
// raised it, spelled as passed in and in input order (empty for the stop-loss note).
struct StrategyFlag {
    std::string level;
    std::string title;
    std::string detail;
    std::vector<std::string> inputs;
};

struct StrategyScreen {
    bool fit = true;               // false only when level is "unfit"
    std::string level = "ok";      // "unfit", "caution" or "ok"
    std::string headline;
    std::vector<StrategyFlag> flags;  // in the fixed flag order; empty when nothing was raised
};

// One input: its name and recommended value. The value is any JSON scalar so that a boolean
// can be told apart from a number.
using ScreenInput = std::pair<std::string, Json>;

// true when `value` is an integer or a real and not a true/false value.
bool _isnum(const Json& value);
// true when any stem of `stems` is a substring of `lower_name`.
bool _hit(const std::string& lower_name, const std::vector<std::string>& stems);

StrategyScreen screen_strategy(const std::vector<ScreenInput>& inputs);

// Field maps (`level`, `title`, `detail`, `inputs`) as the result record stores them.
Json public_dict(const StrategyFlag& flag);
Json flags_json(const std::vector<StrategyFlag>& flags);

}  // namespace hv::strategy
