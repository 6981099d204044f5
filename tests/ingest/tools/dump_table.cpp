// Reads an export with _read_any and prints its table as JSON:
//   {"names": [...], "columns": [[cell, ...], ...]}
// A cell is null (missing), a number, true/false, or a string; infinities print as the
// strings "inf" and "-inf". A read failure prints {"error": message} and exits with 1.
#include <cmath>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include <nlohmann/json.hpp>

#include "ingest/readers.hpp"

int main(int argc, char** argv) {
    if (argc != 2 && argc != 3) {
        std::cerr << "usage: dump_table FILE [NAME]\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::cerr << "cannot open " << argv[1] << "\n";
        return 2;
    }
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::string name = argc == 3 ? argv[2] : argv[1];
    nlohmann::ordered_json out;
    try {
        hv::core::ExportTable t = hv::ingest::_read_any(bytes, name);
        out["names"] = t.names;
        nlohmann::json cols = nlohmann::json::array();
        for (const auto& c : t.columns) {
            nlohmann::json cells = nlohmann::json::array();
            for (std::size_t r = 0; r < c.size(); ++r) {
                switch (c.kind(r)) {
                    case hv::core::CellKind::missing: cells.push_back(nullptr); break;
                    case hv::core::CellKind::boolean: cells.push_back(c.number(r) != 0); break;
                    case hv::core::CellKind::text: cells.push_back(std::string(c.text(r))); break;
                    case hv::core::CellKind::number: {
                        double v = c.number(r);
                        if (std::isinf(v)) cells.push_back(v > 0 ? "inf" : "-inf");
                        else cells.push_back(v);
                        break;
                    }
                }
            }
            cols.push_back(std::move(cells));
        }
        out["columns"] = std::move(cols);
    } catch (const hv::ingest::ReadFailure& e) {
        std::cout << nlohmann::json{{"error", e.what()}}.dump() << "\n";
        return 1;
    }
    std::cout << out.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
    return 0;
}
