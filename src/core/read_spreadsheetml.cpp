// The Office 2003 XML workbook that trading platforms write as their "XML" export. Names are
// compared by local name, so ss:Row, Row and a row in a default namespace all count; every
// cell is delivered as text.
#include <optional>
#include <string>
#include <vector>

#include "core/reader_parts.hpp"
#include "core/readers.hpp"
#include "core/xml_names.hpp"

namespace hv::core {
namespace {

// The 1-based ss:Index of a cell (the last index attribute counts), if it is a whole number.
std::optional<long long> cell_index(const pugi::xml_node& cell) {
    const char* value = nullptr;
    for (pugi::xml_attribute a : cell.attributes())
        if (local_name_is(a.name(), "index")) value = a.value();
    if (!value) return std::nullopt;
    std::string_view s = value;
    while (!s.empty() && (s.front() == ' ' || s.front() == '\t' || s.front() == '\n' || s.front() == '\r')) s.remove_prefix(1);
    while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\n' || s.back() == '\r')) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 12) return std::nullopt;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

// The text directly inside the first Data child, before any child element of it.
// Returns false when there is none (the cell is missing).
bool cell_value(const pugi::xml_node& cell, std::string& out) {
    out.clear();
    for (pugi::xml_node child : cell.children()) {
        if (child.type() != pugi::node_element || !local_name_is(child.name(), "data")) continue;
        for (pugi::xml_node piece : child.children()) {
            if (piece.type() == pugi::node_element) break;
            if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
                out.append(piece.value());
        }
        return !out.empty();
    }
    return false;
}

// Row elements in document order inside `scope`, the scope itself included.
void collect_rows(const pugi::xml_node& scope, std::vector<pugi::xml_node>& rows) {
    struct Walker : pugi::xml_tree_walker {
        std::vector<pugi::xml_node>* rows;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element && local_name_is(node.name(), "row"))
                rows->push_back(node);
            return true;
        }
    } walker;
    walker.rows = &rows;
    if (scope.type() == pugi::node_element && local_name_is(scope.name(), "row"))
        rows.push_back(scope);
    pugi::xml_node s = scope;
    s.traverse(walker);
}

pugi::xml_node find_table(const pugi::xml_document& doc) {
    struct Finder : pugi::xml_tree_walker {
        pugi::xml_node found;
        bool for_each(pugi::xml_node& node) override {
            if (node.type() == pugi::node_element && local_name_is(node.name(), "table")) {
                found = node;
                return false;
            }
            return true;
        }
    } finder;
    pugi::xml_document& d = const_cast<pugi::xml_document&>(doc);
    d.traverse(finder);
    return finder.found;
}

}  // namespace

ExportTable _read_spreadsheetml(std::string_view bytes) {
    pugi::xml_document doc;
    load_xml(doc, bytes, "The file");

    pugi::xml_node scope = find_table(doc);
    if (!scope) scope = doc;
    std::vector<pugi::xml_node> rows;
    collect_rows(scope, rows);
    if (rows.empty())
        throw ReadFailure("No rows found in this XML \xE2\x80\x94 is it a MetaTrader optimization export?");

    // Columns grow as wider rows appear; every column is kept as long as the rows read so far.
    std::vector<Column> columns;
    std::vector<std::string> header;
    std::vector<bool> header_present;
    std::string value;
    std::size_t data_rows = 0;
    std::size_t present = 0;  // cells read from the file, for the size guard
    for (std::size_t r = 0; r < rows.size(); ++r) {
        const bool is_header = r == 0;
        std::size_t pos = 0;
        auto put = [&](const std::string* v) {
            if (is_header) {
                header.push_back(v ? *v : std::string());
                header_present.push_back(v != nullptr);
                return;
            }
            if (pos >= columns.size()) {
                columns.emplace_back();
                columns.back().kinds.reserve(rows.size());
                for (std::size_t k = 0; k < data_rows; ++k) columns.back().push_missing();
            }
            if (v) columns[pos].push_text(*v);
            else columns[pos].push_missing();
        };
        for (pugi::xml_node cell : rows[r].children()) {
            if (cell.type() != pugi::node_element || !local_name_is(cell.name(), "cell")) continue;
            if (auto index = cell_index(cell); index && *index - 1 > static_cast<long long>(pos)) {
                // A huge index on a short file would otherwise allocate without limit.
                const auto target = static_cast<std::size_t>(*index - 1);
                check_cell_budget(std::max(target + 1, columns.size()), data_rows + 1, present);
                while (pos < target) {
                    put(nullptr);
                    ++pos;
                }
            }
            put(cell_value(cell, value) ? &value : nullptr);
            ++pos;
            ++present;
        }
        if (is_header) {
            if (header.size() > columns.size()) {
                columns.resize(header.size());
            }
            continue;
        }
        ++data_rows;
        check_cell_budget(columns.size(), data_rows, present);
        for (auto& c : columns)
            while (c.size() < data_rows) c.push_missing();
    }

    const std::size_t width = std::max(header.size(), columns.size());
    if (width == 0) throw ReadFailure("The XML contained no data rows.");
    columns.resize(width);
    for (auto& c : columns)
        while (c.size() < data_rows) c.push_missing();

    ExportTable table;
    table.names.resize(width);
    for (std::size_t i = 0; i < width; ++i) {
        bool named = i < header.size() && header_present[i];
        table.names[i] = named ? header[i] : "col" + std::to_string(i);
    }
    table.columns = std::move(columns);
    return table;
}

}  // namespace hv::core
