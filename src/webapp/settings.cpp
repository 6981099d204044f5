/*
 * Cuts the ending from a file name and looks it up, lower-cased, in the list of accepted ones.
 */
#include "webapp/settings.hpp"

#include <algorithm>

#include "core/ascii.hpp"

namespace hv::webapp {

std::string file_ending(std::string_view filename) {
    // Dots in directories must not count: "a.b/results" gives "", while "a.b/Run.v2.CSV" gives
    // ".csv".
    const std::size_t slash = filename.rfind('/');
    const std::string_view base = slash == std::string_view::npos ? filename : filename.substr(slash + 1);
    const std::size_t dot = base.rfind('.');
    if (dot == std::string_view::npos || dot == 0) return "";
    return core::ascii_lower(base.substr(dot));
}

bool allowed_file(std::string_view filename) {
    const std::string ending = file_ending(filename);
    return std::find(ALLOWED_EXT.begin(), ALLOWED_EXT.end(), ending) != ALLOWED_EXT.end();
}

}  // namespace hv::webapp
