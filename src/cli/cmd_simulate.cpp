// `halvenor simulate --pf X --win-rate W [--firm F] [--risk R] [--tpd T]`: one two-phase
// prop-firm challenge with the trader's own numbers, printed as JSON. The risk per trade is
// held within 0.05 to 10 % and the trade rate within 0.05 to 50 a day, as on the simulation
// page.
#include <algorithm>
#include <iostream>
#include <memory>
#include <string>

#include "cli/commands.hpp"
#include "cli/options.hpp"
#include "simulator/challenge.hpp"
#include "simulator/firms.hpp"

namespace hv::cli {

namespace {

struct SimulateOptions {
    std::string pf, win_rate;
    std::string risk = "1.0";
    std::string tpd = "1.0";
    std::string firm = "ftmo";
};

std::vector<std::string> firm_keys() {
    std::vector<std::string> keys;
    for (const auto& f : simulator::FIRMS) keys.emplace_back(f.key);
    return keys;
}

int run(const SimulateOptions& o) {
    const simulator::ChallengeResult r = simulator::simulate_challenge(
        number_of(o.pf), number_of(o.win_rate),
        {.firm = o.firm,
         .risk_pct = std::clamp(number_of(o.risk), 0.05, 10.0),
         .trades_per_day = std::clamp(number_of(o.tpd), 0.05, 50.0)});
    std::cout << simulator::public_dict(r).dump(2) << "\n";
    return 0;
}

}  // namespace

Subcommand add_simulate(CLI::App& root) {
    CLI::App* app =
        root.add_subcommand("simulate", "simulate a two-phase prop-firm challenge (JSON)");
    auto o = std::make_shared<SimulateOptions>();
    app->add_option("--pf", o->pf, "profit factor")->required()->check(number_check())->type_name("NUMBER");
    app->add_option("--win-rate", o->win_rate, "win rate in percent")
        ->required()
        ->check(number_check())->type_name("NUMBER");
    app->add_option("--firm", o->firm, "the challenge rules: " + listing(firm_keys()))
        ->check(key_check(firm_keys(), "firm"))
        ->type_name("KEY")
        ->capture_default_str();
    app->add_option("--risk", o->risk, "risk per trade in percent, held within 0.05 to 10")
        ->check(number_check())
        ->type_name("NUMBER")
        ->capture_default_str();
    app->add_option("--tpd", o->tpd, "trades per day, held within 0.05 to 50")
        ->check(number_check())
        ->type_name("NUMBER")
        ->capture_default_str();
    return {app, [o] { return run(*o); }};
}

}  // namespace hv::cli
