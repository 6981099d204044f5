// Office Open XML workbooks: the first worksheet (as listed in the workbook and resolved
// through its relationships), its first non-empty row as the column names and every later
// non-empty row as data. Cells keep their stored type: numbers, booleans and texts (shared,
// inline and formula strings; error values such as #DIV/0! as their text). Every part is
// decompressed into a buffer of bounded size, so a zip bomb ends in a read failure.
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include <libdeflate.h>
#include <zip.h>

#include "core/format.hpp"
#include "core/number_text.hpp"
#include "core/reader_parts.hpp"
#include "core/xml_scanner.hpp"

namespace hv::core {
namespace {

// Opens the bytes as a ZIP archive, follows relationship parts to the workbook, its first sheet
// and its shared strings, and turns the sheet into an ExportTable. read_workbook sets the order:
// shared strings load before the sheet, because cells hold only positions in that list. The XML
// loops share one convention: at a start event depth() counts the new element, at an end event the
// closed element stood at depth() + 1, and a remembered depth of 0 means "not inside". In
// read_sheet finished cells gather in one reused RowCells, and closed rows go to SheetTable, which
// keeps its columns equally long.
constexpr std::string_view kNotAWorkbook =
    "The file is not a readable .xlsx workbook. Open it in Excel and save it as .xlsx or CSV, "
    "then upload it again.";

// zip_discard closes the archive without writing anything back, which suits one opened read-only
// over the caller's memory.
struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

// Read access to the parts of one archive. The input bytes are borrowed, not copied, so they must
// stay alive and unchanged as long as the Package does.
class Package {
public:
    Package(std::string_view bytes, std::size_t max_part) : max_part_(max_part), archive_size_(bytes.size()) {
        zip_error_t err;
        zip_error_init(&err);
        // The 0 tells libzip not to free the buffer, which belongs to the caller.
        zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
        if (!src) {
            zip_error_fini(&err);
            throw ReadFailure(std::string(kNotAWorkbook));
        }
        // On success the archive takes over src; on failure src still belongs to this function,
        // hence the zip_source_free in the error branch only.
        zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
        zip_error_fini(&err);
        if (!z) {
            zip_source_free(src);
            throw ReadFailure(std::string(kNotAWorkbook));
        }
        zip_.reset(z);
    }

    // Uses the same lookup as read, so a name found here is also found there.
    bool has(const std::string& name) const { return locate(name) >= 0; }

    // The decompressed bytes of a part; ReadFailure when it is missing, corrupt or too large.
    std::string read(const std::string& name) const {
        zip_int64_t index = locate(name);
        if (index < 0) throw ReadFailure("The workbook has no part " + name + ". " + std::string(kNotAWorkbook));
        // A failed or incomplete stat is not an error in itself: the part then takes the streamed
        // path, which enforces the size bound as the data arrives instead of relying on the
        // declared size.
        zip_stat_t st;
        zip_stat_init(&st);
        const bool stat_ok = zip_stat_index(zip_.get(), index, 0, &st) == 0;
        constexpr auto kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
        // A declared size over the bound is refused before the part is opened or memory is
        // reserved for it.
        if (stat_ok && (st.valid & ZIP_STAT_SIZE) && st.size > max_part_) throw too_large(name);
        // The one-call path needs the size, compressed size, method and CRC together, so all four
        // bits must be set. Stored parts and other methods are streamed.
        if (stat_ok && (st.valid & kNeeded) == kNeeded && st.comp_method == ZIP_CM_DEFLATE)
            return inflate_whole(index, st, name);
        return read_streamed(index, name);
    }

private:
    // The shift turns bytes into whole MB for the message: a bound of 268435456 bytes reads as 256
    // MB.
    ReadFailure too_large(const std::string& name) const {
        return ReadFailure("The workbook part " + name + " decompresses to more than " +
                           std::to_string(max_part_ >> 20) +
                           " MB, which is more than an export can hold; the file may be damaged or malicious.");
    }

