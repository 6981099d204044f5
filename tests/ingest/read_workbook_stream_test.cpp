// The worksheet read as it is inflated: chunk edges inside every construct, text that is not
// plain UTF-8, damage found after the content's own fault, and a sheet far larger than the
// memory the read may take.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sched.h>
#include <zlib.h>

#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"
#include "memory_limit.hpp"
#include "reader_fixtures.hpp"

namespace hv::ingest {
namespace {

using namespace hv::core;
using testing::make_zip;
using testing::rows_of;
using Rows = std::vector<std::vector<std::string>>;
using Names = std::vector<std::string>;

const std::string kWorkbook = "<workbook><sheets><sheet r:id=\"x\" xmlns:r=\"r\"/></sheets></workbook>";

std::string book_of(const std::string& sheet_xml) {
    return make_zip({{"xl/workbook.xml", kWorkbook}, {"xl/worksheets/sheet1.xml", sheet_xml}});
}

std::string inline_cell(const std::string& ref, const std::string& text) {
    return "<c r=\"" + ref + "\" t=\"inlineStr\"><is><t>" + text + "</t></is></c>";
}

// A text longer than the smaller chunks, with line ends and references all along it.
std::string long_text(int row, const std::string& joint) {
    std::string out;
    for (int k = 0; k < 40; ++k) out += std::string(static_cast<std::size_t>(3 + (row + k) % 11), 'x') + joint;
    return out;
}

// Every kind of markup and text a chunk's edge can cut: references (in text and attributes),
// CR LF line ends, CDATA, comments, processing instructions, multi-byte characters, long texts
// and self-closing cells.
std::string every_construct_sheet() {
    std::string rows = "<row r=\"1\">" + inline_cell("A1", "Pass") + inline_cell("B1", "Note") +
                       "<c r=\"C1\" t=\"inlineStr\"><is><t xml:space=\"preserve\">Sym&amp;bol</t></is></c></row>";
    for (int i = 2; i < 60; ++i) {
        const std::string r = std::to_string(i);
        rows += "<row r=\"" + r + "\"><!-- row " + r + " --><c r=\"A" + r + "\"><v>" + std::to_string(i * 1.25) + "</v></c>";
        switch (i % 6) {
            case 0: rows += inline_cell("B" + r, "a&lt;b &#x41;&#66; &quot;q&quot; \xD0\xA1\xD0\xB8\xD0\xBC\xE2\x82\xAC"); break;
            case 1: rows += inline_cell("B" + r, "line\r\nbreak\rend"); break;
            case 2: rows += "<c r=\"B" + r + "\" t=\"str\"><v><![CDATA[<raw> & ]]></v></c>"; break;
            case 3: rows += inline_cell("B" + r, long_text(i, "\r\n&amp;&#x42;")); break;
            case 4: rows += "<?pi data?><c r=\"B" + r + "\" t=\"b\"><v>1</v></c><c r=\"C" + r + "\"/>"; break;
            default: rows += "<c r=\"B" + r + "\" t=\"str\" a=\"&amp;&gt;\"><v>&#12354;&#x1F600;</v></c>"; break;
        }
        rows += "</row>";
    }
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n<!DOCTYPE worksheet [ <!-- it's \"here\" --> ]>"
           "<worksheet xmlns=\"m\"><sheetData>" + rows + "</sheetData></worksheet>";
}

TEST(ReadWorkbookStream, EveryChunkSizeGivesTheSameTable) {
    const std::string z = book_of(every_construct_sheet());
    WorkbookOptions whole;
    whole.chunk_bytes = std::size_t{1} << 40;
    whole.threads = 1;
    const ExportTable expected = read_workbook(z, whole);
    ASSERT_EQ(expected.names, (Names{"Pass", "Note", "Sym&bol"}));
    ASSERT_EQ(expected.rows(), 58u);
    const Rows want = rows_of(expected);
    EXPECT_EQ(want[4][1], "t:a<b AB \"q\" \xD0\xA1\xD0\xB8\xD0\xBC\xE2\x82\xAC");   // row 6
    EXPECT_EQ(want[5][1], "t:line\nbreak\nend");                                     // row 7
    EXPECT_EQ(want[6][1], "t:<raw> & ");                                             // row 8
    EXPECT_EQ(want[7][1], "t:" + long_text(9, "\n&B"));                             // row 9
    EXPECT_EQ(want[8][1], "b:1");                                                    // row 10
    EXPECT_EQ(want[9][1], "t:\xE3\x81\x82\xF0\x9F\x98\x80");                         // row 11
    for (unsigned threads : {1u, 3u}) {
        for (std::size_t chunk = 64; chunk <= 400; chunk += 7) {
            WorkbookOptions o;
            o.chunk_bytes = chunk;
            o.threads = threads;
            const ExportTable t = read_workbook(z, o);
            ASSERT_EQ(t.names, expected.names) << chunk << " " << threads;
            ASSERT_EQ(rows_of(t), want) << chunk << " " << threads;
        }
    }
}

// A byte that is not UTF-8 far into the sheet: the part is decoded by its code page, as a
// sheet read whole would be, not cut off or refused.
TEST(ReadWorkbookStream, TextThatIsNotUtf8IsDecodedAsAWhole) {
    std::string rows = "<row>" + inline_cell("A1", "Pass") + inline_cell("B1", "Name") + "</row>";
    for (int i = 2; i < 400; ++i)
        rows += "<row><c r=\"A" + std::to_string(i) + "\"><v>" + std::to_string(i) + "</v></c>" +
                inline_cell("B" + std::to_string(i), i == 390 ? "caf\xE9" : "plain") + "</row>";
    const std::string z = book_of("<worksheet><sheetData>" + rows + "</sheetData></worksheet>");
    for (std::size_t chunk : {std::size_t{64}, std::size_t{1} << 20}) {
        WorkbookOptions o;
        o.chunk_bytes = chunk;
        const ExportTable t = read_workbook(z, o);
        ASSERT_EQ(t.rows(), 398u);
        EXPECT_EQ(testing::cell(t, 1, 388), "t:caf\xC3\xA9") << chunk;
        EXPECT_EQ(testing::cell(t, 1, 387), "t:plain") << chunk;
    }
}

// Keeps the calling thread on two of its processors while it lives, the machine the reader
// inflates a sheet ahead on; `ok` is false (nothing changed) when it has fewer.
class TwoProcessors {
public:
    TwoProcessors() {
        if (sched_getaffinity(0, sizeof(saved_), &saved_) != 0) return;
        cpu_set_t two;
        CPU_ZERO(&two);
        int picked = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && picked < 2; ++cpu)
            if (CPU_ISSET(cpu, &saved_)) {
                CPU_SET(cpu, &two);
                ++picked;
            }
        ok = picked == 2 && sched_setaffinity(0, sizeof(two), &two) == 0;
    }
    ~TwoProcessors() {
        if (ok) sched_setaffinity(0, sizeof(saved_), &saved_);
    }
    bool ok = false;

private:
    cpu_set_t saved_{};
};

// Overwrites the CRC-32 the central directory records for `entry`.
void patch_crc(std::string& zip, const std::string& entry) {
    for (std::size_t at = zip.find("PK\x01\x02"); at != std::string::npos; at = zip.find("PK\x01\x02", at + 4)) {
        if (zip.compare(at + 46, entry.size(), entry) != 0) continue;
        zip[at + 16] = static_cast<char>(zip[at + 16] ^ 0x5A);
        return;
    }
    FAIL() << "no central record for " << entry;
}

void expect_damage_reported_first() {
    std::string rows = "<row><c><v>1</v></row>";  // a cell never closed, at the very start
    for (int i = 0; i < 3000; ++i) rows += "<row><c><v>" + std::to_string(i) + "</v></c></row>";
    const std::string sheet_xml = "<worksheet><sheetData>" + rows + "</sheetData></worksheet>";
    for (bool damaged : {false, true}) {
        std::string z = book_of(sheet_xml);
        if (damaged) patch_crc(z, "xl/worksheets/sheet1.xml");
        WorkbookOptions o;
        o.chunk_bytes = 256;
        try {
            read_workbook(z, o);
            FAIL() << "no failure";
        } catch (const ReadFailure& e) {
            const std::string want = damaged ? "is damaged and cannot be decompressed" : "not well-formed";
            EXPECT_NE(std::string(e.what()).find(want), std::string::npos) << e.what();
        }
    }
}

TEST(ReadWorkbookStream, DamageIsReportedBeforeTheSheetsOwnFault) { expect_damage_reported_first(); }

// On two processors the one pass inflates the sheet on a second thread while it reads: the
// same table at every chunk size, the same failures.
TEST(ReadWorkbookStream, InflatingAheadOnTwoProcessorsChangesNothing) {
    const std::string z = book_of(every_construct_sheet());
    WorkbookOptions whole;
    whole.chunk_bytes = std::size_t{1} << 40;
    whole.threads = 1;
    const Rows want = rows_of(read_workbook(z, whole));
    const TwoProcessors two;
    if (!two.ok) GTEST_SKIP() << "fewer than two processors";
    for (std::size_t chunk = 64; chunk <= 400; chunk += 21) {
        WorkbookOptions o;
        o.chunk_bytes = chunk;
        ASSERT_EQ(rows_of(read_workbook(z, o)), want) << chunk;
    }
    expect_damage_reported_first();
}

// A raw deflate stream of `head`, `copies` times `block`, then `tail`, with the CRC-32 of what
// it inflates to. Each piece ends in a full flush, so the block is compressed once and repeated.
struct Deflated {
    std::string data;
    std::uint32_t crc = 0;
    std::uint64_t size = 0;
};

std::string deflate_piece(z_stream& z, const std::string& in, int flush) {
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())) + 64, '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, flush);
    out.resize(out.size() - z.avail_out);
    return out;
}

