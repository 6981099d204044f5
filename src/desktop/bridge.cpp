/*
 * Checks what a page asks to open, then passes the system's open command to `start`; an exception
 * on the way becomes false.
 */
#include "desktop/bridge.hpp"

#include <system_error>

#include "evaluate/report_id.hpp"

namespace hv::desktop {

bool Bridge::open_url(const std::optional<std::string>& url) const {
    const std::string text = url.value_or("");
    if (!within(text, ALLOWED_LINK_PREFIX)) return false;
    try {
        return start(system_open_argv(text));
    } catch (...) {
        return false;
    }
}

bool Bridge::open_report(const std::optional<std::string>& id) const {
    const std::string text = id.value_or("");
    // The id becomes part of a file name, so its form is checked before the path is built.
    if (!evaluate::is_report_id(text)) return false;
    try {
        const std::filesystem::path pdf = report_dir / (text + ".pdf");
        std::error_code ec;
        if (!std::filesystem::is_regular_file(pdf, ec)) return false;
        return start(system_open_argv(pdf.string()));
    } catch (...) {
        return false;
    }
}

}  // namespace hv::desktop
