// Dot markers of the scatter charts: a dot style, one dot drawn with cairo, a stamp that
// composites many dots of one style straight into a figure's pixels, and the star that marks
// the recommended pass.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <cairo.h>

#include "report/chart_canvas.hpp"

namespace hv::report::chart {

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

void draw_dot(cairo_t* cr, double x, double y, const DotStyle& s);

// One dot style rendered once at each quarter-pixel offset and then composited straight into
// the figure's pixels: a scatter may hold hundreds of thousands of dots, and a cairo fill per
// dot would cost more than the rest of the report. Each dot is composited on its own, so
// overlapping dots darken as separately drawn markers do.
class DotStamp {
  public:
    explicit DotStamp(const DotStyle& s);

    // Composites the dot centred at (x, y) into opaque RGB24 pixels, inside [x0, x1) x [y0, y1).
    void stamp(unsigned char* data, int stride, int x0, int y0, int x1, int y1, double x,
               double y) const;

  private:
    int half_ = 0, size_ = 0;
    std::vector<std::uint32_t> px_;  // 16 offsets x size_ x size_, premultiplied ARGB
};

// The recommended pass's star centred at (x, y) pixels.
void draw_star(cairo_t* cr, double x, double y);

// Legend entries of a dot style and of the star; the marker sits centred in its handle, 3/8 of
// its height above its foot.
LegendEntry dot_entry(const DotStyle& style, std::string label);
LegendEntry star_entry(std::string label);

}  // namespace hv::report::chart
