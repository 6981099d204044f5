/*
 * Provides the surface and the shared parts for drawing charts: a Figure wraps a cairo context
 * over an RGB bitmap or an SVG stream, and free functions add axes, ticks, text, legends and
 * marker paths in pixels with y downwards. A Figure starts out painted cream, is drawn on through
 * its context and is encoded last, since svg() finishes the surface. Axes are built from a
 * Figure's size and then passed to the functions that place things by data value. The SVG text is
 * rewritten after cairo has produced it, so that charts can share one page.
 */
#include "report/chart_canvas.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <map>
#include <stdexcept>

#include <cairo-svg.h>
#include <zlib.h>

#include "core/format.hpp"
#include "report/canvas.hpp"
#include "report/fonts.hpp"

namespace hv::report::chart {

// Each band includes its lower bound: 80 is GREEN and 79.9 is CLASS_HIGH_MID. Anything below 20
// ends at RED, and so does NaN, because it fails every comparison.
Rgb score_class_color(double score) {
    if (score >= 80) return GREEN;
    if (score >= 60) return CLASS_HIGH_MID;
    if (score >= 40) return AMBER;
    if (score >= 20) return CLASS_LOW_MID;
    return RED;
}

void set_color(cairo_t* cr, Rgb c, double alpha) {
    if (alpha >= 1.0)
        cairo_set_source_rgb(cr, c.r, c.g, c.b);
    else
        cairo_set_source_rgba(cr, c.r, c.g, c.b, alpha);
}

// Paints the current path, which the caller has built, and consumes it. The stroke is centred on
// the path, so half the edge width covers the face and half lies outside it.
void fill_with_edge(cairo_t* cr, Rgb face, Rgb edge, double edge_pt) {
    set_color(cr, face);
    cairo_fill_preserve(cr);
    set_color(cr, edge);
    cairo_set_line_width(cr, Figure::pt(edge_pt));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_MITER);
    cairo_stroke(cr);
}

// ---------------------------------------------------------------------------------------------
// Figure

namespace {

// cairo delivers the document in pieces, some of them only when the surface is finished or
// destroyed, so the string behind `closure` must outlive the surface.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
    static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

Figure::Figure(double width_in, double height_in, ChartFormat format)
    : format_(format),
      width_(std::max(1, static_cast<int>(std::lround(width_in * CHART_DPI)))),
      height_(std::max(1, static_cast<int>(std::lround(height_in * CHART_DPI)))) {
    if (format_ == ChartFormat::svg) {
        surface_ = cairo_svg_surface_create_for_stream(append_to_string, &svg_, width_, height_);
        cairo_svg_surface_restrict_to_version(surface_, CAIRO_SVG_VERSION_1_1);
        // Sizes are written in SVG user units, so the same pixel coordinates serve both formats.
        cairo_svg_surface_set_document_unit(surface_, CAIRO_SVG_UNIT_USER);
    } else {
        // Each pixel takes 32 bits with the top byte unused, the layout that png() unpacks.
        surface_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
    }
    cr_ = cairo_create(surface_);
    // cairo returns an object in an error state, not null, and a context made on a failed surface
    // takes over its error, so this test covers both. The destructor does not run when a
    // constructor throws, hence the release here.
    if (cairo_status(cr_) != CAIRO_STATUS_SUCCESS) {
        cairo_destroy(cr_);
        cairo_surface_destroy(surface_);
        throw std::runtime_error("chart surface could not be created");
    }
    // Without hinting, text widths scale evenly with the font size; grey antialiasing keeps colour
    // fringes off the letters.
    cairo_font_options_t* options = cairo_font_options_create();
    cairo_font_options_set_hint_metrics(options, CAIRO_HINT_METRICS_OFF);
    cairo_font_options_set_hint_style(options, CAIRO_HINT_STYLE_NONE);
    cairo_font_options_set_antialias(options, CAIRO_ANTIALIAS_GRAY);
    cairo_set_font_options(cr_, options);
    cairo_font_options_destroy(options);
    set_color(cr_, CREAM);
    cairo_paint(cr_);
}

// The surface is released in the body, while svg_ still exists, because destroying an unfinished
// SVG surface makes cairo write its remaining output there.
Figure::~Figure() {
    if (raster_) cairo_surface_destroy(raster_);
    cairo_destroy(cr_);
    cairo_surface_destroy(surface_);
}

// Gives direct access to 32-bit pixels. A bitmap figure hands out its own; an SVG has none, so a
// cream bitmap of the same size stands in until end_pixels() copies it over. In that case the
// returned pointer dies with end_pixels().
Figure::Pixels Figure::begin_pixels() {
    cairo_surface_t* target = surface_;
    if (format_ == ChartFormat::svg) {
        if (raster_) cairo_surface_destroy(raster_);
        raster_ = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width_, height_);
        cairo_t* cr = cairo_create(raster_);
        set_color(cr, CREAM);
        cairo_paint(cr);
        cairo_destroy(cr);
        target = raster_;
    }
    // Drawing that cairo still holds back must reach the memory before the caller writes to it
    // directly.
    cairo_surface_flush(target);
    return {cairo_image_surface_get_data(target), cairo_image_surface_get_stride(target)};
}

