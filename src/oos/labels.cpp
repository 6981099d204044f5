// The label and column-word data of single-test reports and trade lists (English and Russian).
#include "oos/labels.hpp"

#include <cstdint>

#include "core/ascii.hpp"
#include "core/column_plan.hpp"

namespace hv::oos {

// The order of rows is behaviour: match_label takes the first row whose label equals the folded
// cell text, and its index becomes the rank by which read_label_report prefers one label over
// another of the same key. With both "Equity Drawdown Maximal" and "Relative Drawdown" in a
// report, the first supplies the drawdown wherever it stands. Labels found through the loose
// patterns rank after the whole table. Text here must already be in the form fold_label returns
// (lower case, single spaces, no final colon), or it can never compare equal. Rows with an empty
// key stop the search before those patterns are tried.
const std::vector<ReportLabel> REPORT_LABELS = {
    // Net profit
    {"net_profit", "total net profit"},
    {"net_profit", "net profit"},
    {"net_profit", "общая чистая прибыль"},
    {"net_profit", "чистая прибыль"},
    // Profit factor
    {"profit_factor", "profit factor"},
    {"profit_factor", "прибыльность"},
    {"profit_factor", "фактор прибыли"},
    {"profit_factor", "профит-фактор"},
    // Drawdown: the percentage of the deepest equity fall first.
    {"drawdown", "equity drawdown maximal"},
    {"drawdown", "max equity drawdown"},
    {"drawdown", "maximal drawdown"},
    {"drawdown", "equity drawdown relative"},
    {"drawdown", "relative drawdown"},
    {"drawdown", "balance drawdown maximal"},
    {"drawdown", "balance drawdown relative"},
    {"drawdown", "max drawdown"},
    {"drawdown", "просадка средств максимальная"},
    {"drawdown", "максимальная просадка средств"},
    {"drawdown", "макс. просадка средств"},
    {"drawdown", "максимальная просадка"},
    {"drawdown", "просадка средств относительная"},
    {"drawdown", "относительная просадка"},
    {"drawdown", "просадка баланса максимальная"},
    {"drawdown", "просадка баланса относительная"},
    // Trades
    {"trades", "total trades"},
    {"trades", "total closed trades"},
    {"trades", "всего трейдов"},
    {"trades", "всего сделок"},
    {"trades", "всего закрытых сделок"},
    // Sharpe ratio, recovery factor
    {"sharpe", "sharpe ratio"},
    {"sharpe", "коэффициент шарпа"},
    {"recovery_factor", "recovery factor"},
    {"recovery_factor", "фактор восстановления"},
    // Share of winning trades
    {"win_rate", "percent profitable"},
    {"win_rate", "profit trades (% of total)"},
    {"win_rate", "процент прибыльных"},
    {"win_rate", "прибыльные трейды (% от всех)"},
    {"win_rate", "прибыльные сделки (% от всех)"},
    // Labels that name none of the compared metrics, though the loose patterns would take
    // them for one: amounts of money, counts of one side, averages and extremes.
    {"", "gross profit"},
    {"", "gross loss"},
    {"", "total deals"},
    {"", "balance drawdown absolute"},
    {"", "equity drawdown absolute"},
    {"", "absolute drawdown"},
    {"", "avg equity drawdown"},
    {"", "avg equity drawdown duration"},
    {"", "max equity drawdown duration"},
    {"", "largest profit trade"},
    {"", "largest loss trade"},
    {"", "average profit trade"},
    {"", "average loss trade"},
    {"", "largest winning trade"},
    {"", "largest losing trade"},
    {"", "largest winning trade percent"},
    {"", "largest losing trade percent"},
    {"", "avg winning trade"},
    {"", "avg losing trade"},
    {"", "avg p&l"},
    {"", "open p&l"},
    {"", "loss trades (% of total)"},
    {"", "short trades (won %)"},
    {"", "long trades (won %)"},
    {"", "short positions (won %)"},
    {"", "long positions (won %)"},
    {"", "total open trades"},
    {"", "winning trades"},
    {"", "losing trades"},
    {"", "avg # bars in trades"},
    {"", "avg # bars in winning trades"},
    {"", "avg # bars in losing trades"},
    {"", "maximum consecutive wins ($)"},
    {"", "maximum consecutive losses ($)"},
    {"", "maximal consecutive profit (count)"},
    {"", "maximal consecutive loss (count)"},
    {"", "expected payoff"},
    {"", "buy & hold return"},
    {"", "max equity run-up"},
    {"", "avg equity run-up"},
    {"", "валовая прибыль"},
    {"", "общая прибыль"},
    {"", "валовый убыток"},
    {"", "общий убыток"},
    {"", "абсолютная просадка"},
    {"", "просадка баланса абсолютная"},
    {"", "просадка средств абсолютная"},
    {"", "ожидаемый выигрыш"},
};

// Entries are compared with the output of column_words, so they must be in lower case, Cyrillic
// included. A word may serve several roles: "trade" both qualifies a profit column and names a
// trade number, and "balance" is both a column name and a deal type. The swap words stand under
// cost as well as swap, so a new language's word belongs in both lists. Designated initialisers
// must keep the order in which the struct declares its fields.
const TradeColumnWords TRADE_COLUMN_WORDS = {
    .profit = {"profit", "pnl", "p&l", "прибыль"},
    .profit_qualifier = {"net", "trade", "realized", "realised", "closed", "money", "loss", "$",
                         "чистая", "убыток"},
    .time = {"time", "date", "datetime", "timestamp", "время", "дата"},
    .id = {"trade", "ticket", "deal", "order", "position", "#", "сделка", "тикет", "ордер",
           "позиция"},
    .id_qualifier = {"number", "no", "nr", "id", "#"},
    .type = {"type", "тип"},
    .direction = {"direction", "side", "направление"},
    .balance = {"balance", "баланс"},
    .deposit = {"deposit", "capital", "депозит", "капитал"},
    .cost = {"commission", "swap", "fee", "комиссия", "своп"},
    .swap = {"swap", "своп"},
    .not_a_trade = {"balance", "credit", "deposit", "withdrawal", "correction", "баланс",
                    "кредит", "депозит"},
    .opening = {"in", "вход"},
};

namespace {

// Appends `cp` lower-cased when it is an ASCII or Cyrillic capital.
void append_folded(std::string& out, std::uint32_t cp) {
    // The Cyrillic block keeps its capitals in two runs at different distances from their small
    // letters, hence two offsets: Ч (U+0427) becomes U+0447 by adding 0x20, Ё (U+0401) becomes
    // U+0451 by adding 0x50. Neither shift carries a letter past 0x7FF, so the folded letter still
    // fits two bytes.
    if (cp >= 'A' && cp <= 'Z') cp += 0x20;
    else if (cp >= 0x410 && cp <= 0x42F) cp += 0x20;   // А to Я
    else if (cp >= 0x400 && cp <= 0x40F) cp += 0x50;   // Ѐ to Џ (Ё among them)
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        // Lower-casing can change the lead byte too, which is why the code point is rebuilt rather
        // than one byte patched: Ч is D0 A7, and ч (U+0447) is written as D1 87.
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

}  // namespace

// Makes one pass over the UTF-8 bytes, holding white space back until a further character arrives,
// then strips colons and spaces from the end in a loop, so "Profit Factor :" loses both. "  Total
// Net Profit: " gives "total net profit". Malformed bytes are copied rather than rejected, and
// text of nothing but white space gives an empty string.
std::string fold_label(std::string_view text) {
    std::string out;
    bool pending_space = false;
    for (std::size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (core::is_ascii_space(text[i]) || text.substr(i, 2) == "\xC2\xA0") {
            // White space before the first character leaves this false, so no leading space is
            // written.
            pending_space = !out.empty();
            // A byte of 0xC2 can only get here as the start of a no-break space, and both its
            // bytes must be skipped together.
            i += c == 0xC2 ? 2 : 1;
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        // Two-byte sequences (Latin-1 supplement, Cyrillic) are folded; others are copied.
        if (c >= 0xC2 && c <= 0xDF && i + 1 < text.size() &&
            (static_cast<unsigned char>(text[i + 1]) & 0xC0) == 0x80) {
            // The caller's range check on the lead byte limits the code point to 0x80 to 0x7FF,
            // the range that append_folded can write back in two bytes.
            append_folded(out, ((c & 0x1Fu) << 6) | (static_cast<unsigned char>(text[i + 1]) & 0x3Fu));
            i += 2;
        } else {
            out.push_back(core::ascii_lower(text[i]));
            ++i;
        }
    }
    while (!out.empty() && (out.back() == ':' || out.back() == ' ')) out.pop_back();
    return out;
}

// Folding each word after the split is what makes "Прибыль" equal to the "прибыль" of
// TRADE_COLUMN_WORDS. The words keep their order and number.
std::vector<std::string> column_words(std::string_view name) {
    std::vector<std::string> words = core::name_words(name);
    for (auto& w : words) w = fold_label(w);
    return words;
}

}  // namespace hv::oos
