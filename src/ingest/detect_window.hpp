// The test window found in an export's own metadata.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/window.hpp"

namespace hv::ingest {

core::Window detect_window(std::string_view bytes, std::string_view filename = {});

// The content of the first <name>...</name> element (name in lower case, matched in any case)
// whose content holds no '<'.
bool find_element_text(std::string_view text, std::string_view lower_name, std::string_view& content);

// One date "dddd?dd?dd" (each ? one of . - /) at s[i]; on success writes "dddd-dd-dd" to out.
bool date_at(std::string_view s, std::size_t i, std::string& out);

// The leftmost "date - date" range (hyphen or en dash, optional white space around it), with
// the byte offset of its first date in `at` when given.
bool find_date_range(std::string_view s, std::string& start, std::string& end,
                     std::size_t* at = nullptr);

}  // namespace hv::ingest
