// Writes the report of every fixture into the folder given as the argument (default: the
// current folder), so their pages can be rendered with pdftoppm and looked at.
#include <filesystem>
#include <iostream>
#include <string>

#include "report/build.hpp"
#include "report/fixture.hpp"

using namespace hv;
using namespace hv::report;
using namespace hv::report::testing;

// Each `write` call yields one PDF named after its fixture and prints its path, so the output can
// be fed to a renderer. Files of an earlier run are replaced.
int main(int argc, char** argv) {
    const std::filesystem::path dir = argc > 1 ? argv[1] : ".";
    std::filesystem::create_directories(dir);
    ReportExtras full;
    full.sims = sample_sims();
    full.sims_1pct = sample_sims();
    full.oos = sample_oos();

    // The extras are a parameter because they decide the optional pages: simulations bring the
    // challenge page and a comparison brings the out-of-sample page.
    auto write = [&](const std::string& name, const core::EvalResult& r, const ReportExtras& x) {
        const std::string path = (dir / (name + ".pdf")).string();
        build_report(r, path, x);
        std::cout << path << "\n";
    };

    // Puts range notes, an edge mark and a no-effect note on one inputs page, to show how they sit
    // together.
    core::EvalResult sample = sample_result();
    sample.params[0].note = core::NOTE_OUTSIDE_RANGE;
    sample.params[1].note = core::NOTE_OUTSIDE_RANGE;
    sample.params[2].at_edge = "min";
    sample.params[5].note = core::NOTE_NO_EFFECT;
    write("sample", sample, full);

    core::EvalResult long_names = sample_result(14);
    long_names.source_name =
        "EURUSD_H1_MyVeryLongExpertAdvisorName_with_every_setting_in_the_name_2019-2025_full.xml";
    for (std::size_t i = 0; i < long_names.params.size(); ++i)
        long_names.params[i].name = "Very_Long_Input_Name_For_The_Trailing_Stop_Distance_" +
                                    std::to_string(i + 1);
    // These lists hold names, not indexes. They must be rebuilt after the renaming, or the plan
    // page would still list the old short names.
    long_names.no_effect.clear();
    long_names.edge_inputs.clear();
    long_names.dd_drivers.clear();
    for (const auto& p : long_names.params) {
        if (p.no_effect) long_names.no_effect.push_back(p.name);
        if (!p.at_edge.empty()) long_names.edge_inputs.push_back(p.name);
        if (p.dd_driver) long_names.dd_drivers.push_back(p.name);
    }
    long_names.strategy_level = "caution";
    long_names.strategy_headline = "Usable, but review these against your firm's rules first.";
    long_names.strategy_flags = core::Json::array(
        {core::Json{{"level", "caution"},
                    {"title", "Many simultaneous positions"},
                    {"detail", "Several open trades at once concentrate risk."},
                    {"inputs", core::Json::array({long_names.params[3].name})}}});
    write("long_names", long_names, full);

    core::EvalResult cjk = sample_result(8);
    cjk.source_name = "黄金策略_XAUUSD_M15_优化结果.xml";
    // Eight names for the eight inputs asked for above; the loop below indexes this array by
    // input, so the two counts must stay equal.
    const char* names[] = {"止损点数", "止盈点数", "移動平均期間", "ロットサイズ",
                           "最大ポジション数", "趋势过滤", "入場時間", "出場時間"};
    for (std::size_t i = 0; i < cjk.params.size(); ++i) cjk.params[i].name = names[i];
    cjk.no_effect = {names[5], names[6], names[7]};
    cjk.edge_inputs = {names[2]};
    cjk.dd_drivers = {names[1]};
    write("cjk_names", cjk, full);

    // Forty rows exceed the 30 that fit the first inputs page, so this one shows a continuation.
    write("forty_inputs", sample_result(40), full);

    // Empty extras leave out both optional pages, the smallest report of the set.
    core::EvalResult none = sample_result(0);
    write("no_inputs", none, {});

    write("no_drawdown", without_drawdown(sample_result()), full);
    write("far_firm_limit", far_firm_limit(sample_result()), full);

    // Works on a copy because `with_metrics_at` is given a pointer to the comparison inside it;
    // `full` keeps its ordinary numbers. The dereference needs `oos` to be set, which it is from
    // the top of `main`.
    ReportExtras extreme = full;
    const core::EvalResult huge = with_metrics_at(sample_result(), 1e308, &*extreme.oos);
    write("metrics_at_1e308", huge, extreme);
    return 0;
}
