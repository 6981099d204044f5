#include "desktop/launcher.hpp"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>
#include <thread>

#include "desktop/bridge.hpp"
#include "desktop/window_host.hpp"
#include "webapp/app.hpp"

namespace hv::desktop {

int _free_port() { return webapp::free_port(); }

bool _run_server(int port) { return webapp::serve(webapp::app(), port); }

namespace {

// The window module when a native window can be shown: a window-capable build, a module that
// loads and a display that opens.
std::optional<WindowModule> window_available() {
    if (!HV_HAVE_WEBKIT) {
        std::puts("This build of Halvenor has no desktop window: serving it for your default web browser "
                  "instead.");
        return std::nullopt;
    }
    std::string why;
    const std::optional<WindowModule> module = load_window_module(why);
    if (!module) {
        std::printf("The desktop window could not be loaded (%s): serving Halvenor for your default web "
                    "browser instead.\n", why.c_str());
        return std::nullopt;
    }
    if (module->open_display()) return module;
    std::puts("No display could be opened: serving Halvenor for your default web browser instead.");
    return std::nullopt;
}

}  // namespace

int main() {
    const std::optional<WindowModule> window = window_available();
    const int port = _free_port();
    if (port <= 0) {
        std::fprintf(stderr, "halvenor: no free port on %s\n", LOOPBACK);
        return 1;
    }
    const std::string address = "http://" + std::string(LOOPBACK) + ":" + std::to_string(port) + "/";

    std::atomic<bool> serving_ended{false};
    std::thread server([port, &serving_ended] {
        if (!_run_server(port))
            std::fprintf(stderr, "halvenor: could not listen on %s:%d\n", LOOPBACK, port);
        serving_ended = true;
    });
    std::this_thread::sleep_for(std::chrono::duration<double>(WAIT_BEFORE_WINDOW_S));
    const auto announce = [&address] {
        std::printf("Halvenor is running at %s\n", address.c_str());
        std::fflush(stdout);
    };
    const Bridge bridge{webapp::report_dir(), default_starter()};
    if (window) {
        announce();
        // The server thread never keeps the process alive: closing the window ends the process,
        // and requests still in progress are abandoned with it.
        server.detach();
        const HvWindowHost host = window_host(port, bridge);
        window->run(&host);
        std::fflush(nullptr);
        std::_Exit(0);
    }
    // Without a window the address is all there is to go on: it is given only when it serves.
    if (!serving_ended) {
        announce();
        if (!bridge.start(system_open_argv(address))) std::puts("Open that address in your web browser.");
        std::puts("Press Ctrl+C to stop.");
        std::fflush(stdout);
    }
    server.join();
    return 1;
}

}  // namespace hv::desktop
