// The delimited reader cut into stretches at record starts must give exactly the table of the
// one-pass read, wherever the cuts fall: every chunk size from one byte up is tried, so that
// some cut lands inside every quoted line break, doubled quote and CR LF of the fixtures.
#include <algorithm>
#include <bit>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/delimited_splitter.hpp"
#include "ingest/reader_parts.hpp"
#include "ingest/text_decode.hpp"
#include "reader_fixtures.hpp"

namespace hv::ingest {
namespace {

using namespace hv::core;

// Everything the table holds, storage included: names, kinds, number bits, text offsets and
// pools; or the message of the failure.
std::string outcome(const std::string& bytes, std::size_t chunk_bytes, unsigned threads) {
    ExportTable t;
    try {
        t = read_delimited_in_chunks(bytes, chunk_bytes, threads);
    } catch (const ReadFailure& e) {
        return std::string("failure: ") + e.what();
    }
    std::string out;
    for (const auto& n : t.names) out += n + '|';
    out += '\n';
    for (const Column& c : t.columns) {
        out += "kinds";
        for (CellKind k : c.kinds) out += ' ' + std::to_string(static_cast<int>(k));
        out += "\nnumbers";
        for (double v : c.numbers) out += ' ' + std::to_string(std::bit_cast<std::uint64_t>(v));
        out += "\ntext";
        for (std::size_t r = 0; r < c.text_start.size(); ++r)
            out += ' ' + std::to_string(c.text_start[r]) + '+' + std::to_string(c.text_size[r]);
        out += "\npool " + c.text_pool + "\n";
    }
    return out;
}

// The one-pass read: a chunk larger than the text.
std::string one_pass(const std::string& bytes) { return outcome(bytes, bytes.size() + 1, 1); }

void expect_every_cut_agrees(const std::string& bytes) {
    const std::string expected = one_pass(bytes);
    for (std::size_t chunk = 1; chunk <= bytes.size(); ++chunk)
        ASSERT_EQ(outcome(bytes, chunk, 3), expected) << "chunk size " << chunk;
}

// The records read from `from` on, each as its field values, or the failure.
std::vector<std::vector<std::string>> records_from(std::string_view text, char sep, std::size_t from) {
    std::vector<std::vector<std::string>> out;
    delimited::Splitter split(text, sep, from);
    std::vector<delimited::Field> fields;
    try {
        while (split.next(fields)) {
            out.emplace_back();
            for (const auto& f : fields) out.back().emplace_back(split.value(f));
        }
    } catch (const ReadFailure& e) {
        out.push_back({"failure", e.what()});
    }
    return out;
}

// Every cut is a record start: reading from it gives the tail of the records read from the
// start of the body. (A cut inside a quoted field would not; the reader itself would only
// notice by a stretch failing to close its quote and fall back to reading in one pass.)
void expect_cuts_at_record_starts(const std::string& bytes) {
    std::string storage;
    const std::string_view text = decode_text(bytes, storage);
    const char sep = sniff_separator(text);
    delimited::Splitter header(text, sep);
    std::vector<delimited::Field> fields;
    if (!header.next(fields)) return;
    const std::size_t body = header.position();
    const auto all = records_from(text, sep, body);
    for (std::size_t chunk = 1; chunk <= text.size(); ++chunk) {
        const std::vector<std::size_t> cuts = delimited::record_cuts(text, sep, body, chunk);
        ASSERT_GE(cuts.size(), 2u);
        EXPECT_EQ(cuts.front(), body);
        EXPECT_EQ(cuts.back(), text.size());
        for (std::size_t k = 1; k + 1 < cuts.size(); ++k) {
            ASSERT_LT(cuts[k - 1], cuts[k]) << "chunk size " << chunk;
            const auto tail = records_from(text, sep, cuts[k]);
            ASSERT_LE(tail.size(), all.size()) << "cut at " << cuts[k] << ", chunk size " << chunk;
            EXPECT_TRUE(std::equal(tail.begin(), tail.end(), all.end() - static_cast<std::ptrdiff_t>(tail.size())))
                << "cut at " << cuts[k] << ", chunk size " << chunk;
        }
    }
}

// A text whose first quote lies megabytes in, where it is looked for in pieces side by side:
// no cut falls inside the long quoted fields there and further on (each holds a line break every
// few bytes), and every cut follows a line break, on any number of threads.
TEST(ChunkedRead, QuotesFoundFarIntoALargeText) {
    std::string text = "Pass,Note,Profit\n";
    const auto plain_rows = [&](std::size_t until) {
        for (std::size_t i = 0; text.size() < until; ++i) text += std::to_string(i) + ",plain," + std::to_string(i % 97) + ".25\n";
    };
    std::vector<std::pair<std::size_t, std::size_t>> quoted;  // [opening quote, closing quote]
    const auto quoted_row = [&](const std::string& line_break) {
        text += "7,";
        const std::size_t open = text.size();
        text += "\"";
        while (text.size() < open + 80'000) text += "a \"\"line\"\", then" + line_break;
        quoted.emplace_back(open, text.size());
        text += "\",3\n";
    };
    plain_rows(1'300'000);
    quoted_row("\n");
    plain_rows(2'097'000);
    quoted_row("\r\n");
    plain_rows(2'300'000);
    const char sep = ',';
    delimited::Splitter header(text, sep);
    std::vector<delimited::Field> fields;
    ASSERT_TRUE(header.next(fields));
    const std::size_t body = header.position();
    for (std::size_t chunk : {std::size_t{65'536}, std::size_t{300'001}}) {
        for (unsigned threads : {1u, 4u}) {
            const std::vector<std::size_t> cuts = delimited::record_cuts(text, sep, body, chunk, threads);
            ASSERT_GE(cuts.size(), text.size() / chunk);
            for (std::size_t k = 1; k + 1 < cuts.size(); ++k) {
                EXPECT_EQ(text[cuts[k] - 1], '\n') << "cut at " << cuts[k];
                for (const auto& [open, close] : quoted)
                    EXPECT_FALSE(cuts[k] > open && cuts[k] <= close) << "cut at " << cuts[k] << ", chunk size " << chunk;
            }
        }
    }
    EXPECT_EQ(outcome(text, 300'001, 4), one_pass(text));
}

struct ChunkCase {
    std::string name;
    std::string text;
};

void PrintTo(const ChunkCase& c, std::ostream* os) { *os << c.name; }

class ChunkedRead : public ::testing::TestWithParam<ChunkCase> {};

TEST_P(ChunkedRead, EqualsTheOnePassRead) { expect_every_cut_agrees(GetParam().text); }

TEST_P(ChunkedRead, CutsOnlyAtRecordStarts) { expect_cuts_at_record_starts(GetParam().text); }

INSTANTIATE_TEST_SUITE_P(
    Cases, ChunkedRead,
    ::testing::Values(
        ChunkCase{"quoted_line_breaks",
                  "Pass,Note,Profit\n1,\"two\nlines\",10.5\n2,\"cr lf\r\ninside\",-3\n3,\"\n\",4\n"
                  "4,\"a\rb\",5\n\"5\n\",x,6\n"},
        ChunkCase{"crlf_records", "a,b\r\n1,2\r\n3,\"4\r\n5\"\r\n\r\n6,7\r\n"},
        ChunkCase{"lone_cr_records", "a;b\r1;2\r3;4\r\r5;6"},
        ChunkCase{"doubled_quotes",
                  "k,v\n1,\"say \"\"hi\"\"\nthen go\"\n2,\"\"\"\"\n3,\"\"\n4,\"a\"\"\n\"\"b\"\n"},
        ChunkCase{"quoted_separators", "k\tv\n1\t\"a\tb\n\tc\"\n2\t\"\t\"\n3\tplain\n"},
        ChunkCase{"quotes_inside_fields", "size,n\n5\" screen,1\n\"ab\"c\"d,2\nx\"\ny,3\n\"q\"\"\",4\n"},
        ChunkCase{"blank_lines_and_spaces", "a,b\n\n1,2\n   \n\t\n3,4\n\"\"\n5,6\n\n"},
        ChunkCase{"short_and_long_rows", "a,b,c\n1\n2,3\n4,5,6\n7,8,9,10\n11\n12,13,14,15,16\n"},
        ChunkCase{"trailing_separator", "a,b,\n1,2,\n3,4,\n5,6,"},
        ChunkCase{"unterminated_quote", "a,b\n1,2\n3,\"never\nclosed\n4,5\n"},
        ChunkCase{"unterminated_after_closed", "a,b\n1,\"ok\n\"\n2,\"open\n"},
        ChunkCase{"byte_order_mark", "\xEF\xBB\xBFPass,Profit\n1,\"2\n\"\n3,4\n"},
        ChunkCase{"utf16_with_bom", testing::utf16le("Pass,Note\n1,\"a\nb\"\n2,c\n3,\"d\"\"e\"\n", true)},
        ChunkCase{"utf16_without_bom", testing::utf16le("Pass\tNote\n1\t\"x\r\ny\"\n2\tz\n", false)},
        // Typing across stretches: numbers then a text, "nan" before a text, texts after blanks.
        ChunkCase{"turns_to_text_late", "a,b,c,d\n1,,nan,\n2,,,\n3,,nan,x\n4,5,,y\nz,w,t,7\n8,nan,u,\n"},
        ChunkCase{"nan_then_text", "a,b\nnan,1\n,2\nNaN,3\nq,4\nnan,5\n,6\nr,7\n"},
        ChunkCase{"text_from_the_start", "name,v\nfoo,1\n,2\nbar,3\n-nan,4\nbaz,x\n"},
        ChunkCase{"numbers_with_spaces", "a,b\n 1 ,2.5\n-0,\"3\"\n.5,-.5\n1e3,+7\ninf,-nan\n"}),
    [](const auto& p) { return p.param.name; });

// A row wider than the header, far into the text: the stretches hand over to the one-pass read,
// which adds the columns.
TEST(ChunkedRead, RowWiderThanTheHeaderLate) {
    std::string text = "a,b\n";
    for (int i = 0; i < 40; ++i) text += std::to_string(i) + ",x" + std::to_string(i % 3) + "\n";
    text += "1,2,3,4\n5,6\n";
    expect_every_cut_agrees(text);
}

// The size guards trip, or do not, as in the one-pass read.
TEST(ChunkedRead, SizeGuardsAsInTheOnePassRead) {
    std::string wide = "a\n1\n2\n" + std::string(300000, ',') + "\n3\n";
    std::string uneven = "a,b\n1,2\n" + std::string(250000, ',') + "\n";
    for (int i = 0; i < 2000; ++i) uneven += "1\n";
    for (const std::string* text : {&wide, &uneven}) {
        const std::string expected = one_pass(*text);
        EXPECT_EQ(expected.rfind("failure: ", 0), 0u);
        for (std::size_t chunk : {std::size_t{3}, std::size_t{1000}, text->size() / 2})
            EXPECT_EQ(outcome(*text, chunk, 4), expected) << "chunk size " << chunk;
    }
}

// A larger generated table whose every column has its own shape, cut into a few hundred
// stretches on several threads.
TEST(ChunkedRead, ManyStretchesOnSeveralThreads) {
    std::string text = "Pass,Profit,Note,Late,Flag\n";
    for (int i = 0; i < 3000; ++i) {
        text += std::to_string(i) + "," + std::to_string(i * 0.37 - 400) + ",";
        text += i % 7 == 0 ? "\"multi\nline " + std::to_string(i) + "\"" : "n" + std::to_string(i);
        text += ",";
        text += i == 2500 ? "text" : std::to_string(i % 11);
        text += ",";
        text += i % 5 == 0 ? "" : (i % 2 ? "nan" : "1");
        text += i % 3 == 0 ? "\r\n" : "\n";
    }
    const std::string expected = one_pass(text);
    for (std::size_t chunk : {std::size_t{97}, std::size_t{1000}, std::size_t{4096}, std::size_t{30000}})
        for (unsigned threads : {1u, 2u, 8u})
            EXPECT_EQ(outcome(text, chunk, threads), expected) << chunk << " bytes, " << threads << " threads";
}

// The traders' exports in the shared samples, when they are present.
TEST(ChunkedRead, SampleExports) {
    const std::filesystem::path dir = std::filesystem::path(HV_SOURCE_DIR) / ".." / "shared" / "samples";
    if (!std::filesystem::is_directory(dir)) GTEST_SKIP() << "no samples at " << dir;
    int read = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir)) {
        const auto ext = entry.path().extension().string();
        if (ext != ".csv" && ext != ".txt" && ext != ".tsv") continue;
        std::ifstream in(entry.path(), std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)), {});
        const std::string expected = one_pass(bytes);
        for (std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{17},
                                  std::size_t{64}, std::size_t{257}, std::size_t{4096}})
            EXPECT_EQ(outcome(bytes, chunk, 4), expected) << entry.path() << ", chunk size " << chunk;
        ++read;
    }
    if (read == 0) GTEST_SKIP() << "no delimited samples in " << dir;
}

}  // namespace
}  // namespace hv::ingest