Deflated repeated_deflate(const std::string& head, const std::string& block, std::size_t copies,
                          const std::string& tail) {
    z_stream z{};
    deflateInit2(&z, 9, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    Deflated d;
    d.data = deflate_piece(z, head, Z_FULL_FLUSH);
    const std::string piece = deflate_piece(z, block, Z_FULL_FLUSH);
    const std::string end = deflate_piece(z, tail, Z_FINISH);
    deflateEnd(&z);
    uLong crc = crc32(0, reinterpret_cast<const Bytef*>(head.data()), static_cast<uInt>(head.size()));
    for (std::size_t k = 0; k < copies; ++k) {
        d.data += piece;
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(block.size()));
    }
    d.data += end;
    d.crc = static_cast<std::uint32_t>(crc32(crc, reinterpret_cast<const Bytef*>(tail.data()), static_cast<uInt>(tail.size())));
    d.size = head.size() + copies * block.size() + tail.size();
    return d;
}

void put16(std::string& s, unsigned v) {
    s.push_back(static_cast<char>(v & 0xFF));
    s.push_back(static_cast<char>((v >> 8) & 0xFF));
}
void put32(std::string& s, std::uint32_t v) {
    put16(s, v & 0xFFFF);
    put16(s, v >> 16);
}

// A zip archive of a stored workbook part and a deflated worksheet given as raw deflate data.
std::string zip_with_deflated_sheet(const Deflated& sheet) {
    struct Entry {
        std::string name, data;
        unsigned method;
        std::uint32_t crc;
        std::uint64_t size;
    };
    const std::vector<Entry> entries = {
        {"xl/workbook.xml", kWorkbook, 0, static_cast<std::uint32_t>(crc32(0, reinterpret_cast<const Bytef*>(kWorkbook.data()), static_cast<uInt>(kWorkbook.size()))), kWorkbook.size()},
        {"xl/worksheets/sheet1.xml", sheet.data, 8, sheet.crc, sheet.size}};
    std::string out, central;
    for (const Entry& e : entries) {
        const auto offset = static_cast<std::uint32_t>(out.size());
        auto header = [&](std::string& s, bool is_central) {
            put32(s, is_central ? 0x02014b50u : 0x04034b50u);
            if (is_central) put16(s, 20);
            put16(s, 20);
            put16(s, 0);
            put16(s, e.method);
            put16(s, 0);
            put16(s, 0x21);
            put32(s, e.crc);
            put32(s, static_cast<std::uint32_t>(e.data.size()));
            put32(s, static_cast<std::uint32_t>(e.size));
            put16(s, static_cast<unsigned>(e.name.size()));
            put16(s, 0);
            if (is_central) {
                put16(s, 0);
                put16(s, 0);
                put16(s, 0);
                put32(s, 0);
                put32(s, offset);
            }
            s += e.name;
        };
        header(out, false);
        out += e.data;
        header(central, true);
    }
    const auto cd_offset = static_cast<std::uint32_t>(out.size());
    out += central;
    put32(out, 0x06054b50u);
    put16(out, 0);
    put16(out, 0);
    put16(out, static_cast<unsigned>(entries.size()));
    put16(out, static_cast<unsigned>(entries.size()));
    put32(out, static_cast<std::uint32_t>(central.size()));
    put32(out, cd_offset);
    put16(out, 0);
    return out;
}

