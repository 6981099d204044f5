// The Office 2003 XML workbook that trading platforms write as their "XML" export, read in one
// streaming pass. Names are compared by local name, so ss:Row, Row and a row in a default
// namespace all count; every cell is delivered as text.
//
// Rows are taken in document order of their start tags. A row nested in another row is
// complete only when the outer one closes, so rows wait in a queue until every row before
// them is complete; without nesting each row goes to the columns as soon as it closes.
#include <algorithm>
#include <cstring>
#include <deque>
#include <limits>
#include <memory>
#include <thread>
#include <optional>
#include <string>
#include <vector>

#include "core/parallel.hpp"
#include "ingest/column_build.hpp"
#include "ingest/reader_parts.hpp"
#include "ingest/readers.hpp"
#include "ingest/text_decode.hpp"
#include "ingest/xml_scanner.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

// Where a cell's text is: `size` bytes at `offset` in the document (every document is in
// memory whole while it is read), or in a pool beside it when kPooled is set in the size; a size
// of 0 is a missing cell (a cell with a text is never empty).
struct Place {
    std::uint32_t offset = 0, size = 0;
};
constexpr std::uint32_t kPooled = std::uint32_t{1} << 31;
constexpr std::size_t kMaxOffset = std::numeric_limits<std::uint32_t>::max();

// Whether every offset in `document` fits a place.
bool places_fit(std::string_view document) { return document.size() <= kMaxOffset; }

// The place of `text` appended to `pool`.
Place pooled(std::string& pool, std::string_view text) {
    if (text.size() >= kPooled || pool.size() + text.size() > kMaxOffset) throw ReadFailure(std::string(kTooLarge));
    const Place p{static_cast<std::uint32_t>(pool.size()), static_cast<std::uint32_t>(text.size()) | kPooled};
    pool.append(text);
    return p;
}

struct RowBuffer {
    // The row's cells: values read straight from the document stay where they are; others
    // (decoded, or of a document too large for places) are in the row's pool.
    std::string pool;
    std::vector<Place> cells;
    bool pooled = false;  // some cell is in the pool
    const char* document = nullptr;
    bool in_document = false;  // whether the document's offsets fit places
    std::size_t filled = 0;  // cell elements read from the file, not padding
    std::size_t depth = 0;
    bool closed = false;
    // The cell being read: its depth, and the first Data child's text while it is collected.
    std::size_t cell_depth = 0;  // 0: no open cell
    std::size_t data_depth = 0;  // 0: no Data child met yet
    bool collecting = false;
    bool data_seen = false;
    std::string value;

    void reset(std::size_t d, std::string_view doc) {
        pool.clear();
        cells.clear();
        pooled = false;
        document = doc.data();
        in_document = places_fit(doc);
        filled = 0;
        depth = d;
        closed = false;
        cell_depth = data_depth = 0;
        collecting = data_seen = false;
    }
    void put_missing() { cells.push_back({}); }
    void put(std::string_view v) {
        cells.push_back(hv::ingest::pooled(pool, v));
        pooled = true;
    }
    // A value that stays where it is in the document until the table is built.
    void put_in_document(std::string_view v) {
        if (!in_document) {
            put(v);
            return;
        }
        cells.push_back({static_cast<std::uint32_t>(v.data() - document), static_cast<std::uint32_t>(v.size())});
    }
    std::string_view text(Place c) const {
        const std::uint32_t size = c.size & ~kPooled;
        return (c.size & kPooled) ? std::string_view(pool).substr(c.offset, size) : std::string_view(document + c.offset, size);
    }
};

// The 1-based Index a cell's index attribute gives, written `raw`, if it is a whole number.
std::optional<long long> index_value(std::string_view raw, std::string& scratch) {
    scratch.clear();
    decode_xml_text(raw, scratch);
    std::string_view s = scratch;
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    bool negative = false;
    if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
        negative = s.front() == '-';
        s.remove_prefix(1);
    }
    if (s.empty() || s.size() > 15) return std::nullopt;
    long long v = 0;
    for (char c : s) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return negative ? -v : v;
}

