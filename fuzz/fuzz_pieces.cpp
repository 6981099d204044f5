// Differential: the SpreadsheetML reader must give the same table (or the same failure) whether
// a document is read in one pass or cut into small pieces read on threads, and the worksheet
// reader whether the inflated sheet is scanned in one chunk in one pass or in tiny chunks and
// pieces on threads.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"

namespace {

struct Outcome {
    std::string error;
    hv::core::ExportTable table;
};

bool same_cells(const hv::core::Column& a, const hv::core::Column& b) {
    if (a.size() != b.size()) return false;
    for (std::size_t r = 0; r < a.size(); ++r) {
        if (a.kind(r) != b.kind(r)) return false;
        if (a.text(r) != b.text(r)) return false;
        double x = a.number(r), y = b.number(r);
        if (!(x == y || (x != x && y != y))) return false;
    }
    return true;
}

void expect_same(const Outcome& a, const Outcome& b) {
    if (a.error != b.error || a.table.names != b.table.names || a.table.width() != b.table.width()) std::abort();
    for (std::size_t c = 0; c < a.table.width(); ++c)
        if (!same_cells(a.table.columns[c], b.table.columns[c])) std::abort();
}

template <class F>
Outcome run(F f) {
    Outcome o;
    try {
        o.table = f();
    } catch (const hv::ingest::ReadFailure& e) {
        o.error = e.what();
    }
    return o;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    expect_same(run([&] { return hv::ingest::read_spreadsheetml_in_pieces(bytes, std::size_t{1} << 40); }),
                run([&] { return hv::ingest::read_spreadsheetml_in_pieces(bytes, 1024); }));
    hv::ingest::WorkbookOptions one, small;
    one.chunk_bytes = std::size_t{1} << 40;
    one.threads = 1;
    small.chunk_bytes = 64;
    small.threads = 3;
    expect_same(run([&] { return hv::ingest::read_workbook(bytes, one); }),
                run([&] { return hv::ingest::read_workbook(bytes, small); }));
    return 0;
}
