#include "oos/values.hpp"

#include <charconv>
#include <cmath>
#include <string_view>

namespace hv::oos {

namespace {

std::optional<double> parse_decimal(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.front() == '+' || s.front() == '-') return std::nullopt;
    double v = 0.0;
    const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
    return negative ? -v : v;
}

}  // namespace

std::optional<double> _num(const Json& value) {
    std::optional<double> v;
    if (value.is_number()) v = value.get<double>();
    else if (value.is_boolean()) v = value.get<bool>() ? 1.0 : 0.0;
    else if (value.is_string()) v = parse_decimal(value.get_ref<const std::string&>());
    if (v && std::isnan(*v)) return std::nullopt;
    return v;
}

std::optional<double> _normalise_dd(std::optional<double> drawdown) {
    if (!drawdown) return std::nullopt;
    const double v = std::fabs(*drawdown);
    return v <= 1.5 ? v * 100.0 : v;
}

}  // namespace hv::oos
