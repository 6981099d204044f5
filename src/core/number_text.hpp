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

// parse_decimal_trimmed(s) with the number, bit for bit the same, written to `out`; false
// when `s` is not a number. For a text inside a buffer that ends at `readable_end`: short
// plain decimals ("-1234.56") are read several digits at a time when the 32 bytes from the
// start of `s` lie inside the buffer.
bool parse_decimal_trimmed(std::string_view s, const char* readable_end, double& out);

}  // namespace hv::core