// The last index attribute of a cell's start tag, if it has one.
struct IndexAttribute {
    std::optional<std::string_view> raw;
    void see(const XmlAttribute& a) {
        if (local_name_equals(a.name, "index")) raw = a.raw_value;
    }
};

// Columns built from complete rows: the first row is the header (unless the sink collects a
// piece of a document, where every row is data), the rest are data. A row's cells are first
// noted as places: a piece of the document (every document is in memory whole while it is
// read), or of the sink's own pool for a text that had to be decoded. Every few rows the noted
// cells go onto the columns one column at a time, while the rows' bytes are still in the
// cache, with each column's arrays and pool grown once for the whole block.
class Sink {
public:
    // `document`: the text the rows are read from (their cells are views of it);
    // `judged_bytes`: the size of the part of it this sink reads, for judging how many rows are
    // still to come.
    Sink(std::string_view document, std::size_t judged_bytes, bool header_first = true)
        : document_(document), document_bytes_(judged_bytes), header_first_(header_first) {}

    // The text whose offsets the rows' places give.
    std::string_view document() const { return document_; }

    // A complete row, which ended at `row_end` bytes into the part this sink reads.
    void add(const RowBuffer& row, std::size_t row_end) {
        ++rows_seen_;
        if (header_first_ && !have_header_) {
            have_header_ = true;
            for (const Place c : row.cells) {
                header_.emplace_back(c.size != 0 ? std::string(row.text(c)) : std::string());
                header_present_.push_back(c.size != 0);
            }
            header_cells_ = row.filled;
            return;
        }
        present_ += row.filled;
        const std::size_t cells = row.cells.size();
        const std::size_t width = std::max(columns_.size(), cells);
        check_cell_budget(std::max(width, header_.size()), data_rows_ + 1, present_ + header_cells_);
        if (cells > columns_.size()) {
            flush();
            while (columns_.size() < cells) {
                columns_.emplace_back();
                for (std::size_t k = 0; k < data_rows_; ++k) columns_.back().push_missing();
            }
            noted_.reserve(std::min(kBlockRows * columns_.size(), kBlockCells + columns_.size()));
        }
        if (!row.pooled) {
            noted_.insert(noted_.end(), row.cells.begin(), row.cells.end());
        } else {
            for (const Place c : row.cells) noted_.push_back((c.size & kPooled) ? pooled(pool_, row.text(c)) : c);
        }
        for (std::size_t i = cells; i < columns_.size(); ++i) noted_.push_back({0, 0});
        ++data_rows_;
        if (++noted_rows_ == kBlockRows || noted_.size() >= kBlockCells) flush();
        if (data_rows_ >= room_) {
            flush();
            make_room(row_end);
        }
    }

    std::size_t rows_seen() const { return rows_seen_; }
    std::size_t data_rows() const { return data_rows_; }
    std::size_t present() const { return present_; }
    // The columns of the rows so far.
    std::vector<Column>& columns() {
        flush();
        return columns_;
    }

    ExportTable finish() {
        flush();
        const std::size_t width = std::max(header_.size(), columns_.size());
        if (width == 0) throw ReadFailure("The XML contained no data rows.");
        columns_.resize(width);
        for (auto& c : columns_)
            while (c.size() < data_rows_) c.push_missing();
        ExportTable t;
        t.names.resize(width);
        for (std::size_t i = 0; i < width; ++i) {
            bool named = i < header_.size() && header_present_[i];
            t.names[i] = named ? header_[i] : "col" + std::to_string(i);
        }
        t.columns = std::move(columns_);
        return t;
    }

private:
    // Rows noted before their cells go onto the columns: so many, or fewer when they hold
    // more than so many cells (wide rows).
    static constexpr std::size_t kBlockRows = 64, kBlockCells = 4096;

