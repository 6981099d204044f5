// Performance profiles: the counts, the robustness gate, the firm fit and the choice of profile.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>

#include "evaluate/prepare.hpp"
#include "evaluate/profiles.hpp"
#include "ml/rng.hpp"

namespace hv::evaluate {
namespace {

// Checks how distinct results become profiles and how one of them is chosen. The small tests cover
// the thresholds for profile count, minimum size and firm fit. The choice tests hand made-up rows
// and a context to choose_profile, which writes its verdict into that context, and check compares
// it with the expected ids. The clustering tests go through analysed first, because build_profiles
// works on the distinct results that analyse_landscape leaves in the context.
TEST(ProfileCount, GrowsByOnePerTwelveDistinctResultsFromTwoToFive) {
    // The count is distinct / 12 rounded down and held between 2 and 5: 35 gives 2, 36 gives 3, 59
    // gives 4. For 2 results the quotient is 0, so the lower bound applies; 5000 is capped at 5.
    const std::pair<long long, int> cases[] = {{2, 2},  {30, 2}, {35, 2}, {36, 3},
                                               {59, 4}, {60, 5}, {5000, 5}};
    for (auto [distinct, k] : cases) EXPECT_EQ(profile_count(distinct), k) << distinct;
}

TEST(MinProfileSize, IsOneTwentiethOfTheDistinctResultsAndAtLeastFive) {
    // 250 / 20 is 12.5 and has to give 12: the fraction is dropped. 99 / 20 gives 4, which the
    // floor raises to 5.
    EXPECT_EQ(min_profile_size(250), 12);
    EXPECT_EQ(min_profile_size(99), 5);
    EXPECT_EQ(min_profile_size(10), 5);
}

TEST(FirmFit, TenPercentLimit) {
    // Both borders are exact: 7.0, which is 70 % of the limit, still fits, while 10.0, equal to
    // the limit, already exceeds it.
    const std::pair<double, const char*> cases[] = {
        {7.0, "fits"}, {7.01, "tight"}, {9.99, "tight"}, {10.0, "exceeds"}, {14.0, "exceeds"}};
    for (auto [dd, fit] : cases) EXPECT_EQ(firm_fit(dd, 10.0), fit) << dd;
    // A verdict needs both a drawdown and a limit; with either one missing the answer is n/a, not
    // "fits".
    EXPECT_EQ(firm_fit(std::nullopt, 10.0), "n/a");
    EXPECT_EQ(firm_fit(3.0, std::nullopt), "n/a");
}

// A profile row in profile-number order: distinct results, median composite, trades, drawdown.
Profile row(int id, long long distinct, double composite, std::optional<double> trades,
            std::optional<double> dd) {
    Profile p;
    p.id = id;
    // Passes equal distinct results here, so these rows cannot reveal a mix-up of the two counts;
    // a test that needs them to differ sets passes itself.
    p.passes = distinct;
    p.distinct = distinct;
    p.composite = composite;
    p.trades = trades;
    p.dd = dd;
    return p;
}

Context context_for(long long n_distinct, bool trades, bool dd, std::optional<double> max_loss) {
    Context ctx;
    // The size gate follows from this total: 100 gives a minimum of 5 distinct results per
    // profile, 250 gives 12.
    ctx.n_distinct = n_distinct;
    ctx.metrics.mapped[static_cast<int>(Metric::trades)] = trades;
    ctx.metrics.mapped[static_cast<int>(Metric::drawdown)] = dd;
    ctx.firm_max_loss = max_loss;
    return ctx;
}

// What a choice should leave in the context. highest is the best-scoring candidate before the firm
// limit is applied and chosen the one after it, so they differ when the limit passes over the
// best. robust is false when no profile passed the gates. rank_order also lists profiles that are
// not candidates.
struct Expect {
    bool robust;
    int highest;
    int chosen;
    std::vector<int> rank_order;  // ids by rank
};

// Expects ctx.profiles sorted by rank after the choice, so an index there is not a profile number;
// ctx.profile(id) looks up by number.
void check(const Context& ctx, const Expect& e) {
    EXPECT_EQ(ctx.robust, e.robust);
    EXPECT_EQ(ctx.highest_id, e.highest);
    EXPECT_EQ(ctx.chosen_id, e.chosen);
    std::vector<int> order;
    for (const auto& p : ctx.profiles) order.push_back(p.id);
    EXPECT_EQ(order, e.rank_order);
    for (std::size_t i = 0; i < ctx.profiles.size(); ++i) {
        const Profile& p = ctx.profiles[i];
        EXPECT_EQ(p.rank, static_cast<int>(i) + 1);
        EXPECT_EQ(p.selected, p.id == e.chosen) << p.id;
        EXPECT_EQ(p.alt, p.id == e.highest && e.highest != e.chosen) << p.id;
    }
}

TEST(ChooseProfile, TradeGateNeedsAMedianOfFiftyTradesOnlyWhenTradesAreMapped) {
    // 100 distinct results: minimum size 5. Profile 1 scores best but has 49 trades.
    Context ctx = context_for(100, true, true, std::nullopt);
    // 49 trades is one short, so profile 1 keeps rank 1 on its composite but is no candidate, and
    // profile 0 becomes both highest and chosen.
    choose_profile(ctx, {row(0, 50, 0.5, 80.0, 5.0), row(1, 50, 0.7, 49.0, 5.0)});
    EXPECT_FALSE(ctx.profile(1).eligible);
    EXPECT_TRUE(ctx.profile(0).eligible);
    check(ctx, {true, 0, 0, {1, 0}});

    // With trades unmapped the medians are absent, and an absent median must not fail the gate.
    Context untraded = context_for(100, false, true, std::nullopt);
    choose_profile(untraded, {row(0, 50, 0.5, std::nullopt, 5.0), row(1, 50, 0.7, std::nullopt, 5.0)});
    EXPECT_TRUE(untraded.profile(1).eligible);
    check(untraded, {true, 1, 1, {1, 0}});
}

TEST(ChooseProfile, SizeGateUsesDistinctResults) {
    // 250 distinct results: minimum 12; profile 1 has 11 distinct results.
    Context ctx = context_for(250, false, false, std::nullopt);
    // 11 clears the general floor of 5 but not 250 / 20 = 12, so only a minimum that grows with
    // the total rejects profile 1.
    choose_profile(ctx, {row(0, 239, 0.4, {}, {}), row(1, 11, 0.9, {}, {})});
    EXPECT_FALSE(ctx.profile(1).eligible);
    check(ctx, {true, 0, 0, {1, 0}});
}

TEST(ChooseProfile, NoEligibleProfileMakesEveryProfileACandidate) {
    Context ctx = context_for(100, true, false, std::nullopt);
    // All sizes pass the minimum of 5, so the trade medians alone cause the rejection. The choice
    // then falls back to the best composite, 0.8, and reports robust as false.
    choose_profile(ctx, {row(0, 50, 0.3, 10.0, {}), row(1, 30, 0.8, 20.0, {}), row(2, 20, 0.5, 30.0, {})});
    for (const auto& p : ctx.profiles) EXPECT_FALSE(p.eligible);
    check(ctx, {false, 1, 1, {1, 2, 0}});
}

TEST(ChooseProfile, WithoutFirmEveryFitIsNotApplicable) {
    Context ctx = context_for(100, false, true, std::nullopt);
    choose_profile(ctx, {row(0, 50, 0.3, {}, 30.0), row(1, 50, 0.8, {}, 25.0)});
    for (const auto& p : ctx.profiles) EXPECT_EQ(p.fit, "n/a");
    EXPECT_FALSE(ctx.candidate_fits);
    check(ctx, {true, 1, 1, {1, 0}});
}

TEST(ChooseProfile, FirmWithoutDrawdownColumnChoosesTheHighestScoring) {
    Context ctx = context_for(100, false, false, 10.0);
    choose_profile(ctx, {row(0, 50, 0.3, {}, {}), row(1, 50, 0.8, {}, {})});
    for (const auto& p : ctx.profiles) EXPECT_EQ(p.fit, "n/a");
    EXPECT_FALSE(ctx.candidate_fits);
    check(ctx, {true, 1, 1, {1, 0}});
}

TEST(ChooseProfile, FirmLimitPassesOverAnExceedingBestProfile) {
    Context ctx = context_for(100, false, true, 10.0);
    choose_profile(ctx, {row(0, 30, 0.4, {}, 6.0), row(1, 30, 0.8, {}, 12.0),
                         row(2, 30, 0.5, {}, 8.0), row(3, 3, 0.7, {}, 2.0)});
    EXPECT_EQ(ctx.profile(0).fit, "fits");
    EXPECT_EQ(ctx.profile(1).fit, "exceeds");
    EXPECT_EQ(ctx.profile(2).fit, "tight");
    EXPECT_TRUE(ctx.candidate_fits);
    // Profile 3 fits but is too small to be a candidate; the tight profile 2 scores higher
    // than profile 0.
    check(ctx, {true, 1, 2, {1, 3, 2, 0}});
}

TEST(ChooseProfile, EveryCandidateExceedingKeepsTheHighestScoringWithoutAlternative) {
    Context ctx = context_for(100, false, true, 10.0);
    // Profile 1 sits exactly on the limit, which counts as exceeding, so no candidate is left
    // under it. highest and chosen are then the same profile and none is marked as the
    // alternative.
    choose_profile(ctx, {row(0, 50, 0.4, {}, 11.0), row(1, 50, 0.8, {}, 10.0)});
    EXPECT_FALSE(ctx.candidate_fits);
    check(ctx, {true, 1, 1, {1, 0}});
}

TEST(ChooseProfile, EqualCompositesFavourTheLowerProfileNumber) {
    Context ctx = context_for(100, false, true, 10.0);
    choose_profile(ctx, {row(0, 30, 0.2, {}, 5.0), row(1, 30, 0.6, {}, 5.0), row(2, 30, 0.6, {}, 5.0)});
    check(ctx, {true, 1, 1, {1, 2, 0}});

    Context fitting = context_for(100, false, true, 10.0);
    // Profile 0 leads with 0.9 but its 15.0 exceeds the limit, so the tie at 0.6 has to be settled
    // among the remaining profiles.
    choose_profile(fitting, {row(0, 30, 0.9, {}, 15.0), row(1, 30, 0.6, {}, 5.0), row(2, 30, 0.6, {}, 5.0)});
    check(fitting, {true, 0, 1, {0, 1, 2}});
}

TEST(ProfileRow, KeysInOrderWithNullForUnmappedMetrics) {
    Profile p = row(3, 12, 0.625, std::nullopt, 4.5);
    // Set apart from the 12 distinct results so that swapped counts would show.
    p.passes = 40;
    p.pf = 1.4;
    Json j = profile_row(p);
    std::vector<std::string> keys;
    for (auto it = j.begin(); it != j.end(); ++it) keys.push_back(it.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"id", "passes", "distinct", "composite", "pf", "dd",
                                              "trades", "profit", "eligible", "fit", "selected",
                                              "alt", "rank"}));
    EXPECT_EQ(j["passes"], 40);
    EXPECT_DOUBLE_EQ(j["dd"].get<double>(), 4.5);
    EXPECT_TRUE(j["trades"].is_null());
    EXPECT_TRUE(j["profit"].is_null());
}