void Figure::end_pixels(int x0, int y0, int x1, int y1) {
    // No scratch bitmap means the caller wrote into the figure itself; cairo then only has to be
    // told that the pixels changed, and the box is not used.
    if (!raster_) {
        cairo_surface_mark_dirty(surface_);
        return;
    }
    cairo_surface_mark_dirty(raster_);
    cairo_save(cr_);
    // Only the box from (x0, y0) up to, not including, (x1, y1) goes into the SVG; without the
    // clip, the scratch bitmap's cream would cover everything drawn earlier.
    cairo_rectangle(cr_, x0, y0, x1 - x0, y1 - y0);
    cairo_clip(cr_);
    cairo_set_source_surface(cr_, raster_, 0, 0);
    cairo_paint(cr_);
    cairo_restore(cr_);
    cairo_surface_destroy(raster_);
    raster_ = nullptr;
}

namespace {

// PNG numbers are big-endian; shifting gives that order on any processor, so 0x01020304 is written
// as 01 02 03 04.
void put_u32(std::string& out, std::uint32_t v) {
    const char b[4] = {static_cast<char>(v >> 24), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 8), static_cast<char>(v)};
    out.append(b, 4);
}

// Appends one PNG chunk: length, type, data, CRC of type and data.
void put_chunk(std::string& out, const char* type, const std::string& data) {
    put_u32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.append(type, 4);
    out += data;
    // Taken after the appends, since growing the string may move its buffer.
    const auto* p = reinterpret_cast<const Bytef*>(out.data() + start);
    put_u32(out, static_cast<std::uint32_t>(crc32(0L, p, static_cast<uInt>(out.size() - start))));
}

}  // namespace

