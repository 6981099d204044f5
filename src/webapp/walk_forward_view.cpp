/*
 * Translates a walk-forward result into the template context of its section on the result page.
 */
#include "webapp/walk_forward_view.hpp"

#include <algorithm>
#include <string>

#include "report/charts.hpp"
#include "report/walk_forward_text.hpp"

namespace hv::webapp {

Data walk_forward_data(const std::optional<oos::WalkForward>& w) {
    // False makes the template skip the section.
    if (!w) return Data{Data::type::bool_false};
    Data d{Data::type::object};
    d.set("title", report::WF_SECTION_TITLE);
    d.set("verdict", w->verdict);
    // Spaces become hyphens, since a space would split the name into two CSS classes: a verdict "x
    // y" would give "wf-x-y".
    std::string css = "wf-" + w->verdict;
    std::replace(css.begin(), css.end(), ' ', '-');
    d.set("verdict_class", css);
    d.set("headline", w->headline);
    d.set("note", w->note);
    Data lines{Data::type::list};
    for (const auto& [label, value] : report::walk_forward_lines(*w)) {
        Data line{Data::type::object};
        line.set("label", label);
        line.set("value", value);
        lines.push_back(line);
    }
    d.set("lines", lines);
    // The chart is markup, so the template has to insert it unescaped.
    d.set("chart", report::rank_scatter_chart(report::ChartFormat::svg, w->_points, w->_rec_point));
    return d;
}

}  // namespace hv::webapp
