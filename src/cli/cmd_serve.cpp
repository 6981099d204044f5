// `halvenor serve [--port N] [--open]`: the web application without a window, on 127.0.0.1
// (a free port unless one is given). Prints the address once the server listens; with --open
// the default browser is asked to show it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "cli/commands.hpp"
#include "desktop/system_open.hpp"
#include "webapp/app.hpp"

namespace hv::cli {

namespace {

struct ServeOptions {
    int port = 0;  // 0: a free port
    bool open = false;
};

// Asks the default browser to show the address, with an argument vector (no shell involved).
void open_in_browser(const std::string& url) {
    if (!desktop::start_detached(desktop::system_open_argv(url)))
        std::fprintf(stderr, "halvenor serve: could not start the web browser; open %s yourself\n", url.c_str());
}

int run(const ServeOptions& o) {
    int port = o.port;
    const bool open = o.open;
    if (port == 0) port = webapp::free_port();
    if (port <= 0) {
        std::fprintf(stderr, "halvenor serve: no free port on 127.0.0.1\n");
        return 1;
    }
    httplib::Server& server = webapp::app();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    std::atomic<bool> done{false};
    std::thread announce([&] {
        while (!done && !server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (done) return;
        std::printf("Halvenor is serving on %s (Ctrl+C stops it)\n", url.c_str());
        std::fflush(stdout);
        if (open) open_in_browser(url);
    });
    const bool ok = webapp::serve(server, port);
    done = true;
    announce.join();
    if (!ok) {
        std::fprintf(stderr, "halvenor serve: cannot listen on 127.0.0.1:%d\n", port);
        return 1;
    }
    return 0;
}

}  // namespace

Subcommand add_serve(CLI::App& root) {
    CLI::App* app = root.add_subcommand(
        "serve", "the web application on 127.0.0.1, in your browser");
    auto o = std::make_shared<ServeOptions>();
    app->add_option("--port", o->port, "listen on 127.0.0.1:N (default: a free port)")
        ->check(CLI::Range(1, 65535))
        ->type_name("N");
    app->add_flag("--open", o->open, "open the address in the default web browser");
    return {app, [o] { return run(*o); }};
}

}  // namespace hv::cli
