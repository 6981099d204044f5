// How input names are shown in every list of the report: one rule, cut in the middle so that
// names sharing a long beginning stay apart, never wider than the name column.
#include <gtest/gtest.h>

#include <string>

#include "report/fonts.hpp"
#include "report/names.hpp"

namespace hv::report {
namespace {

std::size_t chars(const std::string& s) {
    std::size_t n = 0;
    for (unsigned char c : s) n += (c & 0xC0) != 0x80;
    return n;
}

TEST(ShownName, CutInTheMiddleInsideTheColumn) {
    struct Case {
        std::string name, shown;
    };
    const Case cases[] = {
        {std::string(30, 'n'), std::string(30, 'n')},  // 30 characters stay whole
        // 31 characters keep 28: the first 19, an ellipsis, the last 9.
        {std::string(29, 'n') + "xy", std::string(19, 'n') + "…" + std::string(7, 'n') + "xy"},
        {"Very_Long_Input_Name_For_The_Trailing_Stop_Distance_1",
         "Very_Long_Input_Nam…istance_1"},
        {"Fast", "Fast"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(shown_name(c.name), c.shown) << c.name;

    // Names that differ only at their end are still told apart.
    EXPECT_NE(shown_name("Very_Long_Input_Name_For_The_Trailing_Stop_Distance_1"),
              shown_name("Very_Long_Input_Name_For_The_Trailing_Stop_Distance_2"));
}

TEST(ShownName, WideLettersAndOtherScriptsAreCutByWidth) {
    const std::string wide = "MAXIMUM_DRAWDOWN_PERCENT_LIMIT";  // 30 wide capitals
    const std::string cjk = "移動平均期間移動平均期間移動平均期間移動平均期間止損";  // 26 characters
    for (const std::string& name : {wide, cjk, std::string(28, 'W')}) {
        const std::string shown = shown_name(name);
        EXPECT_NE(shown, name);
        EXPECT_NE(shown.find("…"), std::string::npos) << shown;
        EXPECT_LE(text_width("Body", NAME_SIZE, shown), NAME_WIDTH) << shown;
        EXPECT_GT(chars(shown), 10u) << shown;  // cut no further than it must
        EXPECT_EQ(shown.substr(0, 3), name.substr(0, 3));
    }
    // Bytes that are not UTF-8 are shown marked, not dropped.
    EXPECT_EQ(shown_name("bad\xff"), "bad\xEF\xBF\xBD");
}

}  // namespace
}  // namespace hv::report
