// The pages inside the window: the bundled example to the result page and its report, and an
// upload that leaves nothing on disk.
#if HV_HAVE_WEBKIT

#include <regex>

#include "desktop/window_fixture.hpp"
#include "sample_files.hpp"

namespace hv::desktop {
namespace {

using namespace testing;

TEST_F(WindowTest, TheBundledExampleRunsToTheResultPageAndItsReportOpensThroughTheBridge) {
    ASSERT_TRUE(first_load());
    // The upload page's example button.
    ASSERT_EQ(page("var b = Array.from(document.querySelectorAll('button')).find("
                   "  function (x) { return x.textContent.trim() === 'Try the bundled example'; });"
                   "if (b) b.click(); return JSON.stringify(!!b)"),
              "true");
    ASSERT_TRUE(next_load());
    // The mapping page, when the example stops there for the columns to be confirmed.
    if (page("return JSON.stringify(!!document.querySelector('form[action=\"/report\"]'))") == "true") {
        shot("2-mapping");
        page("document.querySelector('form[action=\"/report\"]').submit(); return '0'");
        ASSERT_TRUE(next_load());
    }
    shot("3-result");
    ASSERT_EQ(uri().rfind(origin() + "/", 0), 0u) << uri();

    // The result page shows "Open report" and not the download link inside the window.
    const std::string id = nlohmann::json::parse(
        page("var b = document.querySelector('button.open-report');"
             "return JSON.stringify(b ? b.getAttribute('data-report-id') : null)")).get<std::string>();
    ASSERT_TRUE(std::regex_match(id, std::regex("TVX-HV-[0-9A-F]{8}"))) << id;
    EXPECT_EQ(page("return JSON.stringify(document.querySelector('button.open-report').hidden)"), "false");
    EXPECT_EQ(page("var a = document.querySelector('a.report-download');"
                   "return JSON.stringify(!a || a.hidden || a.offsetParent === null)"),
              "true");

    // open_report from the page's script reaches the bridge and answers true for this report.
    const fs::path pdf = webapp::report_dir() / (id + ".pdf");
    ASSERT_TRUE(fs::exists(pdf));
    EXPECT_EQ(page("return JSON.stringify(await window.halvenorBridge.open_report('" + id + "'))"), "true");
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0], system_open_argv(pdf.string()));
    // ... and false, starting nothing, for ids it must refuse.
    EXPECT_EQ(page("return JSON.stringify([await window.halvenorBridge.open_report('" + id.substr(0, 14) + "'),"
                   "  await window.halvenorBridge.open_report(),"
                   "  await window.halvenorBridge.open_report('TVX-HV-00000000')])"),
              "[false,false,false]");
    EXPECT_EQ(started_.size(), 1u);
    // The page's own "Open report" button goes the same way.
    page("var b = document.querySelector('button.open-report'); b.scrollIntoView(); b.click(); return '0'");
    ASSERT_TRUE(pump_until([&] { return started_.size() == 2; }, 10s));
    EXPECT_EQ(started_[1], system_open_argv(pdf.string()));
    shot("4-result-after-open-report");

    // The download address itself saves nothing from inside the window.
    const std::string result_page = uri();
    page("location.href = '/download/" + id + "'; return '0'");
    pump_until([] { return false; }, 1s);
    EXPECT_EQ(uri(), result_page);
    for (const auto& f : files_under(window_home()))
        EXPECT_EQ(f.rfind(".cache/dconf/", 0), 0u) << "written to the home folder: " << f;
}

TEST_F(WindowTest, AnUploadLeavesNothingOnDisk) {
    ASSERT_TRUE(first_load());
    // An export chosen in the upload form, as the file picker would set it.
    const std::string marker = "HalvenorUploadMarker";
    std::string csv = "Pass,Profit,Profit Factor,Recovery Factor,Sharpe Ratio,Drawdown %,Trades,Period\\n";
    for (int i = 1; i <= 12; ++i)
        csv += std::to_string(i) + "," + std::to_string(100 + 7 * i) + "," + std::to_string(1.1 + 0.03 * i) + "," +
               std::to_string(1.5 + 0.1 * i) + "," + std::to_string(0.4 + 0.02 * i) + "," +
               std::to_string(5 + i % 4) + "," + std::to_string(80 + i) + "," + std::to_string(10 + i) + "\\n";
    csv += marker + ",,,,,,,\\n";
    ASSERT_EQ(page("var dt = new DataTransfer();"
                   "dt.items.add(new File(['" + csv + "'], '" + marker + ".csv', {type: 'text/csv'}));"
                   "var input = document.querySelector('form[action=\"/inspect\"] input[name=file]');"
                   "input.files = dt.files; input.form.submit(); return JSON.stringify(input.files.length)"),
              "1");
    ASSERT_TRUE(next_load());
    EXPECT_NE(page("return JSON.stringify(document.body.textContent)").find(marker), std::string::npos)
        << "the upload did not reach the mapping page";
    shot("5-after-upload");
    // Nothing of the session is kept in the home folder (the desktop's own settings cache aside),
    // and no file the window can write holds the upload.
    for (const auto& f : files_under(window_home()))
        EXPECT_EQ(f.rfind(".cache/dconf/", 0), 0u) << "written to the home folder: " << f;
    for (const fs::path& dir : {window_home(), webview_folder()})
        for (const auto& f : files_under(dir))
            EXPECT_EQ(hv::test_files::read_bytes(dir / f).find(marker), std::string::npos) << "the upload is in " << dir / f;
}

}  // namespace
}  // namespace hv::desktop

#endif
