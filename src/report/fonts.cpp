/*
 * Maps font roles such as "Disp" or "Body" to cairo faces loaded through FreeType, and measures
 * and draws UTF-8 text with them. The lookups of a face or its file first go through
 * `_register_fonts`, which fills the shared registry once, so callers need no setup step.
 * `face_runs` cuts a text into pieces that each use one face, either the role's own or the
 * fallback for characters it lacks. `runs_width` and `show_runs` both walk those pieces, so text
 * is measured with the faces it is drawn with.
 */
#include "report/fonts.hpp"

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>
#include <stdexcept>

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace hv::report {

namespace {

struct Role {
    const char* name;
    std::vector<std::string> files;  // preferred file first
};

// A role's position in this list is also its index in `g_fonts`, so both arrays must keep the same
// length. Bold roles name the regular file second and lose only their weight when the bold file is
// absent.
const std::array<Role, 6>& roles() {
    static const std::array<Role, 6> list = {{
        {"Disp", {"DejaVuSerif.ttf"}},
        {"Disp-Bold", {"DejaVuSerif-Bold.ttf", "DejaVuSerif.ttf"}},
        {"Body", {"DejaVuSans.ttf"}},
        {"Body-Bold", {"DejaVuSans-Bold.ttf", "DejaVuSans.ttf"}},
        {"Mono", {"DejaVuSansMono.ttf"}},
        {"Mono-Bold", {"DejaVuSansMono-Bold.ttf", "DejaVuSansMono.ttf"}},
    }};
    return list;
}

struct Registered {
    std::string file;
    cairo_font_face_t* face = nullptr;
};

// Process-wide registry, written once under `once` and only read afterwards.
std::array<Registered, 6> g_fonts;
// Serves single characters that a role's own face lacks; its face stays null when no fallback file
// could be loaded.
Registered g_fallback;
std::once_flag g_once;
std::atomic<bool> _FONTS_READY{false};
FT_Library g_ft = nullptr;

// Loads one file as a cairo face; nullptr when FreeType cannot read it.
cairo_font_face_t* load_face(const std::string& path) {
    FT_Face ft_face = nullptr;
    if (FT_New_Face(g_ft, path.c_str(), 0, &ft_face) != 0) return nullptr;
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
    // The FreeType face is not yet tied to the cairo face at this point, so it has to be released
    // by hand.
    if (cairo_font_face_status(face) != CAIRO_STATUS_SUCCESS) {
        cairo_font_face_destroy(face);
        FT_Done_Face(ft_face);
        return nullptr;
    }
    // The FreeType face must outlive the cairo face; tie it to the face's user data.
    static const cairo_user_data_key_t key{};
    cairo_font_face_set_user_data(face, &key, ft_face,
                                  [](void* f) { FT_Done_Face(static_cast<FT_Face>(f)); });
    return face;
}

// If FreeType cannot start, every face stays null: `font_face` then returns null for each role,
// and measuring or drawing throws.
void register_all() {
    if (FT_Init_FreeType(&g_ft) != 0) {
        g_ft = nullptr;
        return;
    }
    const auto folders = font_folders();
    // Stands in for a whole role when none of that role's own files is found; it is separate from
    // `g_fallback`.
    const std::string fallback = find_font_file({"DejaVuSans.ttf", "DejaVuSerif.ttf"}, folders);
    for (std::size_t i = 0; i < roles().size(); ++i) {
        std::string path = find_font_file(roles()[i].files, folders);
        if (path.empty()) path = fallback;
        if (path.empty()) continue;
        cairo_font_face_t* face = load_face(path);
        if (!face) continue;  // a failed role is skipped; the others still register
        g_fonts[i] = {path, face};
    }
    const std::string fallback_path =
        find_font_file({std::begin(FALLBACK_FILES), std::end(FALLBACK_FILES)}, fallback_folders());
    if (!fallback_path.empty())
        if (cairo_font_face_t* face = load_face(fallback_path)) g_fallback = {fallback_path, face};
}

// The glyphs and clusters of a text laid out in a scaled font from (x, y); freed on exit.
struct Shaped {
    cairo_glyph_t* glyphs = nullptr;
    int n_glyphs = 0;
    cairo_text_cluster_t* clusters = nullptr;
    int n_clusters = 0;
    cairo_text_cluster_flags_t flags{};
    cairo_status_t status;

    // `status` is declared last, so the pointers and counts already have their defaults when cairo
    // fills them in. Declared earlier, it would have its results overwritten by those defaults.
    // The null pointers ask cairo to allocate the arrays.
    Shaped(cairo_scaled_font_t* font, double x, double y, std::string_view text)
        : status(cairo_scaled_font_text_to_glyphs(font, x, y, text.data(),
                                                  static_cast<int>(text.size()), &glyphs,
                                                  &n_glyphs, &clusters, &n_clusters, &flags)) {}
    ~Shaped() {
        cairo_glyph_free(glyphs);
        cairo_text_cluster_free(clusters);
    }
    // A copy would free the same arrays twice.
    Shaped(const Shaped&) = delete;
    Shaped& operator=(const Shaped&) = delete;
};

// A scaled font of `face` at one unit, for glyph coverage only.
cairo_scaled_font_t* unit_font(cairo_font_face_t* face) {
    // The caller owns the returned font and must destroy it.
    cairo_matrix_t identity;
    cairo_matrix_init_identity(&identity);
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_scaled_font_t* font = cairo_scaled_font_create(face, &identity, &identity, options);
    cairo_font_options_destroy(options);
    return font;
}

bool all_ascii(std::string_view s) {
    for (unsigned char ch : s)
        if (ch >= 0x80) return false;
    return true;
}

// Throwing form of `font_face`, for callers that cannot go on without a face.
cairo_font_face_t* registered(std::string_view role) {
    cairo_font_face_t* face = font_face(role);
    if (!face) throw std::runtime_error("font not registered: " + std::string(role));
    return face;
}

// Returns -1 for a name that is not in the list; the match is exact, including case.
int role_index(std::string_view role) {
    for (std::size_t i = 0; i < roles().size(); ++i)
        if (role == roles()[i].name) return static_cast<int>(i);
    return -1;
}

}  // namespace

std::vector<std::string> font_folders() {
    // cairo ships no font folder of its own, so only the system folders are searched.
    return {"/usr/share/fonts/truetype/dejavu/", "C:\\Windows\\Fonts\\"};
}

// The name order outranks the folder order: the first name in the last folder wins over the second
// name in the first folder. Returns an empty string when nothing matches.
std::string find_font_file(const std::vector<std::string>& names,
                           const std::vector<std::string>& folders) {
    // With an error code, a folder that is missing or cannot be read counts as no match instead of
    // throwing.
    std::error_code ec;
    for (const auto& name : names)
        for (const auto& folder : folders) {
            std::filesystem::path p = std::filesystem::path(folder) / name;
            if (std::filesystem::is_regular_file(p, ec)) return p.string();
        }
    return {};
}

// The atomic flag is a short cut for later calls; its release and acquire pair makes the filled
// registry visible to a thread that skips `call_once`. If registration throws, the flag stays
// unset and the next call tries again.
void _register_fonts() {
    if (_FONTS_READY.load(std::memory_order_acquire)) return;
    std::call_once(g_once, [] {
        register_all();
        _FONTS_READY.store(true, std::memory_order_release);
    });
}

// Null for an unknown role or one whose font did not load. The registry keeps its reference, so
// callers must not destroy the face.
cairo_font_face_t* font_face(std::string_view role) {
    _register_fonts();
    int i = role_index(role);
    return i < 0 ? nullptr : g_fonts[static_cast<std::size_t>(i)].face;
}

cairo_font_face_t* fallback_face() {
    _register_fonts();
    return g_fallback.face;
}

std::string fallback_file() {
    _register_fonts();
    return g_fallback.file;
}

std::vector<std::string> fallback_folders() {
    std::vector<std::string> folders = {"/usr/share/fonts/truetype/droid/"};
    for (auto& f : font_folders()) folders.push_back(f);
    return folders;
}

// The run texts joined together give back the input, and neighbouring pieces with the same face
// are merged. With "AB", one character the role lacks, then "C", the result is three runs: role
// face, fallback, role face.
std::vector<FaceRun> face_runs(std::string_view role, std::string_view utf8) {
    cairo_font_face_t* face = font_face(role);
    if (!face) return {};
    cairo_font_face_t* fallback = fallback_face();
    // DejaVu covers ASCII: most texts need no look-up at all.
    if (utf8.empty() || !fallback || all_ascii(utf8)) return {{std::string(utf8), face}};

    cairo_scaled_font_t* font = unit_font(face);
    const Shaped shaped(font, 0, 0, utf8);
    // The glyph and cluster arrays belong to `shaped`, so the font can go before they are read.
    cairo_scaled_font_destroy(font);
    const cairo_glyph_t* glyphs = shaped.glyphs;
    const cairo_text_cluster_t* clusters = shaped.clusters;
    std::vector<FaceRun> runs;
    if (shaped.status == CAIRO_STATUS_SUCCESS) {
        // Clusters follow the text in order; a cluster whose glyphs include glyph 0 (the
        // missing-glyph box) goes to the fallback face.
        std::size_t byte = 0;
        int glyph = 0;
        for (int k = 0; k < shaped.n_clusters; ++k) {
            bool missing = false;
            for (int g = 0; g < clusters[k].num_glyphs; ++g)
                missing = missing || glyphs[glyph + g].index == 0;
            glyph += clusters[k].num_glyphs;
            cairo_font_face_t* use = missing ? fallback : face;
            const std::string_view piece = utf8.substr(byte, static_cast<std::size_t>(clusters[k].num_bytes));
            byte += static_cast<std::size_t>(clusters[k].num_bytes);
            if (!runs.empty() && runs.back().face == use)
                runs.back().text += piece;
            else
                runs.push_back({std::string(piece), use});
        }
        // Bytes that no cluster covered still go out in the role's face, so no text is lost.
        if (byte < utf8.size()) runs.push_back({std::string(utf8.substr(byte)), face});
    } else {
        runs.push_back({std::string(utf8), face});
    }
    return runs;
}

double runs_width(cairo_t* cr, std::string_view role, double size, std::string_view utf8) {
    // Called only for its exception: without it an unregistered role would yield no runs and
    // measure as width 0.
    registered(role);
    double w = 0;
    cairo_save(cr);
    cairo_set_font_size(cr, size);
    for (const FaceRun& run : face_runs(role, utf8)) {
        cairo_set_font_face(cr, run.face);
        cairo_text_extents_t e;
        cairo_text_extents(cr, run.text.c_str(), &e);
        w += e.x_advance;
    }
    cairo_restore(cr);
    return w;
}

// Measures without a caller's context; the 1 x 1 surface exists only because cairo needs one to
// create a context.
double text_width(std::string_view role, double size, std::string_view utf8) {
    cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_A8, 1, 1);
    cairo_t* cr = cairo_create(surface);
    // Unhinted metrics, as the canvas and the charts measure.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_set_font_options(cr, options);
    cairo_font_options_destroy(options);
    double w = 0;
    try {
        w = runs_width(cr, role, size, utf8);
    } catch (...) {
        // Cairo objects are not freed by unwinding, so they are released here before the exception
        // goes on.
        cairo_destroy(cr);
        cairo_surface_destroy(surface);
        throw;
    }
    cairo_destroy(cr);
    cairo_surface_destroy(surface);
    return w;
}