std::string Figure::png() const {
    // The pixels go into the PNG uncompressed (stored deflate blocks): deflating a chart costs
    // several times more than drawing it, and the PDF compresses the pixels again anyway. The
    // file is written in one pass into one buffer of its final size.
    if (format_ != ChartFormat::png) throw std::logic_error("not a PNG figure");
    cairo_surface_flush(surface_);
    const unsigned char* data = cairo_image_surface_get_data(surface_);
    const int stride = cairo_image_surface_get_stride(surface_);
    const std::size_t row_bytes = 1 + static_cast<std::size_t>(width_) * 3;  // filter byte + RGB
    const std::size_t raw_size = row_bytes * static_cast<std::size_t>(height_);
    constexpr std::size_t BLOCK = 65535;  // largest stored deflate block
    const std::size_t blocks = (raw_size + BLOCK - 1) / BLOCK;
    // Two bytes of zlib header, five per block head, the raw rows and four of checksum. For 100 x
    // 300 pixels a row has 301 bytes, so 90300 raw bytes need 2 blocks and the total is 90316. It
    // must be exact, because the chunk length is written before the data.
    const std::size_t idat_size = 2 + blocks * 5 + raw_size + 4;

    std::string out;
    // Signature, IHDR (13 bytes of data), pHYs (9), then IDAT's framing and data, then the empty
    // IEND. Each chunk carries 12 bytes of framing.
    out.reserve(8 + 25 + 21 + 12 + idat_size + 12);
    out.append("\x89PNG\r\n\x1a\n", 8);
    std::string ihdr;
    put_u32(ihdr, static_cast<std::uint32_t>(width_));
    put_u32(ihdr, static_cast<std::uint32_t>(height_));
    // The length is passed because the literal contains NULs, at which the string would otherwise
    // end.
    ihdr += std::string("\x08\x02\x00\x00\x00", 5);  // 8-bit RGB, deflate, no interlace
    put_chunk(out, "IHDR", ihdr);
    std::string phys;
    // An inch is 0.0254 m, so 100 dots per inch would come out as 3937 per metre.
    const auto ppm = static_cast<std::uint32_t>(std::lround(CHART_DPI / 0.0254));
    put_u32(phys, ppm);
    put_u32(phys, ppm);
    phys += '\x01';  // pixels per metre
    put_chunk(out, "pHYs", phys);

    // IDAT is written in place, because put_chunk() would need all its data in a second string
    // first.
    put_u32(out, static_cast<std::uint32_t>(idat_size));
    const std::size_t idat_start = out.size();
    out.append("IDAT", 4);
    out.append("\x78\x01", 2);  // deflate, 32K window, no preset dictionary
    std::size_t written = 0;    // raw bytes so far
    // A stored block opens with a last-block flag, its length and the length's complement, both
    // low byte first. With 90300 raw bytes the first head is 00 FF FF 00 00, and the second, for
    // the remaining 24765 bytes, is 01 BD 60 42 9F.
    auto block_head = [&] {
        const std::size_t n = std::min(BLOCK, raw_size - written);
        const char head[5] = {static_cast<char>(written + n >= raw_size ? 1 : 0),
                              static_cast<char>(n & 0xFF), static_cast<char>(n >> 8),
                              static_cast<char>(~n & 0xFF), static_cast<char>((~n >> 8) & 0xFF)};
        out.append(head, 5);
    };
    uLong adler = adler32(0L, Z_NULL, 0);
    std::string row(row_bytes, '\0');  // filter byte 0: none
    for (int y = 0; y < height_; ++y) {
        const auto* src =
            reinterpret_cast<const std::uint32_t*>(data + static_cast<std::ptrdiff_t>(y) * stride);
        auto* dst = reinterpret_cast<unsigned char*>(row.data());
        for (int x = 0; x < width_; ++x) {
            const std::uint32_t p = src[x];  // cairo's native 0x00RRGGBB
            dst[1 + 3 * x] = static_cast<unsigned char>(p >> 16);
            dst[2 + 3 * x] = static_cast<unsigned char>(p >> 8);
            dst[3 + 3 * x] = static_cast<unsigned char>(p);
        }
        // The checksum covers the raw rows including their filter bytes, but not the block heads.
        adler = adler32(adler, dst, static_cast<uInt>(row_bytes));
        // The row, split where a stored block ends.
        for (std::size_t at = 0; at < row_bytes;) {
            // A head is due whenever the raw count stands at a multiple of BLOCK, zero included.
            // With 301-byte rows, 217 rows fill 65317 bytes, so the next row puts 218 bytes into
            // the first block and 83 into the second. Data ending exactly on a boundary gets no
            // empty extra block, which keeps the count in step with `blocks`.
            if (written % BLOCK == 0) block_head();
            const std::size_t n = std::min(row_bytes - at, BLOCK - written % BLOCK);
            out.append(row, at, n);
            at += n;
            written += n;
        }
    }
    // Closes the zlib stream; these are the last four bytes counted in idat_size.
    put_u32(out, static_cast<std::uint32_t>(adler));
    const auto* idat = reinterpret_cast<const Bytef*>(out.data() + idat_start);
    put_u32(out, static_cast<std::uint32_t>(
                     crc32(0L, idat, static_cast<uInt>(out.size() - idat_start))));
    put_chunk(out, "IEND", {});
    return out;
}

namespace {

// FNV-1a, 64 bits.
std::uint64_t text_hash(std::string_view text) {
    std::uint64_t h = 14695981039346656037ull;
    for (unsigned char c : text) h = (h ^ c) * 1099511628211ull;
    return h;
}

// The search runs over the old text and resumes behind each match, so `to` may itself contain
// `from`, as it does when ids are tagged. `from` must not be empty, or the search would never
// advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(from, at)) != std::string::npos; at = hit + from.size())
        out.append(text, at, hit - at).append(to);
    out.append(text, at);
    text = std::move(out);
}

// cairo numbers its surfaces and images process-wide; renumbering those ids in order of
// appearance makes a chart's text depend on its drawing only.
void renumber_ids(std::string& text, std::string_view word) {
    std::map<std::string, std::string, std::less<>> seen;
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(word, at)) != std::string::npos;) {
        const std::size_t digits = hit + word.size();
        std::size_t end = digits;
        while (end < text.size() && text[end] >= '0' && text[end] <= '9') ++end;
        // Only a name right after a quote or a # is an id, as in "surface7" or #surface7; the same
        // word in running text keeps its digits.
        const bool is_id = hit > 0 && (text[hit - 1] == '"' || text[hit - 1] == '#');
        out.append(text, at, digits - at);
        at = digits;
        if (is_id && end > digits) {
            // The map's size is read before the insertion, so new ids get 0, 1, 2 and so on, while
            // a known id keeps its number: surface7, surface9, surface7 become surface0, surface1,
            // surface0.
            auto it = seen.emplace(text.substr(digits, end - digits), std::to_string(seen.size()))
                          .first;
            out += it->second;
            at = end;
        }
    }
    out.append(text, at);
    text = std::move(out);
}