    ReadFailure damaged(const std::string& name) const {
        return ReadFailure("The workbook part " + name + " is damaged and cannot be decompressed.");
    }

    // Deflated parts are inflated in one call into a buffer of the size the archive declares
    // (already checked against the bound); output that would exceed it is damage, not data.
    std::string inflate_whole(zip_int64_t index, const zip_stat_t& st, const std::string& name) const {
        // ZIP_FL_COMPRESSED hands over the raw deflate data, so decompressing and comparing the
        // CRC both fall to this function.
        std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(zip_.get(), index, ZIP_FL_COMPRESSED));
        if (!f) throw ReadFailure("The workbook part " + name + " cannot be opened (it may be encrypted or damaged).");
        // Sizes the archive cannot hold, or that deflate cannot reach (it expands at most about
        // 1032 to 1), are damage; refusing them here avoids allocating for a lie.
        if (st.comp_size > archive_size_ || st.size > st.comp_size * 1032 + 1024) throw damaged(name);
        // Both buffers are bounded by now: the packed one by the archive's own size, the output by
        // max_part_ and the ratio. For example, 1000 packed bytes may declare at most 1000 * 1032
        // + 1024 = 1033024. Testing comp_size against the archive first also keeps that product
        // from being formed with an absurd comp_size.
        std::string packed(static_cast<std::size_t>(st.comp_size), '\0');
        zip_int64_t got = packed.empty() ? 0 : zip_fread(f.get(), packed.data(), packed.size());
        // A short read and the -1 of a failed read both differ from the requested size, so one
        // comparison covers them.
        if (got != static_cast<zip_int64_t>(packed.size())) throw damaged(name);
        std::string out(static_cast<std::size_t>(st.size), '\0');
        std::unique_ptr<libdeflate_decompressor, void (*)(libdeflate_decompressor*)> d(
            libdeflate_alloc_decompressor(), libdeflate_free_decompressor);
        if (!d) throw std::bad_alloc();
        std::size_t actual = 0;
        libdeflate_result r = libdeflate_deflate_decompress(d.get(), packed.data(), packed.size(), out.data(),
                                                            out.size(), &actual);
        // Because &actual is passed, libdeflate reports success even when the output is shorter
        // than the buffer. Without the second test, a short part would come back padded with zero
        // bytes.
        if (r != LIBDEFLATE_SUCCESS || actual != out.size()) throw damaged(name);
        if (libdeflate_crc32(0, out.data(), out.size()) != st.crc) throw damaged(name);
        return out;
    }

    // Lets libzip decompress in chunks of 64 KB, for parts whose declared data is incomplete or
    // whose method is not deflate.
    std::string read_streamed(zip_int64_t index, const std::string& name) const {
        std::unique_ptr<zip_file_t, ZipFileCloser> f(zip_fopen_index(zip_.get(), index, 0));
        if (!f) throw ReadFailure("The workbook part " + name + " cannot be opened (it may be encrypted or damaged).");
        std::string out;
        char buf[1 << 16];
        while (true) {
            zip_int64_t n = zip_fread(f.get(), buf, sizeof buf);
            if (n < 0) throw damaged(name);
            if (n == 0) break;
            // Tested before appending, so out never grows beyond max_part_, whatever size the
            // archive declared.
            if (out.size() + static_cast<std::size_t>(n) > max_part_) throw too_large(name);
            out.append(buf, static_cast<std::size_t>(n));
        }
        return out;
    }

    // Index of a part, or a negative number when there is none. Names inside the ZIP carry no
    // leading slash while package paths may, so one is dropped; letter case is ignored.
    zip_int64_t locate(const std::string& name) const {
        std::string n = name;
        if (!n.empty() && n.front() == '/') n.erase(0, 1);
        return zip_name_locate(zip_.get(), n.c_str(), ZIP_FL_NOCASE);
    }

