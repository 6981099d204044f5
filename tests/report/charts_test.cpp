// The report charts decoded back from their PNG bytes: sizes, opaque cream ground, and the
// pixels where a wrong angle, position, order, colour or lost drawing would show.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <exception>
#include <string>
#include <thread>
#include <vector>

#include <cairo.h>

#include "report/canvas.hpp"
#include "report/charts.hpp"
#include "report/palette.hpp"

namespace {

using namespace hv;
using namespace hv::report;

const std::vector<std::string> BANDS = {"#B4513E", "#C0703C", "#C99A3B", "#8FA24E", "#4E8D6E"};

std::uint32_t hex(const char* h) {
    const Rgb c = rgb(h);
    auto b = [](double v) { return static_cast<std::uint32_t>(std::lround(v * 255)); };
    return b(c.r) << 16 | b(c.g) << 8 | b(c.b);
}

// A decoded chart: 0xRRGGBB per pixel, row by row. Decoding goes through cairo's own PNG
// reader, independent of the encoder under test.
struct Image {
    int w = 0, h = 0;
    std::vector<std::uint32_t> px;
    std::uint32_t at(int x, int y) const { return px[static_cast<std::size_t>(y) * w + x]; }
    bool is(int x, int y, std::uint32_t c) const {
        return x >= 0 && y >= 0 && x < w && y < h && at(x, y) == c;
    }
    long count(std::uint32_t c) const {
        long n = 0;
        for (auto p : px) n += p == c;
        return n;
    }
};

Image decode(const std::string& png) {
    Image img;
    cairo_surface_t* s = nullptr;
    try {
        s = decode_png(png);
    } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        return img;
    }
    img.w = cairo_image_surface_get_width(s);
    img.h = cairo_image_surface_get_height(s);
    const int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    img.px.resize(static_cast<std::size_t>(img.w) * img.h);
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            img.px[static_cast<std::size_t>(y) * img.w + x] =
                reinterpret_cast<const std::uint32_t*>(data +
                                                       static_cast<std::ptrdiff_t>(y) * stride)[x] &
                0xFFFFFF;
    cairo_surface_destroy(s);
    return img;
}

core::ParamRec param(const std::string& name, double impact, const std::string& label,
                     bool dd = false) {
    core::ParamRec p;
    p.name = name;
    p.impact = impact;
    p.impact_label = label;
    p.dd_driver = dd;
    return p;
}

std::vector<core::SubScore> six_subscores() {
    std::vector<core::SubScore> s;
    const double scores[] = {90, 70, 50, 30, 10, 100};
    for (int i = 0; i < 6; ++i)
        s.push_back({"k" + std::to_string(i), "Sub-score " + std::to_string(i), scores[i], ""});
    return s;
}

// ---------------------------------------------------------------------------------------------

// Each chart is drawn at the size of its box on the page (points x 200 / 72 pixels), so the page
// neither squeezes nor stretches it.
TEST(Charts, EveryChartIsAnOpaqueCreamPngOfItsPageBoxAt200Dpi) {
    std::vector<core::Point2> xy = {{0, 0}, {1, 2}, {3, 1}};
    struct Case {
        const char* name;
        std::string png;
        int w, h;
    } cases[] = {
        {"gauge", gauge_png(64, BANDS), 694, 417},                           // 250 x 150
        {"risk bar", risk_bar_png(40), 694, 150},                            // 250 x 54
        {"sub-scores", subscores_png(six_subscores()), 833, 467},            // 300 x 168
        {"landscape", landscape_png(xy, {0, 1, 1}, 1, xy[2]), 604, 467},     // 217.28 x 168
        {"histogram", hist_png({1, 2, 2, 3}, "Profit factor", 1.5, 2.5, "x"), 833, 389},  // 300 x 140
        {"narrow histogram",
         hist_png({1, 2, 2, 3}, "Drawdown", 1.5, 2.5, "x", 2.0, "limit", HIST_NARROW_SIZE), 604, 389},
        {"impact", impact_png({param("A", 10, "Low")}), 883, 294},           // 318 x (18 x 4 + 34)
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_GT(c.png.size(), 33u);
        EXPECT_EQ(c.png.compare(0, 8, "\x89PNG\r\n\x1a\n", 8), 0);
        EXPECT_EQ(c.png[24], 8);  // bit depth
        EXPECT_EQ(c.png[25], 2);  // truecolour without alpha
        const Image img = decode(c.png);
        EXPECT_EQ(img.w, c.w);
        EXPECT_EQ(img.h, c.h);
        for (auto [x, y] :
             {std::pair{0, 0}, {img.w - 1, 0}, {0, img.h - 1}, {img.w - 1, img.h - 1}})
            EXPECT_EQ(img.at(x, y), hex(CREAM_HEX)) << x << "," << y;
    }
}

