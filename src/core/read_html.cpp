// HTML tables: every <table> of the document is read; the one with the most cells (data rows
// times columns) wins, the first on a tie. A table's header is its <thead> rows, or else its
// leading rows made only of <th> cells; when there are several header rows the last names
// the columns. Without a header the columns are named "0", "1", ... by position. colspan and
// rowspan repeat a cell's text over the cells it covers. Cell text is the element's text with
// runs of white space folded to one space and trimmed.
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gumbo.h>

#include "core/reader_parts.hpp"
#include "core/text_decode.hpp"

namespace hv::core {
namespace {

// Larger span attributes are clamped to these, which bounds how often one cell is repeated in each
// direction.
constexpr long kMaxColspan = 1000;
constexpr long kMaxRowspan = 65534;

// One row as written, before spans are expanded. The three vectors run in parallel: entry k of
// each belongs to the row's k-th cell.
struct RawRow {
    std::vector<std::string> cells;
    std::vector<long> colspan, rowspan;
    bool all_th = true;
    bool in_head = false;
};

struct RawTable {
    std::vector<RawRow> rows;
};

bool is_element(const GumboNode* n, GumboTag tag) {
    return n->type == GUMBO_NODE_ELEMENT && n->v.element.tag == tag;
}

// Reads the leading digits of a span attribute and ignores what follows, so "3px" is 3. A missing
// attribute, one without a leading digit and "0" all give 1, so a cell covers at least itself.
long span_attribute(const GumboNode* cell, const char* name, long max) {
    const GumboAttribute* a = gumbo_get_attribute(&cell->v.element.attributes, name);
    if (!a) return 1;
    long v = 0;
    bool digits = false;
    for (const char* p = a->value; *p; ++p) {
        if (*p < '0' || *p > '9') break;
        digits = true;
        // Clamping at each digit keeps a long run of digits from overflowing: with a maximum of
        // 1000, "2500" goes 2, 25, 250, 1000.
        v = std::min(max, v * 10 + (*p - '0'));
    }
    return digits && v > 0 ? v : 1;
}

// Collects text depth first, in document order. Nothing is put between the pieces of neighbouring
// elements, and a table nested in a cell adds its text to that cell.
void append_text(const GumboNode* n, std::string& out) {
    if (n->type == GUMBO_NODE_TEXT || n->type == GUMBO_NODE_CDATA || n->type == GUMBO_NODE_WHITESPACE) {
        out.append(n->v.text.text);
        return;
    }
    if (n->type != GUMBO_NODE_ELEMENT && n->type != GUMBO_NODE_TEMPLATE) return;
    // The content of these elements is code, not text a reader of the page sees.
    if (n->v.element.tag == GUMBO_TAG_SCRIPT || n->v.element.tag == GUMBO_TAG_STYLE) return;
    const GumboVector& kids = n->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) append_text(static_cast<GumboNode*>(kids.data[i]), out);
}

// Sets `len` to the bytes to skip, and only when it returns true. A no-break space takes two bytes
// (C2 A0), so a C2 followed by anything else is ordinary text.
bool is_space_at(const std::string& s, std::size_t i, std::size_t& len) {
    char c = s[i];
    if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v') {
        len = 1;
        return true;
    }
    if (c == '\xC2' && i + 1 < s.size() && s[i + 1] == '\xA0') {
        len = 2;
        return true;
    }
    return false;
}

// Folds runs of white space to one space and trims the ends.
std::string clean_text(const std::string& raw) {
    std::string out;
    out.reserve(raw.size());
    bool pending_space = false;
    for (std::size_t i = 0; i < raw.size();) {
        std::size_t len;
        if (is_space_at(raw, i, len)) {
            pending_space = true;
            i += len;
            continue;
        }
        // A space is written only once a later character needs it, which drops trailing space; the
        // test for an empty `out` drops leading space. " a \n b " becomes "a b".
        if (pending_space && !out.empty()) out.push_back(' ');
        pending_space = false;
        out.push_back(raw[i++]);
    }
    return out;
}

