/*
 * Draws what surrounds the content of a report page and keeps the page number and title while a
 * pass runs. Starting a page paints the ground, then the header band, then the optional brackets,
 * so it has to come before the page's content; ending one adds the footer and only then shows the
 * page. A page that overflows is ended and restarted under its marked title, which is why the
 * title is kept between calls. Charts come from a cache shared between passes, so a later pass
 * reuses the decoded images.
 */
#include "report/frame.hpp"

#include <cmath>
#include <vector>

#include "report/boxes.hpp"
#include "report/text.hpp"

namespace hv::report {

namespace {

constexpr double BAND_H = 118;
const std::string_view CONT = " (cont.)";

}  // namespace

std::string continued_title(std::string_view title) {
    std::string t(title);
    // Searching from the start after each erase also catches a marker that forms when the two
    // sides close up. Each turn shortens the string, so the loop ends.
    for (std::size_t at = t.find(CONT); at != std::string::npos; at = t.find(CONT))
        t.erase(at, CONT.size());
    return t + std::string(CONT);
}

const Image& ChartCache::get(const std::string& key, const std::function<std::string()>& draw) {
    auto it = images_.find(key);
    // draw runs only on a miss, and if it throws, nothing is stored. The key alone decides a hit,
    // so two different pictures must not share one.
    if (it == images_.end()) it = images_.emplace(key, std::make_unique<Image>(draw())).first;
    return *it->second;
}

double _Doc::new_page(std::string_view page_title, bool brackets) {
    ++page;
    title = std::string(page_title);
    c.rect(0, 0, PW, PH, CREAM);
    _header_band(c, title, b);
    if (brackets) _corner_brackets(c, MARGIN, 46, CW, PH - 170, GOLD, 14, 1.2);
    return CONTENT_TOP;
}

void _Doc::end_page() {
    _footer(c, b, res, page, total);
    c.show_page();
}

double _Doc::continue_page() {
    end_page();
    return new_page(continued_title(title), true);
}

void _header_band(Canvas& c, std::string_view title, const Brand& b) {
    c.rect(0, PH - BAND_H, PW, BAND_H, INK);
    c.rect(0, PH - BAND_H, PW, 5, rgb("#1F1F38"));
    c.line(0, PH - BAND_H, PW, PH - BAND_H, GOLD, 1.4);
    c.line(0, PH - 121, PW, PH - 121, GOLD_DK, 0.5);
    for (int i = 0; i < 6; ++i) c.circle(PW - 26 - 13 * i, PH - 24, 1.5, rgb("#2C2C4A"));
    _draw_compass(c, MARGIN + 16, PH - 44, 15);
    _tracked(c, MARGIN + 44, PH - 42, b.company, "Disp-Bold", 15.5, GOLD, {.tracking = 2.6});
    _tracked(c, MARGIN + 44, PH - 57, upper(b.division + " · " + b.tagline), "Body", 6.4,
             rgb("#B9B3C4"), {.tracking = 2.2});
    _chevron(c, PW - MARGIN - 26, PH - 44, 15, GOLD, 3);
    _tracked(c, MARGIN, PH - 96, upper(title), "Disp", 11, rgb("#EDE7DA"), {.tracking = 3.4});
    c.line(MARGIN, PH - 102, MARGIN + 46, PH - 102, GOLD, 0.8);
}

void _draw_compass(Canvas& c, double cx, double cy, double r) {
    c.save();
    c.circle(cx, cy, 1.04 * r, std::nullopt, GOLD, 0.8);
    for (int i = 0; i < 36; ++i) {
        const double a = i * 10.0 * M_PI / 180.0;
        c.line(cx + 0.92 * r * std::cos(a), cy + 0.92 * r * std::sin(a), cx + r * std::cos(a),
               cy + r * std::sin(a), GOLD_DK, 0.5);
    }
    std::vector<std::pair<double, double>> star(16);
    for (int k = 0; k < 16; ++k) {
        // Points at multiples of 90 degrees reach r, those halfway between reach 0.57 r, and the
        // odd ones drop to 0.18 r, which makes the notches of the star.
        const double rad = k % 4 == 0 ? r : (k % 2 == 0 ? 0.57 * r : 0.18 * r);
        const double a = k * 22.5 * M_PI / 180.0;
        star[static_cast<std::size_t>(k)] = {cx + rad * std::cos(a), cy + rad * std::sin(a)};
    }
    const Rgb blue = rgb("#3D82C4");
    for (int i = 0; i < 16; ++i) {
        // No facet's middle falls on the vertical axis (78.75 is followed by 101.25 degrees), so
        // the sign of the cosine is definite: facets 4 to 11 are blue.
        const double mid = (i * 22.5 + 11.25) * M_PI / 180.0;
        c.polygon({{cx, cy}, star[static_cast<std::size_t>(i)], star[static_cast<std::size_t>((i + 1) % 16)]},
                  std::cos(mid) < 0 ? blue : GOLD);
    }
    c.circle(cx, cy, 0.15 * r, rgb("#FBEFC9"));
    c.circle(cx, cy, 0.07 * r, rgb("#E7C878"));
    c.restore();
}

void _footer(Canvas& c, const Brand& b, const core::EvalResult& res, int page,
             std::optional<int> total) {
    c.line(MARGIN, 44, PW - MARGIN, 44, LINE, 0.6);
    // Without a space, find gives npos and the whole stamp is printed.
    const std::string date = res.created_utc.substr(0, res.created_utc.find(' '));
    c.text(MARGIN, 30, res.report_id + " · " + date, "Mono", 6.4, INK_SOFT);
    const std::string middle =
        "Not investment advice · Past performance does not guarantee future results";
    c.text(PW / 2 - c.width(middle, "Body", 6.2) / 2, 30, middle, "Body", 6.2, INK_SOFT);
    std::string right = b.website + "  ·  " + std::to_string(page);
    if (total) right += "/" + std::to_string(*total);
    c.text(PW - MARGIN - c.width(right, "Body", 6.4), 30, right, "Body", 6.4, INK_SOFT);
}

}  // namespace hv::report
