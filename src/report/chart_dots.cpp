/*
 * Paints scatter markers by two routes that share one drawing routine. A single dot goes through
 * cairo as a path that is filled, outlined or both; for dense plots, the stamp's constructor draws
 * that same dot into sixteen small sprites, and stamping then blends the matching sprite into raw
 * pixels without touching cairo. The legend entries wrap the same drawing functions, so a legend
 * symbol matches its marks.
 */
#include "report/chart_dots.hpp"

#include <algorithm>
#include <cmath>
#include <utility>

namespace hv::report::chart {

void draw_dot(cairo_t* cr, double x, double y, const DotStyle& s) {
    circle_path(cr, x, y, s.area);
    if (s.filled) {
        set_color(cr, s.face, s.alpha);
        if (s.edge_w > 0)
            cairo_fill_preserve(cr);
        else
            cairo_fill(cr);
    }
    if (s.edge_w > 0) {
        set_color(cr, s.edge, s.alpha);
        cairo_set_line_width(cr, Figure::pt(s.edge_w));
        cairo_stroke(cr);
    }
    // A hollow style without an edge neither fills nor strokes, so its circle would otherwise stay
    // in the context and join the next path.
    cairo_new_path(cr);
}

DotStamp::DotStamp(const DotStyle& s) {
    const double reach = Figure::pt(0.5 * std::sqrt(std::max(0.0, s.area)) + 0.5 * s.edge_w);
    half_ = static_cast<int>(std::ceil(reach)) + 1;
    // The centre sits up to 0.75 px past half_, and half_ already exceeds the reach by at least
    // one pixel, so no offset cuts the dot off.
    size_ = 2 * half_ + 2;
    px_.resize(static_cast<std::size_t>(16 * size_ * size_));
    cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size_, size_);
    const int stride = cairo_image_surface_get_stride(img);
    for (int phase = 0; phase < 16; ++phase) {
        cairo_t* cr = cairo_create(img);
        cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
        cairo_paint(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        // Phase holds the x quarter in its low two bits and the y quarter above: phase 6 is offset
        // by (0.5, 0.25). The lookup in stamp relies on this order.
        draw_dot(cr, half_ + (phase % 4) / 4.0, half_ + (phase / 4) / 4.0, s);
        cairo_destroy(cr);
        cairo_surface_flush(img);
        const unsigned char* data = cairo_image_surface_get_data(img);
        for (int y = 0; y < size_; ++y) {
            const auto* row = reinterpret_cast<const std::uint32_t*>(
                data + static_cast<std::ptrdiff_t>(y) * stride);
            std::copy(row, row + size_,
                      px_.begin() + (static_cast<std::ptrdiff_t>(phase) * size_ + y) * size_);
        }
    }
    cairo_surface_destroy(img);
}

void DotStamp::stamp(unsigned char* data, int stride, int x0, int y0, int x1, int y1, double x,
                     double y) const {
    if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9))
        return;  // far off the figure, or not a number
    // Positions snap to quarter pixels: x = 10.3 gives 41, hence pixel 10 and quarter 1. The shift
    // rounds down, so -0.3 gives -1, hence pixel -1 and quarter 3.
    const long qx = std::lround(x * 4), qy = std::lround(y * 4);
    const long bx = (qx >> 2) - half_, by = (qy >> 2) - half_;
    const std::uint32_t* sprite =
        px_.data() + static_cast<std::ptrdiff_t>((qy & 3) * 4 + (qx & 3)) * size_ * size_;
    const long ya = std::max<long>(by, y0), yb = std::min<long>(by + size_, y1);
    const long xa = std::max<long>(bx, x0), xb = std::min<long>(bx + size_, x1);
    for (long ty = ya; ty < yb; ++ty) {
        auto* dst = reinterpret_cast<std::uint32_t*>(data + ty * stride);
        const std::uint32_t* src = sprite + (ty - by) * size_;
        for (long tx = xa; tx < xb; ++tx) {
            const std::uint32_t s = src[tx - bx];
            const std::uint32_t a = s >> 24;
            if (a == 0) continue;
            const std::uint32_t d = dst[tx], keep = 255 - a;
            // The sprite colour is premultiplied, so only the destination is scaled, by keep / 255
            // rounded: 200 * 127 gives 100. As sc never exceeds alpha, the sum stays within 255
            // and cannot carry into the next channel.
            auto mix = [&](int shift) {
                const std::uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
                const std::uint32_t t = dc * keep + 128;
                return (sc + ((t + (t >> 8)) >> 8)) << shift;
            };
            dst[tx] = mix(16) | mix(8) | mix(0);
        }
    }
}

void draw_star(cairo_t* cr, double x, double y) {
    star_path(cr, x, y, 150);
    fill_with_edge(cr, INK, CREAM_CARD, 0.8);
}

LegendEntry dot_entry(const DotStyle& style, std::string label) {
    return {[style](cairo_t* c, double x, double y, double w, double h) {
                draw_dot(c, x + w / 2, y + h * 0.625, style);
            },
            std::move(label)};
}

LegendEntry star_entry(std::string label) {
    return {[](cairo_t* c, double x, double y, double w, double h) {
                draw_star(c, x + w / 2, y + h * 0.625);
            },
            std::move(label)};
}

}  // namespace hv::report::chart