// Every style attribute as presentation attributes (style="fill:red;opacity:1" becomes
// fill="red" opacity="1"): a page whose content policy forbids inline styles still paints the
// chart. cairo writes only properties that exist as attributes, and no value holds a quote.
void styles_to_attributes(std::string& text) {
    // The leading space keeps attributes whose names merely end in "style", such as font-style,
    // from matching.
    static constexpr std::string_view open = " style=\"";
    std::string out;
    out.reserve(text.size());
    std::size_t at = 0;
    for (std::size_t hit; (hit = text.find(open, at)) != std::string::npos;) {
        out.append(text, at, hit - at);
        const std::size_t start = hit + open.size();
        const std::size_t end = text.find('"', start);
        if (end == std::string::npos) throw std::runtime_error("chart SVG has an open style");
        std::string_view decls(text.data() + start, end - start);
        while (!decls.empty()) {
            const std::size_t semi = decls.find(';');
            const std::string_view decl = decls.substr(0, semi);
            // The last declaration may end with or without a semicolon. `decl` stays valid after
            // this step because both views point into `text`, which is not replaced until the end.
            decls.remove_prefix(semi == std::string_view::npos ? decls.size() : semi + 1);
            const std::size_t colon = decl.find(':');
            if (colon == std::string_view::npos) continue;
            out.append(" ").append(decl.substr(0, colon)).append("=\"");
            out.append(decl.substr(colon + 1)).append("\"");
        }
        at = end + 1;
    }
    out.append(text, at);
    text = std::move(out);
}

}  // namespace

