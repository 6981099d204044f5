// Reading the values platforms print in their reports and trade lists: money such as
// "$1,330.00", "($1,330.00)" for a loss, "1 234,56 €" or "-45.13 USDT", percentages such as
// "12.12%", and the "money (percent)" pairs of single-test reports ("67.73 (12.12%)",
// "12.12% (67.73)").
#pragma once

#include <optional>
#include <string_view>

namespace hv::oos {

struct ValueText {
    std::optional<double> amount;   // the part without a percent sign
    std::optional<double> percent;  // the part with a percent sign
};

// One amount: an optional sign (also U+2212 and accounting parentheses), currency symbols or
// codes before or after, digits grouped by commas, full stops, apostrophes or spaces. When
// both a comma and a full stop occur, the later one is the decimal mark; a lone comma is the
// decimal mark unless exactly three digits follow it. `is_percent` tells whether a percent
// sign was present. Absent when the text holds no such number.
std::optional<double> parse_amount(std::string_view text, bool* is_percent = nullptr);

// A value cell: one amount, or two where the second stands in parentheses after the first.
// Each goes to `amount` or `percent` by whether it carries a percent sign.
ValueText parse_value_text(std::string_view text);

}  // namespace hv::oos
