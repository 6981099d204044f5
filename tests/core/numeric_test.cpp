#include <cmath>
#include <cstdlib>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/numeric.hpp"

namespace hv::core {
namespace {

Column text_column(const std::vector<std::string>& texts) {
    Column c;
    for (const auto& t : texts) c.push_text(t);
    return c;
}

struct CoerceCase {
    std::string text;
    std::optional<double> expected;  // nullopt: missing
};

class ToNumericText : public ::testing::TestWithParam<CoerceCase> {};

TEST_P(ToNumericText, CoercesOneText) {
    const auto& c = GetParam();
    NumericColumn out = _to_numeric(text_column({c.text}));
    ASSERT_EQ(out.size(), 1u);
    if (c.expected) {
        EXPECT_DOUBLE_EQ(out[0], *c.expected) << c.text;
    } else {
        EXPECT_TRUE(std::isnan(out[0])) << c.text << " gave " << out[0];
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ToNumericText,
    ::testing::Values(
        CoerceCase{"1,5", 15.0},                 // a decimal comma reads as a thousands comma
        CoerceCase{"$125", 125.0}, CoerceCase{"12.5%", 12.5},
        CoerceCase{"\xC2\xA0-3", -3.0},          // no-break space before the sign
        CoerceCase{"1 234 567.25", 1234567.25}, CoerceCase{"+4", 4.0},
        CoerceCase{"-0.5e2", -50.0}, CoerceCase{".5", 0.5}, CoerceCase{"5.", 5.0},
        CoerceCase{"1E-3", 0.001}, CoerceCase{"\t7\t", 7.0},
        CoerceCase{"n/a", std::nullopt}, CoerceCase{"\xE2\x82\xAC" "5", std::nullopt},  // euro
        CoerceCase{"", std::nullopt}, CoerceCase{" % $", std::nullopt},
        CoerceCase{"nan", std::nullopt}, CoerceCase{"1.2.3", std::nullopt},
        CoerceCase{"--1", std::nullopt}, CoerceCase{"+-1", std::nullopt},
        CoerceCase{"1e", std::nullopt}, CoerceCase{"0x10", std::nullopt},
        CoerceCase{"12abc", std::nullopt}, CoerceCase{"\xE2\x88\x92" "3", std::nullopt}));

TEST(ToNumeric, InfinityWordsReadAsInfinities) {
    NumericColumn out = _to_numeric(text_column({"inf", "-Infinity", "+INF"}));
    EXPECT_EQ(out[0], std::numeric_limits<double>::infinity());
    EXPECT_EQ(out[1], -std::numeric_limits<double>::infinity());
    EXPECT_EQ(out[2], std::numeric_limits<double>::infinity());
}

TEST(ToNumeric, KeepsNumbersAndMissingAndDropsBooleans) {
    Column c;
    c.push_number(2.5);
    c.push_missing();
    c.push_bool(true);
    c.push_text("3");
    c.push_number(-1.0);
    NumericColumn out = _to_numeric(c);
    ASSERT_EQ(out.size(), 5u);
    EXPECT_EQ(out[0], 2.5);
    EXPECT_TRUE(std::isnan(out[1]));
    EXPECT_TRUE(std::isnan(out[2]));  // a boolean workbook cell is not a number
    EXPECT_EQ(out[3], 3.0);
    EXPECT_EQ(out[4], -1.0);
}

// A column given up takes its numbers' storage over: a boolean's 1.0 and a text's slot in it
// must still come out as the copy has them.
TEST(ToNumeric, ColumnGivenUpGivesTheSameNumbersAndIsLeftEmpty) {
    Column mixed;
    mixed.push_bool(true);
    mixed.push_number(2.5);
    mixed.push_text("1,234");
    mixed.push_missing();
    mixed.push_text("n/a");
    mixed.push_number(-0.0);
    Column numbers_only;
    numbers_only.push_number(1.0);
    numbers_only.push_missing();
    numbers_only.push_number(7.0);
    // Long runs of numbers broken at the edges of eight-cell runs and in the last few cells.
    Column long_runs;
    for (int r = 0; r < 37; ++r) {
        if (r == 8 || r == 36) long_runs.push_missing();
        else if (r == 15) long_runs.push_text("12");
        else if (r == 16) long_runs.push_bool(false);
        else long_runs.push_number(r + 0.5);
    }
    for (Column c : {mixed, numbers_only, long_runs, text_column({"4", "x", "5%"}), Column{}}) {
        const NumericColumn copied = _to_numeric(c);
        const NumericColumn taken = _to_numeric(std::move(c));
        ASSERT_EQ(taken.size(), copied.size());
        for (std::size_t r = 0; r < copied.size(); ++r) {
            if (std::isnan(copied[r])) {
                EXPECT_TRUE(std::isnan(taken[r])) << "row " << r;
            } else {
                EXPECT_EQ(taken[r], copied[r]) << "row " << r;
                EXPECT_EQ(std::signbit(taken[r]), std::signbit(copied[r])) << "row " << r;
            }
        }
        EXPECT_EQ(c.size(), 0u);
    }
    EXPECT_TRUE(std::isnan(_to_numeric(Column(mixed))[0]));
    EXPECT_EQ(_to_numeric(Column(mixed))[2], 1234.0);
}

struct IntegerCase {
    std::vector<double> values;
    bool expected;
};

class IsIntegerSeries : public ::testing::TestWithParam<IntegerCase> {};

TEST_P(IsIntegerSeries, Decides) {
    EXPECT_EQ(_is_integer_series(GetParam().values), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, IsIntegerSeries,
    ::testing::Values(IntegerCase{{1.0, 2.0000000001, NAN, NAN}, true},
                      IntegerCase{{NAN, NAN}, false}, IntegerCase{{}, false},
                      IntegerCase{{1.0, 2.5}, false}, IntegerCase{{-3.0, 0.0, 7.0}, true},
                      IntegerCase{{1e6 + 5.0}, true},      // tolerance grows with magnitude
                      IntegerCase{{100000.5}, true},       // within 1e-5 * 100000 = 1
                      IntegerCase{{0.5}, false},           // rounds to 0: tolerance 1e-8
                      IntegerCase{{1.0001}, false},
                      IntegerCase{{std::numeric_limits<double>::infinity()}, false},
                      // Blocks of eight: whole numbers of any size and sign; a near-whole value,
                      // a fraction, NaN or an infinity inside a block or in the tail after it.
                      IntegerCase{{0, -0.0, 1, -7, 4503599627370495.0, 0x1p60, -0x1p53, 42, 3, 5}, true},
                      IntegerCase{{1, 2, 3, 100000.5, 5, 6, 7, 8, 2.0000000001}, true},
                      IntegerCase{{1, 2, 3, 4, 5, 6, 0.25, 8}, false},
                      IntegerCase{{1, 2, 3, NAN, 5, 6, 7, 8, 1, 2, 3, NAN, 5, 6, 7, 8}, true},
                      IntegerCase{{1, 2, 3, NAN, 5, 6, 7, 8, 1, 2, 3, std::numeric_limits<double>::infinity(), 5, 6, 7, 8}, false},
                      IntegerCase{{1, 2, 3, 4, 5, 6, 7, 8, 2.5}, false},
                      IntegerCase{{NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN, NAN}, false}));

}  // namespace
}  // namespace hv::core

namespace hv::core {
namespace {

// Numbers read from text must be the correctly rounded double, as strtod gives it, whichever
// internal path parses them (short plain decimals take a quicker one).
TEST(ToNumeric, AgreesWithStrtodOnTrickyDecimals) {
    std::vector<std::string> texts = {"0.1", "0.3", "9007199254740993", "9007199254740992.5",
                                      "123456789012345.678", "1.7976931348623157e308", "4.9e-324",
                                      "0.000000000000000000001", "2.2250738585072014e-308",
                                      "-1234.5678", "7.0000000000000000001", "1e23", "8.589973e9"};
    // Plain decimals of growing length and fraction, from a fixed pattern of digits.
    std::string digits = "31415926535897932384626";
    for (std::size_t len = 1; len <= digits.size(); ++len)
        for (std::size_t point = 0; point <= len; point += 3) {
            std::string t = digits.substr(0, len);
            t.insert(point, ".");
            texts.push_back(t);
        }
    Column c;
    for (const auto& t : texts) c.push_text(t);
    NumericColumn out = _to_numeric(c);
    for (std::size_t i = 0; i < texts.size(); ++i)
        EXPECT_EQ(out[i], std::strtod(texts[i].c_str(), nullptr)) << texts[i];
}

}  // namespace
}  // namespace hv::core