// Draws from the context's current point and leaves the font face and size changed. `tracking` is
// the extra space per glyph, in the same units as `size`.
void show_runs(cairo_t* cr, std::string_view role, double size, std::string_view utf8,
               double tracking) {
    registered(role);
    cairo_set_font_size(cr, size);
    int index = 0;  // glyphs shown so far, for the tracking
    for (const FaceRun& run : face_runs(role, utf8)) {
        cairo_set_font_face(cr, run.face);
        if (tracking == 0.0) {
            cairo_show_text(cr, run.text.c_str());
            continue;
        }
        double x = 0, y = 0;
        cairo_get_current_point(cr, &x, &y);
        Shaped shaped(cairo_get_scaled_font(cr), x, y, run.text);
        if (shaped.status != CAIRO_STATUS_SUCCESS) throw std::runtime_error("text cannot be laid out");
        // The shift grows across runs: with a tracking of 0.5 and three glyphs already shown, the
        // next run's first glyph moves by 1.5 and its second by 2.
        for (int i = 0; i < shaped.n_glyphs; ++i) shaped.glyphs[i].x += tracking * (index + i);
        // The run's advance, before the tracking is shifted to the next run.
        cairo_text_extents_t e;
        cairo_text_extents(cr, run.text.c_str(), &e);
        // Keeping the clusters lets the PDF map every glyph back to its characters.
        cairo_show_text_glyphs(cr, run.text.data(), static_cast<int>(run.text.size()),
                               shaped.glyphs, shaped.n_glyphs, shaped.clusters, shaped.n_clusters,
                               shaped.flags);
        index += shaped.n_glyphs;
        // The current point moves on by the plain advance only. The next run adds all earlier
        // tracking through `index`, so including it here would count it twice.
        cairo_move_to(cr, x + e.x_advance, y);
    }
}

// Empty for an unknown role or one without a loaded font.
std::string font_file(std::string_view role) {
    _register_fonts();
    int i = role_index(role);
    return i < 0 ? std::string() : g_fonts[static_cast<std::size_t>(i)].file;
}

}  // namespace hv::report