// A context whose metrics table is filled by hand, analysed as the preparation stage would.
Context analysed(std::vector<double> pf, std::vector<double> dd) {
    Context ctx;
    // Read before pf is moved into the table below; its size cannot be relied on afterwards.
    ctx.metrics.rows = pf.size();
    ctx.metrics.feature_keys = {"profit_factor", "drawdown"};
    ctx.metrics.mapped[static_cast<int>(Metric::profit_factor)] = true;
    ctx.metrics.mapped[static_cast<int>(Metric::drawdown)] = true;
    ctx.metrics.columns[static_cast<int>(Metric::profit_factor)] = std::move(pf);
    ctx.metrics.columns[static_cast<int>(Metric::drawdown)] = std::move(dd);
    ctx.pass_ids.resize(ctx.metrics.rows);
    std::iota(ctx.pass_ids.begin(), ctx.pass_ids.end(), 1.0);
    ctx.n_passes = static_cast<long long>(ctx.metrics.rows);
    analyse_landscape(ctx);
    return ctx;
}

TEST(BuildProfiles, SingleDistinctResultIsAClearError) {
    // Ten equal rows collapse to one distinct result, which cannot be split into the minimum of
    // two profiles.
    Context ctx = analysed(std::vector<double>(10, 1.5), std::vector<double>(10, 8.0));
    ASSERT_EQ(ctx.n_distinct, 1);
    try {
        build_profiles(ctx);
        FAIL() << "expected an error";
    } catch (const std::invalid_argument& e) {
        EXPECT_NE(std::string(e.what()).find("same result"), std::string::npos) << e.what();
    }
}