// The hub's gold core marks the centre; the ring's outer edge at the hub's height gives the
// radius. The needle is the run of ink found on a circle of half the radius.
struct GaugeGeometry {
    double cx = 0, cy = 0, radius = 0;
};

GaugeGeometry gauge_geometry(const Image& img) {
    GaugeGeometry g;
    long n = 0;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            if (img.at(x, y) == hex("#C9A961")) g.cx += x, g.cy += y, ++n;
    if (n == 0) return g;
    g.cx /= n, g.cy /= n;
    const int row = static_cast<int>(g.cy) - 3;  // just above the ring's flat ends
    for (int x = 0; x < img.w; ++x)
        if (img.at(x, row) != hex(CREAM_HEX)) {
            g.radius = g.cx - x;
            break;
        }
    return g;
}

double needle_angle(const Image& img) {
    const GaugeGeometry g = gauge_geometry(img);
    double sum = 0;
    int hits = 0;
    for (int tenth = -100; tenth <= 1900; ++tenth) {
        const double a = tenth / 10.0 * M_PI / 180;
        const int x = static_cast<int>(std::lround(g.cx + 0.5 * g.radius * std::cos(a)));
        const int y = static_cast<int>(std::lround(g.cy - 0.5 * g.radius * std::sin(a)));
        if (img.is(x, y, hex("#17172B"))) sum += tenth / 10.0, ++hits;
    }
    return hits ? sum / hits : NAN;
}

TEST(Charts, GaugeNeedlePointsAtTheClampedScore) {
    const struct {
        double score, degrees;
    } cases[] = {{0, 180}, {25, 135}, {50, 90}, {72.4, 180 - 72.4 * 1.8},
                 {100, 0}, {112, 0},  {-5, 180}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score);
        const Image img = decode(gauge_png(c.score, BANDS));
        EXPECT_GT(gauge_geometry(img).radius, 100);
        EXPECT_NEAR(needle_angle(img), c.degrees, 1.5);
    }
}

TEST(Charts, GaugeSectorsRunFromTheFirstColourAtTheLeft) {
    const std::vector<std::string> three = {"#B4513E", "#C99A3B", "#4E8D6E"};
    const Image img = decode(gauge_png(0, three));
    const GaugeGeometry g = gauge_geometry(img);
    auto ring = [&](double degrees) {
        const double a = degrees * M_PI / 180;
        return img.at(static_cast<int>(std::lround(g.cx + 0.85 * g.radius * std::cos(a))),
                      static_cast<int>(std::lround(g.cy - 0.85 * g.radius * std::sin(a))));
    };
    EXPECT_EQ(ring(170), hex("#B4513E"));
    EXPECT_EQ(ring(125), hex("#B4513E"));
    EXPECT_EQ(ring(90), hex("#C99A3B"));
    EXPECT_EQ(ring(55), hex("#4E8D6E"));
    EXPECT_EQ(ring(10), hex("#4E8D6E"));
    EXPECT_EQ(ring(120), hex(CREAM_HEX));  // the gap between two sectors
}

TEST(Charts, GaugePrintsTheScoreUnclamped) {
    // 100 and 112 put the needle in the same place; only the printed number, below the hub,
    // tells them apart.
    const Image a = decode(gauge_png(100, BANDS)), b = decode(gauge_png(112, BANDS));
    const int hub = static_cast<int>(gauge_geometry(a).cy);
    long above = 0, below = 0;
    for (int y = 0; y < a.h; ++y)
        for (int x = 0; x < a.w; ++x)
            if (a.at(x, y) != b.at(x, y)) (y < hub + 15 ? above : below)++;
    EXPECT_EQ(above, 0);
    EXPECT_GT(below, 500);
}

TEST(Charts, GaugeWithoutBandsOrScoreStillDraws) {
    const Image img = decode(gauge_png(NAN, {}));
    EXPECT_EQ(img.w, 694);
    EXPECT_GT(img.count(hex("#17172B")), 100);  // needle and hub
}

