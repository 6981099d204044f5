// Any XML table: every child element of the root is a row, and the row's attributes and child
// elements are its cells, each column named after its attribute or element. Columns appear in
// the order their names are first met. A name repeated within one row gets ".1", ".2", ... so
// no value is lost. Columns whose every value reads as a number become numeric.
#include <string>
#include <unordered_map>
#include <vector>

#include "ingest/reader_parts.hpp"
#include "ingest/text_decode.hpp"
#include "ingest/xml_scanner.hpp"

namespace hv::ingest {

using namespace hv::core;


ExportTable read_xml_table(std::string_view bytes) {
    std::string storage;
    XmlScanner xml(decode_text(bytes, storage), "The file");

    std::vector<std::string> names;
    std::unordered_map<std::string, std::size_t> index_of;
    std::vector<Column> columns;
    std::unordered_map<std::string, std::size_t> seen_in_row;
    std::string key, value, child_name;
    std::size_t rows = 0, present = 0;
    bool in_row = false, in_child = false, child_has_elements = false;

    auto put = [&](std::string_view name, std::string_view v) {
        key.assign(name);
        std::size_t repeat = seen_in_row[key]++;
        if (repeat > 0) key += "." + std::to_string(repeat);
        auto [it, inserted] = index_of.try_emplace(key, columns.size());
        if (inserted) {
            names.push_back(key);
            columns.emplace_back();
            for (std::size_t k = 0; k < rows; ++k) columns.back().push_missing();
            check_cell_budget(columns.size(), rows + 1, present + 1);
        }
        Column& c = columns[it->second];
        if (c.size() > rows) return;  // a later "x.1" element meeting the name given to a repeat
        push_text_or_missing(c, v);
        ++present;
    };

    for (auto ev = xml.next(); ev != XmlScanner::Event::eof; ev = xml.next()) {
        const std::size_t depth = xml.depth();
        if (ev == XmlScanner::Event::start) {
            if (depth == 2) {
                in_row = true;
                seen_in_row.clear();
                for (const auto& a : xml.attributes()) {
                    value.clear();
                    decode_xml_text(a.raw_value, value);
                    put(a.name, value);
                }
            } else if (depth == 3) {
                in_child = true;
                child_has_elements = false;
                child_name.assign(xml.name());
                value.clear();
            } else if (depth > 3) {
                child_has_elements = true;
            }
        } else if (ev == XmlScanner::Event::end) {
            const std::size_t closed = depth + 1;
            if (closed == 3 && in_child) {
                in_child = false;
                // Indentation around nested elements is layout, not a value.
                if (child_has_elements && value.find_first_not_of(" \t\r\n") == std::string::npos)
                    value.clear();
                put(child_name, value);
            } else if (closed == 2 && in_row) {
                in_row = false;
                ++rows;
                for (auto& c : columns)
                    while (c.size() < rows) c.push_missing();
            }
        } else if (in_child && depth == 3) {
            xml.append_text(value);  // the text directly inside the child element
        }
    }
    if (rows == 0) throw ReadFailure("The XML holds no rows: its root element has no child elements.");
    if (columns.empty()) throw ReadFailure("The XML rows hold no values.");

    for (auto& c : columns) infer_column_type(c);
    ExportTable table;
    table.names = unique_column_names(std::move(names));
    table.columns = std::move(columns);
    return table;
}

}  // namespace hv::ingest
