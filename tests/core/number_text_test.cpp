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
#include "core/short_decimal.hpp"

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

#if defined(__SSE2__)
// A plain decimal of `digits` digits (1 to 16), the point after `whole` of them (when
// whole == digits: none, or one at the end), with or without a minus sign.
std::string plain_decimal(std::mt19937& rng, int digits, int whole, bool negative) {
    std::uniform_int_distribution<int> digit(0, 9);
    std::string t = negative ? "-" : "";
    for (int i = 0; i < digits; ++i) {
        if (i == whole) t += '.';
        t += static_cast<char>('0' + digit(rng));
    }
    if (whole == digits && digits < 16 && rng() % 4 == 0) t += '.';  // "5."
    return t;
}

// Each short reader on `text` in a buffer with digits after it: nothing or the plain read, bit
// for bit; `must_read` when the text is a plain decimal it has to take itself.
void expect_short_reads(const std::string& text, bool must_read) {
    const std::optional<double> plain = parse_decimal_trimmed(text);
    std::string buffer = text + std::string(40, '7');
    std::vector<std::pair<const char*, std::optional<double>>> reads;
    double got;
    reads.emplace_back("sse2", read_short_decimal(buffer.data(), text.size(), got) ? std::optional(got) : std::nullopt);
#if defined(HV_SHUFFLED_DECIMALS)
    if (supports_shuffled_decimals())
        reads.emplace_back("shuffled", read_short_decimal_shuffled(buffer.data(), text.size(), got) ? std::optional(got)
                                                                                                   : std::nullopt);
#endif
    for (const auto& [name, read] : reads) {
        if (!read) {
            EXPECT_FALSE(must_read) << name << " left \"" << text << "\"";
            continue;
        }
        ASSERT_TRUE(plain.has_value()) << name << " read \"" << text << "\", not a number";
        EXPECT_EQ(std::bit_cast<std::uint64_t>(*read), std::bit_cast<std::uint64_t>(*plain)) << name << " \"" << text << "\"";
    }
}

TEST(ShortDecimal, ReadsEveryShapeOfPlainDecimalAsThePlainReadDoes) {
    std::mt19937 rng(5);
    for (int digits = 1; digits <= 16; ++digits)
        for (int whole = 0; whole <= digits; ++whole)
            for (int k = 0; k < 300; ++k) {
                const bool negative = k % 2 == 1;
                const std::string t = plain_decimal(rng, digits, whole, negative);
                // Texts over 16 characters after the sign, and 16 digits above 2^53, are left
                // to the general parser.
                const bool fits = t.size() - negative <= 16 &&
                                  (digits < 16 || std::stod(t.substr(negative)) <= 9007199254740992.0);
                expect_short_reads(t, fits);
            }
}

TEST(ShortDecimal, LeavesWhatIsNotAShortPlainDecimal) {
    for (const char* t : {"", "-", ".", "-.", "..5", "1.2.3", "--5", "+5", "5-", "1-2", " 5", "5 ", "1e5", "nan",
                          "inf", "0x10", "1,5", "12345678901234567", "-12345678901234567", "9007199254740993",
                          "1234567890123456.", "a", "12a4"})
        expect_short_reads(t, false);
}
#endif

}  // namespace
}  // namespace hv::core
