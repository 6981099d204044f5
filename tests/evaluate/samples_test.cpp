// evaluate on the real exports traders published (skipped when the samples folder is absent):
// every export ends in a finished result, an early error or the single-result failure, and a
// finished result recommends a row that is in the file with the metrics it reports.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>

#include "core/column_plan.hpp"
#include "core/format.hpp"
#include "core/numeric.hpp"
#include "ingest/readers.hpp"
#include "evaluate/evaluate.hpp"
#include "evaluate/prepare.hpp"
#include "sample_files.hpp"

namespace hv::evaluate {
namespace {

using test_files::SAMPLES;

std::ptrdiff_t column(const core::ExportTable& t, const std::string& name) {
    for (std::size_t c = 0; c < t.names.size(); ++c)
        if (t.names[c] == name) return static_cast<std::ptrdiff_t>(c);
    return -1;
}

// The file row whose Pass column holds `id`, or -1.
std::ptrdiff_t row_of_pass(const core::ExportTable& t, long long id) {
    std::ptrdiff_t c = column(t, "Pass");
    if (c < 0) return -1;
    core::NumericColumn pass = core::_to_numeric(t.columns[c]);
    for (std::size_t r = 0; r < pass.size(); ++r)
        if (pass[r] == static_cast<double>(id)) return static_cast<std::ptrdiff_t>(r);
    return -1;
}

TEST(Samples, EveryExportEndsInAResultOrAKnownFailure) {
    if (!std::filesystem::is_directory(SAMPLES)) GTEST_SKIP() << "no samples folder";
    int finished = 0;
    for (const auto& entry : std::filesystem::directory_iterator(SAMPLES)) {
        std::string name = entry.path().filename().string();
        if (name == "README.md") continue;
        SCOPED_TRACE(name);
        std::string data = test_files::read_bytes(entry.path());
        core::EvalResult r;
        try {
            r = evaluate(data, name);
        } catch (const std::invalid_argument& e) {
            EXPECT_NE(std::string(e.what()).find("same result"), std::string::npos) << e.what();
            continue;
        }
        if (!r.ok) {
            // The MetaTrader 4 reports (HTML and text) always give a full result.
            EXPECT_FALSE(name.starts_with("mt4_")) << r.error.value_or("");
            ASSERT_TRUE(r.error.has_value());
            const std::string& e = *r.error;
            bool known = e.rfind(ERR_READ, 0) == 0 || e == ERR_FEW_ROWS || e == ERR_NO_PERFORMANCE ||
                         e == ERR_FEW_CLEAN_ROWS;
            EXPECT_TRUE(known) << e;
            continue;
        }
        ++finished;
        // Exports with a Pass column: the recommended pass is that row of the file.
        core::ExportTable table = ingest::_read_any(data, name);
        if (column(table, "Pass") < 0) continue;
        std::ptrdiff_t row = row_of_pass(table, r.rec_pass["pass_id"].get<long long>());
        ASSERT_GE(row, 0) << r.rec_pass.dump();
        core::AutoPlan plan = core::_auto_plan(table);
        const std::pair<const char*, const char*> keys[] = {
            {"profit_factor", "pf"}, {"trades", "trades"}, {"net_profit", "profit"}};
        for (const auto& [metric, key] : keys) {
            const std::string* col = plan.metric(metric);
            if (!col || !r.rec_pass.contains(key)) continue;
            core::NumericColumn values = core::_to_numeric(table.columns[column(table, *col)]);
            EXPECT_DOUBLE_EQ(r.rec_pass[key].get<double>(), core::round_to(values[row], 3)) << key;
        }
        for (const auto& p : r.params) {
            core::NumericColumn values = core::_to_numeric(table.columns[column(table, p.name)]);
            if (std::isnan(values[row])) continue;  // a missing cell was filled with the median
            EXPECT_NEAR(p.recommended, values[row], 1e-6 + 1e-6 * std::fabs(values[row])) << p.name;
        }
    }
    EXPECT_GT(finished, 0);
}

}  // namespace
}  // namespace hv::evaluate
