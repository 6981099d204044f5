// The prop-firm limit table behind the profile gate: firm key -> label and maximum loss.
#pragma once

#include <array>
#include <optional>
#include <string_view>

namespace hv::evaluate {

struct FirmLimit {
    std::string_view key;
    std::string_view label;
    std::optional<double> max_loss;  // percent; absent for "none"
};

inline constexpr std::array<FirmLimit, 4> FIRM_LIMITS = {{
    {"ftmo", "FTMO 2-Step", 10.0},
    {"the5ers_new", "The5ers High Stakes (New)", 10.0},
    {"the5ers_classic", "The5ers High Stakes (Classic)", 10.0},
    {"none", "No prop firm", std::nullopt},
}};

// The row of `key`; an unknown key gives the "none" row.
const FirmLimit& firm_limit(std::string_view key);

}  // namespace hv::evaluate