std::string Figure::svg() {
    if (format_ != ChartFormat::svg) throw std::logic_error("not an SVG figure");
    // Makes cairo write the rest of the document into svg_; nothing can be drawn on the figure
    // after this.
    cairo_surface_finish(surface_);
    if (cairo_surface_status(surface_) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("chart SVG could not be written");
    std::string out = svg_;
    const std::size_t root = out.find("<svg");
    if (root == std::string::npos) throw std::runtime_error("chart SVG has no root element");
    // Drops the XML declaration, which may not stand inside another document.
    out.erase(0, root);
    // The ids are renumbered before the text is hashed; otherwise the tag would vary with how many
    // surfaces the process had made before.
    renumber_ids(out, "surface");
    renumber_ids(out, "image");
    styles_to_attributes(out);
    // cairo numbers its glyph, clip and pattern ids from 1 in every document; inlined side by
    // side, two charts would reach into each other's definitions. The tag comes from the
    // drawing, so different charts get different tags and a chart keeps its own from run to run.
    char tag[24];
    // Zero padding gives the tag a fixed 18 characters, a letter first, and with the closing NUL
    // it fits the buffer.
    std::snprintf(tag, sizeof tag, "c%016llx-", static_cast<unsigned long long>(text_hash(out)));
    // Definitions and both forms of reference must receive the same tag, or clips, glyphs and
    // patterns would no longer be found.
    replace_all(out, "id=\"", std::string("id=\"") + tag);
    replace_all(out, "href=\"#", std::string("href=\"#") + tag);
    replace_all(out, "url(#", std::string("url(#") + tag);
    return out;
}

std::string Figure::encode() {
    return format_ == ChartFormat::svg ? svg() : png();
}

// ---------------------------------------------------------------------------------------------
// Axes

Axes make_axes(const Figure& fig, const Area& area, Range x, Range y) {
    Axes ax;
    ax.x0 = area.left * fig.width();
    ax.x1 = area.right * fig.width();
    // Area fractions count upwards from the bottom edge while pixels count downwards: in a figure
    // 400 pixels high, a top of 0.9 gives y0 = 40 and a bottom of 0.1 gives y1 = 360. So y0 is the
    // upper edge on screen.
    ax.y0 = (1.0 - area.top) * fig.height();
    ax.y1 = (1.0 - area.bottom) * fig.height();
    ax.xmin = x.lo;
    // An empty or reversed range is opened to one unit, 5..5 becoming 5..6, so that scaling does
    // not divide by zero.
    ax.xmax = x.hi > x.lo ? x.hi : x.lo + 1;
    ax.ymin = y.lo;
    ax.ymax = y.hi > y.lo ? y.hi : y.lo + 1;
    return ax;
}

Axes make_equal_axes(const Figure& fig, const Area& area, Range x, Range y) {
    Axes box = make_axes(fig, area, x, y);
    // Pixels per data unit, taken from the tighter direction and used for both. A 400 x 200 box
    // over a 10 x 10 range offers 40 and 20, so 20 is used and the box shrinks to 200 x 200 around
    // its old centre.
    const double unit =
        std::min(box.width() / (box.xmax - box.xmin), box.height() / (box.ymax - box.ymin));
    const double w = unit * (box.xmax - box.xmin), h = unit * (box.ymax - box.ymin);
    const double cx = 0.5 * (box.x0 + box.x1), cy = 0.5 * (box.y0 + box.y1);
    box.x0 = cx - w / 2;
    box.x1 = cx + w / 2;
    box.y0 = cy - h / 2;
    box.y1 = cy + h / 2;
    return box;
}

Range with_margins(double lo, double hi) {
    if (!(hi > lo)) {
        // A single value: open the range a little around it (around zero, by 0.05).
        const double v = lo;
        const double open = v == 0 ? 0.05 : 0.05 * std::fabs(v);
        lo = v - open;
        hi = v + open;
    }
    // Five per cent on each side: 0..100 becomes -5..105. A single value of 200 is first opened to
    // 190..210 and ends as 189..211.
    const double m = 0.05 * (hi - lo);
    if (!std::isfinite(lo - m) || !std::isfinite(hi + m))
        return {lo, hi};  // at the ends of the double range
    return {lo - m, hi + m};
}

Range bar_rows_range(int rows, double height) {
    if (rows <= 0) return {0, 1};
    // Row i is centred on the value i, so half a bar sticks out beyond the first and last rows.
    // Three rows of height 0.8 span -0.4..2.4, which the margins widen to -0.54..2.54.
    return with_margins(-height / 2, rows - 1 + height / 2);
}

void fill_area(cairo_t* cr, const Axes& ax, Rgb color) {
    set_color(cr, color);
    cairo_rectangle(cr, ax.x0, ax.y0, ax.width(), ax.height());
    cairo_fill(cr);
}

void draw_spine(cairo_t* cr, const Axes& ax, Side side, Rgb color) {
    set_color(cr, color);
    cairo_set_line_width(cr, Figure::pt(0.8));
    // Square caps reach half a line width past each end, which fills the corner where two spines
    // meet.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_SQUARE);
    switch (side) {
        case Side::Left:
            cairo_move_to(cr, ax.x0, ax.y0), cairo_line_to(cr, ax.x0, ax.y1);
            break;
        case Side::Right:
            cairo_move_to(cr, ax.x1, ax.y0), cairo_line_to(cr, ax.x1, ax.y1);
            break;
        case Side::Top:
            cairo_move_to(cr, ax.x0, ax.y0), cairo_line_to(cr, ax.x1, ax.y0);
            break;
        case Side::Bottom:
            cairo_move_to(cr, ax.x0, ax.y1), cairo_line_to(cr, ax.x1, ax.y1);
            break;
    }
    cairo_stroke(cr);
}

// ---------------------------------------------------------------------------------------------
// Text

namespace {

void select_font(cairo_t* cr, const TextStyle& style) {
    cairo_set_font_face(cr, font_face(style.role));
    cairo_set_font_size(cr, Figure::pt(style.size));
}

// Line box of the font itself, from a tall and a descending letter.
LineBox font_box(cairo_t* cr) {
    cairo_text_extents_t e;
    cairo_text_extents(cr, "lp", &e);
    // The y bearing is negative for ink above the baseline: a bearing of -7 with height 9 gives
    // ascent 7 and descent 2.
    return {-e.y_bearing, e.height + e.y_bearing};
}

}  // namespace

double text_width_px(cairo_t* cr, std::string_view text, const TextStyle& style) {
    if (text.empty()) return 0.0;
    return runs_width(cr, style.role, Figure::pt(style.size), valid_utf8(text));
}

LineBox line_box(cairo_t* cr, std::string_view text, const TextStyle& style) {
    select_font(cr, style);
    // The font's own box is the minimum, so a label without tall or descending letters, or an
    // empty one, takes as much height as its neighbours; an accented capital can still enlarge it.
    LineBox box = font_box(cr);
    if (!text.empty()) {
        cairo_text_extents_t e;
        const std::string s = valid_utf8(text);
        cairo_text_extents(cr, s.c_str(), &e);
        box.ascent = std::max(box.ascent, -e.y_bearing);
        box.descent = std::max(box.descent, e.height + e.y_bearing);
    }
    return box;
}

void draw_text(cairo_t* cr, std::string_view text, double x, double y, const TextStyle& style) {
    if (text.empty()) return;
    const std::string s = valid_utf8(text);
    select_font(cr, style);
    cairo_text_extents_t e;
    cairo_text_extents(cr, s.c_str(), &e);
    LineBox box = font_box(cr);
    const LineBox own{std::max(box.ascent, -e.y_bearing),
                      std::max(box.descent, e.height + e.y_bearing)};

    // Measured by the counterpart of show_runs(), which does the drawing, so centred and
    // right-aligned text lands where it was measured.
    const double advance = runs_width(cr, style.role, Figure::pt(style.size), s);
    double dx = 0;
    if (style.ha == HAlign::Center) dx = -advance / 2;
    if (style.ha == HAlign::Right) dx = -advance;
    double dy = 0;  // baseline offset below the anchor, in the text's own frame
    switch (style.va) {
        case VAlign::Baseline:
            break;
        case VAlign::Top:
            dy = own.ascent;
            break;
        case VAlign::Bottom:
            dy = -own.descent;
            break;
        case VAlign::Center:
            // Centres this text's own box, so a text with unusually tall or deep letters gets a
            // different baseline from its neighbours.
            dy = (own.ascent - own.descent) / 2;
            break;
        case VAlign::CenterBaseline:
            // Uses the font's box instead, so every text in one style sits equally far below its
            // anchor: ascent 8 and descent 2 give 3 pixels.
            dy = (box.ascent - box.descent) / 2;
            break;
    }
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // The origin is already at the anchor, so the text turns about that point and reads upwards,
    // with dx and dy applied along its own direction.
    if (style.vertical) cairo_rotate(cr, -M_PI / 2);
    set_color(cr, style.color);
    cairo_move_to(cr, dx, dy);
    show_runs(cr, style.role, Figure::pt(style.size), s);
    cairo_new_path(cr);
    cairo_restore(cr);
}

std::string fit_left(cairo_t* cr, const std::string& text, double max_px, const TextStyle& style) {
    if (text_width_px(cr, text, style) <= max_px) return text;
    static const std::string ellipsis = "\xE2\x80\xA6";
    // The earliest character start whose tail fits after the ellipsis; the tail's width only
    // shrinks as the start moves right, so a binary search over the starts finds it.
    std::vector<std::size_t> starts;
    // Starts at 1 because the whole text is already known not to fit. Continuation bytes are
    // passed over, so a cut never splits a character.
    for (std::size_t i = 1; i < text.size(); ++i)
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) starts.push_back(i);
    std::size_t lo = 0, hi = starts.size();
    while (lo < hi) {
        const std::size_t mid = (lo + hi) / 2;
        if (text_width_px(cr, ellipsis + text.substr(starts[mid]), style) <= max_px)
            hi = mid;
        else
            lo = mid + 1;
    }
    // `lo` reaches starts.size() when not even the last character fits; the ellipsis is then
    // returned alone, without being measured.
    if (lo < starts.size()) return ellipsis + text.substr(starts[lo]);
    return ellipsis;
}

