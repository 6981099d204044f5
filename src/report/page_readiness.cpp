// The readiness page: the out-of-sample checklist, flags and cautions, the methodology and the
// call-to-action box; warnings and the methodology flow onto continuation pages.
#include "report/boxes.hpp"
#include "report/pages.hpp"
#include "report/text.hpp"

namespace hv::report {

namespace {

// The call-to-action box spans y 66 to 132 at the foot of the page.
constexpr double CTA_BOTTOM = 66, CTA_H = 66;

// The ranking weights quoted here also appear in the explanation on the summary page, so the two
// texts must be changed together. The page measures this text before placing it, so its length may
// vary.
const char* const METHODOLOGY =
    "Duplicate results (the same outcome reached with inputs that did not matter) are collapsed, "
    "so every count is of distinct results. Distinct results are grouped into performance "
    "profiles with k-means++ on profit factor, recovery factor, Sharpe, drawdown, trade count and "
    "net profit. Profiles are ranked by a composite of percentile ranks (PF 30%, RF 25%, Sharpe "
    "25%, low drawdown 20%), must pass a size and trade-count gate and, when a prop firm is "
    "selected, must keep drawdown inside its max-loss limit. Within the chosen profile Halvenor "
    "recommends one real tested pass at the centre of its dominant parameter family, choosing a "
    "solid rather than a lucky result. Input impact is permutation importance from a "
    "random-forest model of the composite; an input is marked No effect when passes differing "
    "only in that input always produced identical results. Overfitting risk is read from trades "
    "per optimized input, profit-factor plausibility and how well nearby tested settings hold the "
    "edge; summary exports cannot measure it fully, which is what the out-of-sample test is for.";

// Starts from the red cross and changes it only for "pass" and "warn". Any other status, including
// an empty or misspelt one, is therefore drawn as a failure.
void check_icon(Canvas& c, double y, const std::string& status) {
    const char* symbol = "✕";
    Rgb colour = RED;
    if (status == "pass") {
        symbol = "✓";
        colour = GREEN;
    } else if (status == "warn") {
        symbol = "!";
        colour = AMBER;
    }
    c.circle(MARGIN + 6, y + 1, 6.5, colour);
    c.text(MARGIN + 6 - c.width(symbol, "Body-Bold", 8) / 2, y - 2, symbol, "Body-Bold", 8, WHITE);
}

// The box follows CTA_BOTTOM and CTA_H, but the chevron, title, body and pill use fixed heights of
// 101, 110, 94 and 92. Moving the box means moving those as well.
void call_to_action(Canvas& c, const core::EvalResult& r, const Brand& b) {
    const CallToAction cta = call_to_action_text(r, b);
    c.round_rect(MARGIN, CTA_BOTTOM, CW, CTA_H, 6, INK, GOLD, 1.0);
    _chevron(c, MARGIN + 24, 101, 12, GOLD, 3);
    _tracked(c, MARGIN + 48, 110, upper(cta.title), "Disp-Bold", 9.5, rgb("#F0E9DA"),
             {.tracking = 1.2});
    _wrap(c, MARGIN + 48, 94, cta.body, "Body", 7.6, rgb("#B9B3C4"), CW - 220, 10);
    // The pill is measured first so that its right edge stays 14 inside the margin whatever the
    // length of the website text.
    const double w = pill_width(c, b.website);
    _pill(c, PW - MARGIN - w - 14, 92, b.website, GOLD_DK);
}

}  // namespace

// The order matters: an unfit strategy gets the unfit text even when its data quality is "Very
// Good". "Fair" keeps the standard title with its own body, and an unrecognised band falls through
// to the weak text.
CallToAction call_to_action_text(const core::EvalResult& r, const Brand& b) {
    if (r.strategy_level == "unfit") return {b.cta_title_unfit, b.cta_body_unfit};
    if (r.quality_band == "Very Good" || r.quality_band == "Good") return {b.cta_title, b.cta_body};
    if (r.quality_band == "Fair") return {b.cta_title, b.cta_body_fair};
    return {b.cta_title_weak, b.cta_body_weak};
}

void _p_readiness(_Doc& doc) {
    Canvas& c = doc.c;
    const core::EvalResult& r = doc.res;
    const double top = doc.new_page("Readiness & Method");
    _section(c, MARGIN, top, "Out-of-sample readiness checklist");
    double y = top - 24;
    for (const auto& item : r.checklist) {
        check_icon(c, y, item.status);
        c.text(MARGIN + 20, y - 2, item.label, "Body-Bold", 8.6, INK);
        // A detail too long for the room right of its label is set smaller, never over it.
        const double right = PW - MARGIN - 4;
        const double room = right - (MARGIN + 20 + c.width(item.label, "Body-Bold", 8.6) + 12);
        const double w = c.width(item.detail, "Mono", 7.2);
        // Text width grows in step with font size, so a detail 200 wide with room for 150 is set
        // at 7.2 * 150 / 200 = 5.4. The test for positive room keeps a very long label from
        // producing a zero or negative size.
        const double size = w > room && room > 0 ? 7.2 * room / w : 7.2;
        c.text(right - c.width(item.detail, "Mono", size), y - 2, item.detail, "Mono", size,
               INK_SOFT);
        y -= 21;
    }
    c.line(MARGIN, y + 6, MARGIN + CW, y + 6, LINE, 0.6);
    y -= 12;
    _section(c, MARGIN, y, "Flags & cautions");
    y -= 20;

    for (const auto& warning : r.warnings) {
        // The height is measured before drawing so that a warning is not split across pages. The
        // font, size, width and line spacing must match those in the _wrap call below, or the
        // measurement would not fit what is drawn.
        if (y - _wrap_h(c, warning, "Body", 8, CW - 12, 11) < FLOOR) y = doc.continue_page() - 4;
        c.rect(MARGIN, y - 2, 3, 10, AMBER);
        y = _wrap(c, MARGIN + 10, y, warning, "Body", 8, INK, CW - 12, 11) - 7;
    }

    const double needed = 20 + _wrap_h(c, METHODOLOGY, "Body", 7.6, CW, 10.5) + 14;
    // The methodology must end above the call-to-action box, whose top is at 132, so this test
    // uses the box and not FLOOR. On a new page the added 6 cancels the 6 subtracted for the
    // heading.
    if (y - 6 - needed < CTA_BOTTOM + CTA_H) y = doc.continue_page() + 6;
    _section(c, MARGIN, y - 6, "Methodology");
    _wrap(c, MARGIN, y - 26, METHODOLOGY, "Body", 7.6, INK_SOFT, CW, 10.5);

    // Drawn last, so the box lands on whichever page the text ended on and appears once.
    call_to_action(c, r, doc.b);
    doc.end_page();
}

}  // namespace hv::report
