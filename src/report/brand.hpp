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
    // The call to action of a report whose inputs are not a robust core: the body of a "Fair"
    // report, then the title and body of a poorer one, then the body of a strategy unfit for
    // prop-firm challenges with its title.
    std::string cta_body_fair =
        "These inputs are a working hypothesis with real reliability gaps, not yet a robust core. "
        "Lock them, then let a clean out-of-sample and forward window decide before risking live "
        "capital.";
    std::string cta_title_weak = "Your next step: strengthen the backtest";
    std::string cta_body_weak =
        "These inputs are not yet a robust core: the backtest data cannot support them. Widen the "
        "sample, cut the inputs that do nothing and re-run the optimization before any "
        "out-of-sample test.";
    std::string cta_title_unfit = "Your next step: resolve the flagged inputs";
    std::string cta_body_unfit =
        "These inputs use mechanics that prop firms prohibit or that carry blow-up risk. Resolve "
        "the flagged inputs and re-run before any out-of-sample test or challenge.";
};

}  // namespace hv::report