// A sheet of 200 MB (rows and white space between them) from an archive of a few hundred
// kilobytes, read in a child whose address space may grow by 64 MB only.
TEST(ReadWorkbookStream, SheetFarLargerThanTheMemoryAllowedIsReadAsItInflates) {
    const std::string block = "<row><c><v>7</v></c></row>" + std::string((1 << 20) - 26, ' ');
    const Deflated sheet = repeated_deflate("<worksheet><sheetData><row>" + inline_cell("A1", "Pass") + "</row>",
                                            block, 200, "</sheetData></worksheet>");
    const std::string z = zip_with_deflated_sheet(sheet);
    ASSERT_LT(z.size(), 1u << 20);
    const testing::ChildResult r = testing::in_child([&] {
        testing::limit_address_space(64u << 20);
        try {
            const ExportTable t = read_workbook(z);
            return std::to_string(t.rows()) + " " + testing::cell(t, 0, 199);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    const std::string& got = r.output;
    EXPECT_EQ(r.signal, 0) << got;
    EXPECT_EQ(got, "200 n:7.0");
}

// A hundred rows of four numbers and then 150 MB of white space: the rows read first must not
// make the columns take room for the rows the rest would hold if it were like them.
TEST(ReadWorkbookStream, FirstRowsUnlikeTheRestTakeNoRoomForRowsThatNeverCome) {
    std::string head = "<worksheet><sheetData><row>" + inline_cell("A1", "a") + inline_cell("B1", "b") +
                       inline_cell("C1", "c") + inline_cell("D1", "d") + "</row>";
    for (int i = 2; i <= 100; ++i) head += "<row><c><v>1</v></c><c><v>2</v></c><c><v>3</v></c><c><v>4</v></c></row>";
    const Deflated sheet = repeated_deflate(head, std::string(1 << 20, ' '), 150, "</sheetData></worksheet>");
    const std::string z = zip_with_deflated_sheet(sheet);
    const testing::ChildResult r = testing::in_child([&] {
        testing::limit_address_space(64u << 20);
        try {
            WorkbookOptions one_pass;
            one_pass.threads = 1;
            const ExportTable t = read_workbook(z, one_pass);
            return std::to_string(t.rows()) + " " + testing::cell(t, 3, 98);
        } catch (const std::exception& e) {
            return std::string(e.what());
        }
    });
    EXPECT_EQ(r.signal, 0) << r.output;
    EXPECT_EQ(r.output, "99 n:4.0");
}

}  // namespace
}  // namespace hv::ingest
