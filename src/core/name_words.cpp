// Column names read as words: exports write the same name as "Max DD %", "Max_DD_%",
// "max-dd-%" or "MaxDD%", so names are cut into lower-case words before the word rules below
// judge them (what a drawdown column measures, whether a column is an outcome of the pass, and
// whether a trade column is a limit rather than a count).
#include <algorithm>
#include <array>
#include <span>

#include "core/ascii.hpp"
#include "core/column_plan.hpp"

namespace hv::core {

namespace {

bool is_upper(char c) {
    return c >= 'A' && c <= 'Z';
}
bool is_lower(char c) {
    return c >= 'a' && c <= 'z';
}

bool is_separator(char c) {
    return is_ascii_space(c) || c == '_' || c == '-' || c == '.' || c == '/' || c == '(' ||
           c == ')' || c == '[' || c == ']' || c == ':' || c == ',' || c == ';';
}

// Symbols that are a word of their own wherever they stand: "Drawdown%" reads as
// "drawdown %". The multi-byte ones are the UTF-8 euro, pound and yen signs.
constexpr std::array<std::string_view, 5> SYMBOL_WORDS = {"%", "$", "\xE2\x82\xAC", "\xC2\xA3",
                                                          "\xC2\xA5"};

bool contains(std::span<const std::string_view> list, std::string_view word) {
    return std::find(list.begin(), list.end(), word) != list.end();
}

bool has_word(const std::vector<std::string>& words, std::span<const std::string_view> list) {
    return std::any_of(words.begin(), words.end(),
                       [&](const std::string& w) { return contains(list, w); });
}

// Whether `phrase` (words joined by single spaces) occurs as whole words in `spaced`.
bool has_phrase(std::string_view spaced, std::string_view phrase) {
    for (std::size_t at = spaced.find(phrase); at != std::string_view::npos;
         at = spaced.find(phrase, at + 1)) {
        const bool starts = at == 0 || spaced[at - 1] == ' ';
        const std::size_t end = at + phrase.size();
        const bool ends = end == spaced.size() || spaced[end] == ' ';
        if (starts && ends) return true;
    }
    return false;
}

constexpr std::array<std::string_view, 4> PERCENT_WORDS = {"%", "pct", "percent", "percentage"};

// Currency signs and codes.
constexpr std::array<std::string_view, 33> CURRENCY_WORDS = {
    "$",   "\xE2\x82\xAC", "\xC2\xA3", "\xC2\xA5", "usd", "usdt", "usdc", "eur", "gbp",
    "jpy", "chf",          "aud",      "cad",      "nzd", "cnh",  "cny",  "hkd", "sgd",
    "brl", "inr",          "zar",      "mxn",      "sek", "nok",  "pln",  "rub", "rur",
    "dkk", "czk",          "huf",      "try",      "btc", "eth"};
// Other words that mark an amount of money rather than a share of the account.
constexpr std::array<std::string_view, 7> MONEY_WORDS = {"money", "cash",    "amount", "absolute",
                                                         "abs",   "balance", "equity"};

constexpr std::array<std::string_view, 9> LIMIT_WORDS = {
    "max", "min", "maximum", "minimum", "limit", "limits", "threshold", "cap", "allowed"};

// Words and phrases naming a result of the pass rather than a setting of the strategy.
constexpr std::array<std::string_view, 27> OUTCOME_WORDS = {
    "score",   "rank",   "ranking", "wins",   "losses",        "winners",    "losers",
    "roi",     "return", "returns", "pnl",    "p&l",           "expectancy", "sortino",
    "calmar",  "cagr",   "sqn",     "payoff", "sharpe",        "exits",      "traded",
    "winrate", "mae",    "mfe",     "ulcer",  "profitability", "fitness"};
constexpr std::array<std::string_view, 7> OUTCOME_PHRASES = {
    "profit factor", "recovery factor", "net profit", "gross profit",
    "gross loss",    "win rate",        "hit rate"};
constexpr std::array<std::string_view, 3> DRAWDOWN_WORDS = {"drawdown", "dd", "maxdd"};

}  // namespace

std::vector<std::string> name_words(std::string_view name) {
    std::vector<std::string> words;
    std::string word;
    auto flush = [&] {
        if (!word.empty()) words.push_back(ascii_lower(word));
        word.clear();
    };
    for (std::size_t i = 0; i < name.size();) {
        const char c = name[i];
        if (is_separator(c)) {
            flush();
            ++i;
            continue;
        }
        if (c == '\xC2' && i + 1 < name.size() && name[i + 1] == '\xA0') {  // no-break space
            flush();
            i += 2;
            continue;
        }
        auto symbol =
            std::find_if(SYMBOL_WORDS.begin(), SYMBOL_WORDS.end(),
                         [&](std::string_view s) { return name.substr(i, s.size()) == s; });
        if (symbol != SYMBOL_WORDS.end()) {
            flush();
            words.emplace_back(*symbol);
            i += symbol->size();
            continue;
        }
        // Camel-case humps: "WinRate" -> win rate, "MaxDDPercent" -> max dd percent.
        bool hump = false;
        if (is_upper(c) && !word.empty()) {
            const char prev = word.back();
            const bool after_lower = is_lower(prev);
            const bool ends_capitals =
                is_upper(prev) && i + 1 < name.size() && is_lower(name[i + 1]);
            hump = after_lower || ends_capitals;
        }
        if (hump) flush();
        // "PnL" is one word whatever its humps: "NetPnL" -> net pnl.
        if (word.empty() && equals_ignoring_case(name.substr(i, 3), "pnl")) {
            words.emplace_back("pnl");
            i += 3;
            continue;
        }
        word += c;
        ++i;
    }
    flush();
    return words;
}

std::string spaced_name(std::string_view name) {
    std::string out;
    for (const auto& w : name_words(name)) {
        if (!out.empty()) out += ' ';
        out += w;
    }
    return out;
}

bool is_currency_word(std::string_view word) {
    const std::string lower = ascii_lower(word);
    return contains(CURRENCY_WORDS, lower);
}

DrawdownUnit drawdown_unit(std::string_view name) {
    const std::vector<std::string> words = name_words(name);
    if (has_word(words, PERCENT_WORDS)) return DrawdownUnit::percent;
    if (has_word(words, CURRENCY_WORDS) || has_word(words, MONEY_WORDS)) return DrawdownUnit::money;
    return DrawdownUnit::unknown;
}

std::string _bare_name(std::string_view name) {
    std::vector<std::string> words = name_words(name);
    auto lead = words.begin();
    while (lead != words.end() && (*lead == "net" || *lead == "total")) ++lead;
    auto tail = words.end();
    while (tail != lead && contains(CURRENCY_WORDS, *(tail - 1))) --tail;
    std::string out;
    for (auto w = lead; w != tail; ++w) {
        if (!out.empty()) out += ' ';
        out += *w;
    }
    return out;
}

bool _names_a_limit(std::string_view name) {
    for (const auto& w : name_words(name)) {
        if (contains(LIMIT_WORDS, w)) return true;
        // Names written in one lower-case run: "maxtrades", "mintradesperday".
        const bool glued =
            (w.rfind("max", 0) == 0 || w.rfind("min", 0) == 0) && w.compare(3, 5, "trade") == 0;
        if (glued) return true;
    }
    return false;
}

bool _is_outcome_name(std::string_view name) {
    const std::vector<std::string> words = name_words(name);
    // Any drawdown is a result of the pass, money or percent, limit word or not.
    if (has_word(words, DRAWDOWN_WORDS)) return true;
    // "Min_Score" or "Max_Losses" is a threshold the strategy is given: a setting.
    if (_names_a_limit(name)) return false;
    if (has_word(words, OUTCOME_WORDS)) return true;
    const std::string spaced = spaced_name(name);
    return std::any_of(OUTCOME_PHRASES.begin(), OUTCOME_PHRASES.end(),
                       [&](std::string_view p) { return has_phrase(spaced, p); });
}

}  // namespace hv::core