    // The noted rows onto the columns: for each column, its kinds and text places for all of
    // them, and its pool grown once by the bytes of their texts.
    void flush() {
        if (noted_rows_ == 0) return;
        const std::size_t width = columns_.size(), rows = noted_rows_;
        const Place* const noted = noted_.data();
        const char* const doc = document_.data();
        const std::size_t doc_size = document_.size();
        const char* const own = pool_.data();
        for (std::size_t i = 0; i < width; ++i) {
            Column& c = columns_[i];
            std::size_t bytes = 0;
            for (std::size_t r = 0; r < rows; ++r) bytes += noted[r * width + i].size & ~kPooled;
            const std::size_t before = c.kinds.size();
            c.kinds.resize(before + rows, CellKind::missing);
            if (bytes == 0 && c.text_start.empty()) continue;
            c.text_start.resize(before + rows, 0);
            c.text_size.resize(before + rows, 0);
            if (bytes == 0) continue;
            const std::size_t pool_before = c.text_pool.size();
            if (pool_before + bytes > kMaxOffset) throw ReadFailure(std::string(kTooLarge));
            // Room for copying sixteen bytes at a time past the last text.
            c.text_pool.resize(pool_before + bytes + 16);
            // Plain pointers: stores through them may alias one another as far as the compiler
            // knows, which would otherwise reload every array's start at each cell.
            char* const pool = c.text_pool.data();
            CellKind* const kinds = c.kinds.data() + before;
            std::uint32_t* const starts = c.text_start.data() + before;
            std::uint32_t* const sizes = c.text_size.data() + before;
            auto at = static_cast<std::uint32_t>(pool_before);
            for (std::size_t r = 0; r < rows; ++r) {
                const Place p = noted[r * width + i];
                if (p.size == 0) continue;
                const std::uint32_t size = p.size & ~kPooled;
                if (p.size & kPooled) std::memcpy(pool + at, own + p.offset, size);
                else if (size <= 16 && p.offset + std::size_t{16} <= doc_size) std::memcpy(pool + at, doc + p.offset, 16);
                else std::memcpy(pool + at, doc + p.offset, size);
                kinds[r] = CellKind::text;
                starts[r] = at;
                sizes[r] = size;
                at += size;
            }
            c.text_pool.resize(pool_before + bytes);
        }
        noted_.clear();
        pool_.clear();
        noted_rows_ = 0;
    }

    // Room in the columns for the rows the rest of the text seems to hold, judged from the bytes
    // the data rows after the first have taken, so that the columns grow to their size without
    // being copied at each doubling. The cells reserved stay within a quarter of a cell per byte
    // of the text, and a column's text room within the bytes still to come.
    void make_room(std::size_t at) {
        constexpr std::size_t kFirstRows = 32;
        at = std::min(at, document_bytes_);
        if (first_row_end_ == 0) {
            first_row_end_ = at;
            first_rows_ = data_rows_;
            room_ = std::max(data_rows_ + 1, kFirstRows);
            return;
        }
        if (at <= first_row_end_ || columns_.empty()) {
            room_ = data_rows_ + data_rows_ / 16 + 16;
            return;
        }
        const double per_row =
            static_cast<double>(at - first_row_end_) / static_cast<double>(data_rows_ - first_rows_);
        const std::size_t bytes_left = document_bytes_ - at;
        const auto left = static_cast<std::size_t>(static_cast<double>(bytes_left) / per_row);
        // A little over the estimate (later rows are often a little longer), and at least a
        // sixteenth more, so that a low estimate is not made again at every row.
        std::size_t rows = data_rows_ + std::max(left + left / 32 + 16, data_rows_ / 16 + 16);
        const std::size_t width = columns_.size();
        rows = std::min(rows, std::max(data_rows_, (document_bytes_ / 4 + 4096) / width));
        for (Column& c : columns_) {
            if (c.kinds.capacity() >= rows) continue;
            c.kinds.reserve(rows);
            if (!c.text_start.empty()) {
                c.text_start.reserve(rows);
                c.text_size.reserve(rows);
                const double text_per_row = static_cast<double>(c.text_pool.size()) / static_cast<double>(data_rows_);
                const auto text = static_cast<std::size_t>(text_per_row * static_cast<double>(rows - data_rows_));
                // With the sixteen bytes of room a block's copies take past its last text.
                c.text_pool.reserve(c.text_pool.size() + std::min(text + text / 32, bytes_left) + 16);
            }
        }
        room_ = std::max(rows, data_rows_ + data_rows_ / 16 + 16);
    }