// The risk bar's ends from its colours along the bar's middle row, and the marker as the ink
// column crossing that row.
TEST(Charts, RiskMarkerSitsAtTheScoreClampedAwayFromTheEnds) {
    const struct {
        double score, at;
    } cases[] = {{0, 1}, {100, 99}, {42, 42}, {75, 75}, {-20, 1}, {130, 99}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.score);
        const Image img = decode(risk_bar_png(c.score));
        int row = -1, top = -1, bottom = -1;
        for (int y = 0; y < img.h; ++y)
            if (img.at(img.w / 8 + 30, y) == hex("#4E8D6E")) {
                if (top < 0) top = y;
                bottom = y;
            }
        ASSERT_GE(top, 0);
        row = (top + bottom) / 2;
        // The cream gaps between segments are centred on 30 and 60.
        int last_green = -1, first_amber = -1, last_amber = -1, first_red = -1;
        for (int x = 0; x < img.w; ++x) {
            const std::uint32_t p = img.at(x, row);
            if (p == hex("#4E8D6E")) last_green = x;
            if (p == hex("#C99A3B"))
                last_amber = x, first_amber = first_amber < 0 ? x : first_amber;
            if (p == hex("#B4513E") && first_red < 0) first_red = x;
        }
        const double x30 = (last_green + first_amber) / 2.0, x60 = (last_amber + first_red) / 2.0;
        ASSERT_GT(x60, x30 + 100);
        double ink = 0;
        int n = 0;
        for (int x = 0; x < img.w; ++x)
            if (img.at(x, row) == hex("#17172B")) ink += x, ++n;
        ASSERT_GT(n, 0);
        EXPECT_NEAR(ink / n, x30 + (c.at - 30) * (x60 - x30) / 30, 1.5);
        const int x45 = static_cast<int>((x30 + x60) / 2);
        if (std::abs(c.at - 45) > 5) {
            EXPECT_EQ(img.at(x45, row), hex("#C99A3B"));
        }
    }
}

// Sub-score rows from top to bottom along a column just inside the plotting area.
std::vector<std::uint32_t> row_colours(const Image& img, int x,
                                       const std::vector<std::uint32_t>& palette) {
    std::vector<std::uint32_t> rows;
    std::uint32_t last = 0xFFFFFFFF;
    for (int y = 0; y < img.h; ++y) {
        const std::uint32_t p = img.at(x, y);
        bool known = false;
        for (auto c : palette) known |= c == p;
        if (known && p != last) rows.push_back(p);
        last = known ? p : 0xFFFFFFFF;
    }
    return rows;
}

TEST(Charts, SubScoresFirstRecordOnTopInScoreClassColours) {
    const Image img = decode(subscores_png(six_subscores()));
    const std::vector<std::uint32_t> classes = {hex("#4E8D6E"), hex("#8FA24E"), hex("#C99A3B"),
                                                hex("#C0703C"), hex("#B4513E")};
    const std::vector<std::uint32_t> expected = {hex("#4E8D6E"), hex("#8FA24E"), hex("#C99A3B"),
                                                 hex("#C0703C"), hex("#B4513E"), hex("#4E8D6E")};
    EXPECT_EQ(row_colours(img, static_cast<int>(0.34 * img.w) + 6, classes), expected);
    // Past 45 on the axis (clear of their value texts) the rows scoring 30 and 10 show only
    // their track.
    const int x_past = static_cast<int>(0.34 * img.w + 0.64 * img.w * 45 / 112);
    const std::vector<std::uint32_t> with_track = {hex("#4E8D6E"), hex("#8FA24E"), hex("#C99A3B"),
                                                   hex("#ECE4D0"), hex("#ECE4D0"), hex("#4E8D6E")};
    auto palette = classes;
    palette.push_back(hex("#ECE4D0"));
    EXPECT_EQ(row_colours(img, x_past, palette), with_track);
}

TEST(Charts, SubScoresWithoutRecordsOrWithOddScores) {
    EXPECT_EQ(decode(subscores_png({})).w, 833);
    const Image img = decode(
        subscores_png({{"a", "Odd", NAN, ""}, {"b", "Over", 250, ""}, {"c", "Under", -40, ""}}));
    EXPECT_EQ(img.h, 467);
    EXPECT_GT(img.count(hex("#4E8D6E")), 0);
}

