// Feeds arbitrary bytes to the HTML reader: it must return a table or throw ReadFailure, and
// the table it returns must be rectangular, each column's arrays one entry per row and each
// text cell inside its column's pool. The metadata detection reads the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "ingest/detect_metadata.hpp"
#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"

namespace {

void check(const hv::core::ExportTable& t) {
    if (t.names.size() != t.columns.size()) std::abort();
    for (const auto& c : t.columns) {
        const std::size_t n = c.size();
        if (n != t.rows()) std::abort();
        if (!c.numbers.empty() && c.numbers.size() != n) std::abort();
        if (c.text_start.size() != c.text_size.size()) std::abort();
        if (!c.text_start.empty() && c.text_start.size() != n) std::abort();
        for (std::size_t r = 0; r < n; ++r) {
            const auto k = c.kind(r);
            if ((k == hv::core::CellKind::number || k == hv::core::CellKind::boolean) && c.numbers.empty())
                std::abort();
            if (k == hv::core::CellKind::text &&
                (c.text_start.empty() ||
                 std::size_t{c.text_start[r]} + c.text_size[r] > c.text_pool.size()))
                std::abort();
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        check(hv::ingest::read_html(bytes));
    } catch (const hv::ingest::ReadFailure&) {
    }
    try {
        for (const hv::core::ExportTable& t : hv::ingest::read_html_tables(bytes)) check(t);
    } catch (const hv::ingest::ReadFailure&) {
    }
    const hv::core::ExportMetadata m = hv::ingest::detect_metadata(bytes);
    if (!m.period_start.empty() && m.period_start.size() != 10) std::abort();
    return 0;
}