    std::string_view document_;
    std::size_t document_bytes_;
    // Data rows the columns have room for before make_room looks again; where the first data
    // rows make_room saw ended, and how many they were.
    std::size_t room_ = 0, first_row_end_ = 0, first_rows_ = 0;
    bool header_first_;
    bool have_header_ = false;
    std::vector<std::string> header_;
    std::vector<bool> header_present_;
    std::vector<Column> columns_;
    // The rows noted since the last flush: their cells row by row, as wide as columns_, and
    // the texts among them that are not pieces of the document.
    std::vector<Place> noted_;
    std::string pool_;
    std::size_t noted_rows_ = 0;
    std::size_t data_rows_ = 0, rows_seen_ = 0, present_ = 0, header_cells_ = 0;
};

class RowReader {
public:
    explicit RowReader(Sink& sink) : sink_(&sink) {}

    void row_start(std::size_t depth) {
        RowBuffer* r;
        if (!spare_.empty()) {
            queue_.push_back(std::move(spare_.back()));
            spare_.pop_back();
        } else {
            queue_.emplace_back();
        }
        r = &queue_.back();
        r->reset(depth, sink_->document());
        open_.push_back(r);
    }

    bool in_row() const { return !open_.empty(); }
    RowBuffer& top() { return *open_.back(); }

    // The innermost open row closed, `at` bytes into the text.
    void row_end(std::size_t at) {
        open_.back()->closed = true;
        open_.pop_back();
        while (!queue_.empty() && queue_.front().closed) {
            sink_->add(queue_.front(), at);
            spare_.push_back(std::move(queue_.front()));
            queue_.pop_front();
        }
    }

private:
    Sink* sink_;
    std::deque<RowBuffer> queue_;
    std::vector<RowBuffer*> open_;
    std::vector<RowBuffer> spare_;
};


// Rows, cells and Data texts of the events inside the scope.
class ScopeReader {
public:
    // With `plain_cells`, cells written plainly are read straight from the bytes; without, every
    // cell goes through the scanner's events (the same table, more slowly).
    ScopeReader(Sink& sink, bool plain_cells) : rows_(sink), plain_cells_(plain_cells) {}

    void on_event(XmlScanner::Event ev, XmlScanner& xml) {
        take_event(ev, xml);
        if (plain_cells_ && rows_.in_row()) {
            RowBuffer& r = rows_.top();
            if (r.cell_depth == 0 && xml.depth() == r.depth) take_plain_cells(xml, r);
        }
    }

private:
    // Moves a cell's position on to its index, when that lies ahead of it.
    void apply_index(RowBuffer& r, std::optional<std::string_view> raw) {
        if (!raw) return;
        if (auto index = index_value(*raw, scratch_); index && *index - 1 > static_cast<long long>(r.cells.size())) {
            // A huge index on a short file would otherwise allocate without limit.
            check_cell_budget(static_cast<std::size_t>(*index), 1, r.cells.size());
            while (static_cast<long long>(r.cells.size()) < *index - 1) r.put_missing();
        }
    }

    // A cell written plainly at the cursor: <Cell ..> (or <Cell ../>), white space, one
    // <Data ..> holding only character data without references, white space, </Cell>; as the
    // events would give it. The cursor moves past it only when it is such a cell.
    struct PlainCell {
        std::string_view value;
        std::optional<std::string_view> index;
        bool has_data = false;  // a Data element that is not self-closing
    };
    static bool plain_cell(PlainXml& in, PlainCell& c) {
        PlainXml x = in;
        std::string_view cell, data;
        bool cell_closed = false, data_closed = false;
        IndexAttribute index;
        if (!x.start_tag(cell, cell_closed, [&](const XmlAttribute& a) { index.see(a); }) ||
            !local_name_equals(cell, "cell"))
            return false;
        c.index = index.raw;
        if (!cell_closed) {
            x.skip_spaces();
            if (!x.start_tag(data, data_closed) || !local_name_equals(data, "data")) return false;
            if (!data_closed) {
                bool plain = false;
                if (!x.text_and_end_tag(data, c.value, plain) || !plain) return false;
                c.has_data = true;
            }
            x.skip_spaces();
            if (!x.end_tag(cell)) return false;
        }
        in = x;
        return true;
    }

