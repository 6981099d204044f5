// Office Open XML workbooks: the first worksheet (as listed in the workbook and resolved
// through its relationships), or every worksheet with its name (read_workbook_sheets), its first non-empty row as the column names and every later
// non-empty row as data. Cells keep their stored type: numbers, booleans and texts (shared,
// inline and formula strings; error values such as #DIV/0! as their text). Every part is
// decompressed within a bound of its own, and all parts together within a bound that grows
// with the archive, so a zip bomb ends in a read failure. The worksheet is read as it is
// inflated, never held whole. An archive that names one part twice
// is damaged: which of the two a reader takes is not defined.
#include <algorithm>
#include <cmath>
#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include <isa-l/igzip_lib.h>
#include <zip.h>

#include "core/ascii.hpp"
#include "core/format.hpp"
#include "core/number_text.hpp"
#include "ingest/reader_parts.hpp"
#include "ingest/text_decode.hpp"
#include "ingest/worksheet.hpp"
#include "ingest/xml_scanner.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

constexpr std::string_view kNotAWorkbook =
    "The file is not a readable .xlsx workbook. Open it in Excel and save it as .xlsx or CSV, "
    "then upload it again.";

// All parts read from an archive together decompress to at most this allowance plus this
// many times the archive's size (well above what spreadsheets compress by).
constexpr std::size_t kPartsAllowance = std::size_t{256} << 20;
constexpr std::size_t kPartsRatio = 100;

struct ZipCloser {
    void operator()(zip_t* z) const { zip_discard(z); }
};
struct ZipFileCloser {
    void operator()(zip_file_t* f) const { zip_fclose(f); }
};

class Package;

// The decompressed bytes of one part as they are inflated, checked against the part's bounds
// as they come and, at the end, against the size and checksum the archive records.
class PartStream final : public XmlSource {
public:
    PartStream(const Package& pkg, std::string name, zip_int64_t index);
    std::size_t read(char* dst, std::size_t n) override;
    // The size the archive records for the part (0 when it records none).
    std::size_t declared_size() const { return declared_; }

private:
    std::size_t inflate(char* dst, std::size_t n);
    std::size_t read_stored(char* dst, std::size_t n);
    void count(std::size_t bytes);

    const Package& pkg_;
    std::string name_;
    std::unique_ptr<zip_file_t, ZipFileCloser> file_;
    bool deflated_ = false;
    std::size_t declared_ = 0;
    std::uint32_t crc_ = 0;
    std::size_t packed_left_ = 0;  // compressed bytes not yet read from the archive
    std::size_t produced_ = 0;
    bool finished_ = false;
    std::unique_ptr<inflate_state> state_;
    std::vector<std::uint8_t> packed_;
};

class Package {
public:
    Package(std::string_view bytes, std::size_t max_part) : max_part_(max_part), archive_size_(bytes.size()) {
        zip_error_t err;
        zip_error_init(&err);
        zip_source_t* src = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err);
        if (!src) {
            zip_error_fini(&err);
            throw ReadFailure(std::string(kNotAWorkbook));
        }
        zip_t* z = zip_open_from_source(src, ZIP_RDONLY, &err);
        zip_error_fini(&err);
        if (!z) {
            zip_source_free(src);
            throw ReadFailure(std::string(kNotAWorkbook));
        }
        zip_.reset(z);
        total_left_ = std::min<std::size_t>(max_part_, kPartsAllowance + kPartsRatio * archive_size_);
        refuse_repeated_names();
    }

    bool has(const std::string& name) const { return locate(name) >= 0; }

    // The decompressed bytes of a part as a stream; ReadFailure when it is missing, cannot be
    // opened or is too large, and, while it is read, when it is corrupt or too large.
    std::unique_ptr<PartStream> open(const std::string& name) const {
        zip_int64_t index = locate(name);
        if (index < 0) throw ReadFailure("The workbook has no part " + name + ". " + std::string(kNotAWorkbook));
        return std::make_unique<PartStream>(*this, name, index);
    }

    // The text of an XML part as UTF-8 (MetaTrader writes its parts in UTF-16, with or
    // without a byte-order mark); ReadFailure when it is missing, corrupt or too large.
    std::string read(const std::string& name) const {
        std::string bytes = read_bytes(name), storage;
        const std::string_view text = decode_xml_document(bytes, storage);
        if (text.data() == storage.data()) return storage;
        if (text.size() != bytes.size()) return std::string(text);  // without a UTF-8 BOM
        return bytes;
    }

