// Lists of trades read as one run: summed, each trade counted once, whatever the platform's
// layout of rows and money.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "oos/extract.hpp"

namespace hv::oos {
namespace {

// Here an empty profit_factor or drawdown is itself an expectation: expect_run requires the metric
// to be missing from the result. The trade count also serves as the expected n_rows.
struct Expected {
    double net_profit, trades, win_rate;
    std::optional<double> profit_factor, drawdown;
};

// A failed ASSERT returns only from this helper, so the caller's loop goes on to the next layout;
// the text in what tells which one failed.
void expect_run(const Extraction& e, const Expected& x, const std::string& what) {
    ASSERT_TRUE(e.metrics) << what << ": " << e.failure;
    EXPECT_EQ(e.shape, "trade list") << what;
    // Counts trades, not lines of the file: the deal list below has five lines but must give 2.
    EXPECT_EQ(e.n_rows, static_cast<long long>(x.trades)) << what;
    EXPECT_FALSE(e.matched_point) << what;
    const Metrics& m = *e.metrics;
    EXPECT_NEAR(m.at("net_profit"), x.net_profit, 1e-9) << what;
    EXPECT_EQ(m.at("trades"), x.trades) << what;
    EXPECT_NEAR(m.at("win_rate"), x.win_rate, 1e-9) << what;
    // Checks presence both ways before at() is called, so a metric made up for a file that cannot
    // support it fails just as a lost one does.
    ASSERT_EQ(m.count("profit_factor"), x.profit_factor ? 1u : 0u) << what;
    if (x.profit_factor) {
        EXPECT_NEAR(m.at("profit_factor"), *x.profit_factor, 1e-9) << what;
    }
    ASSERT_EQ(m.count("drawdown"), x.drawdown ? 1u : 0u) << what;
    if (x.drawdown) {
        EXPECT_NEAR(m.at("drawdown"), *x.drawdown, 1e-9) << what;
    }
}

TEST(TradeList, PlatformLayoutsAreSummed) {
    struct Case {
        const char* what;
        std::string csv;
        Expected expected;
    };
    // In the grid the commission column is left out of the sum, as 79.75 is the profits alone and
    // equals the last cumulative figure. In the paired layout each trade counts once, 50 - 20 - 10
    // = 20, where summing all six rows would give 40. Both have a cumulative column but no balance
    // or deposit, and so expect no drawdown. The deposit case starts at 1000, peaks at 1100 and
    // falls to 800, a drawdown of 300 / 1100, about 27.3 %.
    const std::vector<Case> cases = {
        {"a trades grid: money with $ and thousands, losses in parentheses, a trailing comma",
         "Trade number,Instrument,Market pos.,Entry time,Exit time,Profit,Cum. net profit,Commission,\n"
         "1,NQ,Long,4/1/2026 6:54 AM,4/1/2026 7:08 AM,\"$1,330.00\",\"$1,330.00\",$2.50,\n"
         "2,NQ,Short,4/1/2026 7:08 AM,4/1/2026 7:11 AM,($500.00),$830.00,$2.50,\n"
         "3,NQ,Long,4/1/2026 7:11 AM,4/1/2026 7:22 AM,\"($1,000.50)\",($170.50),$2.50,\n"
         "4,NQ,Long,4/1/2026 7:22 AM,4/1/2026 7:25 AM,$250.25,$79.75,$2.50,\n",
         // 1330 - 500 - 1000.50 + 250.25; gross 1580.25 over 1500.50
         {79.75, 4, 50.0, 1580.25 / 1500.5, std::nullopt}},
        {"two rows per trade, exit row first, the trade's profit on both",
         "Trade number,Type,Date and time,Signal,Price USD,Net PnL USD,Cumulative PnL USD\n"
         "2,Exit long,2025-01-03 10:00,TP,105,50,30\n"
         "2,Entry long,2025-01-02 10:00,L,100,50,30\n"
         "1,Exit short,2025-01-02 09:00,SL,101,-20,-20\n"
         "1,Entry short,2025-01-01 09:00,S,100,-20,-20\n"
         "3,Exit long,2025-01-05 10:00,SL,99,-10,20\n"
         "3,Entry long,2025-01-04 10:00,L,100,-10,20\n",
         {20.0, 3, 100.0 / 3.0, 50.0 / 30.0, std::nullopt}},
        {"a deal list: the deposit is no trade, entry deals add their costs, the balance gives "
         "the drawdown",
         "Deal,Time,Type,Direction,Volume,Price,Commission,Swap,Profit,Balance\n"
         "1,2025.01.01 00:00,balance,,,,0,0,10000,10000\n"
         "2,2025.01.02 10:00,buy,in,1,1.1,-2,0,0,9998\n"
         "3,2025.01.02 12:00,sell,out,1,1.2,-2,-1,500,10495\n"
         "4,2025.01.03 10:00,sell,in,1,1.2,-2,0,0,10493\n"
         "5,2025.01.03 12:00,buy,out,1,1.25,-2,0,-1000,9491\n",
         // net -2 + 497 - 2 - 1002; gross 497 over 1006; fall 10495 -> 9491
         {-509.0, 2, 50.0, 497.0 / 1006.0, 1004.0 / 10495.0 * 100.0}},
        {"a deposit column gives the base of the running profit",
         "Close time,Profit USD,Deposit\n2025-02-01,100,1000\n2025-02-02,-300,\n2025-02-03,50,\n",
         // equity 1000, 1100, 800, 850
         {-150.0, 3, 200.0 / 3.0, 150.0 / 300.0, 300.0 / 1100.0 * 100.0}},
        {"no time or number, but the side of each trade",
         "Symbol,Side,Qty,Entry,Exit,PnL\nEURUSD,buy,1,1.10,1.11,100\nEURUSD,sell,1,1.11,1.12,-100\n"
         "GBPUSD,buy,2,1.30,1.32,400\n",
         {400.0, 3, 200.0 / 3.0, 5.0, std::nullopt}},
        {"no loss leaves the profit factor absent",
         "time,pnl_gbp\n2025-03-01 10:00,12.5\n2025-03-02 10:00,7.5\n",
         {20.0, 2, 100.0, std::nullopt, std::nullopt}},
    };
    // Every layout gets the same file name, so the name cannot tell them apart and the reader has
    // to go by the contents.
    for (const auto& c : cases) expect_run(extract_oos_metrics(c.csv, "trades.csv"), c.expected, c.what);
}

TEST(TradeList, ProfitColumnNames) {
    // Currency suffixes, "net", camel case and P&L spellings name the per-trade profit;
    // cumulative, percentage and gross columns do not.
    for (const char* name : {"pnl_gbp", "profit_usd", "net_pnl", "NetPnL", "Net P&L USD",
                             "Profit", "Profit $", "Realized PnL (USDT)"}) {
        // The decoy columns sum to other totals, so a wrong choice shows: the profit column gives
        // -5 + 15 = 10 with a profit factor of 15 / 5 = 3, the cumulative one would give 5 and the
        // percentage one 2.
        const std::string csv = std::string("Trade #,") + name + ",Cumulative P&L,Return %\n" +
                                "1,-5,-5,-1\n2,15,10,3\n";
        const Extraction e = extract_oos_metrics(csv, "t.csv");
        ASSERT_TRUE(e.metrics) << name;
        EXPECT_EQ(e.shape, "trade list") << name;
        EXPECT_NEAR(e.metrics->at("net_profit"), 10.0, 1e-12) << name;
        EXPECT_NEAR(e.metrics->at("profit_factor"), 3.0, 1e-12) << name;
        // The source text must quote the header exactly as the file spells it, with its case,
        // spaces and symbols kept.
        EXPECT_EQ(e.sources.at("net_profit"), std::string("column \"") + name +
                                                  "\" summed over 2 trades") << name;
    }
}

TEST(TradeList, TablesOfPassesAreNotTradeLists) {
    struct Case {
        const char* what;
        const char* csv;
        Json recommended;
        // The median tells the two readings apart: profits of 10, 20 and 60 have the median 20,
        // while a trade list would sum them to 90.
        double net_profit;  // the median of the rows
    };
    // Each case holds one sign that rows are passes. In the second, the Period header alone
    // decides: Length is not in the file, and no row has the recommended 99.
    const std::vector<Case> cases = {
        {"a profit-factor column", "Time,Profit,Profit Factor\n1,10,1.1\n2,20,1.2\n3,60,1.3\n",
         Json::object(), 20.0},
        {"a column of a recommended input", "Date,Period,Profit\n1,10,10\n2,12,20\n3,16,60\n",
         Json{{"Length", 3}, {"Period", 99}}, 20.0},
        {"no time or trade-number column", "Profit,Lots\n10,1\n20,1\n60,1\n", Json::object(), 20.0},
    };
    for (const auto& c : cases) {
        const Extraction e = extract_oos_metrics(c.csv, "run.csv", c.recommended);
        ASSERT_TRUE(e.metrics) << c.what;
        EXPECT_EQ(e.shape, "table of passes") << c.what;
        // All three rows stay in, even in the case whose recommended values match none of them.
        EXPECT_EQ(e.n_rows, 3) << c.what;
        EXPECT_NEAR(e.metrics->at("net_profit"), c.net_profit, 1e-12) << c.what;
    }
}

}  // namespace
}  // namespace hv::oos