    // The cells of the row written plainly, taken straight from the scanner's text as the
    // events would give them; stops before anything else (another element, a reference in a
    // value, a cell cut by the end of the buffer), which the events then carry. The bytes
    // around the last value of a cell without an index (the white space before it included)
    // are kept: a cell that repeats them (as nearly every cell of an export does) needs only
    // its value read.
    [[gnu::flatten]] void take_plain_cells(XmlScanner& xml, RowBuffer& r) {
        const std::string_view t = xml.unread();
        const char* const end = t.data() + t.size();
        const char* taken = t.data();
        // Local copies, which the stores below cannot be taken to change.
        auto open = open_, close = close_;
        std::size_t filled = r.filled;
        while (true) {
            if (!open.empty() && open.begins(taken, end)) {
                const char* const v = taken + open.size();
                bool special = false;
                const char* const stop = xml_bytes::find_stop(v, end, '<', special);
                if (!special && close.begins(stop, end)) {
                    if (stop == v) r.put_missing();
                    else r.put_in_document(std::string_view(v, static_cast<std::size_t>(stop - v)));
                    ++filled;
                    taken = stop + close.size();
                    continue;
                }
            }
            PlainXml in(std::string_view(taken, static_cast<std::size_t>(end - taken)));
            in.skip_spaces();
            PlainCell c;
            if (!plain_cell(in, c)) break;
            apply_index(r, c.index);
            if (c.has_data && !c.index &&
                !(open_.assign(taken, c.value.data()) && close_.assign(c.value.data() + c.value.size(), in.at())))
                open_ = {};  // too long to compare quickly
            open = open_;
            close = close_;
            if (c.value.empty()) r.put_missing();
            else r.put_in_document(c.value);
            ++filled;
            taken = in.at();
        }
        r.filled = filled;
        xml.skip_read(static_cast<std::size_t>(taken - t.data()));
    }

    void take_event(XmlScanner::Event ev, XmlScanner& xml) {
        const std::size_t depth = xml.depth();
        if (ev == XmlScanner::Event::start) {
            std::string_view name = xml.name();
            if (local_name_equals(name, "row")) {
                rows_.row_start(depth);
                return;
            }
            if (!rows_.in_row()) return;
            RowBuffer& r = rows_.top();
            if (r.cell_depth == 0 && depth == r.depth + 1 && local_name_equals(name, "cell")) {
                IndexAttribute index;
                for (const auto& a : xml.attributes()) index.see(a);
                apply_index(r, index.raw);
                r.cell_depth = depth;
                r.data_depth = 0;
                r.collecting = r.data_seen = false;
                r.value.clear();
            } else if (r.cell_depth != 0 && depth == r.cell_depth + 1 && !r.data_seen &&
                       local_name_equals(name, "data")) {
                r.data_seen = true;
                r.data_depth = depth;
                r.collecting = true;
                std::string_view raw;
                bool plain = true;
                if (xml.text_element(raw, plain)) {
                    if (plain) r.value.append(raw);
                    else decode_xml_text(raw, r.value);
                    r.collecting = false;
                }
            } else if (r.collecting && depth == r.data_depth + 1) {
                r.collecting = false;  // text after a child element of Data does not count
            }
        } else if (ev == XmlScanner::Event::end) {
            if (!rows_.in_row()) return;
            RowBuffer& r = rows_.top();
            const std::size_t closed_depth = depth + 1;
            if (closed_depth == r.depth) {
                rows_.row_end(xml.position());
            } else if (r.cell_depth != 0 && closed_depth == r.cell_depth) {
                if (r.value.empty()) r.put_missing();
                else r.put(r.value);
                ++r.filled;
                r.cell_depth = 0;
            } else if (r.collecting && closed_depth == r.data_depth) {
                r.collecting = false;
            }
        } else if (rows_.in_row()) {
            RowBuffer& r = rows_.top();
            if (r.collecting && depth == r.data_depth) xml.append_text(r.value);
        }
    }