void read_row(const GumboNode* tr, bool in_head, RawTable& table) {
    RawRow row;
    row.in_head = in_head;
    const GumboVector& kids = tr->v.element.children;
    std::string raw;
    for (unsigned i = 0; i < kids.length; ++i) {
        auto* c = static_cast<const GumboNode*>(kids.data[i]);
        bool td = is_element(c, GUMBO_TAG_TD), th = is_element(c, GUMBO_TAG_TH);
        if (!td && !th) continue;
        row.all_th = row.all_th && th;
        raw.clear();
        append_text(c, raw);
        row.cells.push_back(clean_text(raw));
        row.colspan.push_back(span_attribute(c, "colspan", kMaxColspan));
        row.rowspan.push_back(span_attribute(c, "rowspan", kMaxRowspan));
    }
    // A row without cells would otherwise keep the initial true and pass for a header row. It
    // still goes into the table as an empty row.
    if (row.cells.empty()) row.all_th = false;
    table.rows.push_back(std::move(row));
}

// The rows of one table, not those of tables nested inside it.
void read_table(const GumboNode* node, RawTable& table) {
    const GumboVector& kids = node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) {
        auto* c = static_cast<const GumboNode*>(kids.data[i]);
        if (is_element(c, GUMBO_TAG_TR)) {
            read_row(c, false, table);
        } else if (is_element(c, GUMBO_TAG_THEAD) || is_element(c, GUMBO_TAG_TBODY) ||
                   is_element(c, GUMBO_TAG_TFOOT)) {
            bool head = is_element(c, GUMBO_TAG_THEAD);
            const GumboVector& rows = c->v.element.children;
            for (unsigned j = 0; j < rows.length; ++j) {
                auto* r = static_cast<const GumboNode*>(rows.data[j]);
                if (is_element(r, GUMBO_TAG_TR)) read_row(r, head, table);
            }
        }
    }
}

// Lists a table before the tables nested in it, so candidates stand in document order and the
// outer one wins a tie. The pointers belong to the parse tree and are valid only while it lives.
void find_tables(const GumboNode* node, std::vector<const GumboNode*>& out) {
    if (node->type != GUMBO_NODE_ELEMENT && node->type != GUMBO_NODE_DOCUMENT &&
        node->type != GUMBO_NODE_TEMPLATE)
        return;
    if (is_element(node, GUMBO_TAG_TABLE)) out.push_back(node);
    const GumboVector& kids = node->type == GUMBO_NODE_DOCUMENT ? node->v.document.children
                                                                : node->v.element.children;
    for (unsigned i = 0; i < kids.length; ++i) find_tables(static_cast<GumboNode*>(kids.data[i]), out);
}

// A table laid out on its grid: colspan and rowspan expanded.
struct Grid {
    std::vector<std::vector<std::string>> rows;
    std::size_t header_rows = 0;
    bool has_header = false;
    std::size_t width = 0;
};

// Places cells left to right, row by row, giving each the next column not covered by a rowspan
// from above. Rows may end up with different lengths; `width` is the longest.
Grid lay_out(const RawTable& raw) {
    Grid g;
    bool any_head = std::any_of(raw.rows.begin(), raw.rows.end(), [](const RawRow& r) { return r.in_head; });
    // Pending rowspans: per grid column, the text and how many more rows it covers.
    std::vector<std::pair<std::string, long>> carry;
    std::vector<RawRow> order;
    // Head rows come first wherever the <thead> stood.
    for (const auto& r : raw.rows) if (r.in_head) order.push_back(r);
    for (const auto& r : raw.rows) if (!r.in_head) order.push_back(r);
    std::size_t present = 0;
    for (std::size_t ri = 0; ri < order.size(); ++ri) {
        const RawRow& r = order[ri];
        std::vector<std::string> out;
        std::size_t col = 0;
        // Copies texts still covering this row from above, starting at `col`, and uses up one row
        // of each. If A has rowspan 2 and stands beside B, carry[0] is {A, 1}; a next row holding
        // only C gets A in column 0, and C moves to column 1.
        auto take_carry = [&]() {
            while (col < carry.size() && carry[col].second > 0) {
                if (out.size() <= col) out.resize(col + 1);
                out[col] = carry[col].first;
                --carry[col].second;
                ++col;
            }
        };
        take_carry();
        for (std::size_t k = 0; k < r.cells.size(); ++k) {
            for (long s = 0; s < r.colspan[k]; ++s) {
                // Repeated for each copy, since a wide cell can meet a column that is still
                // covered halfway through; its remaining copies go after that column.
                take_carry();
                if (out.size() <= col) out.resize(col + 1);
                out[col] = r.cells[k];
                if (carry.size() <= col) carry.resize(col + 1, {std::string(), 0});
                // The cell's own row is one of those it spans, hence the minus one. A span
                // reaching past the last row is simply cut off, and one from a head row runs on
                // into the rows after it.
                if (r.rowspan[k] > 1) carry[col] = {r.cells[k], r.rowspan[k] - 1};
                ++col;
                ++present;
                // Called for each copy, not once per row, so the growing size is put to the budget
                // while spans are still being expanded. `present` leaves out texts repeated by a
                // rowspan.
                check_cell_budget(out.size(), ri + 1, present);
            }
        }
        // Columns right after the last cell may still be covered from above.
        take_carry();
        g.width = std::max(g.width, out.size());
        check_cell_budget(g.width, ri + 1, present);
        g.rows.push_back(std::move(out));
        // Head rows were moved to the front, so their count is also the index of the first data
        // row. to_table relies on this.
        if (any_head ? r.in_head : (r.all_th && g.header_rows == ri)) ++g.header_rows;
    }
    if (!any_head) {
        // Leading rows of header cells only; a table of nothing but such rows has no data.
        std::size_t lead = 0;
        while (lead < order.size() && order[lead].all_th) ++lead;
        // A row of header cells that comes after a data row is not counted and stays data.
        g.header_rows = lead;
    }
    g.has_header = g.header_rows > 0;
    return g;
}

