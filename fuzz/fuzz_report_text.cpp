// Feeds arbitrary bytes to the text form of the MT4 report and to the metadata detection: the
// reader returns nothing, a rectangular table or throws ReadFailure; metadata dates and the
// window taken from them are "YYYY-MM-DD".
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
        if (auto t = hv::ingest::read_report_text(bytes)) {
            if (t->names.size() != t->columns.size()) std::abort();
            for (const auto& c : t->columns)
                if (c.size() != t->rows()) std::abort();
        }
    } catch (const hv::ingest::ReadFailure&) {
    }
    const hv::core::ExportMetadata m = hv::ingest::detect_metadata(bytes);
    for (const auto& date : {m.period_start, m.period_end})
        if (!date.empty() && date.size() != 10) std::abort();
    const hv::core::Window w = hv::ingest::window_or_period({}, m);
    if (!w.empty() && (w.start.size() != 10 || w.end.size() != 10)) std::abort();
    return 0;
}