    RowReader rows_;
    std::string scratch_;
    bool plain_cells_;
    xml_bytes::ShortBytes<32> open_, close_;  // the bytes around the value of the last plain cell
};

const std::string_view kNoRows = "No rows found in this XML \xE2\x80\x94 is it a MetaTrader optimization export?";

ExportTable read_in_one_pass(std::string_view text, bool plain_cells) {
    XmlScanner xml(text, "The file");
    // Rows met before any table element count only when the document has no table at all.
    Sink outside(text, text.size()), in_table(text, text.size());
    auto reader = std::make_unique<ScopeReader>(outside, plain_cells);
    enum class Scope { before_table, inside_table, after_table } scope = Scope::before_table;
    std::size_t table_depth = 0;
    for (auto ev = xml.next(); ev != XmlScanner::Event::eof; ev = xml.next()) {
        if (scope == Scope::before_table && ev == XmlScanner::Event::start && local_name_equals(xml.name(), "table")) {
            scope = Scope::inside_table;
            table_depth = xml.depth();
            reader = std::make_unique<ScopeReader>(in_table, plain_cells);
            continue;
        }
        if (scope == Scope::inside_table && ev == XmlScanner::Event::end && xml.depth() + 1 == table_depth) {
            scope = Scope::after_table;
            continue;
        }
        if (scope != Scope::after_table) reader->on_event(ev, xml);
    }
    Sink& sink = scope == Scope::before_table ? outside : in_table;
    if (sink.rows_seen() == 0) throw ReadFailure(std::string(kNoRows));
    return sink.finish();
}

