/*
 * Connects the program to its window module through plain function pointers. window_host packs the
 * port and the bridge for the module to call back, and load_window_module finds the module and its
 * two entry points.
 */
#include "desktop/window_host.hpp"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

namespace hv::desktop {

namespace {

// A std::string cannot be built from a null pointer, so null becomes nullopt.
std::optional<std::string> text(const char* s) { return s ? std::optional<std::string>(s) : std::nullopt; }

}  // namespace

HvWindowHost window_host(int port, const Bridge& bridge) {
    // Lambdas without captures convert to C function pointers; the bridge therefore travels as an
    // untyped pointer and is cast back here.
    return {port, &bridge,
            [](const void* b, const char* id) { return static_cast<const Bridge*>(b)->open_report(text(id)); },
            [](const void* b, const char* url) { return static_cast<const Bridge*>(b)->open_url(text(url)); }};
}

std::optional<WindowModule> load_window_module(std::string& why) {
    std::error_code ec;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) {
        why = "the program's own folder is unknown: " + ec.message();
        return std::nullopt;
    }
    const std::filesystem::path module = program.parent_path() / WINDOW_MODULE;
    // RTLD_NOW resolves the module's functions at once, so a missing one fails here with a reason
    // and not in a later call.
    void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle) {
        const char* error = dlerror();
        why = error ? error : module.string() + " could not be loaded";
        return std::nullopt;
    }
    WindowModule m{reinterpret_cast<bool (*)()>(dlsym(handle, "hv_window_open_display")),
                   reinterpret_cast<void (*)(const HvWindowHost*)>(dlsym(handle, "hv_window_run"))};
    if (!m.open_display || !m.run) {
        why = module.string() + " is not Halvenor's window module";
        dlclose(handle);
        return std::nullopt;
    }
    return m;  // stays loaded for the life of the process
}

}  // namespace hv::desktop
