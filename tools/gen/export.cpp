// Format dispatch: the export in memory, to a stream or to a file.
#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include "gen/rows.hpp"

namespace hv::gen {

// Matching is exact and case-sensitive, so "CSV" gives nullopt and the caller has to deal with it.
// Two formats have a second name: spreadsheetml for xml and htm for html.
std::optional<Format> parse_format(std::string_view name) {
    if (name == "csv") return Format::csv;
    if (name == "tsv") return Format::tsv;
    if (name == "xml" || name == "spreadsheetml") return Format::xml;
    if (name == "html" || name == "htm") return Format::html;
    if (name == "xlsx") return Format::xlsx;
    if (name == "mt4-html") return Format::mt4_html;
    if (name == "mt4-text") return Format::mt4_text;
    return std::nullopt;
}

std::string_view extension(Format format) {
    switch (format) {
        case Format::csv:
            return ".csv";
        case Format::tsv:
            return ".tsv";
        case Format::xml:
            return ".xml";
        case Format::html:
            return ".html";
        case Format::xlsx:
            return ".xlsx";
        case Format::mt4_html:
            return ".htm";
        case Format::mt4_text:
            return ".txt";
    }
    // Reached just for a value outside the enumerators, since the switch returns for the ones it
    // lists.
    return "";
}

namespace {

void write_text_format(const GenOptions& options, Format format, std::ostream& out) {
    switch (format) {
        case Format::csv:
            write_delimited(options, ',', out);
            break;
        case Format::tsv:
            write_delimited(options, '\t', out);
            break;
        case Format::xml:
            write_spreadsheetml(options, out);
            break;
        case Format::html:
            write_html(options, out);
            break;
        case Format::mt4_html:
            write_mt4_html(options, out);
            break;
        case Format::mt4_text:
            write_mt4_text(options, out);
            break;
        // Writes nothing, because a workbook does not go through this function: both callers
        // branch off for xlsx before they get here. The case keeps the switch complete without a
        // default, so compilers can warn when a format is added.
        case Format::xlsx:
            break;
    }
}

// Makes a name without creating the file. The process id keeps concurrent processes apart and the
// atomic counter keeps calls and threads within one apart, for example hv_gen_4711_0.xlsx and then
// hv_gen_4711_1.xlsx.
std::string temporary_workbook() {
    static std::atomic<unsigned> counter{0};
    auto dir = std::filesystem::temp_directory_path();
    return (dir /
            ("hv_gen_" + std::to_string(::getpid()) + "_" + std::to_string(counter++) + ".xlsx"))
        .string();
}

// Builds the workbook in a temporary file and copies it into `out`.
void copy_workbook(const GenOptions& options, std::ostream& out) {
    std::string path = temporary_workbook();
    // Set up before the workbook is written, so the file is removed even when write_xlsx or the
    // reading throws. The error_code overload reports failure without throwing, which a destructor
    // must not do. The input stream is declared later and so is closed before the removal.
    struct RemoveOnExit {
        std::string path;
        ~RemoveOnExit() {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    } cleanup{path};
    // write_xlsx takes a path and not a stream, hence the detour through a file.
    write_xlsx(options, path);
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::runtime_error("cannot read back " + path);
    out << in.rdbuf();
}

}  // namespace

void write_export(const GenOptions& options, Format format, std::ostream& out) {
    if (format == Format::xlsx)
        copy_workbook(options, out);
    else
        write_text_format(options, format, out);
}

std::string make_export(const GenOptions& options, Format format) {
    std::ostringstream out;
    write_export(options, format, out);
    return std::move(out).str();
}

void write_export_file(const GenOptions& options, Format format, const std::string& path) {
    if (format == Format::xlsx) {
        // The target is a file already, so the workbook is written straight to it with no
        // temporary copy.
        write_xlsx(options, path);
        return;
    }
    // Binary mode keeps line endings as the writers produce them, and an existing file is
    // replaced.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out) throw std::runtime_error("cannot write " + path);
    write_text_format(options, format, out);
    // Output is buffered, so a full disk may show up no earlier than the flush. Left to the
    // destructor, the error would be lost.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
}

}  // namespace hv::gen
