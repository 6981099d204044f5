// The words platforms use for what a single-test report or a list of trades holds, in every
// language read: report labels ("Total Net Profit", "Чистая прибыль") with the metric each
// names, and the words that tell the columns of a trade list apart. Adding a language is a
// change to the data in labels.cpp only.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace hv::oos {

// A report label and the metric it names. Labels are compared after `fold_label`. Within a
// key, an earlier label is preferred when a report holds several. An empty key marks a label
// that names no compared metric, so the loose metric patterns are not tried on it.
struct ReportLabel {
    std::string_view key;
    std::string_view label;
};
extern const std::vector<ReportLabel> REPORT_LABELS;

// Words of trade-list column names, compared after `column_words`.
struct TradeColumnWords {
    std::vector<std::string_view> profit;            // one of these names the profit column ...
    std::vector<std::string_view> profit_qualifier;  // ... beside only these (and currencies)
    std::vector<std::string_view> time;              // a time column holds one of these
    std::vector<std::string_view> id;                // a trade-number column: these ...
    std::vector<std::string_view> id_qualifier;      // ... beside only these
    std::vector<std::string_view> type;              // the deal type ("buy", "balance")
    std::vector<std::string_view> direction;         // the deal direction ("in", "out") or side
    std::vector<std::string_view> balance;           // the running balance
    std::vector<std::string_view> deposit;           // the starting balance
    std::vector<std::string_view> cost;              // commission and swap beside a profit
    std::vector<std::string_view> swap;              // a swap column marks a MetaTrader deal list
    std::vector<std::string_view> not_a_trade;       // type cells of deposits and credits
    std::vector<std::string_view> opening;           // direction cells of opening deals
};
extern const TradeColumnWords TRADE_COLUMN_WORDS;

// Lower case for ASCII and Cyrillic letters, runs of white space (the no-break space too)
// as one space, no white space or colon at either end.
std::string fold_label(std::string_view text);

// The words of a column name (the column-name words of the plan), Cyrillic letters in lower
// case too.
std::vector<std::string> column_words(std::string_view name);

}  // namespace hv::oos
