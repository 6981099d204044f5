// The walk-forward comparison of an out-of-sample run with the in-sample result: the
// efficiency (out-of-sample expectancy per trade as a percentage of the in-sample one, or the
// profit-factor edge when trade counts are missing), a verdict level with its headline, a
// side-by-side metric table and a drawdown warning.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

#include "oos/values.hpp"

namespace hv::oos {

struct MetricLabelRow {
    const char* key;
    const char* label;
};
// The compared metrics in table order with their labels; recovery factor is never compared.
inline constexpr std::array<MetricLabelRow, 5> _LABELS = {{
    {"profit_factor", "Profit factor"},
    {"sharpe", "Sharpe ratio"},
    {"drawdown", "Max drawdown %"},
    {"trades", "Trades"},
    {"net_profit", "Net profit"},
}};
inline constexpr MetricLabelRow EXPECTANCY_ROW = {"expectancy", "Expectancy / trade"};

inline constexpr const char* HEADLINE_OVERFIT = "The edge did not survive out-of-sample.";
inline constexpr const char* HEADLINE_UNKNOWN =
    "Out-of-sample stayed profitable, but there aren't enough shared metrics to score efficiency.";
// The unknown level when the out-of-sample side has neither a profit factor nor a net profit:
// nothing shows that it stayed profitable.
inline constexpr const char* HEADLINE_UNKNOWN_NO_PROFIT =
    "The out-of-sample file shows no profit factor or net profit, so there is no telling "
    "whether the edge survived.";
inline constexpr const char* HEADLINE_ROBUST = "The edge holds up out-of-sample.";
inline constexpr const char* HEADLINE_CAUTION =
    "The edge partly holds — expect weaker live results than the backtest.";
inline constexpr const char* HEADLINE_WEAK = "Weak — most of the apparent edge was in-sample.";

struct MetricRow {
    std::string label;
    std::string key;
    std::optional<double> is;   // rounded (3 decimals; 2 for expectancy)
    std::optional<double> oos;
};

struct Comparison {
    std::string level;     // "robust", "caution", "weak", "overfit" or "unknown"
    std::string headline;
    std::optional<double> wfe;  // percent, whole
    std::string wfe_basis;      // "per-trade expectancy", "profit-factor edge" or empty
    bool oos_profitable = false;
    std::vector<MetricRow> rows;
    bool dd_flag = false;
    long long n_rows = 1;
    bool matched_point = false;
};

// The comparison record in key order; absent values are null.
Json public_dict(const Comparison& c);

Comparison compare_oos(const Metrics& in_sample, const Metrics& out_of_sample, long long n_rows = 1,
                       bool matched_point = false);

}  // namespace hv::oos
