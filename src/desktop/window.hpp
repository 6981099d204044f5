// The native window: GTK 3 with a WebKitGTK web view on the local server's pages, and the
// bridge offered to those pages' scripts as window.halvenorBridge. Built into the window module
// (and the window tests), not into the program.
#pragma once

#include <filesystem>
#include <string>

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include "desktop/window_host.hpp"

namespace hv::desktop {

inline constexpr const char* WINDOW_TITLE = "TVX Halvenor";
inline constexpr int WINDOW_WIDTH = 1180, WINDOW_HEIGHT = 860;
inline constexpr int WINDOW_MIN_WIDTH = 900, WINDOW_MIN_HEIGHT = 680;
inline constexpr const char* WINDOW_BACKGROUND = "#F7F2E7";

// The web view's folders: "halvenor_webview" in the system's temporary directory.
std::filesystem::path webview_folder();

// Initialises GTK; false when no display can be opened.
bool open_display();

struct Window {
    GtkWidget* window = nullptr;
    WebKitWebView* view = nullptr;
};

// Creates and shows the window on the start page http://127.0.0.1:port/ of the host's port.
// The window keeps a copy of the host (whose bridge must outlive it). Destroying the window
// quits the GTK main loop.
Window open_window(const HvWindowHost& host);

// Opens the window and runs the main loop until the user closes it.
void run_window(const HvWindowHost& host);

}  // namespace hv::desktop
