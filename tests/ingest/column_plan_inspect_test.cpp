// inspect_columns end to end over small uploads.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/inspect_columns.hpp"

namespace hv::ingest {
namespace {

using namespace hv::core;

// Compared with the plan's error by full equality, so rewording the message in inspect_columns
// must be matched here to the letter.
const std::string kTooFew =
    "Not enough optimization passes (need ~8+ rows). Export the full optimization results, not a "
    "single backtest.";

// A CSV of `rows` passes with an always-empty column and a constant input.
std::string csv(int rows) {
    // Each row follows from r alone, so expected values can be worked out by hand. Row 0 is
    // "1,-250.5,1.25,,100,1,42". Row 2 is "3,-50.5,3.25,,200,,42", whose Lots cell is left empty
    // to give an otherwise numeric input one gap.
    std::string s = "Pass,Profit,Profit Factor,Comment,StopLoss,Lots,Magic\n";
    for (int r = 0; r < rows; ++r)
        s += std::to_string(r + 1) + "," + std::to_string(100 * r - 250) + ".5," +
             std::to_string(1 + r % 3) + ".25,," + std::to_string(100 + 50 * r) + "," +
             (r == 2 ? "" : std::to_string(1 + r % 2)) + ",42\n";
    return s;
}

TEST(InspectColumns, SevenRowsAreTooFewEightAreEnough) {
    // A refused plan carries nothing over from the table it was read from: the row count stays 0
    // rather than 7, and no column names are listed.
    ColumnPlan seven = inspect_columns(csv(7), "export.csv");
    EXPECT_FALSE(seven.ok);
    EXPECT_EQ(seven.error, kTooFew);
    EXPECT_EQ(seven.n_rows, 0);
    EXPECT_TRUE(seven.all_columns.empty());

    ColumnPlan eight = inspect_columns(csv(8), "export.csv");
    EXPECT_TRUE(eight.ok);
    EXPECT_FALSE(eight.error.has_value());
    EXPECT_EQ(eight.n_rows, 8);
}

TEST(InspectColumns, PlanOfASmallExport) {
    ColumnPlan plan = inspect_columns(csv(10));  // default name: delimited text
    ASSERT_TRUE(plan.ok) << plan.error.value_or("");
    // The empty Comment column is dropped before anything else looks at the table.
    EXPECT_EQ(plan.all_columns, (std::vector<std::string>{"Pass", "Profit", "Profit Factor",
                                                          "StopLoss", "Lots", "Magic"}));
    using Pair = std::pair<std::string, std::string>;
    // All six metric keys appear in a fixed order even when no column matches; an empty column
    // name marks the unmatched ones. The comparison covers order as well as content.
    EXPECT_EQ(plan.metrics, (std::vector<Pair>{{"profit_factor", "Profit Factor"},
                                               {"recovery_factor", ""},
                                               {"sharpe", ""},
                                               {"drawdown", ""},
                                               {"trades", ""},
                                               {"net_profit", "Profit"}}));
    EXPECT_EQ(plan.params, (std::vector<std::string>{"StopLoss", "Lots"}));  // Lots: 9 of 10
    EXPECT_EQ(plan.ignored, (std::vector<std::string>{"Pass", "Magic"}));
    ASSERT_EQ(plan.preview.size(), 4u);
    // Preview cells are text under the column's own name, in file order and without the dropped
    // Comment column. That makes Lots index 4, which the check of row 2 below depends on.
    EXPECT_EQ(plan.preview[0], (std::vector<Pair>{{"Pass", "1"},
                                                  {"Profit", "-250.5"},
                                                  {"Profit Factor", "1.25"},
                                                  {"StopLoss", "100"},
                                                  {"Lots", "1"},
                                                  {"Magic", "42"}}));
    EXPECT_EQ(plan.preview[2][4], (Pair{"Lots", ""}));  // a missing cell shows as empty text
    EXPECT_TRUE(plan.window_start.empty());

    // In the JSON form the lists of pairs become objects looked up by name. Row 3 has the profit
    // 100 * 3 - 250 = 50 followed by ".5", hence the text "50.5".
    Json j = public_dict(plan);
    EXPECT_EQ(j["preview"][3]["Profit"], "50.5");
    EXPECT_EQ(j["metrics"]["net_profit"], "Profit");
}

TEST(InspectColumns, WindowFromTheFileHead) {
    std::string s = "Period,Profit,Note\n";
    // The note holds a comma, so it is quoted to stay one cell. It sits in the first data row,
    // close enough to the start of the file for the window search to reach it, and the other eight
    // rows only bring the count above the minimum.
    for (int r = 0; r < 9; ++r)
        s += std::to_string(r) + "," + std::to_string(r * 3) + "," +
             (r == 0 ? "\"EURUSD,M15 2024.01.02-2024.06.28\"" : "x") + "\n";
    ColumnPlan plan = inspect_columns(s, "sweep.csv");
    ASSERT_TRUE(plan.ok);
    EXPECT_EQ(plan.window_start, "2024-01-02");
    EXPECT_EQ(plan.window_end, "2024-06-28");
    EXPECT_EQ(plan.window_label, "");  // only a Title element carries a label
}

TEST(InspectColumns, UnreadableFilesGiveAPlanWithTheReadersMessage) {
    // One broken upload for each of three file types: bytes that are no archive, XML that stops
    // inside a cell, and a well-formed page that has no table. None of them may throw out of
    // inspect_columns; the failure has to arrive as a plan.
    for (auto [bytes, name] : std::vector<std::pair<std::string, std::string>>{
             {"not a zip at all", "broken.xlsx"},
             {"<Workbook><Table><Row><Cell>", "broken.xml"},
             {"<html><body><p>no table</p></body></html>", "page.html"}}) {
        ColumnPlan plan = inspect_columns(bytes, name);
        EXPECT_FALSE(plan.ok) << name;
        ASSERT_TRUE(plan.error) << name;
        // rfind with start position 0 can match only at the beginning, so this is a prefix test.
        // The size check after it demands that the reader's own message follows the prefix.
        EXPECT_EQ(plan.error->rfind("Could not read the file: ", 0), 0u) << *plan.error;
        EXPECT_GT(plan.error->size(), std::string("Could not read the file: ").size()) << name;
    }
}

TEST(InspectColumns, RowsAreCountedEvenWhenEveryColumnIsEmpty) {
    // Every cell is blank, so both columns are dropped, yet the nine rows must still pass the
    // minimum of eight. Counting rows from the remaining columns would give 0 and refuse the file.
    // The preview likewise keeps its four rows, each without any cells.
    std::string s = "Pass,Profit\n";
    for (int r = 0; r < 9; ++r) s += ",\n";
    ColumnPlan plan = inspect_columns(s, "blank.csv");
    ASSERT_TRUE(plan.ok) << plan.error.value_or("");
    EXPECT_EQ(plan.n_rows, 9);
    EXPECT_TRUE(plan.all_columns.empty());
    EXPECT_TRUE(plan.params.empty());
    EXPECT_TRUE(plan.ignored.empty());
    ASSERT_EQ(plan.preview.size(), 4u);
    EXPECT_TRUE(plan.preview[0].empty());
}

TEST(InspectColumns, EmptyFileIsNotAPlan) {
    // Zero bytes must yield an error in the plan; its wording is left open here, unlike the
    // message for too few rows.
    ColumnPlan plan = inspect_columns("", "empty.csv");
    EXPECT_FALSE(plan.ok);
    ASSERT_TRUE(plan.error);
}

}  // namespace
}  // namespace hv::ingest
