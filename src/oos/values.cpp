/*
 * Turns loose JSON values into doubles and drawdowns into positive percentages, returning an
 * absent value for what cannot be used.
 */
#include "oos/values.hpp"

#include <cmath>

#include "core/column_plan.hpp"
#include "core/number_text.hpp"

namespace hv::oos {

std::optional<double> _num(const Json& value) {
    std::optional<double> v;
    if (value.is_number()) v = value.get<double>();
    else if (value.is_boolean()) v = value.get<bool>() ? 1.0 : 0.0;
    else if (value.is_string()) v = core::parse_decimal_trimmed(value.get_ref<const std::string&>());
    if (v && std::isnan(*v)) return std::nullopt;
    return v;
}

std::optional<double> _normalise_dd(std::optional<double> drawdown, std::string_view name) {
    if (!drawdown) return std::nullopt;
    const double v = std::fabs(*drawdown);
    if (core::drawdown_unit(name) == core::DrawdownUnit::percent) return v;
    // Without a percent name, -0.25 becomes 25 and 12.5 stays 12.5; 1.5 itself still counts as a
    // fraction and gives 150.
    return v <= 1.5 ? v * 100.0 : v;
}

}  // namespace hv::oos