// The impact chart's plotting area starts at its left frame line, the one vertical run of the
// frame colour at mid height.
int impact_left(const Image& img) {
    for (int x = 0; x < img.w; ++x)
        if (img.at(x, img.h / 2) == hex("#E4DBC5") && img.at(x, img.h / 2 + 3) == hex("#E4DBC5"))
            return x;
    return -1;
}

TEST(Charts, ImpactHeightFollowsTheRowsShownWithAFloorOfFour) {
    auto rows = [](int n) {
        std::vector<core::ParamRec> ps;
        for (int i = 0; i < n; ++i) ps.push_back(param("In" + std::to_string(i), i + 1.0, "Low"));
        return ps;
    };
    const struct {
        int inputs, height;
    } cases[] = {{0, 294}, {1, 294}, {3, 294}, {4, 294}, {5, 344}, {12, 694}, {20, 694}};
    for (const auto& c : cases)  // 18 points per row of at least four, plus 34
        EXPECT_EQ(decode(impact_png(rows(c.inputs))).h, c.height) << c.inputs;
    EXPECT_EQ(decode(impact_png(rows(20), 3)).h, 294);
}

TEST(Charts, ImpactLargestOnTopColouredByLabel) {
    const std::vector<core::ParamRec> ps = {
        param("low", 5, "Low"),        param("high", 40, "High"),
        param("none", 0, "No effect"), param("mid", 20, "Medium"),
        param("odd", NAN, "Strange"),  param("mid2", 20, "Medium", true)};
    const Image img = decode(impact_png(ps));
    const std::vector<std::uint32_t> palette = {hex("#A8863B"), hex("#C9A961"), hex("#D8CBA6"),
                                                hex("#B4513E")};
    // Impacts 40, 20, 20, 5 reach this column; 0 and the missing impact draw no bar.
    const int left = impact_left(img);
    ASSERT_GT(left, 0);
    const int x = left + 4;
    EXPECT_EQ(row_colours(img, x, palette),
              (std::vector<std::uint32_t>{hex("#A8863B"), hex("#C9A961"), hex("#C9A961"),
                                          hex("#D8CBA6")}));
    // The longest bar ends at 40 on an axis of 1.35 x 40.
    const int y_top = [&] {
        for (int y = 0; y < img.h; ++y)
            if (img.at(x, y) == hex("#A8863B")) return y + 5;
        return 0;
    }();
    int end = 0;
    for (int xx = x; xx < img.w; ++xx)
        if (img.at(xx, y_top) == hex("#A8863B")) end = xx;
    EXPECT_NEAR(end, left + (0.98 * img.w - left) / 1.35, 3);
}

TEST(Charts, ImpactKeepsTheTwelveLargest) {
    std::vector<core::ParamRec> ps;
    for (int i = 0; i < 20; ++i)
        ps.push_back(param("In" + std::to_string(i), i < 8 ? 1.0 + i : 50.0 + i,
                           i < 8 ? "No effect" : "High"));
    const Image img = decode(impact_png(ps));
    const int x = impact_left(img) + 4;
    const auto rows = row_colours(img, x, {hex("#A8863B"), hex("#B4513E")});
    // The twelve largest are the "High" ones; no "No effect" bar makes it in.
    EXPECT_EQ(rows, std::vector<std::uint32_t>(12, hex("#A8863B")));
}

TEST(Charts, ImpactSurvivesLongAndMalformedNames) {
    // Labels are drawn bottom row first; a malformed name there must not stop the rest of
    // the chart from being drawn.
    const std::string long_name(600, 'W');
    const std::vector<core::ParamRec> ps = {param("Alpha", 30, "High"),
                                            param(long_name, 20, "Medium"),
                                            param("bad\xff\xfe\xc3", 10, "Low")};
    const Image img = decode(impact_png(ps));
    EXPECT_EQ(img.w, 883);
    // The top row's label, left of the plotting area, is still there.
    long label_ink = 0;
    for (int y = 0; y < img.h / 4; ++y)
        for (int x = 0; x < impact_left(img); ++x)
            label_ink += img.at(x, y) == hex("#4A4A63");
    EXPECT_GT(label_ink, 20);
    // And the long name did not paint over the whole left side.
    long left_cream = 0;
    for (int y = 0; y < img.h; ++y) left_cream += img.at(2, y) == hex(CREAM_HEX);
    EXPECT_EQ(left_cream, img.h);
}