    std::unique_ptr<zip_t, ZipCloser> zip_;
    std::size_t max_part_;
    // Upper limit for the compressed size of a part, used in inflate_whole.
    std::size_t archive_size_;
};

// "xl/workbook.xml" + "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml"; absolute targets
// ("/xl/...") are taken from the package root; ".." steps up.
std::string resolve(const std::string& base_part, std::string_view target) {
    // path holds the folder reached so far, without a slash at either end. It starts as the folder
    // of base_part, or empty for an absolute target or a base without a folder.
    std::string path;
    if (!target.empty() && target.front() == '/') {
        target.remove_prefix(1);
    } else {
        std::size_t slash = base_part.rfind('/');
        if (slash != std::string::npos) path = base_part.substr(0, slash);
    }
    std::size_t i = 0;
    // The <= lets the last segment through: there j becomes target.size() and i then passes the
    // end. Empty segments from doubled or trailing slashes add nothing.
    while (i <= target.size()) {
        std::size_t j = target.find('/', i);
        if (j == std::string_view::npos) j = target.size();
        std::string_view seg = target.substr(i, j - i);
        if (seg == "..") {
            // Drops the last folder; at the top level the path just becomes empty. From
            // "xl/workbook.xml", the target "../a.xml" goes "xl", "", "a.xml".
            std::size_t s = path.rfind('/');
            path = s == std::string::npos ? std::string() : path.substr(0, s);
        } else if (!seg.empty() && seg != ".") {
            if (!path.empty()) path.push_back('/');
            path.append(seg);
        }
        i = j + 1;
    }
    return path;
}

// Where a part's relationships are stored: "xl/workbook.xml" gives "xl/_rels/workbook.xml.rels".
// The empty name stands for the package itself and gives "_rels/.rels".
std::string rels_name(const std::string& part) {
    std::size_t slash = part.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir + "_rels/" + file + ".rels";
}

struct Relationship {
    std::string id, type, target;
};

// Relationships of a part in file order. A part without a relationships file yields an empty list
// rather than an error, and read_workbook then falls back to the usual part names.
std::vector<Relationship> read_rels(const Package& pkg, const std::string& part) {
    std::vector<Relationship> out;
    std::string name = rels_name(part);
    if (!pkg.has(name)) return out;
    const std::string text = pkg.read(name);
    XmlScanner xml(text, "The workbook part " + name);
    std::string scratch;
    for (auto ev = xml.next(); ev != XmlScanner::Event::eof; ev = xml.next()) {
        if (ev != XmlScanner::Event::start || xml.depth() != 2 || !local_name_equals(xml.name(), "relationship"))
            continue;
        Relationship r;
        xml.attribute("Id", r.id);
        xml.attribute("Type", r.type);
        xml.attribute("Target", r.target);
        out.push_back(std::move(r));
    }
    return out;
}

// The relationship id of the first sheet the workbook lists, or empty.
std::string first_sheet_id(const Package& pkg, const std::string& workbook) {
    const std::string text = pkg.read(workbook);
    XmlScanner xml(text, "The workbook");
    std::size_t sheets_depth = 0;
    std::string id;
    bool found = false;
    for (auto ev = xml.next(); ev != XmlScanner::Event::eof; ev = xml.next()) {
        // Leaving <sheets> clears the depth, so a <sheet> element elsewhere at depth 3 is not
        // taken for a listed sheet.
        if (ev == XmlScanner::Event::end && sheets_depth && xml.depth() + 1 == sheets_depth) sheets_depth = 0;
        if (ev != XmlScanner::Event::start || found) continue;
        if (!sheets_depth && xml.depth() == 2 && local_name_equals(xml.name(), "sheets")) {
            sheets_depth = 2;
        } else if (sheets_depth && xml.depth() == 3 && local_name_equals(xml.name(), "sheet")) {
            found = true;
            for (const auto& a : xml.attributes()) {
                std::size_t colon = a.name.rfind(':');
                // The name needs a prefix before "id", whichever prefix the file binds. The plain
                // sheetId attribute has no colon and so cannot match.
                if (colon != std::string_view::npos && a.name.substr(colon + 1) == "id") {
                    id.clear();
                    decode_xml_text(a.raw_value, id);
                }
            }
        }
    }
    // A sheet without an id is no failure here: the empty result makes read_workbook use the
    // default sheet part.
    if (!found) throw ReadFailure("The workbook lists no worksheet.");
    return id;
}

// Compares only the end of the type, since the transitional and strict forms of the format begin
// their type names differently.
bool type_is(const Relationship& r, std::string_view suffix) {
    return std::string_view(r.type).ends_with(suffix);
}

// All shared texts back to back in one string, with an (offset, length) pair for each. at() does
// no range check, so the caller must compare the index with spans.size() first; the view it
// returns lasts only while pool is unchanged.
struct SharedStrings {
    std::string pool;
    std::vector<std::pair<std::uint32_t, std::uint32_t>> spans;
    std::string_view at(std::size_t i) const {
        return std::string_view(pool).substr(spans[i].first, spans[i].second);
    }
};

// Every <si> of the shared-strings part: the text of its <t> elements outside phonetic runs.
SharedStrings read_shared_strings(const Package& pkg, const std::string& part) {
    SharedStrings s;
    if (part.empty() || !pkg.has(part)) return s;
    const std::string text = pkg.read(part);
    XmlScanner xml(text, "The workbook's shared strings");
    std::size_t si_depth = 0, t_depth = 0, skip_depth = 0;
    std::size_t begin = 0;
    for (auto ev = xml.next(); ev != XmlScanner::Event::eof; ev = xml.next()) {
        const std::size_t depth = xml.depth();
        if (ev == XmlScanner::Event::start) {
            // Inside a phonetic run start events are ignored, so its own <t> never sets t_depth
            // and its text stays out of the pool.
            if (skip_depth) continue;
            if (!si_depth) {
                if (depth == 2 && local_name_equals(xml.name(), "si")) {
                    si_depth = depth;
                    // Start of this entry's text. Rich text spreads one entry over several <t>
                    // elements, and their pieces land one after another in the pool, forming a
                    // single span.
                    begin = s.pool.size();
                }
            } else if (local_name_equals(xml.name(), "rph")) {
                skip_depth = depth;
            } else if (local_name_equals(xml.name(), "t")) {
                t_depth = depth;
            }
        } else if (ev == XmlScanner::Event::end) {
            const std::size_t closed = depth + 1;
            if (skip_depth) {
                if (closed == skip_depth) skip_depth = 0;
            } else if (closed == t_depth) {
                t_depth = 0;
            } else if (si_depth && closed == si_depth) {
                si_depth = 0;
                // An entry without text still gets a span of length 0. Cells refer to entries by
                // position, so leaving one out would shift all later ones.
                s.spans.emplace_back(static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(s.pool.size() - begin));
            }
        } else if (t_depth && depth == t_depth && !skip_depth) {
            xml.append_text(s.pool);
        }
    }
    return s;
}

// 0-based column of a cell reference such as "AB12"; -1 when it has no letters.
long column_of(std::string_view ref) {
    long col = 0;
    std::size_t i = 0;
    // At most four letters are read, which caps the result at 475253 ("ZZZZ") and keeps a long run
    // of letters from overflowing.
    for (; i < ref.size() && i < 4; ++i) {
        char c = ref[i];
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        if (c < 'A' || c > 'Z') break;
        // Base 26 with digits 1 to 26: "AB12" gives 1, then 1 * 26 + 2 = 28, and the return value
        // is 27.
        col = col * 26 + (c - 'A' + 1);
    }
    return i == 0 ? -1 : col - 1;
}

// One cell of the row being read; texts live in the row's pool.
struct CellSlot {
    // Booleans also use number, as 1.0 or 0.0; offset and size matter only for text.
    CellKind kind = CellKind::missing;
    double number = NAN;
    std::uint32_t offset = 0, size = 0;
};

struct RowCells {
    std::vector<CellSlot> cells;  // by column; gaps are missing
    std::size_t filled = 0;       // cells actually present in the file
    std::string pool;
    std::string_view text(const CellSlot& c) const { return std::string_view(pool).substr(c.offset, c.size); }
    void clear() {
        cells.clear();
        filled = 0;
        pool.clear();
    }
};

// Header cells become names: texts as they are, whole numbers without a fraction.
std::string name_of(const RowCells& row, const CellSlot& c) {
    switch (c.kind) {
        case CellKind::text: return std::string(row.text(c));
        case CellKind::number:
            // Under 1e15 a double holds whole numbers exactly and the cast to long long cannot
            // overflow. So 3.0 becomes "3", while 2.5 and very large values go to shortest().
            if (std::isfinite(c.number) && c.number == std::nearbyint(c.number) && std::fabs(c.number) < 1e15)
                return integer(static_cast<long long>(c.number));
            return shortest(c.number);
        case CellKind::boolean: return c.number != 0 ? "True" : "False";
        case CellKind::missing: return {};
    }
    return {};
}

// The finished value of a cell from its type attribute and the text of its <v> or <is>.
CellSlot typed_cell(std::string_view type, std::string_view value, bool inline_text,
                    const SharedStrings& shared, RowCells& row) {
    CellSlot out;
    auto as_text = [&](std::string_view t) {
        // Empty text leaves the slot missing, so an empty string and an absent cell look the same
        // to the table.
        if (t.empty()) return;
        out.kind = CellKind::text;
        out.offset = static_cast<std::uint32_t>(row.pool.size());
        out.size = static_cast<std::uint32_t>(t.size());
        row.pool.append(t);
    };
    // Tested first, so a cell that contains <is> is read as text whatever its type attribute says.
    if (type == "inlineStr" || inline_text) {
        as_text(value);
    } else if (type == "s") {
        auto idx = parse_decimal_trimmed(value);
        // With 3 shared strings "2" is accepted, while "3", "-1" and "1.5" are refused. A NaN
        // slips past the range tests but fails the last one, as it equals nothing. After this the
        // cast and the unchecked at() are in range.
        if (!idx || *idx < 0 || *idx >= static_cast<double>(shared.spans.size()) || *idx != std::floor(*idx))
            throw ReadFailure("A worksheet cell refers to a shared string that does not exist.");
        as_text(shared.at(static_cast<std::size_t>(*idx)));
    } else if (type == "b") {
        if (value.empty()) return out;
        out.kind = CellKind::boolean;
        out.number = (value == "1" || value == "true") ? 1.0 : 0.0;
    } else if (type == "str" || type == "e" || type == "d") {
        as_text(value);
    } else if (!value.empty()) {
        auto num = parse_decimal_trimmed(value);
        // Untyped content that does not parse as a number, or parses as NaN, is kept as text
        // instead of being lost.
        if (num && !std::isnan(*num)) {
            out.kind = CellKind::number;
            out.number = *num;
        } else {
            as_text(value);
        }
    }
    return out;
}

void push(Column& col, const RowCells& row, const CellSlot& c) {
    switch (c.kind) {
        case CellKind::missing: col.push_missing(); break;
        case CellKind::number: col.push_number(c.number); break;
        case CellKind::boolean: col.push_bool(c.number != 0); break;
        case CellKind::text: col.push_text(row.text(c)); break;
    }
}

// Builds the table from the worksheet's rows: the first non-empty row names the columns.
class SheetTable {
public:
    void add(const RowCells& row) {
        if (row.cells.empty()) return;  // blank rows are skipped, as in delimited text
        if (!have_header_) {
            have_header_ = true;
            // Gaps in the header give empty names, which keeps names_ and columns_ the same
            // length; finish passes them through unique_column_names.
            for (const auto& c : row.cells) names_.push_back(name_of(row, c));
            columns_.resize(names_.size());
            present_ = row.filled;
            return;
        }
        present_ += row.filled;
        // A row wider than the table adds columns, each first filled with one missing value per
        // earlier data row. If the third data row brings a new column, that column starts with 2
        // missing entries.
        while (columns_.size() < row.cells.size()) {
            columns_.emplace_back();
            for (std::size_t k = 0; k < rows_; ++k) columns_.back().push_missing();
            names_.emplace_back();
        }
        // Each column gets exactly one entry per data row, so all columns hold rows_ entries again
        // after the increment below.
        for (std::size_t i = 0; i < columns_.size(); ++i) {
            if (i < row.cells.size()) push(columns_[i], row, row.cells[i]);
            else columns_[i].push_missing();
        }
        ++rows_;
        check_cell_budget(columns_.size(), rows_, present_);
    }

