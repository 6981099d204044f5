#include <bit>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/number_text.hpp"

namespace hv::core {
namespace {

// The buffered read must give what parse_decimal_trimmed gives, bit for bit (the sign of zero
// and of NaN included), whether the text lies well inside its buffer or at its very end.
void expect_same_read(const std::string& text) {
    const std::optional<double> plain = parse_decimal_trimmed(text);
    std::vector<char> buffer(text.size() + 40, '7');  // digits after the text must not be read as its own
    for (const std::size_t offset : {std::size_t{0}, buffer.size() - text.size()}) {
        std::memcpy(buffer.data() + offset, text.data(), text.size());
        double got = 12345.0;
        const bool ok = parse_decimal_trimmed(std::string_view(buffer.data() + offset, text.size()),
                                              buffer.data() + buffer.size(), got);
        ASSERT_EQ(ok, plain.has_value()) << '"' << text << "\" at " << offset;
        if (ok) {
            EXPECT_EQ(std::bit_cast<std::uint64_t>(got), std::bit_cast<std::uint64_t>(*plain)) << "\"" << text << "\"";
        }
        std::memset(buffer.data() + offset, '7', text.size());
    }
}

TEST(ParseDecimalBuffered, AgreesWithThePlainReadOnChosenTexts) {
    for (const char* t :
         {"0", "-0", "7", "-7", "12345678", "123456789", "1234567890123456", "12345678901234567",
          "9007199254740993", "0.5", ".5", "5.", "-.5", "-5.", ".", "-", "-.", "", "..5", "1.2.3",
          "13101.59", "-1.064279", "0.72", "23.6855", "1234.5678", "12345678.", ".12345678",
          "1234567.12345678", "12345678.12345678", "123456789.1234567", "0.000000001", "00000000000000001",
          "1e5", "1E-3", "+5", "--5", "+-5", "5-", "1,5", " 42 ", "\t-3.5", "nan", "-nan", "inf", "-Infinity",
          "0x10", "1 2", "12a", "a12", "9999999999999999", "4503599627370497.5", "0.1", "0.3",
          "-0.0", "99999999.99999999"})
        expect_same_read(t);
}

TEST(ParseDecimalBuffered, AgreesWithThePlainReadOnRandomTexts) {
    std::mt19937 rng(11);
    const std::string alphabet = "0123456789012345678901234567890123456789..--+e ";
    std::uniform_int_distribution<std::size_t> length(0, 20), pick(0, alphabet.size() - 1);
    for (int i = 0; i < 200000; ++i) {
        std::string t(length(rng), ' ');
        for (char& c : t) c = alphabet[pick(rng)];
        expect_same_read(t);
    }
}

}  // namespace
}  // namespace hv::core
