#include "report/fonts.hpp"

#include <array>
#include <atomic>
#include <filesystem>
#include <mutex>

#include <cairo-ft.h>
#include <ft2build.h>
#include FT_FREETYPE_H

namespace hv::report {

namespace {

struct Role {
    const char* name;
    std::vector<std::string> files;  // preferred file first
};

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
std::once_flag g_once;
std::atomic<bool> _FONTS_READY{false};
FT_Library g_ft = nullptr;

// Loads one file as a cairo face; nullptr when FreeType cannot read it.
cairo_font_face_t* load_face(const std::string& path) {
    FT_Face ft_face = nullptr;
    if (FT_New_Face(g_ft, path.c_str(), 0, &ft_face) != 0) return nullptr;
    cairo_font_face_t* face = cairo_ft_font_face_create_for_ft_face(ft_face, 0);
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

void register_all() {
    if (FT_Init_FreeType(&g_ft) != 0) {
        g_ft = nullptr;
        return;
    }
    const auto folders = font_folders();
    const std::string fallback = find_font_file({"DejaVuSans.ttf", "DejaVuSerif.ttf"}, folders);
    for (std::size_t i = 0; i < roles().size(); ++i) {
        std::string path = find_font_file(roles()[i].files, folders);
        if (path.empty()) path = fallback;
        if (path.empty()) continue;
        cairo_font_face_t* face = load_face(path);
        if (!face) continue;  // a failed role is skipped; the others still register
        g_fonts[i] = {path, face};
    }
}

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

std::string find_font_file(const std::vector<std::string>& names,
                           const std::vector<std::string>& folders) {
    std::error_code ec;
    for (const auto& name : names)
        for (const auto& folder : folders) {
            std::filesystem::path p = std::filesystem::path(folder) / name;
            if (std::filesystem::is_regular_file(p, ec)) return p.string();
        }
    return {};
}

void _register_fonts() {
    if (_FONTS_READY.load(std::memory_order_acquire)) return;
    std::call_once(g_once, [] {
        register_all();
        _FONTS_READY.store(true, std::memory_order_release);
    });
}

cairo_font_face_t* font_face(std::string_view role) {
    _register_fonts();
    int i = role_index(role);
    return i < 0 ? nullptr : g_fonts[static_cast<std::size_t>(i)].face;
}

std::string font_file(std::string_view role) {
    _register_fonts();
    int i = role_index(role);
    return i < 0 ? std::string() : g_fonts[static_cast<std::size_t>(i)].file;
}

}  // namespace hv::report
