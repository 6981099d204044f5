// Settings of the web application and the upload rules they drive.
#pragma once

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

#include "core/limits.hpp"

namespace hv::webapp {

// File endings accepted at upload, compared lower-cased. ".xlsm" is read by the workbook
// reader but not offered here.
inline constexpr std::array<std::string_view, 7> ALLOWED_EXT = {".csv", ".htm", ".tsv", ".xls",
                                                                ".xml", ".html", ".xlsx"};

// Largest request body accepted: the system's one bound on an upload.
inline constexpr std::size_t MAX_BYTES = core::MAX_BYTES;

inline constexpr const char* TOO_LARGE =
    "That file exceeds the 256 MB limit. Trim the optimization results, or raise MAX_BYTES in "
    "webapp.";

// The last extension of a file name's final component, lower-cased, with its full stop; empty
// for a name without one or whose only full stop is its first character (".csv").
std::string file_ending(std::string_view filename);

// Whether the name's ending is one of ALLOWED_EXT.
bool allowed_file(std::string_view filename);

}  // namespace hv::webapp
