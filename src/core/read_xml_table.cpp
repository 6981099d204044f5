// Any XML table: every child element of the root is a row, and the row's attributes and child
// elements are its cells, each column named after its attribute or element. Columns appear in
// the order their names are first met. A name repeated within one row gets ".1", ".2", ... so
// no value is lost. Columns whose every value reads as a number become numeric.
#include <string>
#include <unordered_map>
#include <vector>

#include "core/reader_parts.hpp"
#include "core/xml_names.hpp"

namespace hv::core {
namespace {

// The text directly inside an element (its text and CDATA children joined).
void direct_text(const pugi::xml_node& node, std::string& out) {
    out.clear();
    for (pugi::xml_node piece : node.children())
        if (piece.type() == pugi::node_pcdata || piece.type() == pugi::node_cdata)
            out.append(piece.value());
}

}  // namespace

ExportTable read_xml_table(std::string_view bytes) {
    pugi::xml_document doc;
    load_xml(doc, bytes, "The file");
    pugi::xml_node root = doc.document_element();

    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> index_of;
    std::vector<Column> columns;
    std::unordered_map<std::string, std::size_t> seen_in_row;
    std::string value, key;
    std::size_t rows = 0, present = 0;

    auto put = [&](std::string_view name, std::string_view v) {
        key.assign(name);
        std::size_t repeat = seen_in_row[key]++;
        if (repeat > 0) key += "." + std::to_string(repeat);
        auto [it, inserted] = index_of.try_emplace(key, columns.size());
        if (inserted) {
            names.push_back(key);
            columns.emplace_back();
            for (std::size_t k = 0; k < rows; ++k) columns.back().push_missing();
            check_cell_budget(columns.size(), rows + 1, present);
        }
        Column& c = columns[it->second];
        if (c.size() > rows) return;  // defensive: one value per row and column
        push_text_or_missing(c, v);
        ++present;
    };

    for (pugi::xml_node row : root.children()) {
        if (row.type() != pugi::node_element) continue;
        seen_in_row.clear();
        for (pugi::xml_attribute a : row.attributes()) put(a.name(), a.value());
        for (pugi::xml_node child : row.children()) {
            if (child.type() != pugi::node_element) continue;
            direct_text(child, value);
            put(child.name(), value);
        }
        ++rows;
        for (auto& c : columns)
            while (c.size() < rows) c.push_missing();
    }
    if (rows == 0) throw ReadFailure("The XML holds no rows: its root element has no child elements.");
    if (columns.empty()) throw ReadFailure("The XML rows hold no values.");

    for (auto& c : columns) infer_column_type(c);
    ExportTable table;
    table.names = unique_column_names(std::move(names));
    table.columns = std::move(columns);
    return table;
}

}  // namespace hv::core
