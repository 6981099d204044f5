// `halvenor serve [--port N] [--open]`: the web application without a window, on 127.0.0.1
// (a free port unless one is given). Prints the address once the server listens; with --open
// the default browser is asked to show it.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <string>
#include <thread>

#include "cli/commands.hpp"
#include "core/number_text.hpp"
#include "desktop/system_open.hpp"
#include "webapp/app.hpp"

namespace hv::cli {

namespace {

constexpr const char* USAGE =
    "usage: halvenor serve [--port N] [--open]\n"
    "  --port N   listen on 127.0.0.1:N (default: a free port)\n"
    "  --open     open the address in the default web browser\n";

// Asks the default browser to show the address, with an argument vector (no shell involved).
void open_in_browser(const std::string& url) {
    if (!desktop::start_detached(desktop::system_open_argv(url)))
        std::fprintf(stderr, "halvenor serve: could not start the web browser; open %s yourself\n", url.c_str());
}

}  // namespace

int run_serve(const Args& args) {
    int port = 0;
    bool open = false;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            std::fputs(USAGE, stdout);
            return 0;
        } else if (a == "--open") {
            open = true;
        } else if (a == "--port" && i + 1 < args.size()) {
            const auto v = core::parse_decimal_trimmed(args[++i]);
            if (!v || *v < 1 || *v > 65535 || *v != static_cast<int>(*v)) {
                std::fprintf(stderr, "halvenor serve: --port takes a port number from 1 to 65535\n");
                return 2;
            }
            port = static_cast<int>(*v);
        } else {
            std::fprintf(stderr, "halvenor serve: unknown option %s\n%s", a.c_str(), USAGE);
            return 2;
        }
    }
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

}  // namespace hv::cli
