// Feeds arbitrary bytes to one reader: it must return a table or throw ReadFailure, and the
// table it returns must be rectangular. The same bytes read in small stretches (the chunk size
// taken from the first byte, at most some thirty stretches) must give exactly the same table,
// or the same failure.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"

namespace {

bool same_column(const hv::core::Column& a, const hv::core::Column& b) {
    if (a.kinds != b.kinds || a.text_start != b.text_start || a.text_size != b.text_size ||
        a.text_pool != b.text_pool || a.numbers.size() != b.numbers.size())
        return false;
    return a.numbers.empty() ||
           std::memcmp(a.numbers.data(), b.numbers.data(), a.numbers.size() * sizeof(double)) == 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string whole_failure;
    hv::core::ExportTable t;
    try {
        t = hv::ingest::read_delimited(bytes);
        if (t.names.size() != t.columns.size()) std::abort();
        for (const auto& c : t.columns)
            if (c.size() != t.rows()) std::abort();
    } catch (const hv::ingest::ReadFailure& e) {
        whole_failure = e.what();
    }
    if (size == 0) return 0;
    const std::size_t chunk = std::max<std::size_t>(1 + data[0], size / 32);
    try {
        const hv::core::ExportTable parts = hv::ingest::read_delimited_in_chunks(bytes, chunk, 2);
        if (!whole_failure.empty() || parts.names != t.names || parts.columns.size() != t.columns.size())
            std::abort();
        for (std::size_t i = 0; i < t.columns.size(); ++i)
            if (!same_column(parts.columns[i], t.columns[i])) std::abort();
    } catch (const hv::ingest::ReadFailure& e) {
        if (whole_failure != e.what()) std::abort();
    }
    return 0;
}
