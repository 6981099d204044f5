// The window tests' private X server, a window of this process on its own server, and the
// helpers that drive the pages inside it.
#pragma once

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "desktop/child_process.hpp"
#include "desktop/launcher.hpp"
#include "desktop/window.hpp"
#include "webapp/app.hpp"

namespace hv::desktop::testing {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A private X server for the whole program (GTK connects to one display once): Xvfb on a
// display number it picks itself and reports when it accepts clients. No display when Xvfb is
// not installed. It keeps running between clients (-noreset): a server that resets when its
// last client leaves refuses the next one for a moment.
struct XServer {
    std::unique_ptr<Child> process;
    std::string display;
};

inline const XServer& x_server() {
    static const XServer server = [] {
        XServer s;
        const auto xvfb = on_path("Xvfb");
        if (!xvfb) return s;
        s.process = std::make_unique<Child>(
            std::vector<std::string>{*xvfb, "-displayfd", "1", "-screen", "0", "1400x1000x24", "-nolisten", "tcp", "-noreset"},
            EnvChanges{}, true);
        const auto number = s.process->line_with("", 10s);
        if (number && !number->empty()) s.display = ":" + *number;
        return s;
    }();
    return server;
}

#define REQUIRE_X_SERVER()                                                          \
    do {                                                                            \
        if (x_server().display.empty()) GTEST_SKIP() << "Xvfb is not available"; \
    } while (0)

inline const fs::path SCREENS = fs::path(HV_BINARY_DIR) / "desktop_screens";

// The home folder the window of this process sees: a fresh one, so the test can tell what the
// window leaves on disk.
inline const fs::path& window_home() {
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
inline std::vector<std::string> files_under(const fs::path& dir) {
    std::vector<std::string> out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(dir, ec); !ec && it != fs::recursive_directory_iterator();
         it.increment(ec))
        if (it->is_regular_file()) out.push_back(fs::relative(it->path(), dir).string());
    return out;
}

// Runs GTK's main loop until `done` holds or `limit` passes.
inline bool pump_until(const std::function<bool()>& done, std::chrono::milliseconds limit = 30s) {
    const auto until = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > until) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) std::this_thread::sleep_for(5ms);
    }
    return true;
}

// Runs `body` as an async function in the page and gives its result as JSON text (the body
// returns JSON.stringify(...)), or nullopt when the script fails.
inline std::optional<std::string> page_script(WebKitWebView* view, const std::string& body) {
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
inline void screenshot(GtkWidget* window, const std::string& name) {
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

// The application served by this process for its windows, as the launcher serves it. It is
// stopped before the program's statics go, so the server thread never outlives the server.
struct LocalServer {
    int port = _free_port();
    std::thread thread{[p = port] { _run_server(p); }};
    LocalServer() { std::this_thread::sleep_for(std::chrono::duration<double>(WAIT_BEFORE_WINDOW_S)); }
    ~LocalServer() {
        webapp::app().stop();
        thread.join();
    }
};

inline const LocalServer& local_server() {
    static const LocalServer server;
    return server;
}

// The window on a server of this process, with a bridge that records what it would start.
class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        REQUIRE_X_SERVER();
        ::setenv("DISPLAY", x_server().display.c_str(), 1);
        window_home();
        ASSERT_TRUE(open_display());
        port_ = local_server().port;
        bridge_ = Bridge{webapp::report_dir(), [this](const Argv& argv) {
                             started_.push_back(argv);
                             return true;
                         }};
        shown_ = open_window(window_host(port_, bridge_));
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
    // A screenshot of the window once the page has drawn two frames: a page that has just
    // loaded is otherwise still showing the one before it (at most 2 s are waited for them).
    void shot(const std::string& name) {
        page("await Promise.race([new Promise(function (r) {"
             "  requestAnimationFrame(function () { requestAnimationFrame(r); }); }),"
             "  new Promise(function (r) { setTimeout(r, 2000); })]); return '1'");
        screenshot(shown_.window, name);
    }
    // Waits until the page has laid itself out at the window's new width, so a screenshot taken
    // right after a resize shows the page at that size rather than a frame in between.
    void wait_for_page_width(int width) {
        const auto until = std::chrono::steady_clock::now() + 10s;
        while (page("return String(window.innerWidth)") != std::to_string(width) &&
               std::chrono::steady_clock::now() < until)
            pump_until([] { return false; }, 50ms);
    }

    int port_ = 0;
    Bridge bridge_;  // outlives the window, which calls it
    Window shown_;
    int loads_ = 0;
    std::vector<Argv> started_;
};

}  // namespace hv::desktop::testing
