/*
 * Recognises a trade list by its column names and reduces it to one set of run metrics.
 * trade_list_columns gives each column at most one role, and sum_trade_list indexes the table with
 * those positions, so the names must come from that same table. Its row loop filters rows, adds
 * costs, skips repeated trade ids and fills the totals along with two lists: the closed trades,
 * and every contribution in row order for the equity curve. A metric that cannot be computed is
 * left out together with its source text.
 */
#include "oos/trade_list.hpp"

#include <algorithm>
#include <cmath>
#include <unordered_map>

#include "core/column_plan.hpp"
#include "oos/labels.hpp"
#include "oos/money_text.hpp"

namespace hv::oos {
namespace {

using core::CellKind;
using core::Column;
using Words = std::vector<std::string>;
using WordSet = std::vector<std::string_view>;

bool in(const WordSet& set, std::string_view w) {
    return std::find(set.begin(), set.end(), w) != set.end();
}

bool has_any(const Words& words, const WordSet& set) {
    return std::any_of(words.begin(), words.end(), [&](const auto& w) { return in(set, w); });
}

// Every word is one of the sets' or a currency code.
bool all_of(const Words& words, std::initializer_list<const WordSet*> sets, bool currencies) {
    // An empty word list fails here; std::all_of alone would return true for it, and a nameless
    // column could then take a role.
    return !words.empty() && std::all_of(words.begin(), words.end(), [&](const auto& w) {
        if (currencies && core::is_currency_word(w)) return true;
        return std::any_of(sets.begin(), sets.end(), [&](const WordSet* s) { return in(*s, w); });
    });
}

// A number cell is taken as it is and a text cell goes through parse_amount; any other kind is
// absent. The result may still be NaN or infinite, so the sums check it with std::isfinite.
std::optional<double> amount(const Column& column, std::size_t row) {
    if (column.kind(row) == CellKind::number) return column.number(row);
    if (column.kind(row) == CellKind::text) return parse_amount(column.text(row));
    return std::nullopt;
}

std::string folded(const Column& column, std::size_t row) {
    return fold_label(column.text(row));
}

std::string quoted(const std::vector<std::string>& names, std::size_t c) {
    return "column \"" + names[c] + "\"";
}

// The largest fall from a running peak, in percent of that peak.
struct PeakToTrough {
    // Starts below any balance, so the first one becomes the peak. No fall counts while the peak
    // is zero or negative, which also keeps the division valid. With balances 1000, 1200 and 900
    // the peak is 1200 and worst becomes 300 / 1200 = 25 percent.
    double peak = -INFINITY, worst = 0.0;
    void add(double balance) {
        peak = std::max(peak, balance);
        if (peak > 0.0) worst = std::max(worst, (peak - balance) / peak * 100.0);
    }
};

}  // namespace

std::optional<TradeListColumns> trade_list_columns(const std::vector<std::string>& names) {
    const TradeColumnWords& w = TRADE_COLUMN_WORDS;
    TradeListColumns out;
    std::optional<std::size_t> profit, net_profit;
    for (std::size_t c = 0; c < names.size(); ++c) {
        const Words words = column_words(names[c]);
        const bool percent = std::find(words.begin(), words.end(), "%") != words.end();
        // Profit is tested first, and the whole name must consist of profit words, qualifiers and
        // currencies. A further profit column still ends in this branch, so it cannot take another
        // role.
        if (has_any(words, w.profit) && all_of(words, {&w.profit, &w.profit_qualifier}, true)) {
            if (!profit) profit = c;
            if (!net_profit && std::find(words.begin(), words.end(), "net") != words.end())
                net_profit = c;
        } else if (!out.time && has_any(words, w.time)) {
            // The first column to match keeps the role; a second time-like column fails this test
            // and goes on to the ones below.
            out.time = c;
        } else if (!out.id && has_any(words, w.id) && all_of(words, {&w.id, &w.id_qualifier}, false)) {
            out.id = c;
        } else if (!out.type && all_of(words, {&w.type}, false)) {
            out.type = c;
        } else if (!out.direction && all_of(words, {&w.direction}, false)) {
            out.direction = c;
        } else if (!out.balance && !percent && has_any(words, w.balance)) {
            out.balance = c;
        } else if (!out.deposit && !percent && has_any(words, w.deposit)) {
            out.deposit = c;
        } else if (all_of(words, {&w.cost}, true) && !percent) {
            out.costs.push_back(c);
        }
    }
    if (!profit || (!out.time && !out.id && !out.type && !out.direction)) return std::nullopt;
    // A name with the word "net" wins over a plain profit column, even one that stands before it.
    out.profit = net_profit ? *net_profit : *profit;
    // Commission and swap count only in a deal list, whose profit column leaves them out; the
    // net profit of the other platforms' lists already holds them.
    const bool deal_list = std::any_of(out.costs.begin(), out.costs.end(), [&](std::size_t c) {
        return has_any(column_words(names[c]), w.swap);
    });
    if (!deal_list) out.costs.clear();
    return out;
}

std::optional<TradeListRun> sum_trade_list(const core::ExportTable& table,
                                           const TradeListColumns& columns) {
    const TradeColumnWords& w = TRADE_COLUMN_WORDS;
    struct Trade {
        double value;
        double id;  // NaN unless the trade number is a number
    };
    std::vector<Trade> trades;
    std::vector<double> in_order;  // every contribution, in the order the run made them
    std::unordered_map<std::string, std::size_t> by_id;
    double net = 0.0, gross_profit = 0.0, gross_loss = 0.0;
    bool entry_costs = false;
    const Column& profit = table.columns[columns.profit];
    const auto present = [&](std::optional<std::size_t> c, std::size_t r) {
        return c && !table.columns[*c].is_missing(r);
    };
    for (std::size_t r = 0; r < table.rows(); ++r) {
        if (columns.type && in(w.not_a_trade, folded(table.columns[*columns.type], r))) continue;
        // A row without its time or number (a total under the list) is no deal.
        if ((columns.time || columns.id) && !present(columns.time, r) && !present(columns.id, r))
            continue;
        std::optional<double> v = amount(profit, r);
        // Checked before costs are added, so a row with a commission but no readable profit
        // contributes nothing.
        if (!v || !std::isfinite(*v)) continue;
        for (std::size_t c : columns.costs)
            if (auto cost = amount(table.columns[c], r); cost && std::isfinite(*cost)) *v += *cost;
        bool closing = true;
        if (columns.direction) {
            const std::string d = folded(table.columns[*columns.direction], r);
            closing = !in(w.opening, d);
        }
        // Opening rows stay out of this check: had they claimed the id, a closing row with the
        // same id would be skipped and its profit lost.
        if (closing && columns.id) {
            // Two rows of one trade (its entry and its exit) carry its profit once.
            const Column& id = table.columns[*columns.id];
            std::string key;
            if (id.kind(r) == CellKind::number) key = std::to_string(id.number(r));
            else if (id.kind(r) == CellKind::text) key = std::string(id.text(r));
            if (!key.empty()) {
                if (by_id.count(key)) continue;
                by_id.emplace(key, trades.size());
            }
        }
        // Totals change only after the duplicate check. Entry rows count here too: an opening row
        // with profit 0 and commission -3 in a deal list lowers net by 3 and raises gross_loss by
        // 3 without adding a trade.
        net += *v;
        (*v > 0.0 ? gross_profit : gross_loss) += std::fabs(*v);
        if (closing) {
            const Column* id = columns.id ? &table.columns[*columns.id] : nullptr;
            const auto id_value = id ? amount(*id, r) : std::nullopt;
            trades.push_back({*v, id_value ? *id_value : NAN});
        } else {
            entry_costs = true;
        }
        in_order.push_back(*v);
    }
    // Entry rows alone give no run, and the win rate's division below relies on at least one
    // trade.
    if (trades.empty()) return std::nullopt;

    TradeListRun run;
    run.trades = static_cast<long long>(trades.size());
    const std::string from = quoted(table.names, columns.profit);
    const std::string count = std::to_string(run.trades) + (run.trades == 1 ? " trade" : " trades");
    run.metrics["net_profit"] = net;
    run.sources["net_profit"] = from + " summed over " + count;
    run.metrics["trades"] = static_cast<double>(run.trades);
    run.sources["trades"] = count + (columns.id ? " by " + quoted(table.names, *columns.id)
                                                : " of " + from);
    if (gross_loss > 0.0) {
        run.metrics["profit_factor"] = gross_profit / gross_loss;
        run.sources["profit_factor"] = "gross profit over gross loss of " + from;
    }
    const auto winners = std::count_if(trades.begin(), trades.end(),
                                       [](const Trade& t) { return t.value > 0.0; });
    // A trade of exactly zero counts in the divisor but not as a winner: 2 wins, 1 loss and 1 zero
    // give 50.
    run.metrics["win_rate"] = 100.0 * static_cast<double>(winners) / static_cast<double>(run.trades);
    run.sources["win_rate"] = "share of winning trades in " + from;

    if (columns.balance) {
        PeakToTrough fall;
        bool any = false;
        const Column& balance = table.columns[*columns.balance];
        for (std::size_t r = 0; r < table.rows(); ++r) {
            if (auto b = amount(balance, r); b && std::isfinite(*b)) fall.add(*b), any = true;
        }
        if (any) {
            run.metrics["drawdown"] = fall.worst;
            run.sources["drawdown"] = "largest fall of " + quoted(table.names, *columns.balance);
        }
    } else if (columns.deposit) {
        std::optional<double> base;
        const Column& deposit = table.columns[*columns.deposit];
        // Stops at the first readable deposit; if that one is not finite and positive, no drawdown
        // is given.
        for (std::size_t r = 0; r < table.rows() && !base; ++r) base = amount(deposit, r);
        if (base && std::isfinite(*base) && *base > 0.0) {
            // Trades numbered in the file run in the order of their numbers.
            std::vector<double> steps = in_order;
            // Sorting needs an id for every step. Opening rows never enter trades, so sorting
            // would drop their costs from the curve, and a NaN id would break the ordering
            // std::stable_sort requires; in both cases the row order is kept.
            const bool numbered = !entry_costs && std::none_of(trades.begin(), trades.end(),
                                                               [](const Trade& t) { return std::isnan(t.id); });
            if (numbered) {
                std::vector<Trade> sorted = trades;
                std::stable_sort(sorted.begin(), sorted.end(),
                                 [](const Trade& a, const Trade& b) { return a.id < b.id; });
                steps.clear();
                for (const Trade& t : sorted) steps.push_back(t.value);
            }
            PeakToTrough fall;
            double equity = *base;
            // The deposit is the first peak, so a loss on the first trade counts: 1000 followed by
            // -100 is a fall of 10 percent.
            fall.add(equity);
            for (double s : steps) fall.add(equity += s);
            run.metrics["drawdown"] = fall.worst;
            run.sources["drawdown"] = "largest fall of the running profit of " + from + " on " +
                                      quoted(table.names, *columns.deposit);
        }
    }
    return run;
}

}  // namespace hv::oos
