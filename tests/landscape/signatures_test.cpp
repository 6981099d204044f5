/*
 * Checks how rows of metrics become signatures, how equal signatures are numbered as distinct
 * results, and how the tested range of an input column is measured. Columns go into an owned table
 * whose view is passed to outcome_signature, which gives one signature per row. distinct_results
 * turns signatures into a result number per row and the first row of each result; count_distinct
 * then works either on raw signatures or on those numbers at chosen positions. The range test
 * stands apart and reads its columns directly.
 */
#include <cmath>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "landscape/signatures.hpp"
#include "landscape/tested_ranges.hpp"
#include "ml/rng.hpp"

namespace {

using namespace hv::landscape;
using hv::landscape::test::OwnedTable;

// The tables built by metrics() have columns for just three of these keys, so tests passing this
// list also rely on keys without a column being skipped.
const std::vector<std::string> ALL_KEYS = {"profit_factor", "recovery_factor", "sharpe",
                                           "drawdown", "trades", "net_profit"};

// Lengths are not checked against each other here, which lets the mismatch test build an uneven
// table.
OwnedTable metrics(std::vector<double> pf, std::vector<double> dd, std::vector<double> np) {
    OwnedTable t;
    t.add("profit_factor", std::move(pf));
    t.add("drawdown", std::move(dd));
    t.add("net_profit", std::move(np));
    return t;
}

TEST(OutcomeSignature, EqualAfterRoundingToFourDecimals) {
    struct Case {
        double a, b;
        bool same;
    } cases[] = {
        {1.23451, 1.23449, true},   // both 1.2345
        {1.23451, 1.23461, false},  // 1.2345 vs 1.2346
        {0.03125, 0.0312, true},    // exact tie rounds to even
        {0.09375, 0.0937, false},   // exact tie rounds up to 0.0938
        {1.23445, 1.2344, true},    // 12344.5 once scaled: halves go to even
        {1.23445, 1.2345, false},
        {1.23495, 1.235, true},     // 12349.5 once scaled
        {-0.00001, 0.0, true},      // -0.0 equals 0.0
    };
    for (const Case& c : cases) {
        // Drawdown and net profit are equal in both rows, so the rounded profit factor alone
        // decides whether the signatures match.
        OwnedTable t = metrics({c.a, c.b}, {5.0, 5.0}, {100.0, 100.0});
        auto sig = outcome_signature(t.view(), ALL_KEYS);
        EXPECT_EQ(sig[0] == sig[1], c.same) << c.a << " vs " << c.b;
    }
}

TEST(OutcomeSignature, RowsAreHashedWholeAndWithoutTheirPosition) {
    OwnedTable t = metrics({1.5, 1.5, 1.2, 1.5}, {5.0, 6.0, 5.0, 5.0}, {100.0, 100.0, 100.0, 100.0});
    auto sig = outcome_signature(t.view(), ALL_KEYS);
    EXPECT_NE(sig[0], sig[1]);  // differs in drawdown only
    EXPECT_NE(sig[0], sig[2]);  // differs in profit factor only
    EXPECT_EQ(sig[0], sig[3]);  // same row at another position
    // Swapping values between columns is a different row.
    OwnedTable swapped = metrics({5.0}, {1.5}, {100.0});
    // Both rows hold 1.5, 5.0 and 100.0, so a signature that merely summed the columns would fail
    // here.
    EXPECT_NE(outcome_signature(swapped.view(), ALL_KEYS)[0], sig[0]);
}

TEST(OutcomeSignature, UsesOnlyMappedSignatureMetrics) {
    OwnedTable t = metrics({1.5, 1.5}, {5.0, 9.0}, {100.0, 100.0});
    t.add("expected_payoff", {1.0, 2.0});  // not a signature metric
    // Drawdown not among the mapped keys: the rows agree on what is left.
    auto sig = outcome_signature(t.view(), {"profit_factor", "net_profit"});
    EXPECT_EQ(sig[0], sig[1]);
    auto with_dd = outcome_signature(t.view(), {"profit_factor", "net_profit", "drawdown"});
    EXPECT_NE(with_dd[0], with_dd[1]);
    // A key mapped but without a column is skipped, not an error.
    auto extra = outcome_signature(t.view(), {"profit_factor", "net_profit", "sharpe"});
    // The whole vectors must match: a skipped key may not mix even a placeholder into the
    // signature.
    EXPECT_EQ(extra, sig);
}

TEST(OutcomeSignature, MismatchedColumnsAreRejected) {
    OwnedTable t = metrics({1.5, 1.5}, {5.0}, {100.0, 100.0});
    EXPECT_THROW(outcome_signature(t.view(), ALL_KEYS), std::invalid_argument);
}

TEST(DistinctResults, RepresentativesAreFirstPassesInRowOrder) {
    // Numbers follow first appearance: 7 gets 0, 3 gets 1 and 9 gets 2, whatever the size of the
    // signatures.
    const std::vector<Signature> sig = {7, 3, 7, 9, 3, 3};
    DistinctResults d = distinct_results(sig);
    EXPECT_EQ(d.count(), 3u);
    EXPECT_EQ(d.representatives, (std::vector<std::size_t>{0, 1, 3}));
    EXPECT_EQ(d.index, (std::vector<std::uint32_t>{0, 1, 0, 2, 1, 1}));
    EXPECT_EQ(count_distinct(sig), 3u);
    const std::vector<std::size_t> some = {1, 4, 5};
    EXPECT_EQ(count_distinct(d.index, some), 1u);
}

// Distinct results among some passes, counted from any numbering of the results: numbers on
// either side of a word of the table, repeats, and no passes at all.
TEST(DistinctResults, CountedAmongPositionsByTheirNumbers) {
    // Numbers may have gaps: 5000 appears among nine entries, so storage sized by the entry count
    // would be too small.
    const std::vector<std::uint32_t> results = {63, 64, 0, 63, 127, 128, 5000, 64, 0};
    struct Case {
        std::vector<std::size_t> positions;
        std::size_t distinct;
    };
    // Positions index into results and are not result numbers: 0, 1, 3 and 7 read 63, 64, 63 and
    // 64, giving 2.
    const Case cases[] = {{{}, 0},           {{2}, 1},          {{0, 3}, 1},
                          {{0, 1, 3, 7}, 2}, {{4, 5, 6}, 3},    {{0, 1, 2, 3, 4, 5, 6, 7, 8}, 6}};
    for (const Case& c : cases) EXPECT_EQ(count_distinct(results, c.positions), c.distinct) << c.positions.size();
}

TEST(DistinctResults, LargeTablesAgreeWithAnOrderedMap) {
    hv::ml::Rng rng(21);
    std::vector<Signature> sig(100000);
    // Multiplying by an odd constant modulo 2^64 is one-to-one, so different draws stay different
    // while their values spread over the full width.
    for (auto& s : sig) s = rng.below(30000) * 0x9e3779b97f4a7c15ULL;
    DistinctResults d = distinct_results(sig);
    std::map<Signature, std::uint32_t> seen;
    std::vector<std::size_t> reps;
    for (std::size_t i = 0; i < sig.size(); ++i) {
        // try_emplace leaves a known signature's number alone; a new one takes the count of
        // representatives so far, so numbers run in first-seen order.
        auto [it, fresh] = seen.try_emplace(sig[i], static_cast<std::uint32_t>(reps.size()));
        if (fresh) reps.push_back(i);
        ASSERT_EQ(d.index[i], it->second) << i;
    }
    EXPECT_EQ(d.representatives, reps);
    EXPECT_EQ(count_distinct(sig), reps.size());
    std::vector<std::size_t> every_third;
    std::set<Signature> among;
    for (std::size_t i = 0; i < sig.size(); i += 3) {
        every_third.push_back(i);
        among.insert(sig[i]);
    }
    EXPECT_EQ(count_distinct(d.index, every_third), among.size());
}

TEST(TestedRanges, MinMaxAndDistinctValuesOverPresentValues) {
    OwnedTable t;
    t.add("period", {14, 20, 14, NAN, 8});
    t.add("lots", {0.1, 0.1, 0.1, 0.1, 0.1});
    t.add("empty", {NAN, NAN, NAN, NAN, NAN});
    t.add("signed_zero", {-0.0, 0.0, 1.0, 1.0, 1.0});
    t.add("infinite", {INFINITY, 2.0, NAN, -INFINITY, 2.0});
    t.add("only_infinity", {INFINITY, NAN, INFINITY, INFINITY, NAN});
    auto r = tested_ranges(t.view());
    ASSERT_EQ(r.size(), 6u);
    EXPECT_EQ(r[0].min, 8.0);
    EXPECT_EQ(r[0].max, 20.0);
    EXPECT_EQ(r[0].n_values, 3);
    EXPECT_EQ(r[1].min, 0.1);
    EXPECT_EQ(r[1].max, 0.1);
    EXPECT_EQ(r[1].n_values, 1);
    // A column without present values reports 0 for both ends, so only n_values tells it from a
    // column of real zeros.
    EXPECT_EQ(r[2].min, 0.0);
    EXPECT_EQ(r[2].max, 0.0);
    EXPECT_EQ(r[2].n_values, 0);
    EXPECT_EQ(r[3].n_values, 2);  // -0.0 and 0.0 are one value
    EXPECT_EQ(r[3].min, 0.0);
    // The comparison above also accepts -0.0, so the sign needs its own check; -0.0 comes first in
    // this column.
    EXPECT_FALSE(std::signbit(r[3].min));
    EXPECT_EQ(r[4].min, -INFINITY);
    EXPECT_EQ(r[4].max, INFINITY);
    // Infinities count as values and NaN does not: infinity, 2.0 and -infinity make 3, with the
    // second 2.0 a repeat.
    EXPECT_EQ(r[4].n_values, 3);
    EXPECT_EQ(r[5].min, INFINITY);
    EXPECT_EQ(r[5].max, INFINITY);
    EXPECT_EQ(r[5].n_values, 1);
}

}  // namespace