// The table's rows read in pieces on several threads, or nullopt when the document is not
// laid out plainly enough (rows before the table, no table, a cut that cannot be trusted,
// anything malformed): the one-pass reader then gives the answer.
std::optional<ExportTable> read_pieces(std::string_view text, std::size_t min_piece, unsigned threads,
                                       bool plain_cells) {
    // The first table element, found by scanning up to it.
    std::size_t begin = 0;
    std::string table_name;
    try {
        XmlScanner head(text, "The file");
        for (auto ev = head.next(); ev != XmlScanner::Event::eof; ev = head.next()) {
            if (ev != XmlScanner::Event::start) continue;
            if (local_name_equals(head.name(), "row")) return std::nullopt;
            if (local_name_equals(head.name(), "table")) {
                if (head.self_closing()) return std::nullopt;
                table_name = head.name();
                begin = head.position();
                break;
            }
        }
    } catch (const ReadFailure&) {
        return std::nullopt;
    }
    if (table_name.empty()) return std::nullopt;
    const std::size_t end = text.rfind("</" + table_name);
    if (end == std::string_view::npos || end < begin) return std::nullopt;

    // The qualified name of the first row, to cut at its start tags.
    std::string row_name;
    try {
        XmlScanner probe(text.substr(begin, end - begin), "The file", true);
        for (auto ev = probe.next(); ev != XmlScanner::Event::eof && row_name.empty(); ev = probe.next())
            if (ev == XmlScanner::Event::start && local_name_equals(probe.name(), "row")) row_name = probe.name();
    } catch (const ReadFailure&) {
        return std::nullopt;
    }
    if (row_name.empty()) return std::nullopt;
    const std::string row_tag = "<" + row_name;

    const std::size_t span = end - begin;
    const std::size_t pieces = std::min<std::size_t>(threads, std::max<std::size_t>(1, span / min_piece));
    if (pieces < 2) return std::nullopt;
    const std::vector<std::size_t> cuts = row_cuts(text, begin, end, row_tag, pieces);

    // Everything around the table's content must be well-formed on its own.
    if (!well_formed_around(text, begin, end, "The file")) return std::nullopt;

    const std::size_t n = cuts.size() - 1;
    std::vector<Sink> parts;
    parts.reserve(n);
    for (std::size_t k = 0; k < n; ++k) parts.emplace_back(text, cuts[k + 1] - cuts[k], false);
    std::vector<char> failed(n, 0);
    {
        std::vector<std::thread> workers;
        for (std::size_t k = 0; k < n; ++k) {
            workers.emplace_back([&, k] {
                try {
                    XmlScanner piece(text.substr(cuts[k], cuts[k + 1] - cuts[k]), "The file", true);
                    ScopeReader reader(parts[k], plain_cells);
                    for (auto ev = piece.next(); ev != XmlScanner::Event::eof; ev = piece.next()) reader.on_event(ev, piece);
                    parts[k].columns();  // laid out on this thread
                } catch (...) {
                    failed[k] = 1;
                }
            });
        }
        for (auto& w : workers) w.join();
    }
    for (char f : failed)
        if (f) return std::nullopt;

    // Join: the first row of all is the header.
    std::size_t rows_seen = 0, width = 0, data_rows = 0, present = 0;
    std::vector<std::string> names;
    bool have_header = false;
    for (auto& part : parts) {
        rows_seen += part.rows_seen();
        width = std::max(width, part.columns().size());
        if (!have_header && part.rows_seen() > 0) {
            have_header = true;
            for (std::size_t i = 0; i < part.columns().size(); ++i) {
                const Column& c = part.columns()[i];
                names.push_back(c.kind(0) == CellKind::text ? std::string(c.text(0)) : "col" + std::to_string(i));
            }
            for (Column& c : part.columns()) drop_first_row(c);
            data_rows += part.data_rows() - 1;
        } else {
            data_rows += part.data_rows();
        }
        present += part.present();
    }
    if (rows_seen == 0) throw ReadFailure(std::string(kNoRows));
    if (width == 0) throw ReadFailure("The XML contained no data rows.");
    check_cell_budget(width, data_rows, present);
    for (std::size_t i = names.size(); i < width; ++i) names.push_back("col" + std::to_string(i));

    // Each piece's column is released as soon as it is copied, so the join needs little more
    // memory than the table itself.
    std::vector<std::size_t> part_rows;
    for (auto& part : parts) part_rows.push_back(part.columns().empty() ? 0 : part.columns().front().size());
    std::vector<Column> columns(width);
    for (std::size_t j = 0; j < width; ++j) {
        columns[j].kinds.reserve(data_rows);
        std::size_t text_bytes = 0;
        bool texts = false;
        for (auto& part : parts)
            if (j < part.columns().size()) {
                text_bytes += part.columns()[j].text_pool.size();
                texts = texts || !part.columns()[j].text_start.empty();
            }
        if (texts) {
            columns[j].text_start.reserve(data_rows);
            columns[j].text_size.reserve(data_rows);
            columns[j].text_pool.reserve(text_bytes);
        }
        for (std::size_t k = 0; k < n; ++k) {
            if (j < parts[k].columns().size()) {
                append_column(columns[j], parts[k].columns()[j]);
                parts[k].columns()[j] = Column{};
            } else {
                for (std::size_t r = 0; r < part_rows[k]; ++r) columns[j].push_missing();
            }
        }
    }
    ExportTable t;
    t.names = std::move(names);
    t.columns = std::move(columns);
    return t;
}

}  // namespace

ExportTable read_spreadsheetml_in_pieces(std::string_view bytes, std::size_t min_piece_bytes, bool plain_cells) {
    std::string storage;
    const std::string_view text = decode_text(bytes, storage);
    min_piece_bytes = std::max<std::size_t>(min_piece_bytes, 1024);
    const unsigned threads = std::min(core::available_processors(), 8u);
    if (threads >= 2 && text.size() >= 2 * min_piece_bytes)
        if (auto t = read_pieces(text, min_piece_bytes, threads, plain_cells)) return std::move(*t);
    return read_in_one_pass(text, plain_cells);
}

ExportTable _read_spreadsheetml(std::string_view bytes) {
    return read_spreadsheetml_in_pieces(bytes, std::size_t{4} << 20);
}

}  // namespace hv::ingest