private:
    friend class PartStream;

    // The decompressed bytes of a part.
    std::string read_bytes(const std::string& name) const {
        const auto part = open(name);
        std::string out(part->declared_size(), '\0');
        std::size_t got = 0;
        while (true) {
            if (got == out.size()) out.resize(std::max<std::size_t>(2 * out.size(), 1 << 16));
            const std::size_t n = part->read(out.data() + got, out.size() - got);
            if (n == 0) break;
            got += n;
        }
        out.resize(got);
        return out;
    }

    ReadFailure too_large(const std::string& name) const {
        return ReadFailure("The workbook part " + name + " decompresses to more than " +
                           std::to_string(max_part_ >> 20) +
                           " MB, which is more than an export can hold; the file may be damaged or malicious.");
    }

    ReadFailure too_large_together() const {
        return ReadFailure("The workbook's parts decompress to far more than a file of this size "
                           "holds; the file may be damaged or malicious.");
    }

    ReadFailure damaged(const std::string& name) const {
        return ReadFailure("The workbook part " + name + " is damaged and cannot be decompressed.");
    }

    // Counts `total` decompressed bytes of a part against its own bound and against what all
    // parts may take together; a part read again counts only past what it already took.
    void spend(const std::string& name, std::size_t total) const {
        if (total > max_part_) throw too_large(name);
        std::size_t& counted = counted_[name];
        if (total <= counted) return;
        if (total - counted > total_left_) throw too_large_together();
        total_left_ -= total - counted;
        counted = total;
    }

    void refuse_repeated_names() const {
        const zip_int64_t n = zip_get_num_entries(zip_.get(), 0);
        std::unordered_set<std::string> seen;
        for (zip_int64_t i = 0; i < n; ++i) {
            const char* name = zip_get_name(zip_.get(), static_cast<zip_uint64_t>(i), 0);
            if (!name) continue;
            if (!seen.insert(ascii_lower(name)).second)
                throw ReadFailure("The workbook is damaged: it holds two parts named " +
                                  std::string(name) + ". " + std::string(kNotAWorkbook));
        }
    }

    zip_int64_t locate(const std::string& name) const {
        std::string n = name;
        if (!n.empty() && n.front() == '/') n.erase(0, 1);
        return zip_name_locate(zip_.get(), n.c_str(), ZIP_FL_NOCASE);
    }

    std::unique_ptr<zip_t, ZipCloser> zip_;
    std::size_t max_part_;
    std::size_t archive_size_;
    mutable std::size_t total_left_ = 0;  // decompressed bytes the parts still read may take
    mutable std::unordered_map<std::string, std::size_t> counted_;  // bytes counted per part
};

// Compressed bytes read from the archive at a time.
constexpr std::size_t kPackedChunk = std::size_t{256} << 10;

PartStream::PartStream(const Package& pkg, std::string name, zip_int64_t index)
    : pkg_(pkg), name_(std::move(name)) {
    zip_stat_t st;
    zip_stat_init(&st);
    const bool stat_ok = zip_stat_index(pkg.zip_.get(), index, 0, &st) == 0;
    constexpr auto kNeeded = ZIP_STAT_SIZE | ZIP_STAT_COMP_SIZE | ZIP_STAT_COMP_METHOD | ZIP_STAT_CRC;
    if (stat_ok && (st.valid & ZIP_STAT_SIZE)) {
        if (st.size > pkg.max_part_) throw pkg.too_large(name_);
        if (st.size > pkg.total_left_ + pkg.counted_[name_]) throw pkg.too_large_together();
    }
    deflated_ = stat_ok && (st.valid & kNeeded) == kNeeded && st.comp_method == ZIP_CM_DEFLATE;
    // Deflated parts are inflated here, from their compressed bytes, with the archive's size and
    // checksum checked at the end; libzip reads every other part.
    file_.reset(zip_fopen_index(pkg.zip_.get(), index, deflated_ ? ZIP_FL_COMPRESSED : 0));
    if (!file_) throw ReadFailure("The workbook part " + name_ + " cannot be opened (it may be encrypted or damaged).");
    if (!deflated_) {
        if (stat_ok && (st.valid & ZIP_STAT_SIZE)) declared_ = static_cast<std::size_t>(st.size);
        return;
    }
    // Sizes the archive cannot hold, or that deflate cannot reach (it expands at most about
    // 1032 to 1), are damage; refusing them here avoids trusting a lie.
    if (st.comp_size > pkg.archive_size_ || st.size > st.comp_size * 1032 + 1024) throw pkg.damaged(name_);
    declared_ = static_cast<std::size_t>(st.size);
    crc_ = st.crc;
    packed_left_ = static_cast<std::size_t>(st.comp_size);
    state_ = std::make_unique<inflate_state>();
    isal_inflate_init(state_.get());
    state_->crc_flag = ISAL_GZIP_NO_HDR;  // the CRC-32 a zip archive records
    packed_.resize(std::min(kPackedChunk, std::max<std::size_t>(packed_left_, 1)));
}

