/*
 * Pins the exact text and rounding that the number formatters give, mostly as tables of value,
 * digits and wanted string. Rounding works on the stored binary value, with exact ties going to
 * the even digit, and the other formatters are checked at the points where their layout changes.
 * Those points are a carry into a new digit, a switch to exponent form or a scale word, and a
 * negative value that rounds to zero. The tests share no state, and the table loops stream the
 * input value so that a failing row can be told apart.
 */
#include "core/format.hpp"

#include <gtest/gtest.h>

#include <tuple>

using namespace hv::core;

// 62.5 and 0.125 are exact in binary, so they are true ties and go to the even digit: 62 and 0.12.
// 1.005 and 2.675 are stored slightly below the tie and so go down. 79.96 carries into the whole
// part and still keeps its one decimal.
TEST(Format, FixedRoundsTiesToEvenOnTheBinaryValue) {
    const std::tuple<double, int, const char*> cases[] = {
        {62.5, 0, "62"}, {63.5, 0, "64"}, {1.005, 2, "1.00"}, {2.675, 2, "2.67"},
        {0.125, 2, "0.12"}, {-1.25, 1, "-1.2"}, {79.96, 1, "80.0"},
    };
    for (auto [v, d, want] : cases) EXPECT_EQ(fixed(v, d), want) << v;
}

TEST(Format, RoundToMatchesPrintedValue) {
    EXPECT_DOUBLE_EQ(round_to(1.005, 2), 1.0);
    EXPECT_DOUBLE_EQ(round_to(0.12345, 4), 0.1235);  // binary value lies above the tie
    EXPECT_DOUBLE_EQ(round_to(2.5, 0), 2.0);
    EXPECT_DOUBLE_EQ(round_whole(3.5), 4.0);
    EXPECT_DOUBLE_EQ(round_whole(-2.5), -2.0);
}

TEST(Format, RoundSignificantKeepsLeadingDigits) {
    EXPECT_DOUBLE_EQ(round_significant(0.012345, 3), 0.0123);
    // Four digits here means rounding at the 28th decimal place, while two digits of 98765 means
    // rounding left of the point, to 99000. Zero has no leading digit to count from and must come
    // back as zero.
    EXPECT_DOUBLE_EQ(round_significant(1.23456e-25, 4), 1.235e-25);
    EXPECT_DOUBLE_EQ(round_significant(98765.0, 2), 99000.0);
    EXPECT_DOUBLE_EQ(round_significant(0.0, 4), 0.0);
}

TEST(Format, ThousandsGroupsIntegerDigits) {
    // Rounding comes before grouping: 999.6 becomes 1000 and only then gains its comma.
    EXPECT_EQ(thousands(999.6, 0), "1,000");
    EXPECT_EQ(thousands(8000, 0), "8,000");
    EXPECT_EQ(thousands(1234567.891, 1), "1,234,567.9");
    EXPECT_EQ(thousands(-1234, 0), "-1,234");
    EXPECT_EQ(thousands(123, 0), "123");
}

// Exponent form starts at 1e6 and below 1e-4, so 0.0001 stays plain while 0.00001 becomes 1e-05.
// Trailing zeros are dropped.
TEST(Format, GeneralIsSixSignificantDigits) {
    const std::pair<double, const char*> cases[] = {
        {10.0, "10"}, {1.25, "1.25"}, {2e6, "2e+06"}, {14.0, "14"}, {2.50, "2.5"},
        {1234567, "1.23457e+06"}, {0.5, "0.5"}, {0.0001, "0.0001"}, {0.00001, "1e-05"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(general(v), want) << v;
}

TEST(Format, SentenceNumbersHoldAtMostSixSignificantDigits) {
    struct Case {
        double v;
        int decimals;
        const char* want;
    };
    // The asked decimals hold only while the result fits six significant digits: 9999.99 fits, but
    // 12345.678 would need seven and becomes 12345.7. Leading zeros don't count as digits. The
    // scale word follows the rounded value, so 999999.6 reads "1 million"; from 1e15 exponent form
    // takes over.
    for (auto [v, d, want] : {Case{1.2345, 2, "1.23"}, Case{9999.99, 2, "9999.99"},
                              Case{12345.678, 2, "12345.7"}, Case{1e308, 2, "1e+308"},
                              Case{1234567.0, 0, "1.23457 million"}, Case{0.000123, 1, "0.0"},
                              Case{0.0001234567, 10, "0.000123457"}, Case{99999.999, 2, "100000"},
                              Case{999999.6, 0, "1 million"}, Case{2.5e9, 0, "2.5 billion"},
                              Case{-4.2e13, 0, "-42 trillion"}, Case{1e15, 0, "1e+15"},
                              Case{-250000.0, 1, "-250000"}, Case{1e-300, 2, "0.00"},
                              Case{-1e-300, 2, "0.00"}, Case{123456789.123, 2, "123.457 million"},
                              Case{-1e308, 0, "-1e+308"}})
        EXPECT_EQ(sentence_fixed(v, d), want) << v;
    // The same limit with commas: 999999.4 rounds to 999,999 and stays below the word "million".
    for (auto [v, d, want] : {Case{125000.0, 0, "125,000"}, Case{999999.4, 0, "999,999"},
                              Case{1234.5, 1, "1,234.5"}, Case{123456789.123, 0, "123.457 million"},
                              Case{-1234567.89, 2, "-1.23457 million"}, Case{123456.78, 2, "123,457"},
                              Case{1e308, 0, "1e+308"}, Case{-1e-300, 1, "0.0"},
                              Case{-0.04, 1, "0.0"}, Case{-12.5, 1, "-12.5"}})
        EXPECT_EQ(sentence_thousands(v, d), want) << v;
}

TEST(Format, UnsignedZeroOnlyAZeroLosesItsSign) {
    EXPECT_EQ(unsigned_zero("-0.0"), "0.0");
    EXPECT_EQ(unsigned_zero("-0"), "0");
    EXPECT_EQ(unsigned_zero("-0.1"), "-0.1");
    EXPECT_EQ(unsigned_zero("-1,000.0"), "-1,000.0");
    EXPECT_EQ(unsigned_zero("0.0"), "0.0");
}

TEST(Format, ShortestReadsBackLikeAPythonFloat) {
    const std::pair<double, const char*> cases[] = {
        {45.0, "45.0"}, {0.333, "0.333"}, {0.1 + 0.2, "0.30000000000000004"}, {1e-05, "1e-05"},
        {1e16, "1e+16"}, {123456789012345.0, "123456789012345.0"}, {-2.5, "-2.5"},
        {0.0001, "0.0001"}, {0.0, "0.0"}, {1.5e300, "1.5e+300"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(shortest(v), want) << v;
    EXPECT_EQ(integer(152), "152");
}

// Being whole is not enough at large sizes: 1e15 keeps its ".0" and 1.5e20 its exponent form.
TEST(Format, PlainDropsThePointOfWholeValuesOnly) {
    const std::pair<double, const char*> cases[] = {
        {7.0, "7"}, {-3.0, "-3"}, {2.125, "2.125"}, {0.0, "0"}, {1e15, "1000000000000000.0"},
        {1.5e20, "1.5e+20"}, {12814.01, "12814.01"},
    };
    for (auto [v, want] : cases) EXPECT_EQ(plain(v), want) << v;
}