// Pixels close to a colour (anti-aliased or blended drawing).
long near_count(const Image& img, int x0, int y0, int x1, int y1, std::uint32_t c, int tol) {
    long n = 0;
    for (int y = y0; y < y1; ++y)
        for (int x = x0; x < x1; ++x) {
            const std::uint32_t p = img.at(x, y);
            bool close = true;
            for (int s : {16, 8, 0})
                close &= std::abs(static_cast<int>((p >> s) & 0xFF) -
                                  static_cast<int>((c >> s) & 0xFF)) <= tol;
            n += close;
        }
    return n;
}

TEST(Charts, LandscapeGroupsAndStarFollowTheData) {
    // Chosen profile 1 on the left, profile 2 (highest scoring) on the right, the rest in the
    // middle; the star at the top right corner of the data.
    std::vector<core::Point2> xy;
    std::vector<int> labels;
    for (int i = 0; i < 30; ++i) {
        xy.push_back({0.0 + 0.1 * (i % 5), 1.0 + 0.2 * (i / 5)}), labels.push_back(1);
        xy.push_back({5.0 + 0.1 * (i % 5), 1.0 + 0.2 * (i / 5)}), labels.push_back(0);
        xy.push_back({9.0 + 0.1 * (i % 5), 1.0 + 0.2 * (i / 5)}), labels.push_back(2);
    }
    const core::Point2 star{10, 4};
    const Image with_alt = decode(landscape_png(xy, labels, 1, star, 2));
    const Image without = decode(landscape_png(xy, labels, 1, star));
    const int W = with_alt.w, plot_bottom = static_cast<int>(0.74 * with_alt.h);
    const int left = static_cast<int>(0.09 * W) + 2, mid = W / 2;

    // Chosen dots: gold at 0.95 opacity over cream, only on the left half.
    const std::uint32_t chosen = (203u << 16) | (173u << 8) | 104u;
    EXPECT_GT(near_count(with_alt, left, 0, W / 4, plot_bottom, chosen, 3), 50);
    EXPECT_EQ(near_count(with_alt, mid, 0, W, plot_bottom, chosen, 3), 0);

    // Hollow red outlines appear on the right only when the highest-scoring profile is given.
    auto reddish = [](const Image& img, int x0, int y0, int x1, int y1) {
        long n = 0;
        for (int y = y0; y < y1; ++y)
            for (int x = x0; x < x1; ++x) {
                const std::uint32_t p = img.at(x, y);
                n += static_cast<int>(p >> 16 & 0xFF) - static_cast<int>(p >> 8 & 0xFF) > 40;
            }
        return n;
    };
    EXPECT_GT(reddish(with_alt, static_cast<int>(0.75 * W), 0, W, plot_bottom), 50);
    EXPECT_EQ(reddish(without, 0, 0, W, without.h), 0);
    // Its legend entry adds a red marker below the plot.
    EXPECT_GT(reddish(with_alt, 0, plot_bottom + 40, W, with_alt.h), 0);

    // The star is the only ink inside the plotting area, at the top right.
    double sx = 0, sy = 0;
    long n = 0;
    for (int y = 0; y < plot_bottom; ++y)
        for (int x = left + 10; x < W; ++x)
            if (without.at(x, y) == hex("#17172B")) sx += x, sy += y, ++n;
    ASSERT_GT(n, 20);
    EXPECT_GT(sx / n, 0.85 * W);
    EXPECT_LT(sy / n, 0.2 * without.h);
}

TEST(Charts, LandscapeWithoutPointsOrWithBrokenInput) {
    EXPECT_EQ(decode(landscape_png({}, {}, 0)).h, 467);
    // Fewer labels than points, non-finite coordinates, a single distinct point.
    const Image img = decode(
        landscape_png({{1, 1}, {NAN, 2}, {1, 1}, {INFINITY, 0}}, {0}, 0, core::Point2{NAN, 1}, 5));
    EXPECT_EQ(img.w, 604);
    EXPECT_GT(near_count(img, 0, 0, img.w, static_cast<int>(0.74 * img.h),
                         (203u << 16) | (173u << 8) | 104u, 3),
              10);
    // Coordinates at the ends of the double range.
    const Image wide = decode(landscape_png({{-1e308, 1e308}, {1e308, -1e308}}, {0, 1}, 0,
                                            core::Point2{1e308, 1e308}, 1));
    EXPECT_EQ(wide.h, 467);
}

