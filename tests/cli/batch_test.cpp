// `halvenor batch`: one JSON line per file, in the order of the files, errors as lines of their
// own, and the exit code telling whether anything at all was analysed.
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "cli/run_halvenor.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

using hv::cli::testing::CommandRun;
using hv::cli::testing::halvenor;

// Each test gets an empty "in" folder for the files to analyse and a "pdf" folder for reports,
// both under a directory named after the process id and removed at the end.
class Batch : public ::testing::Test {
protected:
    void SetUp() override {
        dir = fs::temp_directory_path() / ("hv_batch_" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir / "in");
        fs::create_directories(dir / "pdf");
    }
    void TearDown() override { fs::remove_all(dir); }

    void write(const std::string& name, const std::string& bytes) {
        // The temporary stream closes at the end of the statement, so the bytes are written out
        // before a command reads the file. Binary mode keeps line ends as given.
        std::ofstream(dir / "in" / name, std::ios::binary) << bytes;
    }
    // Parses standard output line by line. A line that is not JSON, even an empty one, makes parse
    // throw and so fails the test, which catches stray text among the records.
    static std::vector<Json> lines(const std::string& out) {
        std::vector<Json> result;
        std::istringstream in(out);
        for (std::string line; std::getline(in, line);) result.push_back(Json::parse(line));
        return result;
    }

    fs::path dir;
};

// A plain path without quotes, because it is handed to copy_file and not to a command line.
const fs::path EXAMPLE = fs::path(HV_SOURCE_DIR) / "examples/optimization_export.xml";

// One good file is enough for exit code 0, although the other two fail. With three jobs the files
// may finish in a different order, yet the lines must follow the names.
TEST_F(Batch, FolderWithGoodBadAndEmptyFilesGivesThreeLinesInNameOrder) {
    fs::copy_file(EXAMPLE, dir / "in" / "a_good.xml");
    write("b_bad.csv", "this,is\nnot,an export\n");
    write("c_empty.csv", "");
    const CommandRun r =
        halvenor("batch '" + (dir / "in").string() + "' --jobs 3 --pdf-dir '" + (dir / "pdf").string() + "'");
    ASSERT_EQ(r.status, 0) << r.err;
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 3u) << r.out;
    EXPECT_EQ(out[0]["source"], (dir / "in" / "a_good.xml").string());
    ASSERT_TRUE(out[0]["result"].is_object()) << out[0].dump();
    EXPECT_TRUE(out[0]["result"]["ok"].get<bool>());
    EXPECT_GT(out[0]["result"]["n_passes"].get<long long>(), 0);
    EXPECT_TRUE(out[0].contains("sims") && out[0].contains("sims_1pct"));
    EXPECT_FALSE(out[0].contains("error"));
    ASSERT_TRUE(out[0]["pdf"].is_string());
    EXPECT_TRUE(fs::exists(out[0]["pdf"].get<std::string>()));
    // A failed file has a non-empty error and no result, so a reader can tell the two kinds of
    // line apart by their keys.
    for (int i : {1, 2}) {
        EXPECT_TRUE(out[i]["error"].is_string() && !out[i]["error"].get<std::string>().empty())
            << out[i].dump();
        EXPECT_FALSE(out[i].contains("result"));
    }
    EXPECT_EQ(out[1]["source"], (dir / "in" / "b_bad.csv").string());
    EXPECT_EQ(out[2]["source"], (dir / "in" / "c_empty.csv").string());
    EXPECT_TRUE(r.err.empty()) << r.err;  // no progress line when stderr is not a terminal
}

// Files are named directly here instead of through a folder. One that does not exist still gets
// its own error line, in its place in the order, and does not stop the run.
TEST_F(Batch, NothingAnalysableExitsTwoWithALinePerFile) {
    write("bad.csv", "x\n1\n");
    const fs::path missing = dir / "in" / "missing.csv";
    const CommandRun r = halvenor("batch '" + (dir / "in" / "bad.csv").string() + "' '" + missing.string() + "'");
    EXPECT_EQ(r.status, 2);
    const auto out = lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(out[1]["source"], missing.string());
    for (const auto& l : out) EXPECT_TRUE(l["error"].is_string()) << l.dump();
}

TEST_F(Batch, SameLinesWhateverTheJobCount) {
    // Three copies of the example and an empty file make four lines, so the comparison covers
    // results as well as an error, and four jobs can work on one file each.
    for (const char* name : {"1.xml", "2.xml", "3.xml"}) fs::copy_file(EXAMPLE, dir / "in" / name);
    write("4.csv", "");
    const std::string in = "'" + (dir / "in").string() + "'";
    const CommandRun one = halvenor("batch " + in + " --jobs 1");
    const CommandRun four = halvenor("batch " + in + " --jobs 4");
    ASSERT_EQ(one.status, 0) << one.err;
    ASSERT_EQ(four.status, 0) << four.err;
    auto a = lines(one.out), b = lines(four.out);
    ASSERT_EQ(a.size(), 4u);
    ASSERT_EQ(b.size(), 4u);
    for (std::size_t i = 0; i < a.size(); ++i) {
        // Pointers let the erasures change the parsed lines themselves. The error line has no
        // result; without the check, indexing it would add one.
        for (auto* l : {&a[i], &b[i]})
            if (l->contains("result")) {
                // Each analysis draws a fresh report id and stamps its time.
                (*l)["result"].erase("report_id");
                (*l)["result"].erase("created_utc");
            }
        EXPECT_TRUE(a[i] == b[i]) << "line " << i;
    }
    // The lines of both runs were compared above, so looking at one run is enough here.
    EXPECT_EQ(a[3]["source"], (dir / "in" / "4.csv").string());
}

}  // namespace
