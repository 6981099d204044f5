// The landscape functions on exports from the synthetic generator, whose dead inputs are known.
#include <algorithm>
#include <cmath>
#include <map>

#include <gtest/gtest.h>

#include "fixtures.hpp"
#include "gen/generator.hpp"
#include "landscape/composite.hpp"
#include "landscape/impact.hpp"
#include "landscape/no_effect.hpp"
#include "landscape/signatures.hpp"

namespace {

using namespace hv::landscape;
using hv::landscape::test::OwnedTable;

struct Generated {
    hv::gen::Truth truth;
    OwnedTable metrics, inputs;
};

// Drains the generator into one vector per metric and per input, so row i of both tables belongs
// to the same pass.
Generated generate(const hv::gen::GenOptions& options) {
    hv::gen::PassGenerator gen(options);
    Generated g{gen.truth(), {}, {}};
    std::vector<std::vector<double>> m(6), in(g.truth.inputs.size());
    hv::gen::Pass p;
    while (gen.next(p)) {
        // The order here must match keys below, since column j is named keys[j]: equity_dd at
        // index 3 becomes "drawdown" and profit at index 5 becomes "net_profit".
        const double row[] = {p.profit_factor, p.recovery_factor, p.sharpe, p.equity_dd, p.trades, p.profit};
        for (std::size_t j = 0; j < 6; ++j) m[j].push_back(row[j]);
        for (std::size_t j = 0; j < in.size(); ++j) in[j].push_back(p.inputs[j]);
    }
    const char* keys[] = {"profit_factor", "recovery_factor", "sharpe", "drawdown", "trades", "net_profit"};
    for (std::size_t j = 0; j < 6; ++j) g.metrics.add(keys[j], m[j]);
    // Input values are paired with names by position in truth.inputs, which lets the test compare
    // dead inputs by name.
    for (std::size_t j = 0; j < in.size(); ++j) g.inputs.add(g.truth.inputs[j].name, in[j]);
    return g;
}

// Share of the target's variance explained by the mean per value of one input (eta squared):
// a model-free measure of how strongly the target follows that input.
double explained_by(const std::vector<double>& x, const std::vector<double>& y) {
    // Values are grouped by exact equality, which suits inputs that take repeated settings. An
    // input with a different value in every row would explain everything and score 1.
    std::map<double, std::pair<double, double>> by_value;  // value -> (sum, count)
    double mean = 0;
    for (std::size_t i = 0; i < y.size(); ++i) {
        by_value[x[i]].first += y[i];
        by_value[x[i]].second += 1;
        mean += y[i];
    }
    mean /= static_cast<double>(y.size());
    double between = 0, total = 0;
    // For x = {1, 1, 2, 2} and y = {0, 2, 4, 6} the mean is 3 and the group means are 1 and 5, so
    // between is 2 * 4 + 2 * 4 = 16, total is 20 and the result is 0.8.
    for (const auto& [v, sc] : by_value) between += sc.second * std::pow(sc.first / sc.second - mean, 2);
    for (double v : y) total += (v - mean) * (v - mean);
    // A constant or empty y gives 0 / 0, which is NaN, so the target must vary.
    return between / total;
}

TEST(GeneratedExport, DeadInputIsFoundDeadAndTheStrongestInputLeadsImpact) {
    hv::gen::GenOptions options;
    options.seed = 4;  // a landscape with one clearly strongest input
    options.passes = 3000;
    options.inputs = 4;
    options.dead = 1;
    Generated g = generate(options);
    const auto metrics = g.metrics.view();
    const auto inputs = g.inputs.view();

    // The signature is taken over all six metrics, not just the weighted ones the composite ranks.
    const auto sig = outcome_signature(metrics, g.metrics.names);
    const auto records = no_effect_inputs(inputs, sig);
    const auto dead = dead_inputs(inputs, records);
    // Compares whole lists, so a missed input, an extra one or another order fails.
    EXPECT_EQ(dead, g.truth.dead_inputs());
    for (std::size_t j = 0; j < records.size(); ++j)
        if (records[j].no_effect) {
            EXPECT_GE(records[j].tests, MIN_NOEFFECT_TESTS);
        }

    const auto comp = normalised_composite(metrics, sig);
    const auto shares = input_impact(inputs, comp, dead);
    ASSERT_EQ(shares.size(), g.inputs.names.size());

    // Both searches start at input 0 and move only on a strictly larger value, so ties keep the
    // lower index.
    std::size_t strongest = 0, leader = 0;
    std::vector<double> eta(shares.size());
    for (std::size_t j = 0; j < shares.size(); ++j) {
        eta[j] = explained_by(g.inputs.columns[j], comp);
        if (eta[j] > eta[strongest]) strongest = j;
        if (shares[j] > shares[leader]) leader = j;
    }
    for (std::size_t j = 0; j < shares.size(); ++j)
        if (j != strongest) {
            // Guards the premise of the test: if the chosen seed gave two inputs of similar
            // strength, the leader check below would mean little, so the test stops here instead.
            ASSERT_GT(eta[strongest], 1.5 * eta[j]) << "no clear strongest input";
        }
    EXPECT_EQ(leader, strongest);
    for (std::size_t j = 0; j < shares.size(); ++j)
        if (std::find(dead.begin(), dead.end(), g.inputs.names[j]) != dead.end()) {
            // Exact zero is expected, because dead inputs were passed to input_impact and must get
            // no share, not merely a small one.
            EXPECT_EQ(shares[j], 0.0);
        }
}

}  // namespace