    // Moves the names and columns out, so it is called once, after the last row. A sheet with only
    // a header row gives named columns without data.
    ExportTable finish() {
        if (!have_header_) throw ReadFailure("The first worksheet is empty.");
        ExportTable t;
        t.names = unique_column_names(std::move(names_));
        t.columns = std::move(columns_);
        return t;
    }

    std::size_t width() const { return columns_.size(); }
    std::size_t rows() const { return rows_; }
    std::size_t present() const { return present_; }

private:
    bool have_header_ = false;
    std::vector<std::string> names_;
    std::vector<Column> columns_;
    std::size_t rows_ = 0, present_ = 0;
};

// Streams <sheetData>: rows of <c r=".." t=".."> cells holding <v> or <is> (rich) text.
ExportTable read_sheet(std::string_view xml_text, const SharedStrings& shared) {
    XmlScanner xml(xml_text, "The worksheet");
    SheetTable table;
    RowCells row;
    std::size_t data_depth = 0, row_depth = 0, cell_depth = 0, value_depth = 0, skip_depth = 0;
    bool in_inline = false, have_value = false;
    // type and ref are views that are still needed when the cell closes. Each has its own scratch
    // string, so fetching the second attribute cannot overwrite the first.
    std::string type_scratch, ref_scratch, value;
    std::string_view type, ref;
    std::size_t next_col = 0;
    for (auto ev = xml.next(); ev != XmlScanner::Event::eof; ev = xml.next()) {
        const std::size_t depth = xml.depth();
        if (ev == XmlScanner::Event::start) {
            if (skip_depth) continue;
            std::string_view name = xml.name();
            if (!data_depth) {
                if (depth == 2 && local_name_equals(name, "sheetdata")) data_depth = depth;
            } else if (!row_depth) {
                if (depth == data_depth + 1 && local_name_equals(name, "row")) {
                    row_depth = depth;
                    row.clear();
                    next_col = 0;
                }
            } else if (!cell_depth) {
                if (depth == row_depth + 1 && local_name_equals(name, "c")) {
                    cell_depth = depth;
                    type = xml.attribute_view("t", type_scratch);
                    ref = xml.attribute_view("r", ref_scratch);
                    value.clear();
                    have_value = in_inline = false;
                }
            } else if (depth == cell_depth + 1 && local_name_equals(name, "v")) {
                value_depth = depth;
                have_value = true;
                value.clear();
            } else if (depth == cell_depth + 1 && local_name_equals(name, "is")) {
                in_inline = true;
                have_value = true;
                value.clear();
            } else if (in_inline && local_name_equals(name, "t")) {
                value_depth = depth;
            } else if (in_inline && local_name_equals(name, "rph")) {
                skip_depth = depth;  // phonetic runs are not part of the text
            }
        } else if (ev == XmlScanner::Event::end) {
            const std::size_t closed = depth + 1;
            if (skip_depth) {
                if (closed == skip_depth) skip_depth = 0;
                continue;
            }
            if (closed == value_depth) {
                value_depth = 0;
            } else if (cell_depth && closed == cell_depth) {
                cell_depth = 0;
                // The cell is settled at its end tag, when its text is complete. A cell without a
                // usable reference goes right after the previous one: after "C5" (column 2) it
                // lands in column 3.
                long col = column_of(ref);
                std::size_t at = col >= 0 ? static_cast<std::size_t>(col) : next_col;
                // Advanced before the empty-cell exits below, so a skipped cell still takes up its
                // position.
                next_col = at + 1;
                if (!have_value && type != "inlineStr") continue;
                CellSlot cell = typed_cell(type, value, in_inline, shared, row);
                // Leaving before the resize means empty cells never widen a row. A row of nothing
                // but empty cells therefore reaches add() with no cells and counts as blank.
                if (cell.kind == CellKind::missing) continue;
                // Checked before the resize, since one far-off reference decides how much is
                // allocated: "ZZZZ1" alone would ask for 475254 slots.
                check_cell_budget(std::max(at + 1, table.width()), table.rows() + 1, table.present() + 1);
                if (row.cells.size() <= at) row.cells.resize(at + 1);
                // If two cells name the same column the later one wins, and filled counts that
                // column once.
                if (row.cells[at].kind == CellKind::missing) ++row.filled;
                row.cells[at] = cell;
            } else if (row_depth && closed == row_depth) {
                row_depth = 0;
                table.add(row);
            } else if (data_depth && closed == data_depth) {
                data_depth = 0;
            }
        } else if (value_depth && depth == value_depth && !skip_depth) {
            xml.append_text(value);
        }
    }
    return table.finish();
}

}  // namespace

