// The name patterns that recognise metric, win-rate and bookkeeping columns.
#include <algorithm>
#include <cmath>

#include "core/ascii.hpp"
#include "core/column_plan.hpp"
#include "core/numeric.hpp"

namespace hv::core {

const std::array<MetricLabel, 6> METRIC_LABELS = {{
    {"profit_factor", "Profit factor"},
    {"recovery_factor", "Recovery factor"},
    {"sharpe", "Sharpe ratio"},
    {"drawdown", "Max drawdown %"},
    {"trades", "Number of trades"},
    {"net_profit", "Net profit"},
}};

const std::vector<MetricPatterns> METRIC_PATTERNS = {
    {"profit_factor", {"profit factor", "profitfactor", "profit_factor", "profit-factor", "pf"}},
    {"recovery_factor", {"recovery factor", "recovery_factor", "recoveryfactor", "rf"}},
    {"sharpe", {"sharpe"}},
    {"drawdown",
     {"equity dd", "equity drawdown", "relative dd", "max balance drawdown", "max equity drawdown",
      "maximal drawdown", "max. drawdown", "max drawdown", "drawdown %", "drawdown%", "drawdown $",
      "abs drawdown", "drawdown", "max dd", "maxdd", "dd %", "dd%"}},
    {"trades",
     {"total closed trades", "total trades", "number of trades", "# of trades", "closed trades",
      "count of trades", "# trades", "deals", "trades"}},
    {"net_profit",
     {"total net profit", "net profit", "total return [%]", "total return", "return on investment",
      "net p&l", "total profit", "profit $", "netprofit", "profit", "p&l", "pnl", "roi",
      "return [%]"}},
    {"expected_payoff", {"expected payoff", "expected_payoff", "expectancy", "avg trade"}},
};

const std::vector<std::string_view> _EXACT_ONLY = {"pf", "rf", "pnl", "roi", "dd%", "p&l", "dd %"};

const std::vector<std::string_view> WINRATE_PATTERNS = {
    "win rate",     "winrate",      "win %", "win%",  "percent profitable",
    "% profitable", "profitable %", "won %", "% won", "win ratio",
    "hit rate"};

const std::vector<std::string_view> IGNORE_INPUT_PATTERNS = {
    "pass", "index", "#", "back result", "forward result", "back", "forward", "result", "id"};

namespace {

bool contains(const std::vector<std::string_view>& list, std::string_view s) {
    return std::find(list.begin(), list.end(), s) != list.end();
}

}  // namespace

std::string_view metric_label(std::string_view key) {
    for (const auto& m : METRIC_LABELS)
        if (m.key == key) return m.label;
    return key;
}

std::string _normalise_name(std::string_view name) {
    // White space at both ends, including the no-break space (UTF-8 C2 A0) that spreadsheet
    // exports put around names.
    for (;;) {
        if (!name.empty() && is_ascii_space(name.front()))
            name.remove_prefix(1);
        else if (name.substr(0, 2) == "\xC2\xA0")
            name.remove_prefix(2);
        else
            break;
    }
    for (;;) {
        if (!name.empty() && is_ascii_space(name.back()))
            name.remove_suffix(1);
        else if (name.size() >= 2 && name.substr(name.size() - 2) == "\xC2\xA0")
            name.remove_suffix(2);
        else
            break;
    }
    return ascii_lower(name);
}

std::optional<std::string_view> _match_metric(std::string_view name) {
    // Each pattern is tried on the trimmed lower-case name and on its words joined by spaces,
    // so "Max_DD_%" reads like "Max DD %" and "WinRate" like "Win Rate".
    const std::string n = _normalise_name(name);
    const std::string spaced = spaced_name(name);
    const std::string bare = _bare_name(name);
    for (const auto& entry : METRIC_PATTERNS) {
        // A drawdown named in money is not the drawdown percentage; a limit on trades
        // ("Max_Trades") is a setting, not the trade count.
        if (entry.key == "drawdown" && drawdown_unit(name) == DrawdownUnit::money) continue;
        if (entry.key == "trades" && _names_a_limit(name)) continue;
        for (std::string_view p : entry.patterns) {
            const bool hit = contains(_EXACT_ONLY, p)
                                 ? n == p || spaced == p || bare == p
                                 : n.find(p) != std::string::npos ||
                                       spaced.find(p) != std::string::npos;
            if (hit) return entry.key;
        }
    }
    return std::nullopt;
}

bool _is_ignore_column(std::string_view name) {
    const std::string n = _normalise_name(name);
    for (std::string_view p : IGNORE_INPUT_PATTERNS) {
        if (n == p) return true;
        if (n.size() > p.size() && n.compare(0, p.size(), p) == 0 && n[p.size()] == ' ')
            return true;
    }
    return false;
}

bool _is_winrate_name(std::string_view name) {
    const std::string n = _normalise_name(name);
    const std::string spaced = spaced_name(name);
    return std::any_of(WINRATE_PATTERNS.begin(), WINRATE_PATTERNS.end(), [&](std::string_view p) {
        return n.find(p) != std::string::npos || spaced.find(p) != std::string::npos;
    });
}

std::optional<NumericColumn> _winrate_series(const ExportTable& table) {
    for (std::size_t c = 0; c < table.width(); ++c) {
        if (!_is_winrate_name(table.names[c])) continue;
        NumericColumn values = _to_numeric(table.columns[c]);
        std::size_t numbers = 0;
        double largest = 0;
        for (double v : values) {
            if (std::isnan(v)) continue;
            ++numbers;
            largest = std::max(largest, std::fabs(v));
        }
        // At least half of all cells, missing ones included, must be numbers.
        bool covered = !values.empty() && 2 * numbers >= values.size();
        if (!covered) continue;
        if (largest <= 1.0)
            for (double& v : values) v *= 100.0;  // fractions; NaN stays NaN
        return values;
    }
    return std::nullopt;
}

}  // namespace hv::core
