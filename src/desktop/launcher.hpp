// The desktop application: the web application on a free loopback port, shown in a native
// window, or in the default browser when no window can be opened.
#pragma once

namespace hv::desktop {

inline constexpr const char* LOOPBACK = "127.0.0.1";
inline constexpr double WAIT_BEFORE_WINDOW_S = 0.6;

// A TCP port on the loopback address that was free a moment ago (the system's pick for port
// 0); it is not held for the caller. -1 when none can be found.
int _free_port();

// Serves the web application on the loopback address at `port`, one thread per request, until
// the process ends. False when the port cannot be bound.
bool _run_server(int port);

// Runs the application until its window is closed (or, without a display, until the process is
// stopped). Returns the process exit code.
int main();

}  // namespace hv::desktop
