// The follow-ups of a result page: the challenge re-simulation and the later out-of-sample
// comparison, both driven only by their form.
#include <string>

#include <gtest/gtest.h>

#include "core/format.hpp"
#include "evaluate/analysis.hpp"
#include "server_fixture.hpp"
#include "simulator/challenge.hpp"

namespace hv::webapp {
namespace {

using testing::post_files;
using testing::shared_server;

// Sends the fields as an ordinary form post. The result is empty when the connection fails, so
// callers assert it before they dereference it.
httplib::Result simulate(const httplib::Params& fields) {
    return shared_server().client()->Post("/simulate", fields);
}

// Returns the text between the marker and the next "<"; 18 is the length of the marker itself. A
// page without the marker gives an empty string, which cannot equal an expected text ending in "
// %", so the comparison fails instead of the search.
std::string overall_of(const std::string& page) {
    const auto at = page.find("id=\"overall-pass\">");
    return at == std::string::npos ? "" : page.substr(at + 18, page.find('<', at + 18) - at - 18);
}

TEST(Simulate, ClampsRiskAndTradesPerDayAndFallsBackToFtmo) {
    struct Case {
        httplib::Params fields;
        std::string firm;
        // The values the page must have used, not the ones posted: a risk of 25 comes down to 10.0
        // and 0.01 goes up to 0.05, while 0 trades per day become 0.05 and 80 become 50.0.
        double risk, tpd;
    };
    const Case cases[] = {
        {{{"pf", "1.6"}, {"win_rate", "55"}, {"risk_pct", "25"}, {"trades_per_day", "0"}}, "ftmo", 10.0, 0.05},
        {{{"pf", "1.6"}, {"win_rate", "55"}, {"risk_pct", "0.01"}, {"trades_per_day", "80"}, {"firm", "xyz"}},
         "ftmo", 0.05, 50.0},
        {{{"pf", "1.6"}, {"win_rate", "55"}, {"risk_pct", " 2 "}, {"trades_per_day", "3"}, {"firm", "the5ers_new"}},
         "the5ers_new", 2.0, 3.0},
        {{}, "ftmo", 1.0, 1.0},  // every field absent: pf 1.3, win rate 50
    };
    for (const auto& c : cases) {
        auto res = simulate(c.fields);
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 200);
        // Rows that post these two fields use 1.6 and 55 throughout, so their mere presence
        // selects the expected number. A row with another profit factor or win rate would need its
        // own columns in Case.
        const double pf = c.fields.count("pf") ? 1.6 : 1.3, wr = c.fields.count("win_rate") ? 55.0 : 50.0;
        // The expected odds come from the simulator itself, called with the clamped values. The
        // test thus checks how the route reads its fields, and stays valid when the simulation
        // model changes.
        const auto expected = simulator::simulate_challenge(pf, wr, {.firm = c.firm, .risk_pct = c.risk, .trades_per_day = c.tpd});
        EXPECT_EQ(overall_of(res->body), core::fixed(expected.overall_pass_pct, 1) + " %") << c.firm << " " << c.risk;
        EXPECT_NE(res->body.find("<h1>" + expected.label + ":"), std::string::npos);
        // The answer contains the same form again. Its fields must hold the clamped values and the
        // firm actually used, so that a second submission starts from what the page shows.
        const httplib::Params again = testing::form_fields(res->body, "/simulate");
        EXPECT_EQ(again.find("risk_pct")->second, core::plain(c.risk));
        EXPECT_EQ(again.find("trades_per_day")->second, core::plain(c.tpd));
        EXPECT_EQ(again.find("firm")->second, c.firm);
    }
}

// Absent and empty differ: a field left out takes its default, as the test above shows, but one
// that is present and empty redirects. "inf" and "nan" are in the list because common C++ number
// parsers accept them, so a successful parse alone is not enough.
TEST(Simulate, ANumberFieldThatIsNotANumberRedirects) {
    for (const char* field : {"pf", "win_rate", "risk_pct", "trades_per_day"}) {
        for (const char* text : {"abc", "", "1,5", "inf", "nan"}) {
            httplib::Params fields = {{"pf", "1.5"}, {"win_rate", "50"}, {"risk_pct", "1"}, {"trades_per_day", "1"}};
            // Params is a multimap, so emplace on its own would put the bad text beside the valid
            // value instead of replacing it.
            fields.erase(field);
            fields.emplace(field, text);
            auto res = simulate(fields);
            ASSERT_TRUE(res);
            EXPECT_EQ(res->status, 303) << field << "=" << text;
            EXPECT_EQ(res->get_header_value("Location"), "/");
        }
    }
}

TEST(Simulate, EscapesThePostedReportId) {
    // The other fields are left out and take their defaults, so the page is rendered rather than
    // redirected. The leading quote and bracket would end an HTML attribute if the id were written
    // back as posted.
    auto res = simulate({{"report_id", "\"><script>alert(1)</script>"}});
    ASSERT_TRUE(res);
    EXPECT_EQ(res->body.find("<script>alert"), std::string::npos);
    EXPECT_EQ(res->body.find("/download/\""), std::string::npos);  // not a report id: no link
}

// An out-of-sample optimisation export: two inputs, the usual metrics.
const std::string OOS_CSV =
    "Period,Factor,Profit Factor,Sharpe Ratio,Equity DD %,Trades,Profit\n"
    "10,1,1.10,0.4,9.0,30,120\n"
    "14,2,1.40,0.9,7.5,44,380\n"
    "18,3,1.25,0.6,8.0,38,260\n";

// The "is_" fields carry the in-sample figures as text. The empty drawdown and "12x" do not read
// as numbers and are dropped without failing the request, which leaves three metrics for the
// comparison.
TEST(Oos, ComparesWithTheInSampleFieldsThatAreNumbers) {
    auto res = post_files("/oos", {{"oos_file", "later.csv", OOS_CSV},
                                   {"is_profit_factor", "", "1.8"},
                                   {"is_sharpe", "", "1.2"},
                                   {"is_drawdown", "", ""},
                                   {"is_trades", "", "12x"},
                                   {"is_net_profit", "", "900"},
                                   {"recommended", "", R"({"Period": 14, "Factor": 2})"}});
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    // Calls the comparison directly with the three metrics that survive and the same file, so the
    // page is measured against its result. Period 14 with Factor 2 is the second data row of
    // OOS_CSV, hence the matched point.
    const core::Json expected = evaluate::compare_oos_file(
        {{"profit_factor", 1.8}, {"sharpe", 1.2}, {"net_profit", 900}}, {{"Period", 14}, {"Factor", 2}}, OOS_CSV,
        "later.csv");
    ASSERT_FALSE(expected.contains("error"));
    EXPECT_TRUE(expected["matched_point"].get<bool>());
    EXPECT_NE(res->body.find(expected["headline"].get<std::string>().substr(0, 20)), std::string::npos);
    // Drawdown and trades have no in-sample value; the others show theirs.
    for (const auto& row : expected["rows"]) {
        const std::string label = row["label"];
        const auto at = res->body.find("<td>" + label + "</td>");
        ASSERT_NE(at, std::string::npos) << label;
        // Cuts the page down to one table row, from the label cell to the end of that row, so that
        // an equal number in another row cannot satisfy the check. The position is asserted first
        // because substr throws when it starts at npos.
        const std::string cells = res->body.substr(at, res->body.find("</tr>", at) - at);
        if (row["is"].is_null()) {
            EXPECT_NE(cells.find("<td class=\"num\">—</td>"), std::string::npos) << label;
        } else {
            EXPECT_NE(cells.find(">" + core::general(row["is"].get<double>()) + "<"), std::string::npos) << label;
        }
    }
    EXPECT_NE(res->body.find("at the recommended inputs"), std::string::npos);
}

// Covers text that does not parse, valid JSON of the wrong kind, and an empty field. In each case
// the comparison still runs, over the 3 data rows of OOS_CSV instead of one matched row.
TEST(Oos, RecommendedTextThatIsNotAnObjectMatchesNoInputs) {
    for (const char* text : {"not json", "[1, 2]", ""}) {
        auto res = post_files("/oos", {{"oos_file", "later.csv", OOS_CSV}, {"recommended", "", text}});
        ASSERT_TRUE(res);
        EXPECT_NE(res->body.find("from 3 rows"), std::string::npos) << text;
        EXPECT_EQ(res->body.find("at the recommended inputs"), std::string::npos) << text;
    }
}

TEST(Oos, PageNamesTheShapeTheSourcesAndWhyAFileWasNotRead) {
    // The first profit is quoted because it contains a comma; unquoted, that row would split into
    // four cells under three headings.
    const std::string trades = "Trade #,Exit time,Profit\n1,2025-01-02,\"$1,200.00\"\n2,2025-01-03,($300.00)\n";
    auto res = post_files("/oos", {{"oos_file", "trades.csv", trades}, {"recommended", "", "{}"}});
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("trades.csv · a list of 2 trades, summed as one run"), std::string::npos)
        << res->body;
    // The column name comes from the uploaded file, and the quotes around it are expected in their
    // escaped form.
    EXPECT_NE(res->body.find("<li>Net profit: column &quot;Profit&quot; summed over 2 trades</li>"),
              std::string::npos)
        << res->body;
    auto bad = post_files("/oos", {{"oos_file", "later.csv", "a,b\nx,y\n"}});
    ASSERT_TRUE(bad);
    EXPECT_NE(bad->body.find("id=\"oos-reason\">Why: no metric column, list of trades or metric label was found"),
              std::string::npos)
        << bad->body;
}

