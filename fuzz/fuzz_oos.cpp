// Feeds arbitrary bytes to the out-of-sample extraction as every kind of file (a trade list, a
// single-test report, a workbook, a table of passes), and its first line to the money-text
// reader: nothing may throw, and every metric found must be a number with its source named.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "oos/extract.hpp"
#include "oos/money_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    const std::string_view line = bytes.substr(0, std::min<std::size_t>(bytes.find('\n'), 256));
    const hv::oos::ValueText v = hv::oos::parse_value_text(line);
    if ((v.amount && std::isnan(*v.amount)) || (v.percent && std::isnan(*v.percent))) std::abort();
    for (const char* name : {"later.csv", "ReportTester.html", "report.xlsx", "later.xml"}) {
        const hv::oos::Extraction e = hv::oos::extract_oos_metrics(bytes, name);
        if (!e.metrics) {
            if (e.failure.empty()) std::abort();
            continue;
        }
        for (const auto& [key, value] : *e.metrics) {
            if (std::isnan(value)) std::abort();
            if (!e.sources.count(key)) std::abort();
        }
        if (e.n_rows < 1) std::abort();
    }
    return 0;
}
