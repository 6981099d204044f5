// The upload flow against the real server: what each upload gets back, what the stash keeps,
// the size limit, the report download and the escaping of user-derived text.
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include <gtest/gtest.h>

#include "server_fixture.hpp"
#include "webapp/assets.hpp"
#include "webapp/settings.hpp"
#include "webapp/stash.hpp"

namespace hv::webapp {
namespace {

using testing::FilePart;
using testing::post_files;
using testing::shared_server;

// A small export the readers take: two inputs and the usual result columns, 12 passes.
std::string small_csv(const std::string& first_input = "Period") {
    // The name goes into the header unquoted, so a comma in first_input would add a column and
    // shift the names against the eight values in the rows below.
    std::string csv = first_input + ",Factor,Profit,Profit Factor,Recovery Factor,Sharpe Ratio,Equity DD %,Trades\n";
    // The first row reads 10, 1, -300, 0.8, 0.5, 0, 20, 40 and the last 21, 3, 800, 1.9, 2.7, 1.1,
    // 9, 95; to_string writes the fractions with six decimals. Period differs in all rows, while
    // Factor cycles through 1, 2 and 3.
    for (int i = 0; i < 12; ++i)
        csv += std::to_string(10 + i) + "," + std::to_string(1 + i % 3) + "," + std::to_string(100 * i - 300) +
               "," + std::to_string(0.8 + 0.1 * i) + "," + std::to_string(0.5 + 0.2 * i) + "," +
               std::to_string(0.1 * i) + "," + std::to_string(20 - i) + "," + std::to_string(40 + 5 * i) + "\n";
    return csv;
}

// Empty when the page has no token field of exactly 32 lower-case hex digits. The tests use that
// to tell the upload page, which has none, from the mapping page, whose token is the key into the
// stash.
std::string token_of(const std::string& html) {
    static const std::regex re(R"re(name="token" value="([0-9a-f]{32})")re");
    std::smatch m;
    return std::regex_search(html, m, re) ? std::string(m[1]) : "";
}

TEST(Inspect, AnswersEachBadUploadWithItsMessage) {
    struct Case {
        const char* what;
        std::vector<FilePart> parts;
        // Searched for as a fragment of the page's HTML, so apostrophes appear here in their
        // escaped form, and a message may be just the part that is fixed, such as the words before
        // the reader's own error text.
        std::string message;
    };
    const Case cases[] = {
        {"no file field", {{"other", "", "x"}}, "Please choose a file first."},
        {"empty file name", {{"file", "", small_csv()}}, "Please choose a file first."},
        {"workbook with macros", {{"file", "results.xlsm", small_csv()}},
         "Unsupported file type &apos;.xlsm&apos;. Use CSV, TSV, XLSX, XLS, XML or HTML."},
        {"no ending", {{"file", "results", small_csv()}},
         "Unsupported file type &apos;&apos;. Use CSV, TSV, XLSX, XLS, XML or HTML."},
        {"a leading full stop only", {{"file", ".csv", small_csv()}},
         "Unsupported file type &apos;&apos;. Use CSV, TSV, XLSX, XLS, XML or HTML."},
        {"unreadable workbook", {{"file", "results.xlsx", "not a zip archive"}}, "Could not read the file: "},
        {"too few rows", {{"file", "results.csv", "Period,Profit Factor\n1,1.2\n2,1.3\n"}}, "rows"},
    };
    // A refused upload is answered with status 200 and the upload form again, carrying the
    // message. The form's action identifies the page, and the missing token shows that the user
    // was not taken on to the mapping step.
    for (const auto& c : cases) {
        auto res = post_files("/inspect", c.parts);
        ASSERT_TRUE(res) << c.what;
        EXPECT_EQ(res->status, 200) << c.what;
        EXPECT_NE(res->body.find("action=\"/inspect\""), std::string::npos) << c.what << ": not the upload page";
        EXPECT_NE(res->body.find(c.message), std::string::npos) << c.what << ": no message " << c.message;
        EXPECT_EQ(token_of(res->body), "") << c.what;
    }
}

TEST(Inspect, NonMultipartPostAsksForAFile) {
    // The body has a field called "file", but as URL-encoded text and not as a multipart part, so
    // it must count as no file at all.
    auto res = shared_server().client()->Post("/inspect", "file=x.csv", "application/x-www-form-urlencoded");
    ASSERT_TRUE(res);
    EXPECT_NE(res->body.find("Please choose a file first."), std::string::npos);
}

// Case is ignored when the ending is checked, yet the stash must hold the name as it was sent,
// "Results.CSV", together with the unchanged bytes.
TEST(Inspect, AcceptsAnyCaseOfAnAllowedEndingAndKeepsTheUpload) {
    const std::string csv = small_csv();
    auto res = post_files("/inspect", {{"file", "Results.CSV", csv}});
    ASSERT_TRUE(res);
    const std::string token = token_of(res->body);
    ASSERT_EQ(token.size(), 32u) << res->body;
    EXPECT_NE(res->body.find("action=\"/report\""), std::string::npos);
    // The server runs on a thread of this process, so stash() here is the same object the routes
    // fill, and the test can look behind the page.
    const auto pending = stash().get(token);
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->is.bytes, csv);
    EXPECT_EQ(pending->is.filename, "Results.CSV");
    EXPECT_FALSE(pending->oos);
}

TEST(Inspect, KeepsAReadableOutOfSampleFileAndDropsOneOfAnotherType) {
    const std::string oos = "Profit Factor,Trades\n1.3,40\n";
    struct Case {
        std::string name;
        bool kept;
    };
    // The bytes are the same in the three cases, so the name alone decides. A second file that is
    // dropped must not fail the upload: the main file still gets its token and mapping page.
    for (const Case& c : {Case{"oos.csv", true}, Case{"oos.pdf", false}, Case{"", false}}) {
        auto res = post_files("/inspect", {{"file", "r.csv", small_csv()}, {"oos_file", c.name, oos}});
        ASSERT_TRUE(res);
        const auto pending = stash().get(token_of(res->body));
        ASSERT_TRUE(pending) << c.name << ": no mapping page";
        EXPECT_EQ(pending->oos.has_value(), c.kept) << c.name;
        if (c.kept) {
            EXPECT_EQ(pending->oos->bytes, oos);
            EXPECT_NE(res->body.find(c.name), std::string::npos);
        }
    }
}

TEST(Inspect, TwoUploadsGetTwoTokensAndBothStayUsable) {
    auto a = post_files("/inspect", {{"file", "a.csv", small_csv("Alpha")}});
    auto b = post_files("/inspect", {{"file", "b.csv", small_csv("Beta")}});
    ASSERT_TRUE(a && b);
    const std::string ta = token_of(a->body), tb = token_of(b->body);
    // Two failed uploads would both give an empty token, so this stops the test before tokens are
    // compared that were never issued.
    ASSERT_FALSE(ta.empty());
    EXPECT_NE(ta, tb);
    ASSERT_TRUE(stash().get(ta) && stash().get(tb));
    EXPECT_EQ(stash().get(ta)->is.filename, "a.csv");
    EXPECT_EQ(stash().get(tb)->is.filename, "b.csv");
}

TEST(Inspect, MappingPageOffersEveryColumnAndTheProposal) {
    auto res = post_files("/inspect", {{"file", "r.csv", small_csv()}});
    ASSERT_TRUE(res);
    // These are the values a browser would send if the user changed nothing, which makes them the
    // server's proposal for the mapping.
    const httplib::Params f = testing::form_fields(res->body, "/report");
    // Tells a missing field from one that is present but empty: window_start has to be in the form
    // with no value, and an absent one would show up as a mismatch.
    auto value = [&](const std::string& k) { return f.count(k) ? f.find(k)->second : "<absent>"; };
    EXPECT_EQ(value("metric_profit_factor"), "Profit Factor");
    EXPECT_EQ(value("metric_drawdown"), "Equity DD %");
    EXPECT_EQ(value("metric_net_profit"), "Profit");
    EXPECT_EQ(value("firm"), "ftmo");
    EXPECT_EQ(value("window_start"), "");
    // form_fields leaves out unchecked boxes and keeps repeated names, so the count is the number
    // of inputs ticked in advance.
    EXPECT_EQ(f.count("params"), 2u);  // Period and Factor proposed
    // Every column is a choice for every metric, and no metric column is offered as an input.
    EXPECT_NE(res->body.find("<option value=\"Period\""), std::string::npos);
    // Looks at the raw page and not at the form's values, because an unchecked box for a metric
    // column would be missing from the latter and go unnoticed.
    EXPECT_EQ(res->body.find("name=\"params\" value=\"Profit Factor\""), std::string::npos);
}

TEST(Inspect, EscapesTheFileNameAndColumnNames) {
    std::string csv = small_csv("<img src=x onerror=alert(1)>");
    auto res = post_files("/inspect", {{"file", "<script>.csv", csv}});
    ASSERT_TRUE(res);
    // The token shows that the mapping page was reached. Without it, the checks below that raw
    // tags are absent could pass on a page that shows neither name.
    ASSERT_FALSE(token_of(res->body).empty()) << res->body;
    EXPECT_NE(res->body.find("&lt;script&gt;.csv"), std::string::npos);
    // This covers the whole page, so a bare script tag without attributes in the template itself
    // would fail here too.
    EXPECT_EQ(res->body.find("<script>"), std::string::npos);
    EXPECT_EQ(res->body.find("<img src=x"), std::string::npos);
    EXPECT_NE(res->body.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
}

TEST(Inspect, TemplateMarkersInUserTextStayText) {
    // A column name that looks like a template tag is shown as it is, never rendered.
    auto res = post_files("/inspect", {{"file", "{{token}}.csv", small_csv("{{#num}}{{token}}{{/num}}")}});
    ASSERT_TRUE(res);
    // Had the name been rendered as a template, the braces would be gone from the page, replaced
    // by a value or by nothing.
    EXPECT_NE(res->body.find("{{token}}.csv"), std::string::npos);
    EXPECT_NE(res->body.find("{{#num}}{{token}}{{/num}}"), std::string::npos);
}

TEST(Example, RunsTheBundledExportThroughTheSameFlow) {
    // No body is sent: the route supplies the file itself, and from there the token and the stash
    // entry work as for an upload.
    auto res = shared_server().client()->Post("/example");
    ASSERT_TRUE(res);
    const auto pending = stash().get(token_of(res->body));
    ASSERT_TRUE(pending) << res->body.substr(0, 2000);
    EXPECT_EQ(pending->is.filename, "optimization_export.xml");
    EXPECT_EQ(pending->is.bytes, std::string(asset("optimization_export.xml")));
}

TEST(SizeLimit, ABodyOneByteOverTheLimitGetsTheSizePage) {
    // One byte more than the limit is the smallest body that must be refused. It is plain filler
    // without the announced boundary, so the 413 has to come from the size and not from reading
    // the parts.
    const std::string body(MAX_BYTES + 1, 'x');
    auto res = shared_server().client()->Post("/inspect", body, "multipart/form-data; boundary=xyz");
    ASSERT_TRUE(res) << httplib::to_string(res.error());
    EXPECT_EQ(res->status, 413);
    EXPECT_NE(res->body.find("That file exceeds the 256 MB limit. Trim the optimization results, or raise "
                             "MAX_BYTES in webapp."),
              std::string::npos);
    EXPECT_NE(res->body.find("action=\"/inspect\""), std::string::npos);
    // And the server keeps serving.
    auto health = shared_server().client()->Get("/health");
    // client() makes a new client for each call, so this request does not depend on the connection
    // that carried the refused body.
    ASSERT_TRUE(health);
    EXPECT_EQ(health->status, 200);
}

TEST(Download, ServesOnlyWellFormedIdsOfExistingReports) {
    const std::string pdf = "%PDF-1.4 test body %%EOF";
    // The unnamed stream is destroyed at the end of the statement, which closes the file, so its
    // bytes are on disk before the first request.
    std::ofstream(report_dir() / "TVX-HV-0A1B2C3E.pdf", std::ios::binary) << pdf;
    // With this file in place, a 404 for the lower-case id must come from the check of its form
    // and not from a missing file.
    std::ofstream(report_dir() / "TVX-HV-0a1b2c3e.pdf", std::ios::binary) << pdf;
    std::ofstream(report_dir() / "TVX-HV-0A1B2C3F.pdf", std::ios::binary);  // claimed, still being built
    struct Case {
        std::string path;
        int status;
    };
    // The last three paths break the form of an id: nine digits instead of eight, an encoded slash
    // that would lead out of the folder, and no id at all.
    const Case cases[] = {
        {"/download/TVX-HV-0A1B2C3E", 200},
        {"/download/TVX-HV-0A1B2C3D", 404},     // no such report
        {"/download/TVX-HV-0a1b2c3e", 404},     // lower case, although the file exists
        {"/download/TVX-HV-0A1B2C3F", 404},     // empty claim
        {"/download/TVX-HV-0A1B2C3E0", 404},
        {"/download/..%2FTVX-HV-0A1B2C3E", 404},
        {"/download/", 404},
    };
    for (const auto& c : cases) {
        auto res = shared_server().client()->Get(c.path.c_str());
        ASSERT_TRUE(res) << c.path;
        EXPECT_EQ(res->status, c.status) << c.path;
        if (c.status == 200) {
            EXPECT_EQ(res->body, pdf);
            EXPECT_EQ(res->get_header_value("Content-Type"), "application/pdf");
            EXPECT_EQ(res->get_header_value("Content-Disposition"), "attachment; filename=\"TVX-HV-0A1B2C3E.pdf\"");
        }
    }
}

TEST(FileEnding, IsTheLastExtensionOfTheLastComponentLowerCased) {
    // A full stop in a folder name does not count, nor does one that begins the last component, so
    // "dir.v2/file" and ".csv" have no ending. A trailing full stop is an ending by itself.
    const std::pair<const char*, const char*> cases[] = {
        {"Results.CSV", ".csv"}, {"a.b.Xlsx", ".xlsx"}, {"noext", ""},   {".csv", ""},
        {"dir.v2/file", ""},     {"dir/.hidden", ""},   {"x.", "."},     {"", ""},
    };
    for (const auto& [name, ending] : cases) EXPECT_EQ(file_ending(name), ending) << name;
    // The ending is lower-cased before it is looked up, so "r.HTM" passes, while .xlsm is refused
    // although .xlsx is allowed.
    EXPECT_TRUE(allowed_file("r.HTM"));
    EXPECT_FALSE(allowed_file("r.xlsm"));
}

}  // namespace
}  // namespace hv::webapp
