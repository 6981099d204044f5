// Feeds arbitrary bytes to the HTML reader: it must return a table or throw ReadFailure, and
// the table it returns must be rectangular. The metadata detection reads the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ingest/detect_metadata.hpp"
#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        hv::core::ExportTable t = hv::ingest::read_html(bytes);
        if (t.names.size() != t.columns.size()) std::abort();
        for (const auto& c : t.columns)
            if (c.size() != t.rows()) std::abort();
    } catch (const hv::ingest::ReadFailure&) {
    }
    try {
        for (const hv::core::ExportTable& t : hv::ingest::read_html_tables(bytes)) {
            if (t.names.size() != t.columns.size()) std::abort();
            for (const auto& c : t.columns)
                if (c.size() != t.rows()) std::abort();
        }
    } catch (const hv::ingest::ReadFailure&) {
    }
    const hv::core::ExportMetadata m = hv::ingest::detect_metadata(bytes);
    if (!m.period_start.empty() && m.period_start.size() != 10) std::abort();
    return 0;
}
