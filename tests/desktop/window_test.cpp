// The desktop window under a private X server: the launcher's window, the pages inside it, the
// bridge as the pages' scripts see it, and two launches side by side.
#if HV_HAVE_WEBKIT

#include "desktop/window.hpp"

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <sstream>
#include <thread>

#include <httplib.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "desktop/child_process.hpp"
#include "desktop/launcher.hpp"
#include "desktop/xvfb.hpp"
#include "webapp/app.hpp"

namespace hv::desktop {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing::Child;
using testing::Xvfb;

// One X server for the whole program; GTK connects to it once.
const Xvfb& x_server() {
    static const Xvfb server;
    return server;
}

#define REQUIRE_X_SERVER()                                                          \
    do {                                                                            \
        if (x_server().display().empty()) GTEST_SKIP() << "Xvfb is not available"; \
    } while (0)

const fs::path SCREENS = fs::path(HV_BINARY_DIR) / "desktop_screens";

// The home folder the window of this process sees: a fresh one, so the test can tell what the
// window leaves on disk.
const fs::path& window_home() {
    static const fs::path home = [] {
        const fs::path h = fs::path(::testing::TempDir()) / ("hv_window_home_" + std::to_string(::getpid()));
        fs::remove_all(h);
        fs::create_directories(h);
        ::setenv("HOME", h.c_str(), 1);
        for (const char* v : {"XDG_CACHE_HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_STATE_HOME"}) ::unsetenv(v);
        return h;
    }();
    return home;
}

// Every file under `dir`, as paths relative to it.
std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
    return out;
}

// Runs GTK's main loop until `done` holds or `limit` passes.
bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Runs `body` as an async function in the page and gives its result as JSON text (the body
// returns JSON.stringify(...)), or nullopt when the script fails.
std::optional<std::string> page_script(WebKitWebView* view, const std::string& body) {
    struct Outcome {
        bool done = false;
        std::optional<std::string> value;
    } outcome;
    webkit_web_view_call_async_javascript_function(
        view, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* o = static_cast<Outcome*>(data);
            GError* error = nullptr;
            JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
            if (v) {
                char* text = jsc_value_to_string(v);
                o->value = text;
                g_free(text);
                g_object_unref(v);
            } else {
                ADD_FAILURE() << "page script failed: " << (error ? error->message : "?");
                g_clear_error(&error);
            }
            o->done = true;
        },
        &outcome);
    pump_until([&] { return outcome.done; });
    return outcome.value;
}

// Saves what the window shows on the X server as a PNG, for a person to look at.
void screenshot(GtkWidget* window, const std::string& name) {
    // Give the web process time to paint the latest frame.
    const auto until = std::chrono::steady_clock::now() + 400ms;
    pump_until([&] { return std::chrono::steady_clock::now() > until; });
    fs::create_directories(SCREENS);
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(window), &w, &h);
    GdkPixbuf* shot = gdk_pixbuf_get_from_window(gtk_widget_get_window(window), 0, 0, w, h);
    ASSERT_NE(shot, nullptr);
    EXPECT_TRUE(gdk_pixbuf_save(shot, (SCREENS / (name + ".png")).c_str(), "png", nullptr, nullptr));
    g_object_unref(shot);
}

