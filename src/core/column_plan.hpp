// Column detection: which columns of an export hold the six result metrics, the win rate,
// bookkeeping that is never an input, and the numeric columns that may be optimised inputs.
// `plan_table` turns the table of an upload into the proposed `ColumnPlan` the user confirms.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/records.hpp"
#include "core/table.hpp"

namespace hv::core {

// The six metric keys the engine analyses, in their fixed order.
inline constexpr std::array<std::string_view, 6> CANONICAL_METRICS = {
    "profit_factor", "recovery_factor", "sharpe", "drawdown", "trades", "net_profit"};

struct MetricLabel {
    std::string_view key;
    std::string_view label;
};
// Display label of each metric key, in the order of CANONICAL_METRICS.
extern const std::array<MetricLabel, 6> METRIC_LABELS;
// The label of a metric key; the key itself when it has none.
std::string_view metric_label(std::string_view key);

struct MetricPatterns {
    std::string_view key;
    std::vector<std::string_view> patterns;  // tried in this order
};
// Lower-case name patterns per key, keys in the order they are tried; includes the seventh key
// "expected_payoff", which is not one of the six.
extern const std::vector<MetricPatterns> METRIC_PATTERNS;
// Patterns that match only a whole column name; all others match anywhere inside it.
extern const std::vector<std::string_view> _EXACT_ONLY;
extern const std::vector<std::string_view> WINRATE_PATTERNS;
extern const std::vector<std::string_view> IGNORE_INPUT_PATTERNS;

// Trimmed (white space at both ends), ASCII-lower-cased form of a name.
std::string _normalise_name(std::string_view name);

// The lower-case words of a name: white space, underscores, hyphens, dots, slashes and
// brackets separate words, camel-case humps start one ("WinRate" -> win, rate), and %, $ and
// the euro, pound and yen signs are words of their own ("Max_DD_%" -> max, dd, %).
std::vector<std::string> name_words(std::string_view name);
// The words joined by single spaces ("Net_PnL" -> "net pnl").
std::string spaced_name(std::string_view name);

// The spaced name without a leading "net" or "total" and without trailing currency words, for
// the whole-name patterns: "Net_PnL" and "total_pnl_usd" name a P&L like "PnL". A percent sign
// stays: "ROI %" is a rate of return, not an amount.
std::string _bare_name(std::string_view name);

// What a drawdown column's name says it holds: a percentage ("%", "pct", "percent"), an amount
// of money ("$", a currency code, "absolute", "balance", "equity" without a percent word), or
// nothing either way.
enum class DrawdownUnit { unknown, percent, money };
// A currency sign or code ("$", "€", "usd", "USDT", "eur", ...), in any case.
bool is_currency_word(std::string_view word);
DrawdownUnit drawdown_unit(std::string_view name);

// The name sets a limit or threshold ("Max_Trades", "MaxTradesPerDay", "Min Score"): a
// setting of the strategy, not a count or result.
bool _names_a_limit(std::string_view name);

// The name is that of a result of the pass (score, rank, wins, losses, ROI, return, PnL,
// expectancy, Sortino, Calmar, CAGR, any drawdown, ...), never an optimised input. A limit on
// a result ("Min_Score") is a setting; a drawdown of any kind is always a result.
bool _is_outcome_name(std::string_view name);

// The metric key of a column name, or nullopt. The view refers to static storage.
std::optional<std::string_view> _match_metric(std::string_view name);

// A bookkeeping column (Pass, Result, ID, "# ...") that is never offered as an input, also
// when damage surrounds its name (a replacement character, a stray non-ASCII letter or symbol,
// punctuation: "Pass\xEF\xBF\xBD", "Passÿ", "ID:").
bool _is_ignore_column(std::string_view name);

// A column named like a win rate ("Win Rate", "% Profitable", ...): a result of the pass, never
// an input.
bool _is_winrate_name(std::string_view name);

// The first column named like a win rate whose cells are at least half numbers, in percent
// (a column of fractions, largest magnitude <= 1, is scaled by 100); nullopt when none.
std::optional<NumericColumn> _winrate_series(const ExportTable& table);

struct AutoPlan {
    // Metric key -> column name, in the order the columns were found; may hold
    // "expected_payoff".
    std::vector<std::pair<std::string, std::string>> metrics;
    std::vector<std::string> params;   // parameter candidates, file order
    std::vector<std::string> ignored;  // columns neither metric nor candidate, file order
    // The column of a key, or nullptr.
    const std::string* metric(std::string_view key) const;
};

AutoPlan _auto_plan(const ExportTable& table);

struct ColumnPlan {
    bool ok = false;
    std::optional<std::string> error;
    long long n_rows = 0;
    std::vector<std::string> all_columns;
    // One entry per key of CANONICAL_METRICS, in that order; empty text when unmapped.
    std::vector<std::pair<std::string, std::string>> metrics;
    std::vector<std::string> params;
    std::vector<std::string> ignored;
    // The first rows, column name -> display text, in column order.
    std::vector<std::vector<std::pair<std::string, std::string>>> preview;
    std::string window_start;
    std::string window_end;
    std::string window_label;
    std::optional<ExportMetadata> export_metadata;  // absent when the file says nothing of its run
};

Json public_dict(const ColumnPlan& plan);

// The table without the columns whose every cell is missing.
ExportTable without_empty_columns(ExportTable table);

// Display text of one cell: numbers in shortest form (whole numbers without a point), texts as
// they are, missing as empty text, booleans as TRUE/FALSE.
std::string cell_display_text(const Column& column, std::size_t row);

// A plan with ok false and the error.
ColumnPlan failed_plan(std::string error);

// Proposes the column plan of a table read from an upload (the window fields stay empty).
// A table with fewer than 8 rows gives a plan with ok false and an error.
ColumnPlan plan_table(ExportTable table);

}  // namespace hv::core
