/*
 * Maps each analysis stage to two fixed texts, a short key for programs and a label for people,
 * both views of string literals that stay valid for the whole run.
 */
#include "evaluate/progress.hpp"

namespace hv::evaluate {

std::string_view stage_key(Stage stage) {
    switch (stage) {
        case Stage::reading: return "reading";
        case Stage::preparation: return "preparation";
        case Stage::input_impact: return "input_impact";
        case Stage::profiles: return "profiles";
        case Stage::recommendation: return "recommendation";
        case Stage::challenge: return "challenge";
        case Stage::out_of_sample: return "out_of_sample";
        case Stage::pdf: return "pdf";
    }
    // Reached only by a value outside the enumerators. With no default case, compilers can warn
    // when a new stage lacks its text here or in stage_label.
    return "";
}

std::string_view stage_label(Stage stage) {
    switch (stage) {
        case Stage::reading: return "Reading the export";
        case Stage::preparation: return "Preparing the passes";
        case Stage::input_impact: return "Measuring input impact";
        case Stage::profiles: return "Finding performance profiles";
        case Stage::recommendation: return "Choosing the recommended pass";
        case Stage::challenge: return "Simulating the prop-firm challenge";
        case Stage::out_of_sample: return "Comparing out-of-sample results";
        case Stage::pdf: return "Building the PDF report";
    }
    return "";
}

}  // namespace hv::evaluate
