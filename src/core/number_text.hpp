// Reading a decimal number from text, shared by the numeric coercion and the readers' type
// inference so that "reads as a number" means the same thing everywhere.
#pragma once

#include <optional>
#include <string_view>

namespace hv::core {

// The whole of `s` read as a decimal number: optional sign, digits with an optional fraction
// (".5" and "5." included), optional exponent. The words inf / infinity (any case, optional
// sign) read as infinities and nan as NaN. Anything else, including an empty text, is nullopt.
std::optional<double> parse_decimal(std::string_view s);

// parse_decimal after dropping leading and trailing ASCII white space.
std::optional<double> parse_decimal_trimmed(std::string_view s);

}  // namespace hv::core