TEST(BuildProfiles, ClustersDistinctResultsAndCountsEveryPass) {
    // Two well separated groups of results; the strong group is repeated many times over, and
    // the duplicates must neither count as distinct results nor move the clusters.
    std::vector<double> pf, dd;
    for (int i = 0; i < 20; ++i) { pf.push_back(1.0 + 0.01 * i); dd.push_back(20.0 + 0.1 * i); }
    for (int i = 0; i < 20; ++i) { pf.push_back(2.0 + 0.01 * i); dd.push_back(5.0 + 0.1 * i); }
    // The same expressions give identical values, so these 100 passes add no distinct result: 140
    // passes, 40 results.
    for (int r = 0; r < 5; ++r)
        for (int i = 0; i < 20; ++i) { pf.push_back(2.0 + 0.01 * i); dd.push_back(5.0 + 0.1 * i); }
    Context ctx = analysed(pf, dd);
    ASSERT_EQ(ctx.n_distinct, 40);
    build_profiles(ctx);

    // 40 / 12 gives 3 profiles for two groups, so at least one group is split. That is why the
    // checks below ask only that weak and strong results share no profile.
    EXPECT_EQ(ctx.k, 3);
    EXPECT_EQ(ctx.representatives.size(), 40u);
    EXPECT_EQ(ctx.standardised.rows, 40u);
    EXPECT_EQ(ctx.standardised.cols, 2u);
    long long passes = 0, distinct = 0;
    for (const auto& p : ctx.profiles) { passes += p.passes; distinct += p.distinct; }
    EXPECT_EQ(passes, 140);
    EXPECT_EQ(distinct, 40);
    for (std::size_t i = 0; i < pf.size(); ++i)
        EXPECT_EQ(ctx.pass_labels[i], ctx.rep_labels[ctx.pass_rep[i]]);

    // Every weak result shares no profile with a strong one, and the chosen profile is strong.
    for (int i = 0; i < 20; ++i)
        for (int j = 20; j < 40; ++j) EXPECT_NE(ctx.rep_labels[i], ctx.rep_labels[j]);
    EXPECT_GE(ctx.chosen().pf.value(), 2.0);
    // Positions index passes, not results, so winning_size counts the repeats while
    // winning_distinct counts each result once.
    EXPECT_TRUE(std::is_sorted(ctx.winning_positions.begin(), ctx.winning_positions.end()));
    EXPECT_EQ(ctx.winning_size, static_cast<long long>(ctx.winning_positions.size()));
    for (std::size_t p : ctx.winning_positions) EXPECT_EQ(ctx.pass_labels[p], ctx.chosen_id);
    EXPECT_EQ(ctx.winning_distinct, ctx.chosen().distinct);
}

