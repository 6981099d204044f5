// The desktop window lives in a module of its own, halvenor_window.so beside the program, that
// is loaded only when the window opens: the GUI libraries it needs take a tenth of a second to
// load and would otherwise slow down every command. This is the boundary between the two, in
// plain C so that both sides agree on it.
#pragma once

#include <optional>
#include <string>

#include "desktop/bridge.hpp"

extern "C" {

// What the window needs from the program: the local server's port and the bridge's two
// operations, called with `bridge` as their first argument (a null text when a page gave none).
struct HvWindowHost {
    int port;
    const void* bridge;
    bool (*open_report)(const void* bridge, const char* id);
    bool (*open_url)(const void* bridge, const char* url);
};

// The module's two entry points: initialise GTK (false when no display can be opened), then
// show the window and run its main loop until the user closes it.
bool hv_window_open_display(void);
void hv_window_run(const HvWindowHost* host);
}

namespace hv::desktop {

inline constexpr const char* WINDOW_MODULE = "halvenor_window.so";

// A host whose operations are those of `bridge`, which must outlive the window.
HvWindowHost window_host(int port, const Bridge& bridge);

struct WindowModule {
    bool (*open_display)();
    void (*run)(const HvWindowHost*);
};

// Loads the window module from the program's own folder (never from a search path); when it
// cannot, nullopt and the reason in `why`.
std::optional<WindowModule> load_window_module(std::string& why);

}  // namespace hv::desktop