ExportTable read_workbook(std::string_view bytes, const WorkbookOptions& options) {
    // These eight bytes open the container used by .xls files, which gets its own message before
    // the general test. substr just returns fewer bytes for a short or empty input, which then
    // fails both comparisons.
    if (bytes.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
        throw ReadFailure(
            "This is a legacy Excel 97-2003 workbook (.xls), which cannot be read. Open it in "
            "Excel and save it as .xlsx or CSV, then upload that file.");
    if (bytes.substr(0, 2) != "PK") throw ReadFailure(std::string(kNotAWorkbook));
    Package pkg(bytes, options.max_part_bytes);

    // The usual location, kept unless the package relationships name another; if several do, the
    // last one counts.
    std::string workbook = "xl/workbook.xml";
    for (const auto& r : read_rels(pkg, ""))
        if (type_is(r, "/officeDocument")) workbook = resolve("", r.target);
    if (!pkg.has(workbook)) throw ReadFailure(std::string(kNotAWorkbook));

    const auto wb_rels = read_rels(pkg, workbook);
    std::string sheet_part, strings_part;
    const std::string rid = first_sheet_id(pkg, workbook);
    for (const auto& r : wb_rels) {
        // An empty id must not be compared, or it would match a relationship that has no Id.
        if (!rid.empty() && r.id == rid) sheet_part = resolve(workbook, r.target);
        if (type_is(r, "/sharedStrings")) strings_part = resolve(workbook, r.target);
    }
    // Without a matching relationship the conventional names are tried, relative to the workbook's
    // folder. A missing sheet part then fails in read(), while a missing strings part just gives
    // an empty list, which is enough for a sheet whose cells use no shared strings.
    if (sheet_part.empty()) sheet_part = resolve(workbook, "worksheets/sheet1.xml");
    if (strings_part.empty()) strings_part = resolve(workbook, "sharedStrings.xml");

    const SharedStrings shared = read_shared_strings(pkg, strings_part);
    const std::string sheet_xml = pkg.read(sheet_part);
    return read_sheet(sheet_xml, shared);
}

}  // namespace hv::core
