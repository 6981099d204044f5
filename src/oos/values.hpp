// Reading loose values into numbers for the out-of-sample comparison.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace hv::oos {

using Json = nlohmann::ordered_json;

// Metric key -> value; a key is present only when a value was found.
using Metrics = std::map<std::string, double, std::less<>>;

// A number from any value: numbers as they are, booleans as 1 and 0, texts read as decimal
// numbers (white space around them allowed); absent for anything else and for NaN.
std::optional<double> _num(const Json& value);

// A drawdown in percent: its magnitude, and a magnitude of at most 1.5 is taken as a fraction,
// unless the name of its column (or label) says it holds percent ("%", "pct", "percent").
std::optional<double> _normalise_dd(std::optional<double> drawdown, std::string_view name = {});

}  // namespace hv::oos
