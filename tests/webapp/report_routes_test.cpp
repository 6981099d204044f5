// The analysis route against the real server, on the bundled example export: the result
// page, the PDF it names, the stash lifecycle, the failures and the challenge firms.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "core/format.hpp"
#include "evaluate/analysis.hpp"
#include "evaluate/report_id.hpp"
#include "server_fixture.hpp"
#include "webapp/assets.hpp"
#include "webapp/pages.hpp"
#include "webapp/stash.hpp"

namespace hv::webapp {
namespace {

using testing::form_fields;
using testing::post_files;
using testing::set_field;
using testing::shared_server;

std::string example() { return std::string(asset("optimization_export.xml")); }

// The mapping form of an upload as the page proposes it.
httplib::Params mapping_of(const std::vector<testing::FilePart>& parts) {
    // Uploads the files and reads back the fields of the form that leads to /report, among them
    // the token under which the upload is stashed. A failed request is recorded with EXPECT, since
    // ASSERT cannot be used in a function that returns a value, and yields empty fields.
    auto res = post_files("/inspect", parts);
    EXPECT_TRUE(res);
    return res ? form_fields(res->body, "/report") : httplib::Params{};
}

// Each call makes a fresh upload with its own token. Tests that post more than one report need
// this, because a successful report consumes its upload.
httplib::Params example_mapping() { return mapping_of({{"file", "optimization_export.xml", example()}}); }

httplib::Result post_report(const httplib::Params& fields) {
    return shared_server().client()->Post("/report", fields);
}

// Takes the id from the download link. A page without such a link gives an empty string, which the
// test of a failed report build relies on.
std::string report_id_of(const std::string& html) {
    static const std::regex re(R"re(href="/download/(TVX-HV-[0-9A-F]{8})")re");
    std::smatch m;
    return std::regex_search(html, m, re) ? std::string(m[1]) : "";
}

// Binary mode keeps the bytes unchanged, so the result can be compared with a download. A file
// that cannot be opened reads as empty.
std::string read_file(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

TEST(Report, UnknownTokenRedirectsToTheUploadPage) {
    // An empty token, a well-formed but unknown one and a malformed one get the same answer, so
    // the route does not tell them apart.
    for (const char* token : {"", "0123456789abcdef0123456789abcdef", "nonsense"}) {
        auto res = post_report({{"token", token}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, 303) << token;
        EXPECT_EQ(res->get_header_value("Location"), "/") << token;
    }
}

// Follows one upload from the mapping form to its removal from the stash. The order matters: the
// token is only gone after a successful post, so the repeated post has to come last.
TEST(Report, ShowsTheResultWritesTheReportAndUsesTheUploadUp) {
    const httplib::Params fields = example_mapping();
    const std::string token = fields.find("token")->second;
    auto res = post_report(fields);
    ASSERT_TRUE(res);
    ASSERT_EQ(res->status, 200);
    const std::string& page = res->body;

    // The same analysis as the command's, on the same file and mapping.
    evaluate::Mapping mapping;
    // Rebuilds the mapping from the very fields that were posted. The prefix is 7 characters long,
    // so "metric_profit_factor" becomes the metric "profit_factor" mapped to the column in its
    // value.
    for (const auto& [k, v] : fields)
        if (k.rfind("metric_", 0) == 0) mapping.metrics.emplace_back(k.substr(7), v);
    // "params" is repeated, once for each chosen input, so the whole range is read; find() would
    // give only one of them. A multimap keeps equal keys in insertion order.
    for (auto [it, end] = fields.equal_range("params"); it != end; ++it) mapping.params.push_back(it->second);
    const std::string bytes = example();
    // The expected figures are computed here rather than written down, so the checks below test
    // that the page agrees with the analysis, not what the analysis finds.
    const evaluate::Analysis a = evaluate::analyze(
        {.bytes = bytes, .filename = "optimization_export.xml", .mapping = mapping, .firm = "ftmo",
         .window = core::Window{fields.find("window_start")->second, fields.find("window_end")->second, ""}});
    ASSERT_TRUE(a.result.ok);
    EXPECT_NE(page.find(verdict_for(a.result.quality_band)), std::string::npos);
    EXPECT_NE(page.find("Reliable — take it to out-of-sample with confidence"), std::string::npos);  // Very Good
    for (const auto& p : a.result.params)
        EXPECT_NE(page.find(p.name + " = " + core::plain(p.recommended)), std::string::npos) << p.name;
    ASSERT_TRUE(a.sims);
    for (const auto& s : *a.sims)
        EXPECT_NE(page.find(s.label + "</strong> <span class=\"pct\">" + core::fixed(s.overall_pass_pct, 1) + " %"),
                  std::string::npos)
            << s.label;
    EXPECT_NE(page.find("At a flat 1 % risk:"), std::string::npos);  // the example calibrates to 0.77 %

    // The PDF the page names is complete, and a download serves it.
    const std::string id = report_id_of(page);
    // Asserted before the id is used to build a path and an address.
    ASSERT_TRUE(evaluate::is_report_id(id)) << id;
    EXPECT_NE(page.find("data-report-id=\"" + id + "\""), std::string::npos);
    const std::string pdf = read_file(report_dir() / (id + ".pdf"));
    EXPECT_EQ(pdf.rfind("%PDF-", 0), 0u);
    // The end marker must lie within the last 8 bytes, so a file cut short fails. If it had fewer
    // than 8 bytes, the unsigned subtraction would wrap to a huge start position and find would
    // report no match.
    EXPECT_NE(pdf.find("%%EOF", pdf.size() - 8), std::string::npos);
    auto dl = shared_server().client()->Get(("/download/" + id).c_str());
    ASSERT_TRUE(dl);
    EXPECT_EQ(dl->body, pdf);
    // A leading dot marks a temporary file; after a finished report none may remain in the folder.
    for (const auto& entry : std::filesystem::directory_iterator(report_dir()))
        EXPECT_NE(entry.path().filename().string().front(), '.') << "temporary file left: " << entry.path();

    // The out-of-sample form carries the in-sample metrics and the recommended inputs.
    const httplib::Params oos_form = form_fields(page, "/oos");
    // Both kinds of value are compared as the text the form carries, JSON for the inputs and plain
    // numbers for the metrics, since that text is what /oos reads back.
    EXPECT_EQ(oos_form.find("recommended")->second, evaluate::_recommended_inputs(a.result).dump());
    for (const auto& [key, value] : a.is_metrics)
        EXPECT_EQ(oos_form.find("is_" + key)->second, core::plain(value)) << key;

    // The upload is used up: the same form again goes back to the upload page.
    EXPECT_FALSE(stash().get(token));
    auto again = post_report(fields);
    ASSERT_TRUE(again);
    EXPECT_EQ(again->status, 303);
}

TEST(Report, AnEarlierReportIsNeverOverwritten) {
    // Two analyses of one export: each gets its own report, even when the first id is taken.
    const std::string first = report_id_of(post_report(example_mapping())->body);
    const std::string second = report_id_of(post_report(example_mapping())->body);
    ASSERT_TRUE(evaluate::is_report_id(first) && evaluate::is_report_id(second));
    EXPECT_NE(first, second);

    // An id already on disk is passed over for a fresh one.
    const std::string taken = evaluate::claim_report_id(report_dir(), "x.csv", first);
    EXPECT_NE(taken, first);
    EXPECT_TRUE(std::filesystem::exists(report_dir() / (taken + ".pdf")));
    EXPECT_GT(std::filesystem::file_size(report_dir() / (first + ".pdf")), 0u);
}

TEST(Report, AFailedEvaluationKeepsTheUploadForAnotherTry) {
    httplib::Params fields = example_mapping();
    // Copied before the fields are changed, so that the retry posts a valid mapping with the same
    // token.
    const httplib::Params good = fields;
    const std::string token = fields.find("token")->second;
    // Both performance columns have to be blanked. With only the profit factor missing the
    // evaluation still succeeds on net profit, as a later test shows.
    set_field(fields, "metric_profit_factor", "");
    set_field(fields, "metric_net_profit", "");
    auto res = post_report(fields);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("No performance column (Profit Factor or Net Profit) is mapped."), std::string::npos);
    EXPECT_NE(res->body.find("action=\"/inspect\""), std::string::npos);
    // Only success consumes the upload. Were it dropped on failure, the retry below would be
    // redirected to the upload page.
    ASSERT_TRUE(stash().get(token));

    auto retry = post_report(good);
    ASSERT_TRUE(retry);
    EXPECT_EQ(retry->status, 200);
    EXPECT_TRUE(evaluate::is_report_id(report_id_of(retry->body)));
    EXPECT_FALSE(stash().get(token));
}

TEST(Report, SimulatesTheChosenFirmFirstWhenItIsNotOneOfTheDefaults) {
    struct Case {
        const char* firm;
        const char* first;
        const char* second;
    };
    // The classic firm is not among the defaults, so it moves to the front and pushes FTMO to
    // second place. With "none" the default pair is shown, and choosing the5ers_new, already part
    // of that pair, leaves the order as it was.
    const Case cases[] = {
        {"the5ers_classic", "The5ers High Stakes (Classic)", "FTMO 2-Step"},
        {"none", "FTMO 2-Step", "The5ers High Stakes (New)"},
        {"the5ers_new", "FTMO 2-Step", "The5ers High Stakes (New)"},
    };
    for (const auto& c : cases) {
        httplib::Params fields = example_mapping();
        set_field(fields, "firm", c.firm);
        auto res = post_report(fields);
        ASSERT_TRUE(res);
        // Searches only from the odds heading onwards, so that a firm named earlier on the page
        // does not count. A page without the heading makes substr throw, which also fails the
        // test.
        const std::string odds = res->body.substr(res->body.find("id=\"odds-title\""));
        const auto first = odds.find(std::string("<strong>") + c.first + "</strong>");
        const auto second = odds.find(std::string("<strong>") + c.second + "</strong>");
        ASSERT_NE(first, std::string::npos) << c.firm;
        ASSERT_NE(second, std::string::npos) << c.firm;
        EXPECT_LT(first, second) << c.firm;
    }
}

TEST(Report, WithoutAProfitFactorColumnTheOddsReadAsNotMeasured) {
    httplib::Params fields = example_mapping();
    // Net profit stays mapped, so the analysis itself goes through and only the odds, which need a
    // profit factor, drop out.
    set_field(fields, "metric_profit_factor", "");
    auto res = post_report(fields);
    ASSERT_TRUE(res);
    ASSERT_NE(res->body.find("id=\"verdict\""), std::string::npos) << res->body.substr(0, 3000);
    EXPECT_NE(res->body.find("id=\"odds-unmeasured\""), std::string::npos);
    EXPECT_EQ(res->body.find("class=\"odd\""), std::string::npos);
    EXPECT_EQ(res->body.find("At a flat 1 % risk:"), std::string::npos);
    EXPECT_NE(res->body.find("no profit-factor column"), std::string::npos);  // the KPI's reason
    const httplib::Params form = form_fields(res->body, "/simulate");
    // The follow-up form keeps the field but leaves it empty instead of offering an invented
    // profit factor; the risk is filled in as 1.
    EXPECT_EQ(form.find("pf")->second, "");
    EXPECT_EQ(form.find("risk_pct")->second, "1");
}

TEST(Report, AnUnreadableOutOfSampleFileShowsItsErrorBesideTheResult) {
    // The second file is sent with the upload to /inspect and not again with /report, so it has to
    // be kept with the first one between the two requests. Its failure stays confined to its own
    // section: the report is still written and linked.
    const httplib::Params fields = mapping_of(
        {{"file", "optimization_export.xml", example()}, {"oos_file", "later.csv", "just,text\nno,numbers\n"}});
    auto res = post_report(fields);
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find(std::string("id=\"oos-error\">") +
                             "Couldn&apos;t read out-of-sample performance from that file."),
              std::string::npos);
    EXPECT_TRUE(evaluate::is_report_id(report_id_of(res->body)));
}

TEST(Report, AFailedReportBuildIsLoggedAndTheResultStillShown) {
    // The upload is made while the folder is still in place, so only the report build meets the
    // obstacle.
    const httplib::Params fields = example_mapping();
    // A file where the report folder should be: nothing can be written into it.
    const std::filesystem::path dir = report_dir();
    const std::filesystem::path aside = dir.string() + ".aside";
    // Moved aside rather than deleted, because the folder is shared with the other tests and holds
    // their reports.
    std::filesystem::rename(dir, aside);
    std::ofstream(dir) << "not a folder";
    ::testing::internal::CaptureStderr();
    auto res = post_report(fields);
    const std::string log = ::testing::internal::GetCapturedStderr();
    // The folder is restored before the first assertion. A failing ASSERT returns at once and
    // would otherwise leave a plain file in its place for the tests that run later on the same
    // server.
    std::filesystem::remove(dir);
    std::filesystem::rename(aside, dir);

    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 200);
    EXPECT_NE(res->body.find("id=\"verdict\""), std::string::npos);
    EXPECT_NE(res->body.find("The PDF report could not be written."), std::string::npos);
    // No id may be offered when no file was written, since its link would lead nowhere.
    EXPECT_EQ(report_id_of(res->body), "");
    // The server's log can be captured here because it runs in this process and writes to the same
    // stderr.
    EXPECT_NE(log.find("PDF build failed: "), std::string::npos) << log;
    EXPECT_NE(log.find("error"), std::string::npos) << log;
}

}  // namespace
}  // namespace hv::webapp
