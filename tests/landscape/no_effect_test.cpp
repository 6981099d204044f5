#include <cmath>
#include <map>
#include <set>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "landscape/no_effect.hpp"
#include "ml/rng.hpp"

namespace {

using namespace hv::landscape;
using hv::landscape::test::OwnedTable;

// `groups` settings of input B; in each, input A takes the values 1 and 2. The outcome depends
// on B only, so A is a candidate for having no effect.
struct Fixture {
    OwnedTable table;
    std::vector<Signature> sig;
};

Fixture a_varies_within(int groups) {
    Fixture f;
    std::vector<double> a, b;
    for (int g = 0; g < groups; ++g)
        for (double value : {1.0, 2.0}) {
            a.push_back(value);
            b.push_back(g);
            f.sig.push_back(100 + static_cast<Signature>(g));
        }
    f.table.add("A", a);
    f.table.add("B", b);
    return f;
}

TEST(NoEffect, FiveUnchangedTestsAreNeededAsEvidence) {
    struct Case {
        int groups;
        long long tests;
        bool no_effect;
    } cases[] = {{4, 4, false}, {5, 5, true}, {9, 9, true}};
    for (const Case& c : cases) {
        Fixture f = a_varies_within(c.groups);
        auto r = no_effect_inputs(f.table.view(), f.sig);
        ASSERT_EQ(r.size(), 2u);
        EXPECT_EQ(r[0].tests, c.tests) << c.groups;
        EXPECT_EQ(r[0].changed, 0) << c.groups;
        EXPECT_EQ(r[0].no_effect, c.no_effect) << c.groups;
        // B moves the outcome in both groups of A (A = 1 and A = 2).
        EXPECT_EQ(r[1].tests, 2);
        EXPECT_EQ(r[1].changed, 2);
        EXPECT_FALSE(r[1].no_effect);
    }
    EXPECT_EQ(dead_inputs(a_varies_within(5).table.view(),
                          no_effect_inputs(a_varies_within(5).table.view(), a_varies_within(5).sig)),
              std::vector<std::string>{"A"});
}

TEST(NoEffect, ChangedGroupCountsEvenWhenTheInputValueIsShared) {
    Fixture f = a_varies_within(6);
    // In group B = 0 add a pass with A = 1 (already there) but another outcome.
    f.table.columns[0].push_back(1.0);
    f.table.columns[1].push_back(0.0);
    f.sig.push_back(999);
    auto r = no_effect_inputs(f.table.view(), f.sig);
    EXPECT_EQ(r[0].tests, 6);
    EXPECT_EQ(r[0].changed, 1);
    EXPECT_FALSE(r[0].no_effect);
}

TEST(NoEffect, GroupWhereTheInputHoldsOneValueIsNoTest) {
    Fixture f = a_varies_within(5);
    // Group B = 50: A is 3 in both passes but the outcome differs. Not a test, not a change.
    for (Signature s : {1, 2}) {
        f.table.columns[0].push_back(3.0);
        f.table.columns[1].push_back(50.0);
        f.sig.push_back(s);
    }
    auto r = no_effect_inputs(f.table.view(), f.sig);
    EXPECT_EQ(r[0].tests, 5);
    EXPECT_EQ(r[0].changed, 0);
    EXPECT_TRUE(r[0].no_effect);
}

TEST(NoEffect, MissingValuesCompareAsOneValue) {
    Fixture f = a_varies_within(4);
    // A fifth group whose B is missing in both passes, and -0.0 / 0.0 as one value of A.
    for (double a : {-0.0, 0.0, 2.0}) {
        f.table.columns[0].push_back(a);
        f.table.columns[1].push_back(NAN);
        f.sig.push_back(7);
    }
    auto r = no_effect_inputs(f.table.view(), f.sig);
    EXPECT_EQ(r[0].tests, 5);
    EXPECT_TRUE(r[0].no_effect);
}

TEST(NoEffect, SingleInputIsNeverTested) {
    OwnedTable t;
    t.add("A", {1, 2, 1, 2, 1, 2, 1, 2, 1, 2, 1, 2});
    std::vector<Signature> sig(12, 5);
    auto r = no_effect_inputs(t.view(), sig);
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].tests, 0);
    EXPECT_EQ(r[0].changed, 0);
    EXPECT_FALSE(r[0].no_effect);
}

