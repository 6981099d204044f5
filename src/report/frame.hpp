// The page frame every report page shares (cream ground, header band with the compass-star
// mark, corner brackets, footer) and the page bookkeeping of one rendering pass.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "report/brand.hpp"
#include "report/canvas.hpp"

namespace hv::report {

// First content baseline of every page.
inline constexpr double CONTENT_TOP = PH - 148;

// Chart images of one build, drawn and decoded on first use and shared by its rendering
// passes: both passes show the same charts, so each is drawn, encoded and decoded once.
class ChartCache {
public:
    const Image& get(const std::string& key, const std::function<std::string()>& draw);

private:
    std::map<std::string, std::unique_ptr<Image>> images_;
};

// Page bookkeeping for one rendering pass. Page functions call new_page once, continue_page as
// often as their content flows over, and end_page once.
struct _Doc {
    Canvas& c;
    const core::EvalResult& res;
    const Brand& b;
    std::optional<int> total;  // known in the drawing pass only
    int page = 0;
    std::string title;
    ChartCache& charts;

    // The chart `key` of this report, drawn by `draw` unless the cache holds it.
    const Image& chart(const std::string& key, const std::function<std::string()>& draw) {
        return charts.get(key, draw);
    }

    // Starts the next page with its ground, header band and (optionally) corner brackets;
    // returns the first content baseline.
    double new_page(std::string_view page_title, bool brackets = true);
    // Draws the footer and closes the page.
    void end_page();
    // Closes the page and starts another with the current title plus one " (cont.)".
    double continue_page();
};

// The title of a continuation of a page titled `title`: every " (cont.)" removed, one appended.
std::string continued_title(std::string_view title);

void _header_band(Canvas& c, std::string_view title, const Brand& b);
void _draw_compass(Canvas& c, double cx, double cy, double r);
void _footer(Canvas& c, const Brand& b, const core::EvalResult& res, int page,
             std::optional<int> total);

}  // namespace hv::report
