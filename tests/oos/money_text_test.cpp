/*
 * Checks how report text becomes numbers: parse_amount reads one amount with its sign, separators,
 * currency and percent mark, and parse_value_text splits cells such as "67.73 (12.12%)" into an
 * amount and a percentage. Both tests run over tables of cases, in which an absent value means
 * that the text must be refused.
 */
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oos/money_text.hpp"

namespace hv::oos {
namespace {

TEST(MoneyText, Amounts) {
    struct Case {
        const char* text;
        std::optional<double> value;
        bool percent;
    };
    // The literals with \x escapes are split in two because a hex escape takes in as many hex
    // digits as follow; joined, the digits of the amount would become part of the escape.
    const std::vector<Case> cases = {
        {"$1,330.00", 1330.0, false},
        {"($1,330.00)", -1330.0, false},
        {"-$45.50", -45.5, false},
        {"$-45.50", -45.5, false},
        {"\xE2\x88\x92" "12.5", -12.5, false},         // U+2212 minus sign
        {"1\xC2\xA0" "234,56 \xE2\x82\xAC", 1234.56, false},  // no-break space, euro sign
        {"1.234.567,5", 1234567.5, false},
        {"1'234.50 CHF", 1234.5, false},
        {"-7 033.22", -7033.22, false},
        {"USD 12", 12.0, false},
        {"-44.33 USDT", -44.33, false},
        {"\xC2\xA3" "3.10", 3.1, false},              // pound sign
        {"12,5", 12.5, false},                         // a decimal comma
        {"12,500", 12500.0, false},                    // three digits: a thousands comma
        {"53.85%", 53.85, true},
        {" 1.5e3 ", 1500.0, false},
        {"6 days", std::nullopt, false},
        {"n/a", std::nullopt, false},
        {"", std::nullopt, false},
        {"1.2.3,4,5", std::nullopt, false},
        {"(-5)", std::nullopt, false},
        {"12 34 EURUSD", std::nullopt, false},
        {"nan", std::nullopt, false},
    };
    for (const auto& c : cases) {
        // Starts as false for each case, so a percent mark from an earlier text cannot carry over.
        bool pct = false;
        const auto v = parse_amount(c.text, &pct);
        // Fatal, because both optionals are dereferenced below once v is known to hold a value.
        ASSERT_EQ(v.has_value(), c.value.has_value()) << c.text;
        if (!v) continue;
        EXPECT_DOUBLE_EQ(*v, *c.value) << c.text;
        EXPECT_EQ(pct, c.percent) << c.text;
    }
}

TEST(MoneyText, MoneyAndPercentPairs) {
    struct Case {
        const char* text;
        std::optional<double> amount, percent;
    };
    // Order does not matter, the percent sign decides. Parentheses around the whole text mean a
    // negative amount and not a pair. An unreadable second part leaves the amount, but an
    // unreadable first part discards both.
    const std::vector<Case> cases = {
        {"67.73 (12.12%)", 67.73, 12.12},
        {"12.12% (67.73)", 67.73, 12.12},
        {"1 200.00 (1.18%)", 1200.0, 1.18},
        {"21 (53.85%)", 21.0, 53.85},
        {"($500.00)", -500.0, std::nullopt},
        {"0.089", 0.089, std::nullopt},
        {"4.2%", std::nullopt, 4.2},
        {"15 (abc)", 15.0, std::nullopt},
        {"abc (15%)", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const ValueText v = parse_value_text(c.text);
        EXPECT_EQ(v.amount, c.amount) << c.text;
        EXPECT_EQ(v.percent, c.percent) << c.text;
    }
}

}  // namespace
}  // namespace hv::oos