void draw_row_labels(cairo_t* cr, const Axes& ax, const std::vector<std::string>& labels,
                     double size, const char* role) {
    const TextStyle style{role, size, INK_SOFT, HAlign::Right, VAlign::CenterBaseline};
    const double right = ax.x0 - Figure::pt(3.5);
    // The labels end 3.5 points left of the axes and keep 2 points clear of the figure's left
    // edge; longer ones lose their beginning. Label i is placed at the data value i, matching
    // bar_rows_range().
    const double room = right - Figure::pt(2);
    for (std::size_t row = 0; row < labels.size(); ++row)
        draw_text(cr, fit_left(cr, labels[row], room, style), right,
                  ax.py(static_cast<double>(row)), style);
}

// ---------------------------------------------------------------------------------------------
// Ticks

std::vector<double> nice_ticks(double lo, double hi, int max_ticks) {
    std::vector<double> ticks;
    if (!std::isfinite(lo) || !std::isfinite(hi) || !(hi > lo)) return ticks;
    max_ticks = std::clamp(max_ticks, 1, 9);
    // The ideal step before rounding up to 1, 2, 2.5, 5 or 10 times a power of ten. For 0..97 and
    // five ticks it is 19.4, so the step becomes 20 and the ticks are 0, 20, 40, 60 and 80.
    const double raw = (hi - lo) / max_ticks;
    const double scale = std::pow(10.0, std::floor(std::log10(raw)));
    static const double steps[] = {1, 2, 2.5, 5, 10};
    int first = 4;
    for (int i = 0; i < 5; ++i)
        if (steps[i] * scale >= raw * (1 - 1e-12)) {
            first = i;
            break;
        }
    // The smallest step that keeps within the tick budget, unless it leaves fewer than two
    // ticks inside the range; then a finer one.
    for (int i = first; i >= 0; --i) {
        const double step = steps[i] * scale;
        // Rescues ticks on the bounds from rounding: 0.3 / 0.1 comes out just below 3, and floor()
        // alone would lose the tick at 0.3.
        const double tol = step * 1e-9;
        const double first_k = std::ceil((lo - tol) / step), last_k = std::floor((hi + tol) / step);
        // A range narrower than the values' own precision has no usable ticks.
        if (!(first_k + 1 > first_k) || last_k - first_k > 20) return ticks;
        std::vector<double> t;
        // Each tick is a multiple, not a running sum, so errors do not build up. The comparison
        // also turns a negative zero, which ceil() can yield, into plain zero.
        for (double k = first_k; k <= last_k; k += 1) t.push_back(k * step == 0 ? 0.0 : k * step);
        // Finer steps may exceed the budget: 12..38 with one tick allowed tries 50, 25 and 20,
        // each giving fewer than two, then returns 20 and 30 at step 10. The finest step is
        // accepted whatever its count.
        if (t.size() >= 2 || i == 0) return t;
    }
    return ticks;
}

