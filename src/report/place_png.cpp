/*
 * Turns PNG bytes held in memory into a cairo image surface and paints that surface, scaled, into
 * a rectangle of a cairo context. decode_png pulls the bytes through a read callback, place_image
 * does the drawing, and place_png decodes, draws and frees in one call. An Image instead holds its
 * decoded surface until it is destroyed.
 */
#include <cstring>
#include <stdexcept>

#include "report/canvas.hpp"
#include "report/charts.hpp"

namespace hv::report {

namespace {

struct Reader {
    const std::string* bytes;
    std::size_t pos = 0;
};

cairo_status_t read_bytes(void* closure, unsigned char* data, unsigned int length) {
    auto* r = static_cast<Reader*>(closure);
    // A request for more bytes than remain fails as a whole; pos never passes the size, so the
    // unsigned subtraction cannot wrap.
    if (r->bytes->size() - r->pos < length) return CAIRO_STATUS_READ_ERROR;
    std::memcpy(data, r->bytes->data() + r->pos, length);
    r->pos += length;
    return CAIRO_STATUS_SUCCESS;
}

}  // namespace

cairo_surface_t* decode_png(const std::string& png) {
    Reader reader{&png};
    cairo_surface_t* img = cairo_image_surface_create_from_png_stream(read_bytes, &reader);
    // On failure cairo returns a surface in an error state, not null, so it is released before the
    // throw. On success the caller owns the surface.
    if (cairo_surface_status(img) != CAIRO_STATUS_SUCCESS) {
        cairo_surface_destroy(img);
        throw std::runtime_error("chart image is not a readable PNG");
    }
    return img;
}

void place_image(cairo_t* cr, cairo_surface_t* img, double x, double y, double w, double h) {
    const int iw = cairo_image_surface_get_width(img);
    const int ih = cairo_image_surface_get_height(img);
    if (iw <= 0 || ih <= 0 || w <= 0 || h <= 0) return;
    cairo_save(cr);
    cairo_translate(cr, x, y);
    // After this scale one unit is one image pixel, so the iw by ih rectangle covers w by h: 800
    // pixels across 400 points gives 0.5.
    cairo_scale(cr, w / iw, h / ih);
    cairo_set_source_surface(cr, img, 0, 0);
    // The filter belongs to the pattern the line above has just installed, so the order matters.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_rectangle(cr, 0, 0, iw, ih);
    cairo_fill(cr);
    cairo_restore(cr);
}

void place_png(cairo_t* cr, const std::string& png, double x, double y, double w, double h) {
    cairo_surface_t* img = decode_png(png);
    place_image(cr, img, x, y, w, h);
    cairo_surface_destroy(img);
}

Image::Image(const std::string& png) : surface_(decode_png(png)) {}
Image::~Image() { cairo_surface_destroy(surface_); }

}  // namespace hv::report
