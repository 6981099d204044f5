/*
 * Pins down two value helpers: one turns a JSON value into a number or nothing, the other brings a
 * drawdown to a positive percentage.
 */
#include <cmath>
#include <optional>
#include <vector>

#include <gtest/gtest.h>

#include "oos/values.hpp"

namespace hv::oos {
namespace {

TEST(Num, ReadsNumbersFromAnyValue) {
    struct Case {
        Json value;
        std::optional<double> expected;
    };
    // Text must be a number from end to end apart from outer spaces, so 12x and 1,5 give nothing,
    // and NaN counts as no value whether written or numeric.
    const std::vector<Case> cases = {
        {3, 3.0},          {1.5, 1.5},        {"1.5", 1.5},     {" 2 ", 2.0},
        {"-0.25", -0.25},  {"+4", 4.0},       {"1e3", 1000.0},  {true, 1.0},
        {"abc", std::nullopt}, {"12x", std::nullopt}, {"", std::nullopt},
        {"nan", std::nullopt}, {NAN, std::nullopt},   {nullptr, std::nullopt},
        {Json::array({1}), std::nullopt}, {"--1", std::nullopt}, {"1,5", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(_num(c.value), c.expected) << c.value.dump();
}

TEST(NormaliseDd, FractionsUpToOneAndAHalf) {
    struct Case {
        std::optional<double> in, out;
    };
    // The sign is dropped before the size is judged: -0.05 becomes 0.05 and then 5, -9 just 9. The
    // limit itself still scales, 1.5 to 150, while 1.6 is already a percentage.
    const std::vector<Case> cases = {
        {0.12, 12.0}, {1.4, 140.0}, {1.5, 150.0}, {1.2, 120.0},
        {1.6, 1.6},   {-9.0, 9.0},  {-0.05, 5.0}, {std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        const auto r = _normalise_dd(c.in);
        ASSERT_EQ(r.has_value(), c.out.has_value());
        if (r) {
            EXPECT_NEAR(*r, *c.out, 1e-12) << *c.in;
        }
    }
}

}  // namespace
}  // namespace hv::oos