TEST(Charts, HistogramBarsFollowTheCounts) {
    // 600 values near 1 and 60 near 3: the left bar stands ten times taller than the right one.
    std::vector<double> v;
    for (int i = 0; i < 600; ++i) v.push_back(1.0 + i * 1e-5);
    for (int i = 0; i < 60; ++i) v.push_back(3.0 - i * 1e-5);
    const Image img = decode(hist_png(v, "Profit factor", 2.0, 2.05, "Profit factor"));
    const std::uint32_t bar = hex("#D8CBA6");
    auto height_at = [&](int x) {
        int n = 0;
        for (int y = 0; y < img.h; ++y) n += img.at(x, y) == bar;
        return n;
    };
    // Bars span 1..3 inside an axis widened by 5 % on each side of 1..3.
    const double x0 = 0.04 * img.w, x1 = 0.97 * img.w, unit = (x1 - x0) / 2.2;
    const int left_bar = static_cast<int>(x0 + unit * (0.1 + 1.0 / 56)),
              right_bar = static_cast<int>(x0 + unit * (2.1 - 1.0 / 56));
    const int tall = height_at(left_bar), short_ = height_at(right_bar);
    EXPECT_GT(tall, 150);
    // Each bar's edge takes about a pixel and a half off its top.
    EXPECT_NEAR((tall + 1.5) / (short_ + 1.5), 10.0, 1.0);
    EXPECT_EQ(height_at(static_cast<int>(x0 + unit * 0.6)), 0);  // an empty bin between
}

TEST(Charts, HistogramWithoutFiniteValuesStillDrawsBandAndMarker) {
    const std::uint32_t band = []() {
        // Gold at 0.28 opacity over cream.
        const Rgb g = rgb("#C9A961"), c = rgb(CREAM_HEX);
        auto mix = [](double a, double b) {
            return static_cast<std::uint32_t>(std::lround((0.28 * a + 0.72 * b) * 255));
        };
        return mix(g.r, c.r) << 16 | mix(g.g, c.g) << 8 | mix(g.b, c.b);
    }();
    for (const auto& values :
         {std::vector<double>{}, std::vector<double>{NAN, INFINITY, -INFINITY}}) {
        const Image img = decode(
            hist_png(values, "Drawdown", 4, 6, "Drawdown %", 8.0, std::string("Firm limit")));
        EXPECT_EQ(img.count(hex("#D8CBA6")), 0);
        EXPECT_GT(near_count(img, 0, 0, img.w, img.h, band, 2), 1000);
        EXPECT_GT(img.count(hex("#B4513E")), 100);
    }
    // Values one step of precision apart, and values at the ends of the double range.
    EXPECT_EQ(decode(hist_png({1.0, std::nextafter(1.0, 2.0)}, "t", 1.0, 1.0, "x")).w, 833);
    EXPECT_EQ(decode(hist_png({-1e308, 1e308}, "t", -1e308, 1e308, "x", 1e308, std::string("m"))).w,
              833);
    // A lone value, a reversed band beside it and no marker.
    const Image one = decode(hist_png({2.5, 2.5}, "t", 4, 3, "x"));
    EXPECT_GT(one.count(hex("#D8CBA6")), 100);
    EXPECT_EQ(one.count(hex("#B4513E")), 0);
}

// The histogram's x-axis line: the lowest row holding a long run of the frame colour.
int hist_axis_row(const Image& img) {
    for (int y = img.h - 1; y >= 0; --y) {
        int run = 0;
        for (int x = 0; x < img.w; ++x) run += img.at(x, y) == hex("#E4DBC5");
        if (run > img.w / 2) return y;
    }
    return -1;
}

// The horizontal extent of the bars, in pixels.
std::pair<int, int> bar_extent(const Image& img) {
    int lo = img.w, hi = -1;
    for (int y = 0; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x)
            if (img.at(x, y) == hex("#D8CBA6")) lo = std::min(lo, x), hi = std::max(hi, x);
    return {lo, hi};
}