std::size_t PartStream::read(char* dst, std::size_t n) {
    if (finished_ || n == 0) return 0;
    const std::size_t got = deflated_ ? inflate(dst, n) : read_stored(dst, n);
    if (got == 0) finished_ = true;
    return got;
}

void PartStream::count(std::size_t bytes) {
    produced_ += bytes;
    pkg_.spend(name_, produced_);
}

std::size_t PartStream::read_stored(char* dst, std::size_t n) {
    const zip_int64_t got = zip_fread(file_.get(), dst, n);
    if (got < 0) throw pkg_.damaged(name_);
    count(static_cast<std::size_t>(got));
    return static_cast<std::size_t>(got);
}

std::size_t PartStream::inflate(char* dst, std::size_t n) {
    inflate_state& s = *state_;
    // One byte past the recorded size is room enough to see that the data goes on.
    const std::size_t room = std::min({n, declared_ - produced_ + 1, std::size_t{1} << 30});
    s.next_out = reinterpret_cast<std::uint8_t*>(dst);
    s.avail_out = static_cast<std::uint32_t>(room);
    while (s.avail_out > 0 && s.block_state != ISAL_BLOCK_FINISH) {
        if (s.avail_in == 0 && packed_left_ > 0) {
            const std::size_t want = std::min(packed_.size(), packed_left_);
            const zip_int64_t got = zip_fread(file_.get(), packed_.data(), want);
            if (got <= 0) throw pkg_.damaged(name_);
            packed_left_ -= static_cast<std::size_t>(got);
            s.next_in = packed_.data();
            s.avail_in = static_cast<std::uint32_t>(got);
        }
        const std::uint32_t in_before = s.avail_in, out_before = s.avail_out;
        if (isal_inflate(&s) < 0) throw pkg_.damaged(name_);
        // No progress and no more input: the data stops short (or cannot be decoded).
        if (s.block_state != ISAL_BLOCK_FINISH && s.avail_in == in_before && s.avail_out == out_before)
            throw pkg_.damaged(name_);
    }
    const std::size_t got = room - s.avail_out;
    if (produced_ + got > declared_) throw pkg_.damaged(name_);
    count(got);
    if (got == 0 && (produced_ != declared_ || s.crc != crc_)) throw pkg_.damaged(name_);
    return got;
}

