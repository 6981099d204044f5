// The entry points of the window module (see window_host.hpp).
#include "desktop/window.hpp"

extern "C" {

__attribute__((visibility("default"))) bool hv_window_open_display(void) { return hv::desktop::open_display(); }

__attribute__((visibility("default"))) void hv_window_run(const HvWindowHost* host) { hv::desktop::run_window(*host); }
}
