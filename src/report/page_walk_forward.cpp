// The out-of-sample page's section on whether the in-sample ranking of many passes carried
// over: the rank scatter, the numbers and the verdict.
#include "core/format.hpp"
#include "report/boxes.hpp"
#include "report/charts.hpp"
#include "report/pages.hpp"
#include "report/text.hpp"
#include "report/walk_forward_text.hpp"

namespace hv::report {

namespace {

// Height the section needs below its first baseline, headline and note aside.
constexpr double SECTION_BODY = 26 + 16 + RANK_SCATTER_SIZE.h + 12;

}  // namespace

double _walk_forward_section(_Doc& doc, const oos::WalkForward& w, double y) {
    Canvas& c = doc.c;
    const double head_h = _wrap_h(c, w.headline, "Disp", 11, CW, 14);
    const double note_h = _wrap_h(c, w.note, "Body", 7.5, CW, 10) + 12;
    if (y - SECTION_BODY - head_h - note_h < FLOOR) y = doc.continue_page();

    _section(c, MARGIN, y, WF_SECTION_TITLE);
    y -= 26;
    const Rgb colour = verdict_colour(w.verdict);
    c.text(MARGIN, y, upper("The ranking " + w.verdict), "Mono", 8, colour);
    y -= 16;
    y = _wrap(c, MARGIN, y, w.headline, "Disp", 11, INK, CW, 14) - 4;

    const double chart_top = y;
    c.image(doc.chart("rank_scatter",
                      [&] { return rank_scatter_chart(ChartFormat::png, w._points, w._rec_point); }),
            MARGIN - 4, chart_top - RANK_SCATTER_SIZE.h, RANK_SCATTER_SIZE.w, RANK_SCATTER_SIZE.h);

    const double tx = MARGIN + RANK_SCATTER_SIZE.w + 14, tw = PW - MARGIN - tx;
    double ty = chart_top - 14;
    for (const auto& [label, value] : walk_forward_lines(w)) {
        ty = _wrap(c, tx, ty, label, "Body", 7.5, INK_SOFT, tw, 9.5) - 3;
        ty = _wrap(c, tx, ty, value, "Mono", 9, INK, tw, 11) - 9;
    }
    y = std::min(ty, chart_top - RANK_SCATTER_SIZE.h) - 12;
    return _wrap(c, MARGIN, y, w.note, "Body", 7.5, INK_SOFT, CW, 10) - 6;
}

}  // namespace hv::report
