/*
 * Scores how much of an in-sample edge survives out of sample, then renders the result as JSON.
 * compare_oos reads both metric maps through optional lookups, so a missing metric stays distinct
 * from zero. It first derives an efficiency percentage, then picks the level, and lastly builds
 * the table rows and the drawdown flag. public_dict only serialises a finished Comparison and
 * recomputes nothing.
 */
#include "oos/compare.hpp"

#include <cmath>

#include "core/format.hpp"
#include "core/records.hpp"

namespace hv::oos {

namespace {

std::optional<double> get(const Metrics& m, std::string_view key) {
    const auto it = m.find(key);
    if (it == m.end()) return std::nullopt;
    return it->second;
}

std::optional<double> expectancy(const Metrics& m) {
    const auto profit = get(m, "net_profit"), trades = get(m, "trades");
    // Zero trades counts as no expectancy, which avoids a division by zero and lets efficiency
    // fall back to profit factors.
    if (!profit || !trades || *trades == 0.0) return std::nullopt;
    return *profit / *trades;
}

std::optional<double> rounded(std::optional<double> v, int decimals) {
    if (!v) return std::nullopt;
    return core::round_to(*v, decimals);
}

// A whole number prints as an integer when it fits one.
Json whole_or_null(std::optional<double> v) {
    if (!v) return nullptr;
    // The bound keeps the cast within long long. It would drop a fraction, so callers pass values
    // that are already whole.
    if (std::fabs(*v) < 9.0e15) return static_cast<long long>(*v);
    return *v;
}

struct Efficiency {
    std::optional<double> value;
    std::string basis;
};

Efficiency efficiency(const Metrics& is, const Metrics& oos) {
    const auto is_exp = expectancy(is), oos_exp = expectancy(oos);
    const auto is_pf = get(is, "profit_factor"), oos_pf = get(oos, "profit_factor");
    Efficiency e;
    if (is_exp && *is_exp != 0.0 && oos_exp) {
        // In-sample 1000 over 100 trades is 10 each, out-of-sample 210 over 30 is 7 each, giving
        // 70 percent.
        e = {*oos_exp / *is_exp * 100.0, "per-trade expectancy"};
    } else if (is_pf && oos_pf && *is_pf > 1.0) {
        // Only the part above the break-even factor of 1.0 counts as edge: 1.8 falling to 1.4
        // gives 0.4 / 0.8, or 50 percent. Requiring an in-sample factor above 1.0 keeps the
        // divisor positive.
        e = {(*oos_pf - 1.0) / (*is_pf - 1.0) * 100.0, "profit-factor edge"};
    }
    // An infinite metric on either side leaves no efficiency to score.
    if (e.value && !std::isfinite(*e.value)) e = {};
    return e;
}

}  // namespace

Json public_dict(const Comparison& c) {
    Json rows = Json::array();
    for (const auto& r : c.rows) {
        Json row = Json::object();
        row["label"] = r.label;
        row["key"] = r.key;
        row["is"] = core::optional_json(r.is);
        row["oos"] = core::optional_json(r.oos);
        rows.push_back(std::move(row));
    }
    Json j = Json::object();
    j["level"] = c.level;
    j["headline"] = c.headline;
    j["wfe"] = whole_or_null(c.wfe);
    j["wfe_basis"] = c.wfe_basis;
    j["oos_profitable"] = c.oos_profitable;
    j["rows"] = std::move(rows);
    j["dd_flag"] = c.dd_flag;
    j["n_rows"] = c.n_rows;
    j["matched_point"] = c.matched_point;
    return j;
}

Comparison compare_oos(const Metrics& in_sample, const Metrics& out_of_sample, long long n_rows,
                       bool matched_point) {
    const auto oos_pf = get(out_of_sample, "profit_factor");
    const auto oos_profit = get(out_of_sample, "net_profit");
    const Efficiency eff = efficiency(in_sample, out_of_sample);

    Comparison c;
    c.oos_profitable = (oos_pf && *oos_pf > 1.0) || (oos_profit && *oos_profit > 0.0);
    // One losing metric is enough, so this can hold together with oos_profitable. It is tested
    // first, so a loss gives "overfit" whatever the efficiency.
    const bool lost = (oos_pf && *oos_pf <= 1.0) || (oos_profit && *oos_profit <= 0.0);
    if (lost) {
        c.level = "overfit", c.headline = HEADLINE_OVERFIT;
    } else if (!eff.value) {
        c.level = "unknown";
        c.headline = c.oos_profitable ? HEADLINE_UNKNOWN : HEADLINE_UNKNOWN_NO_PROFIT;
    } else if (*eff.value >= 70.0) {
        c.level = "robust", c.headline = HEADLINE_ROBUST;
    } else if (*eff.value >= 40.0) {
        c.level = "caution", c.headline = HEADLINE_CAUTION;
    } else {
        c.level = "weak", c.headline = HEADLINE_WEAK;
    }
    // The level was chosen from the unrounded value, so 69.6 shows as 70 yet stays "caution".
    if (eff.value) c.wfe = core::round_whole(*eff.value);
    c.wfe_basis = eff.basis;

    for (const auto& m : _LABELS) {
        const auto is = get(in_sample, m.key), oos = get(out_of_sample, m.key);
        if (is || oos) c.rows.push_back({m.label, m.key, rounded(is, 3), rounded(oos, 3)});
    }
    const auto is_exp = expectancy(in_sample), oos_exp = expectancy(out_of_sample);
    if (is_exp || oos_exp) {
        const MetricRow row{EXPECTANCY_ROW.label, EXPECTANCY_ROW.key, rounded(is_exp, 2),
                            rounded(oos_exp, 2)};
        // Expectancy goes second, after the first row present, or first when the table is empty.
        c.rows.insert(c.rows.begin() + (c.rows.empty() ? 0 : 1), row);
    }

    const auto is_dd = get(in_sample, "drawdown"), oos_dd = get(out_of_sample, "drawdown");
    // A zero drawdown on either side never raises the flag. With 10 in-sample, 15 does not raise
    // it but 15.1 does.
    c.dd_flag = is_dd && oos_dd && *is_dd != 0.0 && *oos_dd != 0.0 && *oos_dd > 1.5 * *is_dd;
    c.n_rows = n_rows;
    c.matched_point = matched_point;
    return c;
}

}  // namespace hv::oos
