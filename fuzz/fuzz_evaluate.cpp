// Feeds small delimited text through the whole evaluation: reader, column plan, profiles,
// landscape, scores, checklist, warnings, and the out-of-sample comparison of the same bytes
// against the result. (The challenge simulation is left out: its Monte Carlo runs take seconds
// per input under the sanitizers, and it only reads four numbers of the result.) The evaluation
// must return a result (ok or with an error text) or raise only the failure for an export
// without two distinct results; an ok result and its comparison must hold only finite numbers.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

#include "core/records.hpp"
#include "evaluate/analysis.hpp"

namespace {

// Aborts on a NaN or an infinity anywhere in the record; `path` names it for the report.
void check_finite(const hv::core::Json& j, const std::string& path) {
    if (j.is_number_float() && !std::isfinite(j.get<double>())) {
        std::fprintf(stderr, "non-finite number at %s\n", path.c_str());
        std::abort();
    }
    if (j.is_object())
        for (auto it = j.begin(); it != j.end(); ++it)
            check_finite(it.value(), path + "." + it.key());
    if (j.is_array())
        for (std::size_t i = 0; i < j.size(); ++i)
            check_finite(j[i], path + "[" + std::to_string(i) + "]");
}

bool is_single_result_failure(const std::invalid_argument& e) {
    return std::string_view(e.what()).starts_with("Every pass in this export has the same result");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > 4096) return -1;  // small exports: the engine's cost grows with the passes
    std::string_view bytes(reinterpret_cast<const char*>(data), size);
    try {
        hv::core::EvalResult r = hv::evaluate::evaluate(bytes, "fuzz.csv");
        if (!r.ok) {
            if (!r.error || r.error->empty()) std::abort();
            return 0;
        }
        check_finite(hv::core::public_dict(r), "result");
        hv::core::Json oos = hv::evaluate::_run_oos(r, bytes, "oos.csv");
        // The out-of-sample side of a row is the file's own median, which may be an infinite
        // profit factor as written in the file (shown as null); every other number is derived.
        if (oos.contains("rows"))
            for (auto& row : oos["rows"]) row.erase("oos");
        check_finite(oos, "oos");
    } catch (const std::invalid_argument& e) {
        if (!is_single_result_failure(e)) {
            std::fprintf(stderr, "unexpected failure: %s\n", e.what());
            std::abort();
        }
    }
    return 0;
}
