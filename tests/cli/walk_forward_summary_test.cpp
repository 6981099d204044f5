// `halvenor analyze` on a forward-tested optimisation: the summary says whether the in-sample
// ranking carried over, and the JSON ends with the measurement.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/run_halvenor.hpp"
#include "evaluate/forward_export_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using hv::cli::testing::halvenor;

TEST(WalkForwardSummary, VerdictLineAndLastJsonKey) {
    const fs::path file = fs::temp_directory_path() / ("hv_forward_" + std::to_string(::getpid()) + ".xml");
    std::ofstream(file, std::ios::binary) << hv::evaluate::testing::forward_export(80);

    const auto text = halvenor("analyze '" + file.string() + "'");
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_NE(text.out.find("In-sample ranking out-of-sample: reverses"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("reversed out-of-sample"), std::string::npos);  // the warning

    const auto json = halvenor("analyze --json '" + file.string() + "'");
    ASSERT_EQ(json.status, 0) << json.err;
    const auto j = nlohmann::ordered_json::parse(json.out);
    EXPECT_EQ(std::prev(j.end()).key(), "walk_forward");
    EXPECT_EQ(j["walk_forward"]["verdict"], "reverses");
    EXPECT_EQ(j["walk_forward"]["n_passes"], 80);
    fs::remove(file);
}

}  // namespace
