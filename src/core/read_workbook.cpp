// Office Open XML workbooks: the first worksheet (as listed in the workbook and resolved
// through its relationships), its first non-empty row as the column names and every later
// non-empty row as data. Cells keep their stored type: numbers, booleans and texts (shared,
// inline and formula strings; error values such as #DIV/0! as their text). Every part is
// decompressed into a buffer of bounded size, so a zip bomb ends in a read failure.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <zip.h>

#include "core/format.hpp"
#include "core/number_text.hpp"
#include "core/reader_parts.hpp"
#include "core/xml_names.hpp"

namespace hv::core {
namespace {

constexpr std::string_view kNotAWorkbook =
    "The file is not a readable .xlsx workbook. Open it in Excel and save it as .xlsx or CSV, "
    "then upload it again.";

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class Package {
public:
    Package(std::string_view bytes, std::size_t max_part) : max_part_(max_part) {
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
        if (!src) {
            zip_error_fini(&err);
            throw ReadFailure(std::string(kNotAWorkbook));
        }
        zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
        zip_error_fini(&err);
        if (!z) {
            zip_source_free(src);
            throw ReadFailure(std::string(kNotAWorkbook));
        }
        zip_.reset(z);
    }

    bool has(const std::string& name) const { return locate(name) >= 0; }

    // The decompressed bytes of a part; ReadFailure when it is missing, corrupt or too large.
    std::string read(const std::string& name) const {
        zip_int64_t index = locate(name);
        if (index < 0) throw ReadFailure("The workbook has no part " + name + ". " + std::string(kNotAWorkbook));
        std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(zip_.get(), index, 0));
        if (!f) throw ReadFailure("The workbook part " + name + " cannot be opened (it may be encrypted or damaged).");
        zip_stat_t st;
        zip_stat_init(&st);
        std::string out;
        if (zip_stat_index(zip_.get(), index, 0, &st) == 0 && (st.valid & ZIP_STAT_SIZE))
            out.reserve(static_cast<std::size_t>(std::min<zip_uint64_t>(st.size, max_part_)));
        char buf[1 << 16];
        while (true) {
            zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
            if (n < 0) throw ReadFailure("The workbook part " + name + " is damaged and cannot be decompressed.");
            if (n == 0) break;
            if (out.size() + static_cast<std::size_t>(n) > max_part_)
                throw ReadFailure("The workbook part " + name + " decompresses to more than " +
                                  std::to_string(max_part_ >> 20) +
                                  " MB, which is more than an export can hold; the file may be damaged or malicious.");
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

private:
    zip_int64_t locate(const std::string& name) const {
        std::string n = name;
        if (!n.empty() && n.front() == '/') n.erase(0, 1);
        return zip_name_locate(zip_.get(), n.c_str(), ZIP_FL_NOCASE);
    }

    std::unique_ptr<zip_t, ZipCloser> zip_;
    std::size_t max_part_;
};

// "xl/workbook.xml" + "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml"; absolute targets
// ("/xl/...") are taken from the package root; ".." steps up.
std::string resolve(const std::string& base_part, std::string_view target) {
    std::string path;
    if (!target.empty() && target.front() == '/') {
        target.remove_prefix(1);
    } else {
        std::size_t slash = base_part.rfind('/');
        if (slash != std::string::npos) path = base_part.substr(0, slash);
    }
    std::size_t i = 0;
    while (i <= target.size()) {
        std::size_t j = target.find('/', i);
        if (j == std::string_view::npos) j = target.size();
        std::string_view seg = target.substr(i, j - i);
        if (seg == "..") {
            std::size_t s = path.rfind('/');
            path = s == std::string::npos ? std::string() : path.substr(0, s);
        } else if (!seg.empty() && seg != ".") {
            if (!path.empty()) path.push_back('/');
            path.append(seg);
        }
        i = j + 1;
    }
    return path;
}

std::string rels_name(const std::string& part) {
    std::size_t slash = part.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir + "_rels/" + file + ".rels";
}

struct Relationship {
    std::string id, type, target;
};

std::vector<Relationship> read_rels(const Package& pkg, const std::string& part) {
    std::vector<Relationship> out;
    std::string name = rels_name(part);
    if (!pkg.has(name)) return out;
    std::string xml = pkg.read(name);
    pugi::xml_document doc;
    load_xml(doc, xml, "The workbook part " + name);
    for (pugi::xml_node r : doc.document_element().children()) {
        if (r.type() != pugi::node_element || !local_name_is(r.name(), "relationship")) continue;
        out.push_back({r.attribute("Id").value(), r.attribute("Type").value(), r.attribute("Target").value()});
    }
    return out;
}

bool type_is(const Relationship& r, std::string_view suffix) {
    return std::string_view(r.type).ends_with(suffix);
}

struct SharedStrings {
    std::string pool;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    std::string_view at(std::size_t i) const {
        return std::string_view(pool).substr(spans[i].first, spans[i].second);
    }
};

// The text of an <si> or <is>: its <t> elements outside phonetic runs, in order.
void rich_text(const pugi::xml_node& node, std::string& out) {
    for (pugi::xml_node c : node.children()) {
        if (c.type() != pugi::node_element) continue;
        if (local_name_is(c.name(), "t")) {
            for (pugi::xml_node p : c.children())
                if (p.type() == pugi::node_pcdata || p.type() == pugi::node_cdata) out.append(p.value());
        } else if (local_name_is(c.name(), "r")) {
            rich_text(c, out);
        }
    }
}

SharedStrings read_shared_strings(const Package& pkg, const std::string& part) {
    SharedStrings s;
    if (part.empty() || !pkg.has(part)) return s;
    std::string xml = pkg.read(part);
    pugi::xml_document doc;
    load_xml(doc, xml, "The workbook's shared strings");
    std::string text;
    for (pugi::xml_node si : doc.document_element().children()) {
        if (si.type() != pugi::node_element || !local_name_is(si.name(), "si")) continue;
        text.clear();
        rich_text(si, text);
        s.spans.emplace_back(static_cast<std::uint32_t>(s.pool.size()), static_cast<std::uint32_t>(text.size()));
        s.pool.append(text);
    }
    return s;
}

// 0-based column of a cell reference such as "AB12"; -1 when it has no letters.
long column_of(std::string_view ref) {
    long col = 0;
    std::size_t i = 0;
    for (; i < ref.size() && i < 4; ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        col = col * 26 + (c - 'A' + 1);
    }
    return i == 0 ? -1 : col - 1;
}

struct Cell {
    CellKind kind = CellKind::missing;
    double number = NAN;
    std::string text;
};

// Header cells become names: texts as they are, whole numbers without a fraction.
std::string name_of(const Cell& c) {
    switch (c.kind) {
        case CellKind::text: return c.text;
        case CellKind::number:
            if (std::isfinite(c.number) && c.number == std::nearbyint(c.number) && std::fabs(c.number) < 1e15)
                return integer(static_cast<long long>(c.number));
            return shortest(c.number);
        case CellKind::boolean: return c.number != 0 ? "True" : "False";
        case CellKind::missing: return {};
    }
    return {};
}

void read_cell(const pugi::xml_node& c, const SharedStrings& shared, Cell& out) {
    out.kind = CellKind::missing;
    out.text.clear();
    std::string_view t = c.attribute("t").value();
    pugi::xml_node v;
    pugi::xml_node is;
    for (pugi::xml_node k : c.children()) {
        if (k.type() != pugi::node_element) continue;
        if (local_name_is(k.name(), "v")) v = k;
        else if (local_name_is(k.name(), "is")) is = k;
    }
    if (t == "inlineStr") {
        if (is) rich_text(is, out.text);
        else if (v) out.text = v.child_value();
        if (!out.text.empty()) out.kind = CellKind::text;
        return;
    }
    if (!v) return;
    std::string_view value = v.child_value();
    if (t == "s") {
        auto idx = parse_decimal_trimmed(value);
        if (!idx || *idx < 0 || *idx >= static_cast<double>(shared.spans.size()) || *idx != std::floor(*idx))
            throw ReadFailure("A worksheet cell refers to a shared string that does not exist.");
        out.text = shared.at(static_cast<std::size_t>(*idx));
        if (!out.text.empty()) out.kind = CellKind::text;
    } else if (t == "b") {
        out.kind = CellKind::boolean;
        out.number = (value == "1" || value == "true") ? 1.0 : 0.0;
    } else if (t == "str" || t == "e" || t == "d") {
        out.text = value;
        if (!out.text.empty()) out.kind = CellKind::text;
    } else {
        if (value.empty()) return;
        auto num = parse_decimal_trimmed(value);
        if (num && !std::isnan(*num)) {
            out.kind = CellKind::number;
            out.number = *num;
        } else {
            out.kind = CellKind::text;
            out.text = value;
        }
    }
}

void push(Column& col, const Cell& c) {
    switch (c.kind) {
        case CellKind::missing: col.push_missing(); break;
        case CellKind::number: col.push_number(c.number); break;
        case CellKind::boolean: col.push_bool(c.number != 0); break;
        case CellKind::text: col.push_text(c.text); break;
    }
}

}  // namespace

ExportTable read_workbook(std::string_view bytes, const WorkbookOptions& options) {
    if (bytes.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        throw ReadFailure(
            "This is a legacy Excel 97-2003 workbook (.xls), which cannot be read. Open it in "
            "Excel and save it as .xlsx or CSV, then upload that file.");
    if (bytes.substr(0, 2) != "PK") throw ReadFailure(std::string(kNotAWorkbook));
    Package pkg(bytes, options.max_part_bytes);

    std::string workbook = "xl/workbook.xml";
    for (const auto& r : read_rels(pkg, ""))
        if (type_is(r, "/officeDocument")) workbook = resolve("", r.target);
    if (!pkg.has(workbook)) throw ReadFailure(std::string(kNotAWorkbook));

    const auto wb_rels = read_rels(pkg, workbook);
    std::string sheet_part, strings_part;
    {
        std::string xml = pkg.read(workbook);
        pugi::xml_document doc;
        load_xml(doc, xml, "The workbook");
        pugi::xml_node first_sheet;
        for (pugi::xml_node n : doc.document_element().children()) {
            if (n.type() != pugi::node_element || !local_name_is(n.name(), "sheets")) continue;
            for (pugi::xml_node s : n.children())
                if (s.type() == pugi::node_element && local_name_is(s.name(), "sheet")) {
                    first_sheet = s;
                    break;
                }
            break;
        }
        if (!first_sheet) throw ReadFailure("The workbook lists no worksheet.");
        std::string rid;
        for (pugi::xml_attribute a : first_sheet.attributes())
            if (local_name_is(a.name(), "id") && std::string_view(a.name()).find(':') != std::string_view::npos)
                rid = a.value();
        for (const auto& r : wb_rels) {
            if (r.id == rid && !rid.empty()) sheet_part = resolve(workbook, r.target);
            if (type_is(r, "/sharedStrings")) strings_part = resolve(workbook, r.target);
        }
    }
    if (sheet_part.empty()) sheet_part = resolve(workbook, "worksheets/sheet1.xml");
    if (strings_part.empty()) strings_part = resolve(workbook, "sharedStrings.xml");

    const SharedStrings shared = read_shared_strings(pkg, strings_part);
    std::string sheet_xml = pkg.read(sheet_part);
    pugi::xml_document doc;
    {
        pugi::xml_parse_result r =
            doc.load_buffer_inplace(sheet_xml.data(), sheet_xml.size(), kXmlParseOptions);
        if (!r)
            throw ReadFailure("The worksheet is not well-formed XML: " + std::string(r.description()) +
                              " (at byte " + std::to_string(r.offset) + ").");
    }
    pugi::xml_node data;
    for (pugi::xml_node n : doc.document_element().children())
        if (n.type() == pugi::node_element && local_name_is(n.name(), "sheetdata")) data = n;
    if (!data) throw ReadFailure("The first worksheet holds no data.");

    std::vector<std::string> names;
    std::vector<Column> columns;
    bool have_header = false;
    std::size_t rows = 0, present = 0;
    std::vector<Cell> row_cells;
    Cell cell;
    for (pugi::xml_node row : data.children()) {
        if (row.type() != pugi::node_element || !local_name_is(row.name(), "row")) continue;
        row_cells.clear();
        std::size_t next_col = 0;
        bool any = false;
        for (pugi::xml_node c : row.children()) {
            if (c.type() != pugi::node_element || !local_name_is(c.name(), "c")) continue;
            long col = column_of(c.attribute("r").value());
            std::size_t at = col >= 0 ? static_cast<std::size_t>(col) : next_col;
            read_cell(c, shared, cell);
            next_col = at + 1;
            if (cell.kind == CellKind::missing) continue;
            check_cell_budget(std::max(at + 1, columns.size()), rows + 1, present + 1);
            if (row_cells.size() <= at) row_cells.resize(at + 1);
            row_cells[at] = cell;
            any = true;
            ++present;
        }
        if (!any) continue;  // blank rows are skipped, as in delimited text
        if (!have_header) {
            have_header = true;
            for (const auto& hc : row_cells) names.push_back(name_of(hc));
            columns.resize(names.size());
            continue;
        }
        while (columns.size() < row_cells.size()) {
            columns.emplace_back();
            for (std::size_t k = 0; k < rows; ++k) columns.back().push_missing();
            names.emplace_back();
        }
        for (std::size_t i = 0; i < columns.size(); ++i) {
            if (i < row_cells.size()) push(columns[i], row_cells[i]);
            else columns[i].push_missing();
        }
        ++rows;
        check_cell_budget(columns.size(), rows, present);
    }
    if (!have_header) throw ReadFailure("The first worksheet is empty.");

    ExportTable table;
    table.names = unique_column_names(std::move(names));
    table.columns = std::move(columns);
    return table;
}

}  // namespace hv::core
