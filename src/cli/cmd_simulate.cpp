// `halvenor simulate --pf X --win-rate W [--firm F] [--risk R] [--tpd T]`: one two-phase
// prop-firm challenge with the trader's own numbers, printed as JSON. An unknown firm is
// simulated under the "ftmo" rules; the risk per trade is held within 0.05 to 10 % and the
// trade rate within 0.05 to 50 a day, as on the simulation page.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "cli/commands.hpp"
#include "core/number_text.hpp"
#include "simulator/challenge.hpp"
#include "simulator/firms.hpp"

namespace hv::cli {

namespace {

constexpr const char* USAGE =
    "usage: halvenor simulate --pf X --win-rate W [--firm F] [--risk R] [--tpd T]\n"
    "  --pf X        profit factor\n"
    "  --win-rate W  win rate in percent\n"
    "  --firm F      ftmo (default), the5ers_new or the5ers_classic\n"
    "  --risk R      risk per trade in percent, 0.05 to 10 (default 1.0)\n"
    "  --tpd T       trades per day, 0.05 to 50 (default 1.0)\n";

struct SimulateArgs {
    std::optional<double> pf, win_rate;
    double risk = 1.0;
    double tpd = 1.0;
    std::string firm = "ftmo";
};

// The parsed arguments, or nullopt with `error` set (empty for a plain request for help).
std::optional<SimulateArgs> parse(const Args& args, std::string& error) {
    SimulateArgs out;
    for (std::size_t i = 0; i < args.size(); ++i) {
        const std::string& a = args[i];
        if (a == "-h" || a == "--help") {
            error.clear();
            return std::nullopt;
        }
        double* number = a == "--risk" ? &out.risk : a == "--tpd" ? &out.tpd : nullptr;
        const bool known = number || a == "--pf" || a == "--win-rate" || a == "--firm";
        if (!known) {
            error = a.rfind("--", 0) == 0 ? "unknown option " + a : "unexpected argument '" + a + "'";
            return std::nullopt;
        }
        if (i + 1 >= args.size()) {
            error = a + " needs a value";
            return std::nullopt;
        }
        const std::string& text = args[++i];
        if (a == "--firm") {
            out.firm = text;
            continue;
        }
        const auto v = core::parse_decimal_trimmed(text);
        if (!v || !std::isfinite(*v)) {
            error = a + " takes a number, got '" + text + "'";
            return std::nullopt;
        }
        if (a == "--pf") out.pf = *v;
        else if (a == "--win-rate") out.win_rate = *v;
        else *number = *v;
    }
    if (!out.pf || !out.win_rate) {
        error = !out.pf ? "--pf is required" : "--win-rate is required";
        return std::nullopt;
    }
    return out;
}

}  // namespace

int run_simulate(const Args& args) {
    std::string error;
    const auto parsed = parse(args, error);
    if (!parsed) {
        if (!error.empty()) std::fprintf(stderr, "halvenor simulate: %s\n", error.c_str());
        std::fputs(USAGE, stderr);
        return error.empty() ? 0 : 2;
    }
    const std::string firm = simulator::find_firm(parsed->firm) ? parsed->firm : "ftmo";
    const simulator::ChallengeResult r = simulator::simulate_challenge(
        *parsed->pf, *parsed->win_rate,
        {.firm = firm,
         .risk_pct = std::clamp(parsed->risk, 0.05, 10.0),
         .trades_per_day = std::clamp(parsed->tpd, 0.05, 50.0)});
    std::cout << simulator::public_dict(r).dump(2) << "\n";
    return 0;
}

}  // namespace hv::cli
