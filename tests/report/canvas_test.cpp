// Placing chart images: a PNG fills its box exactly (stretched, not letter-boxed), and the
// canvas measures boxes from the bottom-left corner of the page.
#include <gtest/gtest.h>

#include <cstring>
#include <stdexcept>

#include "report/canvas.hpp"
#include "report/charts.hpp"

namespace hv::report {
namespace {

// A w x h PNG filled with one colour.
std::string solid_png(int w, int h, double r, double g, double b) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, w, h);
    cairo_t* cr = cairo_create(s);
    cairo_set_source_rgb(cr, r, g, b);
    cairo_paint(cr);
    cairo_destroy(cr);
    std::string out;
    cairo_surface_write_to_png_stream(
        s,
        [](void* c, const unsigned char* d, unsigned n) {
            static_cast<std::string*>(c)->append(reinterpret_cast<const char*>(d), n);
            return CAIRO_STATUS_SUCCESS;
        },
        &out);
    cairo_surface_destroy(s);
    return out;
}

// A white 100 x 50 raster to draw on, read back pixel by pixel.
class Raster {
public:
    Raster() : s_(cairo_image_surface_create(CAIRO_FORMAT_RGB24, 100, 50)), cr_(cairo_create(s_)) {
        cairo_set_source_rgb(cr_, 1, 1, 1);
        cairo_paint(cr_);
    }
    ~Raster() {
        cairo_destroy(cr_);
        cairo_surface_destroy(s_);
    }
    cairo_surface_t* surface() { return s_; }
    cairo_t* cr() { return cr_; }
    // Red channel of pixel (x, y), counted from the top-left corner.
    int red(int x, int y) {
        cairo_surface_flush(s_);
        const unsigned char* row = cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_);
        std::uint32_t px;
        std::memcpy(&px, row + 4 * x, 4);
        return static_cast<int>((px >> 16) & 0xFF);
    }
    int blue(int x, int y) {
        cairo_surface_flush(s_);
        const unsigned char* row = cairo_image_surface_get_data(s_) + y * cairo_image_surface_get_stride(s_);
        std::uint32_t px;
        std::memcpy(&px, row + 4 * x, 4);
        return static_cast<int>(px & 0xFF);
    }

private:
    cairo_surface_t* s_;
    cairo_t* cr_;
};

TEST(PlacePng, StretchesToFillTheBox) {
    Raster r;
    // A square image into a wide box: it must cover the whole box, not a square inside it.
    place_png(r.cr(), solid_png(20, 20, 1, 0, 0), 10, 20, 80, 10);
    // Away from the box's edges, where smoothing blends with the ground.
    for (int x : {14, 50, 85}) {
        EXPECT_EQ(r.red(x, 23), 255) << x;
        EXPECT_EQ(r.blue(x, 23), 0) << x;  // red, not white
        EXPECT_EQ(r.blue(x, 26), 0) << x;
    }
    EXPECT_EQ(r.blue(5, 25), 255);   // left of the box
    EXPECT_EQ(r.blue(95, 25), 255);  // right of the box
    EXPECT_EQ(r.blue(50, 15), 255);  // above
    EXPECT_EQ(r.blue(50, 35), 255);  // below
}

TEST(PlacePng, BytesThatAreNoPngThrow) {
    Raster r;
    EXPECT_THROW(place_png(r.cr(), "not a png", 0, 0, 10, 10), std::runtime_error);
    EXPECT_THROW(place_png(r.cr(), "", 0, 0, 10, 10), std::runtime_error);
    EXPECT_THROW(Image("\x89PNG\r\n\x1a\n"), std::runtime_error);  // signature alone
}

TEST(CanvasImage, BoxIsMeasuredFromTheBottomLeft) {
    Raster r;
    {
        Canvas c(r.surface(), 50);
        // Bottom-left corner (10, 5), 30 x 10: rows 35 to 45 from the top of a 50-high page.
        c.image(Image(solid_png(4, 4, 0, 0, 0)), 10, 5, 30, 10);
    }
    EXPECT_EQ(r.blue(20, 40), 0);
    EXPECT_EQ(r.blue(20, 10), 255);  // where a top-left reading would have put it
    EXPECT_EQ(r.blue(20, 47), 255);
    EXPECT_EQ(r.blue(45, 40), 255);
}

}  // namespace
}  // namespace hv::report
