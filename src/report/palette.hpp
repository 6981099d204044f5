// Page geometry and the colour palette shared by every report page.
#pragma once

#include <string_view>

#include "core/ascii.hpp"

namespace hv::report {

// A4 portrait in PDF points; positions are measured from the bottom-left corner, y upwards.
inline constexpr double PW = 595.2755905511812;
inline constexpr double PH = 841.8897637795277;
inline constexpr double MARGIN = 42.0;
inline constexpr double CW = PW - 2 * MARGIN;
// Lowest baseline flowing content may use; anything lower moves to a continuation page.
inline constexpr double FLOOR = 60.0;

struct Rgb {
    double r = 0, g = 0, b = 0;
};

// "#RRGGBB" as a colour; anything unreadable is black.
constexpr Rgb rgb(std::string_view hex) {
    if (hex.size() != 7 || hex[0] != '#') return {};
    int v[3];
    for (int i = 0; i < 3; ++i) {
        const int hi = core::digit_value(hex[1 + 2 * i], true);
        const int lo = core::digit_value(hex[2 + 2 * i], true);
        if (hi < 0 || lo < 0) return {};
        v[i] = hi * 16 + lo;
    }
    return {v[0] / 255.0, v[1] / 255.0, v[2] / 255.0};
}

inline constexpr Rgb CREAM = rgb("#F7F2E7");
inline constexpr Rgb CREAM_CARD = rgb("#FCFAF3");
inline constexpr Rgb INK = rgb("#17172B");
inline constexpr Rgb INK_SOFT = rgb("#4A4A63");
inline constexpr Rgb GOLD = rgb("#C9A961");
inline constexpr Rgb GOLD_DK = rgb("#A8863B");
inline constexpr Rgb LINE = rgb("#E4DBC5");
inline constexpr Rgb GREEN = rgb("#4E8D6E");
inline constexpr Rgb AMBER = rgb("#C99A3B");
inline constexpr Rgb RED = rgb("#B4513E");
inline constexpr Rgb WHITE = rgb("#FFFFFF");
// The cream ground as text, for chart backgrounds.
inline constexpr const char* CREAM_HEX = "#F7F2E7";

}  // namespace hv::report
