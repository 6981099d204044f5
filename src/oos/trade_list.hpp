// A list of trades (one or two rows per trade, a profit column, usually a time or trade-number
// column) read as one run: its profits summed, not averaged.
#pragma once

#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/table.hpp"
#include "oos/values.hpp"

namespace hv::oos {

// The columns of a trade list, by position.
struct TradeListColumns {
    std::size_t profit = 0;
    std::optional<std::size_t> id, time, type, direction, balance, deposit;
    std::vector<std::size_t> costs;  // commission and swap, added to the profit of a deal list
};

// The columns when the names are those of a trade list: a profit column (a profit or P&L
// name, possibly with "net" and a currency) beside a time, trade-number, type or side column.
std::optional<TradeListColumns> trade_list_columns(const std::vector<std::string>& names);

struct TradeListRun {
    Metrics metrics;                             // net_profit, profit_factor, trades, win_rate,
                                                 // drawdown (with a balance or deposit base)
    long long trades = 0;
    std::map<std::string, std::string> sources;  // metric key -> where it came from
};

// The run of the list's trades: net profit is the sum, profit factor gross profit over gross
// loss, trades the count (each trade once, whatever its rows), win rate the share of winners
// in percent, drawdown the largest peak-to-trough fall of the balance in percent. Deposits
// and credits are no trades; entry deals of a deal list add their costs but are no trades.
// Absent when no row holds a profit.
std::optional<TradeListRun> sum_trade_list(const core::ExportTable& table,
                                           const TradeListColumns& columns);

}  // namespace hv::oos
