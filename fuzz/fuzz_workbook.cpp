// Feeds arbitrary bytes to one reader: it must return a table or throw ReadFailure, and the
// table it returns must be rectangular.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        hv::core::ExportTable t = hv::ingest::read_workbook(bytes);
        if (t.names.size() != t.columns.size()) std::abort();
        for (const auto& c : t.columns)
            if (c.size() != t.rows()) std::abort();
    } catch (const hv::ingest::ReadFailure&) {
    }
    // Every sheet, as the out-of-sample extraction reads a report workbook.
    try {
        for (const auto& sheet : hv::ingest::read_workbook_sheets(bytes)) {
            const hv::core::ExportTable& t = sheet.table;
            if (t.names.size() != t.columns.size()) std::abort();
            for (const auto& c : t.columns)
                if (c.size() != t.rows()) std::abort();
        }
    } catch (const hv::ingest::ReadFailure&) {
    }
    return 0;
}