// Over enough passes that they are labelled in blocks side by side, every pass still gets its
// result's profile, and each profile's passes are exactly those of its label, ascending.
TEST(BuildProfiles, ManyPassesAreLabelledAndListedAsTheirResults) {
    std::vector<double> pf, dd;
    ml::Rng rng(5);
    for (int i = 0; i < 200'000; ++i) {
        const auto r = static_cast<int>(rng.below(40));
        // r runs on to 39 here, so the strong results span 2.20 to 2.39 with drawdowns of 7.0 to
        // 8.9, still well apart from the weak ones.
        pf.push_back(r < 20 ? 1.0 + 0.01 * r : 2.0 + 0.01 * r);
        dd.push_back(r < 20 ? 20.0 + 0.1 * r : 5.0 + 0.1 * r);
    }
    Context ctx = analysed(pf, dd);
    build_profiles(ctx);
    ASSERT_EQ(ctx.pass_labels.size(), pf.size());
    // Collected from the labels in ascending order, so the comparison below catches a missing,
    // extra or misplaced position.
    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < pf.size(); ++i) {
        ASSERT_EQ(ctx.pass_labels[i], ctx.rep_labels[ctx.pass_rep[i]]) << i;
        if (ctx.pass_labels[i] == ctx.chosen_id) chosen.push_back(i);
    }
    EXPECT_EQ(ctx.winning_positions, chosen);
    long long passes = 0;
    for (const auto& p : ctx.profiles) passes += p.passes;
    EXPECT_EQ(passes, static_cast<long long>(pf.size()));
}

}  // namespace
}  // namespace hv::evaluate
