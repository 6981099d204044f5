// The page filters and the rendering of user-derived text.
#include <string>

#include <gtest/gtest.h>

#include "webapp/views.hpp"

namespace hv::webapp {
namespace {

TEST(NumberFilters, FiguresShowAtMostSixSignificantDigitsCountsEveryDigit) {
    struct Case {
        const char *filter, *in, *out;
    };
    // Input that is not a number as a whole, such as "12x" or the dash, comes back unchanged, as
    // does input to an unknown filter. A value that rounds to zero loses its minus sign: -0.001
    // gives 0.00. percent1 multiplies by 100 first, so 0.4567 becomes 45.7 and 1e306 becomes
    // 1e+308. Huge values switch to exponent form instead of printing hundreds of digits.
    const Case cases[] = {
        {"num", "0.000012345", "1.2345e-05"}, {"num", "100", "100"},
        {"num", "1234567", "1.23457e+06"},    {"num", "0.5", "0.5"},
        {"num", "3.0", "3"},                  {"num", "0.0001", "0.0001"},
        {"num", "123456", "123456"},          {"num", "-2.50", "-2.5"},
        {"num", "n/a", "n/a"},                {"num", "", ""},
        {"num", "12x", "12x"},                {"fixed2", "1.23456", "1.23"},
        {"fixed2", "1e308", "1e+308"},        {"fixed2", "-0.001", "0.00"},
        {"fixed1", "12345.678", "12345.7"},   {"fixed0", "57.5", "58"},
        {"percent1", "0.4567", "45.7"},       {"percent1", "1e306", "1e+308"},
        {"thousands", "1234567", "1,234,567"}, {"figure", "1234567.89", "1.23457 million"},
        {"figure", "-9155.49", "-9,155"},     {"figure", "1e308", "1e+308"},
        {"figure", "—", "—"},                 {"no_such_filter", "1.5", "1.5"},
    };
    for (const auto& c : cases) EXPECT_EQ(number_filter(c.filter, c.in), c.out) << c.filter << " " << c.in;
}

TEST(Render, FiltersEscapeAndNeverReadValuesAsTemplates) {
    Data ctx{Data::type::object};
    ctx.set("title", "t");
    // The title is set to "t", so a second rendering pass over this value would show "t" in place
    // of the marker. The number inside the text must also stay as typed and not turn into
    // 1.2345e-05.
    ctx.set("error", "{{title}} <b>&</b> 0.000012345");
    const std::string page = render("upload.html", ctx);
    EXPECT_NE(page.find("{{title}} &lt;b&gt;&amp;&lt;/b&gt; 0.000012345"), std::string::npos);
}

TEST(ToData, AbsentAndEmptyValuesAreFalseAndNumbersPlain) {
    const core::Json j = {{"a", nullptr}, {"b", ""}, {"c", 2.0}, {"d", 0.1}, {"e", 0}, {"f", "x"}};
    const Data d = to_data(j);
    // In a mustache template a section on a false value is skipped, so null and empty text need no
    // test of their own there.
    EXPECT_TRUE(d.get("a")->is_false());
    EXPECT_TRUE(d.get("b")->is_false());
    EXPECT_EQ(d.get("c")->string_value(), "2");
    EXPECT_EQ(d.get("d")->string_value(), "0.1");
    EXPECT_EQ(d.get("e")->string_value(), "0");  // zero is a value, not absent
    EXPECT_EQ(d.get("f")->string_value(), "x");
}

}  // namespace
}  // namespace hv::webapp