std::string tick_label(double value, double step) {
    int decimals = 0;
    // Finds the fewest decimals that show the step exactly, up to 10: a step of 0.25 needs two, so
    // 0.5 is printed as 0.50 and all labels on an axis match.
    while (decimals < 10) {
        const double scaled = step * std::pow(10.0, decimals);
        if (std::fabs(scaled - std::round(scaled)) < 1e-6 * std::max(1.0, std::fabs(scaled))) break;
        ++decimals;
    }
    std::string s = core::fixed(value, decimals);
    if (!s.empty() && s[0] == '-') {
        if (s.find_first_not_of("-0.") == std::string::npos) return s.substr(1);  // "-0.0"
        return "\xE2\x88\x92" + s.substr(1);  // a typographic minus sign
    }
    return s;
}

// ---------------------------------------------------------------------------------------------
// Legend

namespace {

// Where the entries of a legend go: column starts, row sizes and the box's size, in pixels.
struct LegendLayout {
    struct Row {
        double ascent, descent, text_w;
    };
    double fs, handle_w, handle_h, row_gap, border, outer;
    int ncol;
    std::vector<std::size_t> col_start;
    std::vector<Row> rows;
    std::vector<double> col_w, col_h;
    double box_w = 0, box_h = 0;
};

LegendLayout legend_layout(cairo_t* cr, const std::vector<LegendEntry>& entries,
                           const LegendStyle& style) {
    LegendLayout l;
    l.fs = Figure::pt(style.size);
    const TextStyle text{"Disp", style.size, INK, HAlign::Left, VAlign::Baseline};
    l.handle_w = 2.0 * l.fs, l.handle_h = 0.7 * l.fs;
    l.row_gap = 0.5 * l.fs, l.border = 0.4 * l.fs, l.outer = 0.5 * l.fs;
    const std::size_t n = entries.size();
    // No more columns than entries; the inner max keeps the upper bound at 1 or more, since
    // std::clamp needs its bounds in order.
    l.ncol = std::clamp(style.columns, 1, std::max(1, static_cast<int>(n)));
    // Entries fill the columns top to bottom; earlier columns take the extra entries.
    l.col_start.assign(static_cast<std::size_t>(l.ncol) + 1, 0);
    for (int c = 0; c < l.ncol; ++c) {
        // Seven entries in three columns are split 3, 2, 2, giving col_start 0, 3, 5, 7. The extra
        // last element lets each column end where the next one starts.
        const std::size_t take = n / l.ncol + (static_cast<std::size_t>(c) < n % l.ncol ? 1 : 0);
        l.col_start[c + 1] = l.col_start[c] + take;
    }
    l.rows.resize(n);
    for (std::size_t i = 0; i < n; ++i) {
        const LineBox b = line_box(cr, entries[i].label, text);
        // A handle stands on the baseline, so its height counts towards the row's ascent and low
        // text cannot make rows overlap.
        l.rows[i] = {std::max(b.ascent, l.handle_h), b.descent,
                     text_width_px(cr, entries[i].label, text)};
    }
    l.col_w.assign(l.ncol, 0.0);
    l.col_h.assign(l.ncol, 0.0);
    for (int c = 0; c < l.ncol; ++c) {
        for (std::size_t i = l.col_start[c]; i < l.col_start[c + 1]; ++i) {
            l.col_w[c] = std::max(l.col_w[c], l.handle_w + style.handle_pad * l.fs + l.rows[i].text_w);
            l.col_h[c] += l.rows[i].ascent + l.rows[i].descent + (i > l.col_start[c] ? l.row_gap : 0.0);
        }
    }
    double content_w = 0, content_h = 0;
    for (int c = 0; c < l.ncol; ++c) {
        content_w += l.col_w[c] + (c > 0 ? style.column_gap * l.fs : 0.0);
        content_h = std::max(content_h, l.col_h[c]);
    }
    l.box_w = content_w + 2 * l.border;
    l.box_h = content_h + 2 * l.border;
    return l;
}

}  // namespace

