// Feeds arbitrary bytes to the test-window detection and the numeric coercion.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "core/numeric.hpp"
#include "ingest/detect_window.hpp"

// Aborts, so that the fuzzer reports a crash, when a found window lacks ten-character dates, a day
// count is negative, or one pushed text does not give exactly one number.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    hv::core::Window w = hv::ingest::detect_window(bytes);
    if (!w.empty() && (w.start.size() != 10 || w.end.size() != 10)) std::abort();
    // Runs for an empty window too.
    if (hv::core::_trading_days(w.start, w.end) < 0) std::abort();
    hv::core::Column c;
    c.push_text(bytes.substr(0, 64));
    if (hv::core::_to_numeric(c).size() != 1) std::abort();
    return 0;
}
