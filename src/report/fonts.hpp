// The report's six font roles, each a DejaVu TrueType file loaded through FreeType and wrapped
// as a cairo font face. Registration happens once per process; the faces live until exit and
// are safe to use from several threads (cairo locks a face while it reads it).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include <cairo.h>

namespace hv::report {

// Role names, in registration order.
inline constexpr const char* FONT_ROLES[] = {"Disp", "Disp-Bold", "Body", "Body-Bold", "Mono",
                                             "Mono-Bold"};

// Loads every role once per process; later calls return at once. Roles whose files are missing
// take the common fallback; a role that cannot be loaded stays unregistered.
void _register_fonts();

// The folders searched for the font files, in order.
std::vector<std::string> font_folders();

// The first existing path among `names` x `folders`, trying every folder for a name before
// the next name; empty when none exists.
std::string find_font_file(const std::vector<std::string>& names,
                           const std::vector<std::string>& folders);

// The face registered under a role name, or nullptr when that role is not registered.
// Drawing text in an unregistered role fails the drawing (see Canvas).
// Registers the fonts first when that has not happened yet.
cairo_font_face_t* font_face(std::string_view role);

// The file a role was loaded from (empty when unregistered).
std::string font_file(std::string_view role);

}  // namespace hv::report