TEST(Charts, HistogramAxisFollowsTheDataNotAFarLimit) {
    // Drawdowns of 0.2 to 1.4 % against a 10 % limit, and against a 1.6 % one.
    std::vector<double> v;
    for (int i = 0; i < 200; ++i) v.push_back(0.2 + 1.2 * std::fabs(std::cos(i * 0.23)));
    struct Case {
        double limit;
        bool at_edge;
    };
    for (const Case c : {Case{10.0, true}, Case{1.6, false}, Case{-30.0, true}}) {
        SCOPED_TRACE(c.limit);
        const Image img = decode(hist_png(v, "Drawdown", 0.55, 0.9, "Equity DD %", c.limit,
                                          std::string("FTMO max loss"), HIST_NARROW_SIZE));
        const auto [lo, hi] = bar_extent(img);
        ASSERT_GT(hi, lo);
        const int axis = hist_axis_row(img);
        ASSERT_GT(axis, 0);
        // Red marker pixels inside the plot, just above the axis line.
        std::vector<int> red_x;
        for (int x = 0; x < img.w; ++x)
            if (img.at(x, axis - 4) == hex("#B4513E")) red_x.push_back(x);
        ASSERT_FALSE(red_x.empty());
        const double bars_share = static_cast<double>(hi - lo) / img.w;
        if (c.at_edge) {
            // The data keeps the width; the dashed line stands at the edge the limit lies past.
            EXPECT_GT(bars_share, 0.8);
            if (c.limit > 0)
                EXPECT_GT(red_x.front(), hi);
            else
                EXPECT_LT(red_x.back(), lo);
        } else {
            // A near limit widens the axis to include it.
            EXPECT_LT(bars_share, 0.8);
            EXPECT_GT(red_x.front(), hi);
            EXPECT_LT(red_x.front(), 0.97 * img.w - 6);
        }
    }
}

TEST(Charts, HistogramLegendStaysOffTheData) {
    // Tall bars reach the top of the plot at its right end, where a legend inside would sit.
    std::vector<double> v;
    for (int i = 0; i < 300; ++i) v.push_back(i < 200 ? 10.0 : 1.0 + i * 0.01);
    const Image img = decode(hist_png(v, "Drawdown", 2, 4, "Equity DD %", 9.0,
                                      std::string("FTMO max loss"), HIST_NARROW_SIZE));
    const int axis = hist_axis_row(img);
    ASSERT_GT(axis, 0);
    // Between the title and the axis line only bars, band and marker: no legend text.
    long ink_in_plot = 0, ink_below = 0;
    for (int y = static_cast<int>(0.2 * img.h); y < axis; ++y)
        for (int x = 0; x < img.w; ++x) ink_in_plot += img.at(x, y) == hex("#17172B");
    for (int y = axis + 1; y < img.h; ++y)
        for (int x = 0; x < img.w; ++x) ink_below += img.at(x, y) == hex("#17172B");
    EXPECT_EQ(ink_in_plot, 0);
    EXPECT_GT(ink_below, 200);  // the axis label and the legend
}

TEST(Charts, ChartsDrawnOnSeveralThreadsMatchOneThread) {
    std::vector<core::Point2> xy;
    std::vector<int> labels;
    for (int i = 0; i < 400; ++i)
        xy.push_back({std::sin(i * 0.7) * i, std::cos(i * 1.3) * 50}), labels.push_back(i % 3);
    std::vector<double> series;
    for (int i = 0; i < 500; ++i) series.push_back(std::fmod(i * 0.618, 3.0));
    std::vector<core::ParamRec> ps = {param("A", 30, "High"), param("B", 12, "Medium", true),
                                      param("C", 2, "Low")};
    auto draw_all = [&] {
        return std::vector<std::string>{
            gauge_png(58, BANDS),
            risk_bar_png(66),
            subscores_png(six_subscores()),
            landscape_png(xy, labels, 1, xy[5], 2),
            hist_png(series, "Profit factor", 1, 2, "PF", 2.5, std::string("m")),
            impact_png(ps)};
    };
    const auto expected = draw_all();
    std::vector<std::vector<std::string>> got(4);
    std::vector<std::thread> threads;
    for (auto& g : got) threads.emplace_back([&g, &draw_all] { g = draw_all(); });
    for (auto& t : threads) t.join();
    for (const auto& g : got) EXPECT_TRUE(g == expected);
}

}  // namespace
