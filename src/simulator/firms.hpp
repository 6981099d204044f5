// The prop-firm challenge rules the simulator knows, in the order the simulation page lists
// them. Percentages are fractions of the initial balance.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace hv::simulator {

// How a day's loss floor is measured: a fixed share of the initial balance below the day's
// starting equity, or a share of the day's starting equity itself.
enum class DailyBasis { initial, day_start };

struct FirmRules {
    std::string key;
    std::string label;
    std::array<double, 2> targets{};  // profit target of phase 1, phase 2
    double daily_loss = 0.0;
    DailyBasis daily_basis = DailyBasis::initial;
    double max_loss = 0.0;
    int min_days = 0;
    int min_profit_days = 0;
    std::optional<double> profit_day_threshold;  // 0.005 when not set
};

inline constexpr double DEFAULT_PROFIT_DAY_THRESHOLD = 0.005;

// The longest a phase is simulated, in days.
inline constexpr int MAX_DAYS = 400;

inline const std::vector<FirmRules> FIRMS = {
    {"ftmo", "FTMO 2-Step", {0.10, 0.05}, 0.05, DailyBasis::initial, 0.10, 4, 0, std::nullopt},
    {"the5ers_new", "The5ers High Stakes (New)", {0.10, 0.05}, 0.05, DailyBasis::day_start, 0.10,
     0, 3, 0.005},
    {"the5ers_classic", "The5ers High Stakes (Classic)", {0.08, 0.05}, 0.05,
     DailyBasis::day_start, 0.10, 0, 3, 0.005},
};

// The rules for a firm key, or nullptr when the key is not one of FIRMS.
const FirmRules* find_firm(std::string_view key);

// The rules a simulation uses for a firm key: its own, or the "ftmo" rules for an unknown key.
const FirmRules& rules_for(std::string_view key);

}  // namespace hv::simulator