// "xl/workbook.xml" + "worksheets/sheet1.xml" -> "xl/worksheets/sheet1.xml"; absolute targets
// ("/xl/...") are taken from the package root; ".." steps up.
std::string resolve(const std::string& base_part, std::string_view target) {
    std::string path;
    if (!target.empty() && target.front() == '/') {
        target.remove_prefix(1);
    } else {
        std::size_t slash = base_part.rfind('/');
        if (slash != std::string::npos) path = base_part.substr(0, slash);
    }
    std::size_t i = 0;
    while (i <= target.size()) {
        std::size_t j = target.find('/', i);
        if (j == std::string_view::npos) j = target.size();
        std::string_view seg = target.substr(i, j - i);
        if (seg == "..") {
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

std::string rels_name(const std::string& part) {
    std::size_t slash = part.rfind('/');
    std::string dir = slash == std::string::npos ? std::string() : part.substr(0, slash + 1);
    std::string file = slash == std::string::npos ? part : part.substr(slash + 1);
    return dir + "_rels/" + file + ".rels";
}

struct Relationship {
    std::string id, type, target;
};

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

struct ListedSheet {
    std::string name, id;  // the sheet's name and its relationship id (possibly empty)
};

// The sheets the workbook lists, in its order; ReadFailure when it lists none.
std::vector<ListedSheet> listed_sheets(const Package& pkg, const std::string& workbook) {
    const std::string text = pkg.read(workbook);
    XmlScanner xml(text, "The workbook");
    std::size_t sheets_depth = 0;
    std::vector<ListedSheet> sheets;
    for (auto ev = xml.next(); ev != XmlScanner::Event::eof; ev = xml.next()) {
        if (ev == XmlScanner::Event::end && sheets_depth && xml.depth() + 1 == sheets_depth) sheets_depth = 0;
        if (ev != XmlScanner::Event::start) continue;
        if (!sheets_depth && xml.depth() == 2 && local_name_equals(xml.name(), "sheets")) {
            sheets_depth = 2;
        } else if (sheets_depth && xml.depth() == 3 && local_name_equals(xml.name(), "sheet")) {
            ListedSheet sheet;
            for (const auto& a : xml.attributes()) {
                std::size_t colon = a.name.rfind(':');
                if (colon != std::string_view::npos && a.name.substr(colon + 1) == "id") {
                    sheet.id.clear();
                    decode_xml_text(a.raw_value, sheet.id);
                } else if (a.name == "name") {
                    sheet.name.clear();
                    decode_xml_text(a.raw_value, sheet.name);
                }
            }
            sheets.push_back(std::move(sheet));
        }
    }
    if (sheets.empty()) throw ReadFailure("The workbook lists no worksheet.");
    return sheets;
}

bool type_is(const Relationship& r, std::string_view suffix) {
    return std::string_view(r.type).ends_with(suffix);
}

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
            if (skip_depth) continue;
            if (!si_depth) {
                if (depth == 2 && local_name_equals(xml.name(), "si")) {
                    si_depth = depth;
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
                s.spans.emplace_back(static_cast<std::uint32_t>(begin), static_cast<std::uint32_t>(s.pool.size() - begin));
            }
        } else if (t_depth && depth == t_depth && !skip_depth) {
            xml.append_text(s.pool);
        }
    }
    return s;
}


// An opened workbook: its package, its workbook part and the parts it relates to.
struct Workbook {
    Package pkg;
    std::string workbook;
    std::vector<Relationship> rels;
    SharedStrings shared;

    Workbook(std::string_view bytes, const WorkbookOptions& options)
        : pkg(check_signature(bytes), options.max_part_bytes) {
        workbook = "xl/workbook.xml";
        for (const auto& r : read_rels(pkg, ""))
            if (type_is(r, "/officeDocument")) workbook = resolve("", r.target);
        if (!pkg.has(workbook)) throw ReadFailure(std::string(kNotAWorkbook));
        rels = read_rels(pkg, workbook);
        std::string strings_part;
        for (const auto& r : rels)
            if (type_is(r, "/sharedStrings")) strings_part = resolve(workbook, r.target);
        if (strings_part.empty()) strings_part = resolve(workbook, "sharedStrings.xml");
        shared = read_shared_strings(pkg, strings_part);
    }

    // The part of the sheet with the relationship id (only a worksheet with `worksheets_only`);
    // empty when none relates to it.
    std::string sheet_part(const std::string& rid, bool worksheets_only = false) const {
        for (const auto& r : rels)
            if (!rid.empty() && r.id == rid && (!worksheets_only || type_is(r, "/worksheet")))
                return resolve(workbook, r.target);
        return {};
    }

    // The table of a worksheet part, read as it is inflated.
    ExportTable sheet(const std::string& part, const WorkbookOptions& options) const {
        WorksheetPart sheet;
        sheet.open = [&]() -> std::unique_ptr<XmlSource> { return pkg.open(part); };
        sheet.bytes = pkg.open(part)->declared_size();
        sheet.whole_text = [&] { return pkg.read(part); };
        return read_worksheet(sheet, shared, options.chunk_bytes, options.threads, options.plain_cells);
    }

    static std::string_view check_signature(std::string_view bytes) {
        if (bytes.substr(0, 8) == std::string_view("\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1", 8))
            throw ReadFailure(
                "This is a legacy Excel 97-2003 workbook (.xls), which cannot be read. Open it in "
                "Excel and save it as .xlsx or CSV, then upload that file.");
        if (bytes.substr(0, 2) != "PK") throw ReadFailure(std::string(kNotAWorkbook));
        return bytes;
    }
};

}  // namespace

ExportTable read_workbook(std::string_view bytes, const WorkbookOptions& options) {
    const Workbook wb(bytes, options);
    std::string sheet_part = wb.sheet_part(listed_sheets(wb.pkg, wb.workbook).front().id);
    if (sheet_part.empty()) sheet_part = resolve(wb.workbook, "worksheets/sheet1.xml");
    return wb.sheet(sheet_part, options);
}

std::vector<NamedTable> read_workbook_sheets(std::string_view bytes, const WorkbookOptions& options) {
    const Workbook wb(bytes, options);
    std::vector<NamedTable> out;
    for (const ListedSheet& sheet : listed_sheets(wb.pkg, wb.workbook)) {
        const std::string part = wb.sheet_part(sheet.id, true);
        if (part.empty() || !wb.pkg.has(part)) continue;  // a chart sheet or a dangling entry
        out.push_back({sheet.name, wb.sheet(part, options)});
    }
    if (out.empty()) throw ReadFailure("The workbook lists no worksheet.");
    return out;
}

}  // namespace hv::ingest