LegendExtent legend_extent(cairo_t* cr, const std::vector<LegendEntry>& entries,
                           const LegendStyle& style) {
    if (entries.empty()) return {};
    const LegendLayout l = legend_layout(cr, entries, style);
    // The height includes the gap that draw_legend() leaves above the box, so it is the full space
    // needed below the anchor; the width is the box alone.
    return {l.box_w, l.box_h + l.outer};
}

void draw_legend(cairo_t* cr, const std::vector<LegendEntry>& entries, const LegendStyle& style,
                 LegendAnchor anchor, double x, double y) {
    if (entries.empty()) return;
    const LegendLayout l = legend_layout(cr, entries, style);
    const TextStyle text{"Disp", style.size, INK, HAlign::Left, VAlign::Baseline};
    // For UpperRight, (x, y) is the corner the box is tucked into, one outer gap away on both
    // sides; otherwise x is the box's centre line.
    const double left = anchor == LegendAnchor::UpperRight ? x - l.outer - l.box_w : x - l.box_w / 2;
    const double top = y + l.outer;
    double cx = left + l.border;
    for (int c = 0; c < l.ncol; ++c) {
        double cy = top + l.border;
        for (std::size_t i = l.col_start[c]; i < l.col_start[c + 1]; ++i) {
            const double baseline = cy + l.rows[i].ascent;
            cairo_save(cr);
            // The handle is given a box whose lower edge is the text's baseline. Saving around it
            // keeps its colours, line settings and clips from reaching the label and later
            // entries.
            entries[i].handle(cr, cx, baseline - l.handle_h, l.handle_w, l.handle_h);
            cairo_restore(cr);
            draw_text(cr, entries[i].label, cx + l.handle_w + style.handle_pad * l.fs, baseline, text);
            // Must advance by the same descent and gap that legend_layout() added up, or the rows
            // would not fit the measured box.
            cy = baseline + l.rows[i].descent + l.row_gap;
        }
        cx += l.col_w[c] + style.column_gap * l.fs;
    }
}

// ---------------------------------------------------------------------------------------------
// Markers

void circle_path(cairo_t* cr, double x, double y, double area_pt2) {
    // The size is the square of the diameter in points, so 36 gives a radius of 3 points; negative
    // sizes count as zero. The path is only added, not painted, and the new sub-path avoids a line
    // from the previous marker, so many can be filled at once.
    const double r = Figure::pt(0.5 * std::sqrt(std::max(0.0, area_pt2)));
    cairo_new_sub_path(cr);
    cairo_arc(cr, x, y, r, 0, 2 * M_PI);
    cairo_close_path(cr);
}

void star_path(cairo_t* cr, double x, double y, double area_pt2) {
    const double outer = Figure::pt(0.5 * std::sqrt(std::max(0.0, area_pt2)));
    const double inner = outer * 0.381966;
    cairo_new_sub_path(cr);
    for (int i = 0; i < 10; ++i) {
        // Ten corners 36 degrees apart, outer and inner in turn, beginning straight up; the sine
        // is subtracted below because y runs downwards.
        const double a = M_PI / 2 + i * M_PI / 5;
        const double r = i % 2 == 0 ? outer : inner;
        const double px = x + r * std::cos(a), py = y - r * std::sin(a);
        if (i == 0)
            cairo_move_to(cr, px, py);
        else
            cairo_line_to(cr, px, py);
    }
    cairo_close_path(cr);
}

}  // namespace hv::report::chart
