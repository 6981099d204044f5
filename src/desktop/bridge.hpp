// The object the window hands to its pages' scripts: open a generated report in the system's
// viewer, open a page of the maker's web site in the default browser.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "desktop/system_open.hpp"
#include "report/brand.hpp"

namespace hv::desktop {

// The only addresses open_url hands to the browser: the maker's web site, the one the report
// prints.
inline const std::string ALLOWED_LINK_PREFIX = std::string("https://") + report::WEBSITE;

// True when `url` is `prefix` itself or continues it with "/", "?" or "#", so that a host that
// merely begins with the same characters ("https://site.example.evil") does not count.
inline bool within(std::string_view url, std::string_view prefix) {
    if (!url.starts_with(prefix)) return false;
    if (url.size() == prefix.size()) return true;
    const char next = url[prefix.size()];
    return next == '/' || next == '?' || next == '#';
}

// Its two operations never throw: whatever goes wrong gives false.
struct Bridge {
    std::filesystem::path report_dir;  // where the reports are, the web module's report folder
    Starter start = start_detached;

    // True when the default browser was asked to open `url` (an address on the allowed site).
    bool open_url(const std::optional<std::string>& url) const;
    // True when the system viewer was started on the report `id` ("TVX-HV-" and eight
    // upper-case hexadecimal digits) whose PDF exists in the report folder.
    bool open_report(const std::optional<std::string>& id) const;
};

}  // namespace hv::desktop