ExportTable to_table(const Grid& g) {
    ExportTable t;
    const std::size_t w = g.width;
    std::vector<std::string> names(w);
    if (g.has_header) {
        const auto& head = g.rows[g.header_rows - 1];
        // A header row shorter than the grid gets empty names for the remaining columns before the
        // names are made unique.
        for (std::size_t i = 0; i < w; ++i) names[i] = i < head.size() ? head[i] : std::string();
        names = unique_column_names(std::move(names));
    } else {
        for (std::size_t i = 0; i < w; ++i) names[i] = std::to_string(i);
    }
    t.names = std::move(names);
    t.columns.resize(w);
    for (auto& c : t.columns) c.reserve(g.rows.size() - g.header_rows);
    // Short rows are filled up with empty text, so the columns stay aligned row by row.
    for (std::size_t r = g.header_rows; r < g.rows.size(); ++r)
        for (std::size_t i = 0; i < w; ++i)
            push_text_or_missing(t.columns[i], i < g.rows[r].size() ? std::string_view(g.rows[r][i])
                                                                   : std::string_view());
    // Types are inferred only after a column has received its last cell.
    for (auto& c : t.columns) infer_column_type(c);
    return t;
}

// The tree must be freed with the options it was parsed with, since they carry the allocator
// functions.
struct GumboOutputDeleter {
    void operator()(GumboOutput* o) const { gumbo_destroy_output(&kGumboDefaultOptions, o); }
};

}  // namespace

// Decodes the bytes, parses them, lays out each table in turn and converts only the winner, so
// column types are not inferred for the others. Throws ReadFailure when parsing gives no tree or
// the document has no table.
ExportTable read_html(std::string_view bytes) {
    // Gumbo's tree keeps pointers into the text it parsed, so the buffer is declared before the
    // tree and outlives it.
    std::string storage;
    std::string_view text = decode_text(bytes, storage);
    std::unique_ptr<GumboOutput, GumboOutputDeleter> out(
        gumbo_parse_with_options(&kGumboDefaultOptions, text.data(), text.size()));
    if (!out) throw ReadFailure("The HTML document could not be parsed.");
    std::vector<const GumboNode*> tables;
    find_tables(out->document, tables);
    if (tables.empty()) throw ReadFailure("No table found in this HTML file.");

    std::size_t best_cells = 0;
    bool have_best = false;
    Grid best;
    for (const GumboNode* node : tables) {
        RawTable raw;
        read_table(node, raw);
        Grid g = lay_out(raw);
        // Five rows with one header row and three columns score (5 - 1) * 3 = 12; a table with
        // only header rows scores 0.
        std::size_t cells = (g.rows.size() - g.header_rows) * g.width;
        // `have_best` lets the first table in even with a score of 0, so a document of empty
        // tables still gives a result.
        if (!have_best || cells > best_cells) {
            best = std::move(g);
            best_cells = cells;
            have_best = true;
        }
    }
    return to_table(best);
}

}  // namespace hv::core
