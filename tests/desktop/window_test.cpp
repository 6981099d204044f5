// The desktop window under a private X server: the launcher's window, the bridge as the
// pages' scripts see it, and two launches side by side.
#if HV_HAVE_WEBKIT

#include <regex>

#include "desktop/window_fixture.hpp"

namespace hv::desktop {
namespace {

using namespace testing;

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
    }, 5s);
    EXPECT_EQ(w, 900);
    EXPECT_EQ(h, 680);
    wait_for_page_width(900);
    shot("1-upload-at-minimum-size");
    gtk_window_resize(GTK_WINDOW(shown_.window), 1180, 860);
    wait_for_page_width(1180);
    shot("1-upload");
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

    // The page's own links to the site go the same way.
    page("document.querySelector('a.external[href=\"" + ALLOWED_LINK_PREFIX + "\"]').click(); return '0'");
    ASSERT_TRUE(pump_until([&] { return started_.size() == 2; }, 10s));
    EXPECT_EQ(started_[1], system_open_argv(ALLOWED_LINK_PREFIX + "/"));  // the page gives the link as a full URL
    EXPECT_EQ(uri(), origin() + "/");

    // Navigation away from the local server is refused inside the window.
    page("location.href = 'https://example.org/'; return '0'");
    pump_until([] { return false; }, 500ms);
    EXPECT_EQ(uri(), origin() + "/");
    EXPECT_EQ(started_.size(), 2u);
}

TEST_F(WindowTest, ClosingTheWindowEndsItsMainLoop) {
    // The launcher's own window, closed by the user half a second after it opens.
    struct Closing {
        GtkWidget* fixture_window;
        bool closed = false;
    } closing{shown_.window};
    g_timeout_add(500, +[](gpointer data) -> gboolean {
        auto* c = static_cast<Closing*>(data);
        GList* windows = gtk_window_list_toplevels();
        for (GList* w = windows; w; w = w->next)
            if (GTK_WIDGET(w->data) != c->fixture_window &&
                g_strcmp0(gtk_window_get_title(GTK_WINDOW(w->data)), "TVX Halvenor") == 0) {
                gtk_window_close(GTK_WINDOW(w->data));
                c->closed = true;
            }
        g_list_free(windows);
        return G_SOURCE_REMOVE;
    }, &closing);
    // Should the window not end the loop, the test ends it and fails instead of hanging.
    const guint stop = g_timeout_add_seconds(30, +[](gpointer) -> gboolean {
        ADD_FAILURE() << "closing the window did not end the main loop";
        gtk_main_quit();
        return G_SOURCE_REMOVE;
    }, nullptr);
    const Bridge refusing{webapp::report_dir(), [](const Argv&) { return false; }};
    run_window(window_host(port_, refusing));
    g_source_remove(stop);
    EXPECT_TRUE(closing.closed);
}

// The binary as a person starts it: its window, and two launches side by side.
TEST(Launcher, TwoLaunchesOpenTheirWindowsOnTwoPortsAndShareOneReportFolder) {
    REQUIRE_X_SERVER();
    const auto xwininfo = on_path("xwininfo");
    const fs::path tmp = fs::path(::testing::TempDir()) / ("hv_two_" + std::to_string(::getpid()));
    fs::create_directories(tmp);
    const testing::EnvChanges env = {{"DISPLAY", x_server().display},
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
        Child list({*xwininfo, "-display", x_server().display, "-root", "-tree"}, {});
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
