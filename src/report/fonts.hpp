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

// The fallback face behind every role (nullptr when its file is missing) and its file.
cairo_font_face_t* fallback_face();
std::string fallback_file();
// File names of the fallback font, tried in this order, and the folders searched for it.
inline constexpr const char* FALLBACK_FILES[] = {"DroidSansFallbackFull.ttf",
                                                 "DroidSansFallback.ttf"};
std::vector<std::string> fallback_folders();

// A piece of text and the face that draws it.
struct FaceRun {
    std::string text;
    cairo_font_face_t* face;
};

// The text cut into runs: characters the role's face has a glyph for stay in that face, the
// others go to the fallback face. Text in one face gives one run; an unregistered role gives
// no runs. The text must be valid UTF-8.
std::vector<FaceRun> face_runs(std::string_view role, std::string_view utf8);

// Advance width of the text in the role at `size` user units of `cr`, fallback included.
double runs_width(cairo_t* cr, std::string_view role, double size, std::string_view utf8);

// Advance width of the text in the role at `size` points, measured without a canvas.
double text_width(std::string_view role, double size, std::string_view utf8);

// Shows the text from the current point of `cr` in the role at `size`, each run in its face,
// with `tracking` user units added after every glyph but the last. Leaves the current point
// after the text. Throws std::runtime_error when the role is not registered.
void show_runs(cairo_t* cr, std::string_view role, double size, std::string_view utf8,
               double tracking = 0.0);

}  // namespace hv::report