TEST(Oos, AnswersEachBadUploadAsSpecified) {
    struct Case {
        std::vector<testing::FilePart> parts;
        std::string error;  // empty: a redirect to the upload page
    };
    // The first two rows are both "no file": the part is missing, or it has an empty filename,
    // which is what browsers send when nothing was chosen. The third holds a readable table under
    // a .pdf name, so it is the name that gets it refused; the fourth has an accepted name but no
    // numbers.
    const Case cases[] = {
        {{{"recommended", "", "{}"}}, ""},
        {{{"oos_file", "", OOS_CSV}}, ""},
        {{{"oos_file", "later.pdf", OOS_CSV}}, "Unsupported file type for the out-of-sample results."},
        {{{"oos_file", "later.csv", "a,b\nx,y\n"}},
         "Couldn&apos;t read out-of-sample performance from that file. Export it with the same metric columns as "
         "your optimization file."},
    };
    for (const auto& c : cases) {
        auto res = post_files("/oos", c.parts);
        ASSERT_TRUE(res);
        if (c.error.empty()) {
            EXPECT_EQ(res->status, 303);
            EXPECT_EQ(res->get_header_value("Location"), "/");
        } else {
            // A file that was sent but cannot be used is answered with a normal page carrying the
            // message, not with an error status.
            EXPECT_EQ(res->status, 200);
            EXPECT_NE(res->body.find("id=\"oos-error\">" + c.error), std::string::npos) << c.error;
        }
    }
}

}  // namespace
}  // namespace hv::webapp
