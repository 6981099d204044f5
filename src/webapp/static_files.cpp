/*
 * Builds the CSS text of the pages once per process and hands out a reference to it. The first
 * call writes the report's colours as custom properties into a :root block, then appends the
 * bundled app.css.
 */
#include "webapp/static_files.hpp"

#include <cmath>
#include <cstdio>

#include "report/palette.hpp"
#include "webapp/assets.hpp"

namespace hv::webapp {

namespace {

// Expects channels in 0-1, scaled to 0-255 and rounded to nearest: 0.5 gives 127.5, hence 128,
// printed as 80. The buffer fits exactly seven characters and the terminator.
std::string hex(report::Rgb c) {
    char buf[8];
    auto byte = [](double v) { return static_cast<int>(std::lround(v * 255.0)); };
    std::snprintf(buf, sizeof buf, "#%02X%02X%02X", byte(c.r), byte(c.g), byte(c.b));
    return buf;
}

}  // namespace

const std::string& stylesheet() {
    // C++ makes concurrent first calls wait until one of them has built the string.
    static const std::string css = [] {
        struct Named {
            const char* name;
            report::Rgb colour;
        };
        const Named palette[] = {
            {"cream", report::CREAM}, {"cream-card", report::CREAM_CARD}, {"ink", report::INK},
            {"ink-soft", report::INK_SOFT}, {"gold", report::GOLD}, {"gold-dk", report::GOLD_DK},
            {"line", report::LINE}, {"green", report::GREEN}, {"amber", report::AMBER},
            {"red", report::RED}, {"white", report::WHITE},
        };
        std::string out = "/* The report's palette. */\n:root {\n";
        for (const auto& p : palette) out += "  --" + std::string(p.name) + ": " + hex(p.colour) + ";\n";
        out += "}\n";
        out += asset("app.css");
        return out;
    }();
    return css;
}

}  // namespace hv::webapp