TEST(NoEffect, GroupsOnTheWholeCombinationOfOtherInputs) {
    // A is dead; B and C both matter. Groups of A must hold B and C fixed together: with B
    // alone as the key, passes of different C would meet and look "changed".
    OwnedTable t;
    std::vector<double> a, b, c;
    std::vector<Signature> sig;
    for (int bi = 0; bi < 3; ++bi)
        for (int ci = 0; ci < 2; ++ci)
            for (double av : {1.0, 2.0}) {
                a.push_back(av);
                b.push_back(bi);
                c.push_back(ci);
                sig.push_back(static_cast<Signature>(10 * bi + ci));
            }
    t.add("A", a);
    t.add("B", b);
    t.add("C", c);
    auto r = no_effect_inputs(t.view(), sig);
    EXPECT_EQ(r[0].tests, 6);
    EXPECT_EQ(r[0].changed, 0);
    EXPECT_TRUE(r[0].no_effect);
    EXPECT_EQ(r[1].tests, 4);  // (A, C) settings, each with three values of B
    EXPECT_EQ(r[1].changed, 4);
    EXPECT_EQ(r[2].tests, 6);
    EXPECT_EQ(r[2].changed, 6);
}

// Straightforward grouping by the other inputs' values, for comparison.
std::vector<NoEffectRecord> by_ordered_map(const OwnedTable& t, const std::vector<Signature>& sig) {
    std::vector<NoEffectRecord> out(t.columns.size());
    for (std::size_t p = 0; p < t.columns.size(); ++p) {
        std::map<std::vector<double>, std::pair<std::set<double>, std::set<Signature>>> groups;
        for (std::size_t i = 0; i < sig.size(); ++i) {
            std::vector<double> others;
            for (std::size_t j = 0; j < t.columns.size(); ++j)
                if (j != p) others.push_back(t.columns[j][i]);
            groups[others].first.insert(t.columns[p][i]);
            groups[others].second.insert(sig[i]);
        }
        for (const auto& [key, g] : groups) {
            if (g.first.size() < 2) continue;
            ++out[p].tests;
            if (g.second.size() > 1) ++out[p].changed;
        }
        out[p].no_effect = out[p].tests >= MIN_NOEFFECT_TESTS && out[p].changed == 0;
    }
    return out;
}

TEST(NoEffect, SameAnswerOnOneThreadAndOnAll) {
    hv::ml::Rng rng(11);
    OwnedTable t;
    const std::size_t n = 20000;
    std::vector<Signature> sig(n);
    std::vector<std::vector<double>> cols(6, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
        for (auto& col : cols) col[i] = static_cast<double>(rng.below(4));
        sig[i] = static_cast<Signature>(cols[0][i] * 10 + cols[1][i]);  // inputs 2..5 are dead
    }
    for (std::size_t j = 0; j < cols.size(); ++j) t.add("in" + std::to_string(j), cols[j]);
    auto one = no_effect_inputs(t.view(), sig, 1);
    auto all = no_effect_inputs(t.view(), sig, 0);
    auto again = no_effect_inputs(t.view(), sig, 0);
    for (std::size_t j = 0; j < cols.size(); ++j) {
        EXPECT_EQ(one[j].tests, all[j].tests);
        EXPECT_EQ(one[j].changed, all[j].changed);
        EXPECT_EQ(all[j].tests, again[j].tests);
        EXPECT_EQ(one[j].no_effect, j >= 2) << j;
    }
    // Exact counts, with a few outcomes that differ inside otherwise unchanged groups.
    for (std::size_t i = 0; i < n; i += 997) sig[i] = 1000 + i;
    auto fast = no_effect_inputs(t.view(), sig);
    auto slow = by_ordered_map(t, sig);
    for (std::size_t j = 0; j < cols.size(); ++j) {
        EXPECT_EQ(fast[j].tests, slow[j].tests) << j;
        EXPECT_EQ(fast[j].changed, slow[j].changed) << j;
        EXPECT_GT(slow[j].changed, 0) << j;
    }
}

// Most passes in one group (the other inputs nearly always at one setting): their partition
// holds far more than its share of the passes and must count them all.
TEST(NoEffect, OneGroupHoldingMostPassesIsCountedWhole) {
    hv::ml::Rng rng(3);
    OwnedTable t;
    const std::size_t n = 30000;
    std::vector<Signature> sig(n);
    std::vector<std::vector<double>> cols(3, std::vector<double>(n));
    for (std::size_t i = 0; i < n; ++i) {
        cols[0][i] = static_cast<double>(rng.below(5));
        cols[1][i] = rng.below(20) == 0 ? static_cast<double>(1 + rng.below(300)) : 0.0;
        cols[2][i] = rng.below(20) == 0 ? static_cast<double>(1 + rng.below(300)) : 0.0;
        sig[i] = static_cast<Signature>(cols[0][i] < 4 ? cols[1][i] : 7.0);
    }
    for (std::size_t j = 0; j < cols.size(); ++j) t.add("in" + std::to_string(j), cols[j]);
    const auto fast = no_effect_inputs(t.view(), sig);
    const auto slow = by_ordered_map(t, sig);
    for (std::size_t j = 0; j < cols.size(); ++j) {
        EXPECT_EQ(fast[j].tests, slow[j].tests) << j;
        EXPECT_EQ(fast[j].changed, slow[j].changed) << j;
    }
    EXPECT_GT(slow[0].changed, 0);
}

}  // namespace
