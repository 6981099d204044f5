// Shared by the export writers: the cells of a pass in column order, and a buffered sink.
#pragma once

#include <charconv>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "gen/generator.hpp"

namespace hv::gen {

// Which value each written column holds.
class RowLayout {
  public:
    RowLayout(const GenOptions& options, const Truth& truth);
    std::size_t width() const { return fields_.size(); }
    // The value of column `col` in pass `p`, exactly as written.
    double value(const Pass& p, std::size_t col) const;
    // Position of the Custom column, or npos.
    std::size_t custom_column() const { return custom_; }

  private:
    std::vector<int> fields_;  // metric ids below 100, 100 + input index for inputs
    bool fraction_ = false;
    std::size_t custom_ = std::string::npos;
};

// Shortest decimal text that reads back as v; whole values have no point ("810").
inline std::string_view number_text(double v, char (&buf)[40]) {
    if (v == 0) v = 0;  // no "-0"
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    return std::string_view(buf, static_cast<std::size_t>(res.ptr - buf));
}

// Collects output in a large buffer and hands it to a stream in big pieces.
class Sink {
  public:
    explicit Sink(std::ostream& out) : out_(out) { buf_.reserve(kChunk + 4096); }
    ~Sink() { flush(); }
    Sink& operator<<(std::string_view s) {
        buf_.append(s);
        if (buf_.size() >= kChunk) flush();
        return *this;
    }
    void flush() {
        out_.write(buf_.data(), static_cast<std::streamsize>(buf_.size()));
        buf_.clear();
    }

  private:
    static constexpr std::size_t kChunk = 1 << 20;
    std::ostream& out_;
    std::string buf_;
};

// Text with &, <, > and " written as entities.
std::string xml_escape(std::string_view s);

void write_delimited(const GenOptions& options, char separator, std::ostream& out);
void write_spreadsheetml(const GenOptions& options, std::ostream& out);
void write_html(const GenOptions& options, std::ostream& out);
// The MetaTrader 4 report (HTML, text): seven result columns, inputs as name=value pairs.
void write_mt4_html(const GenOptions& options, std::ostream& out);
void write_mt4_text(const GenOptions& options, std::ostream& out);
// The worksheet part of an XLSX workbook; header names index the shared strings unless inline.
void write_xlsx_sheet(const GenOptions& options, std::ostream& out);
void write_xlsx(const GenOptions& options, const std::string& path);

}  // namespace hv::gen
