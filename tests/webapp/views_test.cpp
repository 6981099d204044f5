// The page filters and the rendering of user-derived text.
#include <string>

#include <gtest/gtest.h>

#include "webapp/views.hpp"

namespace hv::webapp {
namespace {

TEST(NumFilter, SixSignificantDigitsOrTheTextUnchanged) {
    const std::pair<const char*, const char*> cases[] = {
        {"0.000012345", "1.2345e-05"}, {"100", "100"},   {"1234567", "1.23457e+06"},
        {"0.5", "0.5"},                {"3.0", "3"},     {"0.0001", "0.0001"},
        {"123456", "123456"},          {"-2.50", "-2.5"}, {"n/a", "n/a"},
        {"", ""},                      {"12x", "12x"},
    };
    for (const auto& [in, out] : cases) EXPECT_EQ(num(in), out) << in;
}

TEST(Render, FiltersEscapeAndNeverReadValuesAsTemplates) {
    Data ctx{Data::type::object};
    ctx.set("title", "t");
    ctx.set("error", "{{title}} <b>&</b> 0.000012345");
    const std::string page = render("upload.html", ctx);
    EXPECT_NE(page.find("{{title}} &lt;b&gt;&amp;&lt;/b&gt; 0.000012345"), std::string::npos);
}

TEST(ToData, AbsentAndEmptyValuesAreFalseAndNumbersPlain) {
    const core::Json j = {{"a", nullptr}, {"b", ""}, {"c", 2.0}, {"d", 0.1}, {"e", 0}, {"f", "x"}};
    const Data d = to_data(j);
    EXPECT_TRUE(d.get("a")->is_false());
    EXPECT_TRUE(d.get("b")->is_false());
    EXPECT_EQ(d.get("c")->string_value(), "2");
    EXPECT_EQ(d.get("d")->string_value(), "0.1");
    EXPECT_EQ(d.get("e")->string_value(), "0");  // zero is a value, not absent
    EXPECT_EQ(d.get("f")->string_value(), "x");
}

}  // namespace
}  // namespace hv::webapp
