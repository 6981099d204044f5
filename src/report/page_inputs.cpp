// The recommended-inputs page: one row per input of the recommended tested pass, flowing onto
// continuation pages, then the legend and the box on the profile set aside for the firm limit.
#include <algorithm>

#include "core/format.hpp"
#include "report/boxes.hpp"
#include "report/names.hpp"
#include "report/pages.hpp"
#include "report/text.hpp"
#include "report/values.hpp"

namespace hv::report {

namespace {

using core::fixed;
using core::sentence_fixed;

constexpr double ROW_H = 19;
// The range column offers 360 - 6 - 268 = 86 units before the impact column, and input_row shrinks
// its text to that room. Moving one of these columns changes the room of its neighbour.
constexpr double COL_NAME = MARGIN + 6, COL_REC = MARGIN + 178, COL_RANGE = MARGIN + 268,
                 COL_IMPACT = MARGIN + 360, COL_NOTE = MARGIN + 450;

const char* const LEGEND =
    "Use these values together: they are one real tested pass, so its result above is what the "
    "combination actually produced. Robust range = interquartile range of the recommended "
    "profile's dominant parameter family. Impact = share of the composite's explained variation "
    "(permutation importance). No effect = changing only that input never changed the result in "
    "this run. DD driver = a main driver of drawdown. Range min/max = the best value sits at the "
    "edge of what was tested.";

// The table's header bar for baseline y; rows start at its bottom edge, y - 4.
void header_bar(Canvas& c, double y) {
    // The bar reaches from y - 4 to y + 15. The callers set their first row's top to y - 4, so bar
    // and rows meet without a gap.
    c.rect(MARGIN, y - 4, CW, ROW_H, INK);
    const std::pair<double, const char*> heads[] = {{COL_NAME, "PARAMETER"},
                                                    {COL_REC, "RECOMMENDED"},
                                                    {COL_RANGE, "ROBUST RANGE"},
                                                    {COL_IMPACT, "IMPACT"},
                                                    {COL_NOTE, "NOTE"}};
    for (const auto& [x, text] : heads)
        _tracked(c, x, y + 2.5, text, "Body-Bold", 7.0, rgb("#EDE7DA"), {.tracking = 1.0});
}

Rgb impact_dot(const std::string& label) {
    if (label == "High") return GOLD_DK;
    if (label == "Medium") return GOLD;
    if (label == "Low") return rgb("#CBBE9C");
    if (label == "No effect") return RED;
    // Labels outside the known four get a neutral dot.
    return INK_SOFT;
}

// 178 - 8 - 6 = 164, which leaves 8 units between the longest name and the recommended value.
// Changing the column or NAME_WIDTH alone stops the build here.
static_assert(COL_REC - 8 - COL_NAME == NAME_WIDTH, "the name column holds a shown name");

void input_row(Canvas& c, double row_top, std::size_t i, const core::ParamRec& p) {
    const double bottom = row_top - ROW_H, base = bottom + 6;
    // The stripe follows the index in the whole list, not the place on the page, so the
    // alternation carries on across a page break.
    if (i % 2 == 0) c.rect(MARGIN, bottom, CW, ROW_H, CREAM_CARD);
    c.text(COL_NAME, base, shown_name(p.name), "Body", NAME_SIZE, INK);
    c.text(COL_REC, base, _fmt(p.recommended), "Mono-Bold", 9.2, GOLD_DK);
    // Numbers are never cut: a range too wide for its column (exponent forms) is set smaller.
    // Why the recommended value and the range disagree stands under the range, in its column.
    const std::string range = _fmt(p.low) + " – " + _fmt(p.high);
    const double range_w = c.width(range, "Mono", 7.6), range_room = COL_IMPACT - 6 - COL_RANGE;
    // Width grows in proportion to the font size, so scaling by room over width makes the text
    // fit: a range 100 wide in 86 units is set at 7.6 * 86 / 100, about 6.5. With a note the range
    // moves up from bottom + 6 to bottom + 10.5 to make room for it.
    c.text(COL_RANGE, p.note.empty() ? base : bottom + 10.5, range, "Mono",
           range_w > range_room ? 7.6 * range_room / range_w : 7.6, INK_SOFT);
    if (!p.note.empty()) {
        const double note_w = c.width(p.note, "Body", 6.5);
        c.text(COL_RANGE, bottom + 3.5, p.note, "Body",
               note_w > range_room ? 6.5 * range_room / note_w : 6.5, GOLD_DK);
    }
    c.circle(COL_IMPACT + 3, bottom + ROW_H / 2, 3, impact_dot(p.impact_label));
    // An input without effect shows the words alone, with no percentage.
    const bool no_effect = p.impact_label == "No effect";
    const std::string impact =
        no_effect ? "No effect" : p.impact_label + " · " + fixed(p.impact, 1) + "%";
    c.text(COL_IMPACT + 11, base, impact, "Body", 8.0, no_effect ? RED : INK);
    std::string note;
    if (p.dd_driver) note = "DD driver";
    if (!p.at_edge.empty()) note += (note.empty() ? "" : " · ") + ("range " + p.at_edge);
    if (note.empty()) return;
    // "DD driver · range max" is wider than the notes column: it moves left into the free
    // room after the impact text, and only what still does not fit shrinks the size, so the
    // note always ends inside the content width.
    const double right = MARGIN + CW;
    const double w = c.width(note, "Body", 7.4);
    // min keeps the note in its column or moves it left until it ends at the right edge; max then
    // stops it 6 units after the impact text. If that leaves 90 units for a note 110 wide, the
    // size below becomes 7.4 * 90 / 110, about 6.05.
    const double x = std::max(std::min(COL_NOTE, right - w),
                              COL_IMPACT + 11 + c.width(impact, "Body", 8.0) + 6);
    const double size = x + w > right ? 7.4 * (right - x) / w : 7.4;
    c.text(x, base, note, "Body", size, p.dd_driver ? RED : GOLD_DK);
}

std::string tested_result(const core::Json& pass) {
    std::string parts;
    // Adds the separator only between parts, so a figure missing from the pass leaves no stray dot
    // behind.
    auto add = [&parts](const std::string& part) {
        parts += (parts.empty() ? "" : "  ·  ") + part;
    };
    if (auto pf = num_at(pass, "pf")) add("PF " + sentence_fixed(*pf, 2));
    if (auto dd = num_at(pass, "dd")) add("Max DD " + sentence_fixed(*dd, 1) + "%");
    if (auto trades = num_at(pass, "trades")) add(counted(sentence_fixed(*trades, 0), "trade"));
    if (auto profit = num_at(pass, "profit")) add("Net " + core::sentence_thousands(*profit, 0));
    // The composite of a pass is printed as it is, out of 100, whereas the profile rows of the
    // diagnostics table are multiplied by 100 first.
    add("Composite " + fixed(num_at(pass, "composite").value_or(0.0), 0) + "/100");
    return "Tested result:  " + parts;
}

// Dereferences r.alt, so the caller must have checked that it is set.
std::string alt_text(const core::EvalResult& r) {
    const core::Json& alt = *r.alt;
    // An absent part is replaced by an empty object, so the lookups below have something to
    // search.
    const core::Json profile = alt.contains("profile") ? alt["profile"] : core::Json::object();
    const core::Json pass = alt.contains("rec_pass") ? alt["rec_pass"] : core::Json::object();
    std::string t = "Highest-scoring profile, not recommended for " + r.firm_label + ": PF " +
                    or_dash(num_at(profile, "pf"), 2) + ", DD " + or_dash(num_at(profile, "dd"), 1) +
                    "% (" + text_at(profile, "distinct") + " distinct results) exceeds the " +
                    _fmt(r.firm_max_loss.value_or(0.0)) +
                    "% max loss. Its central tested pass is #" + pass_id_text(pass);
    auto pf = num_at(pass, "pf");
    auto dd = num_at(pass, "dd");
    // The bracket needs both figures; with either one missing the sentence just ends.
    if (pf && dd)
        t += " (PF " + sentence_fixed(*pf, 2) + ", DD " + sentence_fixed(*dd, 1) + "%).";
    else
        t += ".";
    return t;
}

}  // namespace

void _p_inputs(_Doc& doc) {
    Canvas& c = doc.c;
    const core::EvalResult& r = doc.res;
    const double top = doc.new_page("Recommended OOS Inputs");
    _section(c, MARGIN, top, "Recommended inputs — tested pass #" + pass_id_text(r.rec_pass));
    c.text(MARGIN, top - 22, tested_result(r.rec_pass), "Mono", 8, INK_SOFT);

    header_bar(c, top - 46);
    double row_top = top - 46 - 4;
    for (std::size_t i = 0; i < r.params.size(); ++i) {
        // The bottom of the next row has to stay at least 10 units above FLOOR. If it would not,
        // the page is continued and the header bar repeated before the row is drawn, so no row is
        // split or left without headings.
        if (row_top - ROW_H < FLOOR + 10) {
            const double y = doc.continue_page();
            header_bar(c, y);
            row_top = y - 4;
        }
        input_row(c, row_top, i, r.params[i]);
        row_top -= ROW_H;
    }
    double rule = row_top;
    c.line(MARGIN, rule, MARGIN + CW, rule, LINE, 0.7);

    // The legend is measured with the same font, width and line step it is drawn with, and moves
    // to a new page whole. The 10 added there makes up for most of the 14 taken off below, so it
    // starts 4 units under the content top.
    if (rule - (_wrap_h(c, LEGEND, "Body", 7.2, CW, 10) + 14) < FLOOR)
        rule = doc.continue_page() + 10;
    double pos = _wrap(c, MARGIN, rule - 14, LEGEND, "Body", 7.2, INK_SOFT, CW, 10);

    if (r.alt) {
        const std::string text = alt_text(r);
        const double h = _wrap_h(c, text, "Body", 7.8, CW - 24, 11) + 18;
        // The same test for the box, whose height includes 18 units of padding. After a break the
        // added 10 cancels the 10 subtracted next, and the box's top edge lies exactly on the
        // content top.
        if (pos - 10 - h < FLOOR) pos = doc.continue_page() + 10;
        const double box_top = pos - 10;
        c.round_rect(MARGIN, box_top - h, CW, h, 5, rgb("#FAF3E0"), GOLD, 0.8);
        _wrap(c, MARGIN + 12, box_top - 14, text, "Body", 7.8, INK, CW - 24, 11);
    }
    doc.end_page();
}

}  // namespace hv::report