// The window on a server of this process, with a bridge that records what it would start.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        ::setenv("DISPLAY", x_server().display().c_str(), 1);
        window_home();
        ASSERT_TRUE(open_display());
        static const int port = [] {
            const int p = _free_port();
            std::thread([p] { _run_server(p); }).detach();
            std::this_thread::sleep_for(std::chrono::duration<double>(WAIT_BEFORE_WINDOW_S));
            return p;
        }();
        port_ = port;
        Bridge bridge{webapp::report_dir(), [this](const Argv& argv) {
                          started_.push_back(argv);
                          return true;
                      }};
        shown_ = open_window(port_, bridge);
        g_signal_connect(shown_.view, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer n) {
                             if (e == WEBKIT_LOAD_FINISHED) ++*static_cast<int*>(n);
                         }),
                         &loads_);
    }
    void TearDown() override {
        if (shown_.window) gtk_widget_destroy(shown_.window);
    }

    // Waits for the next page load to finish.
    bool next_load() {
        const int before = loads_;
        return pump_until([&] { return loads_ > before; }, 120s);
    }
    bool first_load() {
        return pump_until([&] { return loads_ > 0; });
    }
    std::string uri() const { return webkit_web_view_get_uri(shown_.view); }
    std::string origin() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::string page(const std::string& body) { return page_script(shown_.view, body).value_or("(failed)"); }

    int port_ = 0;
    Window shown_;
    int loads_ = 0;
    std::vector<Argv> started_;
};

TEST_F(WindowTest, OpensTheUploadPageInItsWindow) {
    EXPECT_STREQ(gtk_window_get_title(GTK_WINDOW(shown_.window)), "TVX Halvenor");
    ASSERT_TRUE(first_load());
    int w = 0, h = 0;
    gtk_window_get_size(GTK_WINDOW(shown_.window), &w, &h);
    EXPECT_EQ(w, 1180);
    EXPECT_EQ(h, 860);
    EXPECT_EQ(uri(), origin() + "/");
    EXPECT_EQ(page("return JSON.stringify(!!document.querySelector('form[action=\"/inspect\"] input[name=file]'))"),
              "true");
    // A window the user makes smaller stops at the minimum size.
    gtk_window_resize(GTK_WINDOW(shown_.window), 400, 300);
    pump_until([&] {
        gtk_window_get_size(GTK_WINDOW(shown_.window), &w, &h);
        return w != 1180;
    }, 2s);
    EXPECT_GE(w, 900);
    EXPECT_GE(h, 680);
    gtk_window_resize(GTK_WINDOW(shown_.window), 1180, 860);
    screenshot(shown_.window, "1-upload");
}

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
        screenshot(shown_.window, "2-mapping");
        page("document.querySelector('form[action=\"/report\"]').submit(); return '0'");
        ASSERT_TRUE(next_load());
    }
    screenshot(shown_.window, "3-result");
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
    page("document.querySelector('button.open-report').click(); return '0'");
    ASSERT_TRUE(pump_until([&] { return started_.size() == 2; }, 10s));
    EXPECT_EQ(started_[1], system_open_argv(pdf.string()));
    screenshot(shown_.window, "4-result-after-open-report");
}

TEST_F(WindowTest, LinksLeaveTheWindowOnlyForTheMakersSiteAndOnlyThroughTheBrowser) {
    ASSERT_TRUE(first_load());
    const std::string site = ALLOWED_LINK_PREFIX + "/guide";
    EXPECT_EQ(page("return JSON.stringify([await window.halvenorBridge.open_url('" + site + "'),"
                   "  await window.halvenorBridge.open_url('" + ALLOWED_LINK_PREFIX + ".evil.example/'),"
                   "  await window.halvenorBridge.open_url()])"),
              "[true,false,false]");
    ASSERT_EQ(started_.size(), 1u);
    EXPECT_EQ(started_[0], system_open_argv(site));

    // Navigation away from the local server is refused inside the window.
    page("location.href = 'https://example.org/'; return '0'");
    pump_until([] { return false; }, 500ms);
    EXPECT_EQ(uri(), origin() + "/");
    EXPECT_EQ(started_.size(), 1u);
}

