// The name patterns that recognise metric, win-rate and bookkeeping columns.
#include <algorithm>
#include <cmath>

#include "core/ascii.hpp"
#include "core/column_plan.hpp"
#include "core/numeric.hpp"
#include "core/utf8.hpp"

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

namespace {

bool is_ascii_alnum(char c) {
    return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// A character that damage leaves around a name rather than one that names something: ASCII
// other than letters and digits, the replacement character, and the Latin symbols and letters
// beyond ASCII (U+0080 to U+02FF, U+2000 to U+214F), which is what a stray byte reads as in a
// West European code page. Cyrillic and other scripts are names, not damage.
bool is_damage(std::uint32_t cp) {
    if (cp < 0x80) return !is_ascii_alnum(static_cast<char>(cp));
    return cp <= 0x2FF || (cp >= 0x2000 && cp <= 0x214F) || cp == 0xFFFD;
}

// Bytes of the character that starts `name` when it is damage (ill-formed bytes count as one
// character each), else 0.
std::size_t damage_in_front(std::string_view name) {
    std::size_t bad;
    const std::size_t len = utf8_sequence_length(name, 0, bad);
    if (len == 0) return bad;
    return is_damage(utf8_code_point(name, 0, len)) ? len : 0;
}

// Bytes of the character that ends `name` when it is damage, else 0.
std::size_t damage_behind(std::string_view name) {
    std::size_t start = name.size() - 1;
    while (start > 0 && name.size() - start < 4 && (static_cast<unsigned char>(name[start]) & 0xC0) == 0x80)
        --start;
    const std::size_t len = utf8_sequence_length(name, start);
    if (len != name.size() - start) return 1;  // an ill-formed last byte
    return is_damage(utf8_code_point(name, start, len)) ? len : 0;
}

// A normalised name without the damage around it and without replacement characters inside
// it: "pass\xEF\xBF\xBD", "\xEF\xBF\xBDpass", "pass\xC3\xBF" and "pass:" all become "pass". The last
// character is kept when everything is damage, so "#" stays "#".
std::string without_damage(std::string_view n) {
    std::string inner;
    for (std::size_t at = 0;;) {
        const std::size_t hit = n.find("\xEF\xBF\xBD", at);
        inner.append(n.substr(at, hit == std::string_view::npos ? std::string_view::npos : hit - at));
        if (hit == std::string_view::npos) break;
        at = hit + 3;
    }
    std::string_view core = inner;
    while (!core.empty()) {
        const std::size_t cut = damage_in_front(core);
        if (cut == 0 || cut >= core.size()) break;
        core.remove_prefix(cut);
    }
    while (!core.empty()) {
        const std::size_t cut = damage_behind(core);
        if (cut == 0 || cut >= core.size()) break;
        core.remove_suffix(cut);
    }
    return std::string(core);
}

bool is_ignore_name(std::string_view n) {
    for (std::string_view p : IGNORE_INPUT_PATTERNS) {
        if (n == p) return true;
        if (n.size() > p.size() && n.compare(0, p.size(), p) == 0 && n[p.size()] == ' ')
            return true;
    }
    return false;
}

}  // namespace

bool _is_ignore_column(std::string_view name) {
    // A bookkeeping name that reached us damaged (an invalid byte, a stray code-page letter or
    // symbols stuck to it) is still bookkeeping: offering the pass number as an input would rank
    // it among the strategy's settings.
    const std::string n = _normalise_name(name);
    return is_ignore_name(n) || is_ignore_name(without_damage(n));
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
