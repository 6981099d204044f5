// The branding texts printed on every report.
#pragma once

#include <string>

namespace hv::report {

// The maker's web-site address: footer text and the call-to-action pill.
inline constexpr const char* WEBSITE = "keldmark.example";

struct Brand {
    std::string company = "KELDMARK";
    std::string division = "Halvenor";
    std::string website = WEBSITE;
    std::string tagline = "Guiding Your Strategy · Revealing What Matters";
    std::string cta_title = "Your next step: confirm on out-of-sample data";
    std::string cta_body =
        "These inputs are the robust core of your optimization — a strong hypothesis, not a "
        "guarantee. Lock them, then validate on a clean out-of-sample and forward window before "
        "risking live capital.";
};

}  // namespace hv::report
