#include <algorithm>
#include <cmath>
#include <cstdint>
#include <limits>

#include "report/chart_canvas.hpp"
#include "report/charts.hpp"

namespace hv::report {

using namespace chart;

namespace {

// How one group of dots is painted: filled (alpha applies to face and edge alike), an edge
// `edge_w` points wide when given, or hollow.
struct DotStyle {
    double area = 10;  // square points
    Rgb face = DOT_OTHER;
    bool filled = true;
    Rgb edge = DOT_OTHER;
    double edge_w = 0;  // points; 0 for none
    double alpha = 1;
};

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
    cairo_new_path(cr);
}

// One dot style rendered once at each quarter-pixel offset and then composited straight into
// the figure's pixels: a landscape may hold hundreds of thousands of dots, and a cairo fill
// per dot would cost more than the rest of the report. Each dot is composited on its own, so
// overlapping dots darken as separately drawn markers do.
class DotStamp {
  public:
    explicit DotStamp(const DotStyle& s) {
        const double reach = Figure::pt(0.5 * std::sqrt(std::max(0.0, s.area)) + 0.5 * s.edge_w);
        half_ = static_cast<int>(std::ceil(reach)) + 1;
        size_ = 2 * half_ + 2;
        px_.resize(static_cast<std::size_t>(16 * size_ * size_));
        cairo_surface_t* img = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, size_, size_);
        const int stride = cairo_image_surface_get_stride(img);
        for (int phase = 0; phase < 16; ++phase) {
            cairo_t* cr = cairo_create(img);
            cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
            cairo_paint(cr);
            cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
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

    // Composites the dot centred at (x, y) into opaque RGB24 pixels, inside [x0, x1) x [y0, y1).
    void stamp(unsigned char* data, int stride, int x0, int y0, int x1, int y1, double x,
               double y) const {
        if (!(std::fabs(x) < 1e9 && std::fabs(y) < 1e9))
            return;  // far off the figure, or not a number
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
                auto mix = [&](int shift) {
                    const std::uint32_t sc = (s >> shift) & 0xFF, dc = (d >> shift) & 0xFF;
                    const std::uint32_t t = dc * keep + 128;
                    return (sc + ((t + (t >> 8)) >> 8)) << shift;
                };
                dst[tx] = mix(16) | mix(8) | mix(0);
            }
        }
    }

  private:
    int half_ = 0, size_ = 0;
    std::vector<std::uint32_t> px_;  // 16 offsets x size_ x size_, premultiplied ARGB
};

void draw_star(cairo_t* cr, double x, double y) {
    star_path(cr, x, y, 150);
    fill_with_edge(cr, INK, CREAM_CARD, 0.8);
}

bool finite(const core::Point2& p) {
    return std::isfinite(p[0]) && std::isfinite(p[1]);
}

}  // namespace

std::string landscape_chart(ChartFormat format, const std::vector<core::Point2>& xy,
                            const std::vector<int>& labels, int chosen_label,
                            const std::optional<core::Point2>& rec_xy,
                            const std::optional<int>& alt_label, ChartSize size) {
    Figure fig(size, format);
    cairo_t* cr = fig.cr();

    // Groups: 0 the rest, 1 the highest-scoring profile, 2 the chosen profile. A result
    // without a label belongs to the rest.
    std::vector<unsigned char> group(xy.size(), 0);
    bool any_alt = false;
    double xlo = std::numeric_limits<double>::infinity(), xhi = -xlo, ylo = xlo, yhi = -xlo;
    auto extend = [&](const core::Point2& p) {
        xlo = std::min(xlo, p[0]), xhi = std::max(xhi, p[0]);
        ylo = std::min(ylo, p[1]), yhi = std::max(yhi, p[1]);
    };
    for (std::size_t i = 0; i < xy.size(); ++i) {
        if (!finite(xy[i])) continue;
        extend(xy[i]);
        if (i >= labels.size()) continue;
        if (labels[i] == chosen_label)
            group[i] = 2;
        else if (alt_label && labels[i] == *alt_label)
            group[i] = 1, any_alt = true;
    }
    const bool star = rec_xy && finite(*rec_xy);
    if (star) extend(*rec_xy);
    const bool empty = !(xlo <= xhi);
    const Axes ax =
        make_axes(fig, {0.09, 0.97, 0.25, 0.97}, empty ? Range{0, 1} : with_margins(xlo, xhi),
                  empty ? Range{0, 1} : with_margins(ylo, yhi));

    const DotStyle rest{10, DOT_OTHER, true, DOT_OTHER, 0, 0.6};
    const DotStyle top{14, RED, false, RED, 0.5, 0.7};
    const DotStyle chosen{18, GOLD, true, GOLD_DK, 0.4, 0.95};
    const DotStyle* styles[] = {&rest, &top, &chosen};

    const Figure::Pixels pixels = fig.begin_pixels();
    const int cx0 = static_cast<int>(std::floor(ax.x0)), cx1 = static_cast<int>(std::ceil(ax.x1));
    const int cy0 = static_cast<int>(std::floor(ax.y0)), cy1 = static_cast<int>(std::ceil(ax.y1));
    for (unsigned char g = 0; g < 3; ++g) {
        if (g == 1 && !any_alt) continue;
        const DotStamp dot(*styles[g]);
        for (std::size_t i = 0; i < xy.size(); ++i)
            if (group[i] == g && finite(xy[i]))
                dot.stamp(pixels.data, pixels.stride, cx0, cy0, cx1, cy1, ax.px(xy[i][0]),
                          ax.py(xy[i][1]));
    }
    fig.end_pixels(cx0, cy0, cx1, cy1);

    cairo_save(cr);
    cairo_rectangle(cr, ax.x0, ax.y0, ax.width(), ax.height());
    cairo_clip(cr);
    if (star) draw_star(cr, ax.px((*rec_xy)[0]), ax.py((*rec_xy)[1]));
    cairo_restore(cr);

    for (Side side : {Side::Left, Side::Right, Side::Top, Side::Bottom})
        draw_spine(cr, ax, side, LINE);
    draw_text(cr, "Component 1", (ax.x0 + ax.x1) / 2, ax.y1 + Figure::pt(2),
              {"Disp", 7.5, INK, HAlign::Center, VAlign::Top});
    draw_text(cr, "Component 2", ax.x0 - Figure::pt(4), (ax.y0 + ax.y1) / 2,
              {"Disp", 7.5, INK, HAlign::Center, VAlign::Bottom, true});

    // Legend markers sit centred in their handle, 3/8 of its height above its foot.
    auto dot_handle = [](const DotStyle& s) {
        return [s](cairo_t* c, double x, double y, double w, double h) {
            draw_dot(c, x + w / 2, y + h * 0.625, s);
        };
    };
    std::vector<LegendEntry> entries;
    entries.push_back({dot_handle(rest), "Other profiles"});
    if (any_alt) entries.push_back({dot_handle(top), "Top score (over firm limit)"});
    entries.push_back({dot_handle(chosen), "Recommended profile"});
    if (star)
        entries.push_back({[](cairo_t* c, double x, double y, double w, double h) {
                               draw_star(c, x + w / 2, y + h * 0.625);
                           },
                           "Recommended pass"});
    draw_legend(cr, entries, {MIN_CHART_TEXT, 2, 0.3, 1.2}, LegendAnchor::UpperCenter, (ax.x0 + ax.x1) / 2,
                ax.y1 + 0.09 * ax.height());
    return fig.encode();
}

}  // namespace hv::report