TEST_F(WindowTest, AnUploadLeavesNothingOnDisk) {
    ASSERT_TRUE(first_load());
    // An export chosen in the upload form, as the file picker would set it.
    std::string csv = "Pass,Profit,Profit Factor,Recovery Factor,Sharpe Ratio,Drawdown %,Trades,Period\\n";
    for (int i = 1; i <= 12; ++i)
        csv += std::to_string(i) + "," + std::to_string(100 + 7 * i) + "," + std::to_string(1.1 + 0.03 * i) + "," +
               std::to_string(1.5 + 0.1 * i) + "," + std::to_string(0.4 + 0.02 * i) + "," +
               std::to_string(5 + i % 4) + "," + std::to_string(80 + i) + "," + std::to_string(10 + i) + "\\n";
    const std::string marker = "HalvenorUploadMarker";
    ASSERT_EQ(page("var dt = new DataTransfer();"
                   "dt.items.add(new File(['" + csv + "'], '" + marker + ".csv', {type: 'text/csv'}));"
                   "var input = document.querySelector('form[action=\"/inspect\"] input[name=file]');"
                   "input.files = dt.files; input.form.submit(); return JSON.stringify(input.files.length)"),
              "1");
    ASSERT_TRUE(next_load());
    EXPECT_NE(page("return JSON.stringify(document.body.textContent)").find(marker), std::string::npos)
        << "the upload did not reach the mapping page";
    screenshot(shown_.window, "5-after-upload");
    // Nothing of the session is kept in the home folder (the desktop's own settings cache aside),
    // and the web view's folders in the temporary directory hold nothing either.
    for (const auto& f : files_under(window_home()))
        EXPECT_EQ(f.rfind(".cache/dconf/", 0), 0u) << "written to the home folder: " << f;
    EXPECT_TRUE(files_under(fs::temp_directory_path() / "halvenor_webview").empty());
}

// The binary as a person starts it: its window, and two launches side by side.
TEST(Launcher, TwoLaunchesOpenTheirWindowsOnTwoPortsAndShareOneReportFolder) {
    REQUIRE_X_SERVER();
    const auto xwininfo = testing::on_path("xwininfo");
    const fs::path tmp = fs::path(::testing::TempDir()) / ("hv_two_" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    const testing::EnvChanges env = {{"DISPLAY", x_server().display()},
                                     {"TMPDIR", tmp.string()},
                                     {"HALVENOR_OPEN_LOG", (tmp / "opened.jsonl").string()}};
    Child first({HV_BINARY_DIR "/halvenor"}, env), second({HV_BINARY_DIR "/halvenor"}, env);
    std::string address[2];
    std::string reports[2];
    Child* launches[] = {&first, &second};
    for (int i = 0; i < 2; ++i) {
        const auto line = launches[i]->line_with("running at");
        ASSERT_TRUE(line) << launches[i]->output();
        std::smatch m;
        ASSERT_TRUE(std::regex_search(*line, m, std::regex(R"(http://127\.0\.0\.1:\d+)")));
        address[i] = m.str(0);
        httplib::Client client(address[i]);
        const auto health = client.Get("/health");
        ASSERT_TRUE(health) << address[i];
        reports[i] = nlohmann::json::parse(health->body).at("reports_dir").get<std::string>();
    }
    EXPECT_NE(address[0], address[1]);
    EXPECT_EQ(reports[0], reports[1]);
    EXPECT_EQ(reports[0], (tmp / "halvenor_reports").string());

    if (!xwininfo) GTEST_SKIP() << "xwininfo is not available to list the windows";
    // Both windows are on the X server, titled and sized as the launcher makes them.
    int windows = 0;
    pump_until([&] {
        Child list({*xwininfo, "-display", x_server().display(), "-root", "-tree"}, {});
        list.line_with("\x01", 5s);  // read to the end
        std::istringstream lines(list.output());
        std::string line;
        windows = 0;
        while (std::getline(lines, line))
            if (line.find("\"TVX Halvenor\"") != std::string::npos && line.find(" 1180x860+") != std::string::npos)
                ++windows;
        return windows == 2;
    }, 20s);
    EXPECT_EQ(windows, 2);
    fs::remove_all(tmp);
}

}  // namespace
}  // namespace hv::desktop

#endif
