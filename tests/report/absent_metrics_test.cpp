// An export without profit-factor and drawdown columns, analysed end to end and reported: the
// PDF shows those metrics as not in the export and never the defaults the result holds for them.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <regex>
#include <sstream>
#include <string>

#include <unistd.h>

#include "evaluate/analysis.hpp"
#include "report/build.hpp"
#include "report/fixture.hpp"
#include "report/pdf_tools.hpp"

namespace hv::report {
namespace {


// The text of every page, pages split at form feeds, white space collapsed.
std::vector<std::string> page_texts(const std::string& pdf) {
    std::vector<std::string> pages;
    std::stringstream all(testing::run("pdftotext -raw '" + pdf + "' -"));
    std::string page;
    while (std::getline(all, page, '\f'))
        pages.push_back(std::regex_replace(page, std::regex("\\s+"), " "));
    return pages;
}

// 36 passes of two inputs with net profit and trades only.
std::string export_without_pf_and_dd() {
    std::string csv = "Pass,Fast,Slow,Net Profit,Trades\n";
    int pass = 1;
    for (int fast = 5; fast <= 30; fast += 5)
        for (int slow = 50; slow <= 300; slow += 50) {
            const int profit = 40 * fast - (slow - 150) * (slow - 150) / 25 + 300;
            const int trades = 400 - slow + fast * 3;
            csv += std::to_string(pass++) + "," + std::to_string(fast) + "," +
                   std::to_string(slow) + "," + std::to_string(profit) + "," +
                   std::to_string(trades) + "\n";
        }
    return csv;
}

using AbsentMetrics = testing::TempPdfTest;

// What a page says of a metric it has no value for, and the stand-ins it must not print.
void expect_no_stand_ins(const std::vector<std::string>& pages) {
    ASSERT_GE(pages.size(), 5u);
    const std::string& summary = pages[0];
    // The chips: a dash and the reason, never the 1.00 / 0.0% / 0.00 defaults.
    EXPECT_NE(summary.find("— no profit-factor column"), std::string::npos) << summary;
    EXPECT_NE(summary.find("— no drawdown column"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("1.00"), std::string::npos) << summary;
    EXPECT_EQ(summary.find("0.0%"), std::string::npos) << summary;
    // No claim that the firm filter kept drawdown inside the limit.
    EXPECT_EQ(summary.find("filtered to keep drawdown"), std::string::npos) << summary;
    EXPECT_NE(summary.find("drawdown could not be checked against"), std::string::npos) << summary;
    // The acceptance envelope sets no bound from a default.
    const std::string& plan = pages[2];
    EXPECT_EQ(plan.find("≥ 1.00"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("≤ 0.0%"), std::string::npos) << plan;
    EXPECT_EQ(plan.find("IS 0.0%"), std::string::npos) << plan;
    EXPECT_NE(plan.find("— no profit-factor column"), std::string::npos) << plan;
    EXPECT_NE(plan.find("— no drawdown column"), std::string::npos) << plan;
}

TEST_F(AbsentMetrics, ExportWithoutProfitFactorAndDrawdownEndToEnd) {
    const std::string csv = export_without_pf_and_dd();
    evaluate::AnalysisRequest req;
    req.bytes = csv;
    req.filename = "no_pf_no_dd.csv";
    req.firm = "ftmo";
    // The same kind of file as the out-of-sample side.
    const std::string oos = "Net Profit,Trades\n1450,120\n";
    req.oos = evaluate::OosUpload{oos, "later.csv"};
    evaluate::Analysis a = evaluate::analyze(req);
    ASSERT_TRUE(a.result.ok) << a.result.error.value_or("");
    std::vector<std::string> found = a.result.metrics_found;
    std::sort(found.begin(), found.end());
    ASSERT_EQ(found, (std::vector<std::string>{"net_profit", "trades"}));

    ReportExtras x;
    x.sims = a.sims;
    x.sims_1pct = a.sims_1pct;
    x.oos = a.oos;
    build_report(a.result, path, x);
    const std::vector<std::string> pages = page_texts(path);
    expect_no_stand_ins(pages);
    // The challenge page shows no odds computed from a stand-in profit factor.
    bool challenge = false;
    for (const auto& p : pages) {
        if (p.find("CHALLENGE OUTLOOK") == std::string::npos &&
            p.find("Challenge outlook") == std::string::npos)
            continue;
        challenge = true;
        EXPECT_NE(p.find("Challenge outlook: not measured"), std::string::npos) << p;
        EXPECT_EQ(p.find("pass both phases"), std::string::npos) << p;
        EXPECT_EQ(p.find("reward:risk"), std::string::npos) << p;
    }
    EXPECT_TRUE(challenge);
}

TEST_F(AbsentMetrics, OutOfSampleTableGivesTheReasonOnTheInSampleSide) {
    core::EvalResult r = testing::sample_result();
    r.metrics_found = {"trades", "net_profit"};
    ReportExtras x;
    x.oos = testing::sample_oos();
    for (auto& row : (*x.oos)["rows"])
        if (row["key"] == "profit_factor" || row["key"] == "drawdown") row["is"] = nullptr;
    build_report(r, path, x);
    const std::vector<std::string> pages = page_texts(path);
    ASSERT_EQ(pages.size(), 6u);
    const std::string& oos_page = pages[5];
    EXPECT_NE(oos_page.find("Profit factor — no profit-factor column 1.38"), std::string::npos) << oos_page;
    EXPECT_NE(oos_page.find("Max drawdown % — no drawdown column 11.4"), std::string::npos) << oos_page;
    // A measured metric whose out-of-sample side is missing gets no reason; trade counts are
    // whole numbers.
    EXPECT_NE(oos_page.find("Net profit 9120.5 —"), std::string::npos) << oos_page;
    EXPECT_NE(oos_page.find("Trades 431 152"), std::string::npos) << oos_page;
}

}  // namespace
}  // namespace hv::report
