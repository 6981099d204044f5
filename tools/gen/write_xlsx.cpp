// A minimal XLSX workbook: one worksheet with the header as strings and every value a number.
// The worksheet is streamed to a temporary file and compressed from there by libzip, so memory
// stays bounded however many passes there are.
#include <zip.h>

#include <unistd.h>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

#include "gen/rows.hpp"

namespace hv::gen {

namespace {

// "A", "B", ..., "Z", "AA", ... for a 0-based column.
std::string column_letters(std::size_t col) {
    std::string s;
    // Letters have no zero digit, hence the n - 1 in both steps. Column 25 gives n = 26 and "Z";
    // column 26 gives n = 27, which yields "A", leaves n = 1 and yields "A" again, making "AA".
    for (std::size_t n = col + 1; n > 0; n = (n - 1) / 26)
        s.insert(s.begin(), static_cast<char>('A' + (n - 1) % 26));
    return s;
}

constexpr const char* kContentTypes =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Types xmlns=\"http://schemas.openxmlformats.org/package/2006/content-types\">"
    "<Default Extension=\"rels\" "
    "ContentType=\"application/vnd.openxmlformats-package.relationships+xml\"/>"
    "<Default Extension=\"xml\" ContentType=\"application/xml\"/>"
    "<Override PartName=\"/xl/workbook.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sheet.main+xml\"/>"
    "<Override PartName=\"/xl/worksheets/sheet1.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.worksheet+xml\"/>"
    "</Types>";
// Added to kContentTypes only when the header uses shared strings, so the package never declares a
// part it does not contain.
constexpr const char* kSharedStringsType =
    "<Override PartName=\"/xl/sharedStrings.xml\" "
    "ContentType=\"application/vnd.openxmlformats-officedocument.spreadsheetml.sharedStrings+xml\"/"
    ">";

constexpr const char* kRootRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/officeDocument\" "
    "Target=\"xl/workbook.xml\"/>"
    "</Relationships>";

// The sheet's r:id must equal the Id in kWorkbookRels, as that relationship is what leads to the
// worksheet part.
constexpr const char* kWorkbook =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<workbook xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" "
    "xmlns:r=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships\">"
    "<sheets><sheet name=\"Optimization\" sheetId=\"1\" r:id=\"rId1\"/></sheets></workbook>";

constexpr const char* kWorkbookRels =
    "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
    "<Relationships xmlns=\"http://schemas.openxmlformats.org/package/2006/relationships\">"
    "<Relationship Id=\"rId1\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/worksheet\" "
    "Target=\"worksheets/sheet1.xml\"/>"
    "</Relationships>";
// rId2 because ids must be unique within one relationships part and the worksheet already holds
// rId1.
constexpr const char* kSharedStringsRel =
    "<Relationship Id=\"rId2\" "
    "Type=\"http://schemas.openxmlformats.org/officeDocument/2006/relationships/sharedStrings\" "
    "Target=\"sharedStrings.xml\"/>";

// Inserts `item` before the closing tag `close` of `doc`.
std::string with_item(std::string doc, std::string_view close, std::string_view item) {
    // The closing tag must occur in doc: otherwise rfind gives npos and insert throws
    // std::out_of_range.
    doc.insert(doc.rfind(close), item);
    return doc;
}

// Writes one entry per column with no merging of equal names, so string c is the heading of column
// c. write_xlsx_sheet relies on this when it writes c as the cell's value.
std::string shared_strings(const Truth& truth) {
    std::string s =
        "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
        "<sst xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\" count=\"" +
        std::to_string(truth.columns.size()) + "\" uniqueCount=\"" +
        std::to_string(truth.columns.size()) + "\">";
    for (const auto& name : truth.columns) s += "<si><t>" + xml_escape(name) + "</t></si>";
    return s + "</sst>";
}

// Every part carries one fixed time (2025-01-01 00:00 UTC), so one seed gives the same bytes
// whenever the workbook is written.
constexpr time_t kPartTime = 1735689600;

// The final 0 tells libzip not to free the buffer, and libzip does not copy it either: data must
// stay alive and unchanged until zip_close has read it. A temporary passed here would leave the
// archive with a dangling pointer.
void add_part(zip_t* archive, const char* name, const std::string& data) {
    zip_source_t* src = zip_source_buffer(archive, data.data(), data.size(), 0);
    // A null source is mapped to -1, so both failures share the error path below.
    const zip_int64_t index = src ? zip_file_add(archive, name, src, ZIP_FL_OVERWRITE) : -1;
    if (index < 0) {
        // The archive takes ownership of the source only when the add succeeds, so after a failure
        // it must be freed here.
        if (src) zip_source_free(src);
        throw std::runtime_error(std::string("cannot add ") + name + ": " + zip_strerror(archive));
    }
    zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kPartTime, 0);
}

// The process id separates concurrent processes and the atomic counter separates calls within one,
// so two writers of the same workbook do not share a sheet file. For out.xlsx, process 4242 first
// gets out.xlsx.sheet.4242.0.tmp, in the same directory as the output.
std::string temporary_path(const std::string& near) {
    static std::atomic<unsigned> counter{0};
    return near + ".sheet." + std::to_string(::getpid()) + "." + std::to_string(counter++) + ".tmp";
}

}  // namespace

void write_xlsx_sheet(const GenOptions& options, std::ostream& out) {
    PassGenerator gen(options);
    const Truth& truth = gen.truth();
    RowLayout layout(options, truth);
    // Column letters are worked out once, as they are needed again for every cell of every row.
    std::vector<std::string> letters;
    for (std::size_t c = 0; c < layout.width(); ++c) letters.push_back(column_letters(c));

    Sink sink(out);
    sink << "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\n"
            "<worksheet "
            "xmlns=\"http://schemas.openxmlformats.org/spreadsheetml/2006/main\"><sheetData>"
            "<row r=\"1\">";
    for (std::size_t c = 0; c < truth.columns.size(); ++c) {
        // A shared-string cell holds an index into sharedStrings.xml, not text. write_xlsx tests
        // the same option to decide whether that part is added, and the two choices must agree.
        if (options.xlsx_inline_strings)
            sink << "<c r=\"" << letters[c] << "1\" t=\"inlineStr\"><is><t>"
                 << xml_escape(truth.columns[c]) << "</t></is></c>";
        else
            sink << "<c r=\"" << letters[c] << "1\" t=\"s\"><v>" << std::to_string(c) << "</v></c>";
    }
    sink << "</row>\n";
    Pass p;
    char buf[40], rowbuf[24];
    // Row 1 is the header and the counter rises before use, so the first pass lands in row 2.
    std::size_t row = 1;
    while (gen.next(p)) {
        ++row;
        auto res = std::to_chars(rowbuf, rowbuf + sizeof rowbuf, row);
        // to_chars writes no terminating null, so the view takes its length from the returned
        // pointer. It refers to rowbuf and is valid until the next row number is converted.
        std::string_view r(rowbuf, static_cast<std::size_t>(res.ptr - rowbuf));
        sink << "<row r=\"" << r << "\">";
        for (std::size_t c = 0; c < layout.width(); ++c)
            sink << "<c r=\"" << letters[c] << r << "\"><v>" << number_text(layout.value(p, c), buf)
                 << "</v></c>";
        sink << "</row>\n";
    }
    sink << "</sheetData></worksheet>";
}

void write_xlsx(const GenOptions& options, const std::string& path) {
    std::string sheet_path = temporary_path(path);
    {
        // The enclosing block closes the stream before libzip opens the same file.
        std::ofstream sheet(sheet_path, std::ios::binary | std::ios::trunc);
        if (!sheet) throw std::runtime_error("cannot write " + sheet_path);
        write_xlsx_sheet(options, sheet);
        // Flushing makes buffered write errors, such as a full disk, show up here instead of
        // leaving a truncated worksheet to be packed.
        if (!sheet.flush()) throw std::runtime_error("cannot write " + sheet_path);
    }
    // Its destructor runs when the function returns or throws, which is after zip_close has read
    // the file. The error_code overload of remove keeps a failed deletion from throwing out of the
    // destructor.
    struct RemoveOnExit {
        std::string path;
        ~RemoveOnExit() {
            std::error_code ec;
            std::filesystem::remove(path, ec);
        }
    } cleanup{sheet_path};

    int err = 0;
    // ZIP_TRUNCATE ignores the contents of an existing workbook, so none of its old parts carry
    // over.
    zip_t* archive = zip_open(path.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!archive) throw std::runtime_error("cannot create " + path);
    const bool shared = !options.xlsx_inline_strings;
    const std::string content_types = shared
                                          ? with_item(kContentTypes, "</Types>", kSharedStringsType)
                                          : std::string(kContentTypes);
    const std::string workbook_rels =
        shared ? with_item(kWorkbookRels, "</Relationships>", kSharedStringsRel)
               : std::string(kWorkbookRels);
    // These strings are named locals declared outside the try block because add_part hands libzip
    // pointers into them, and they must outlive zip_close below.
    const std::string root_rels = kRootRels, workbook = kWorkbook,
                      strings = shared ? shared_strings(describe(options)) : std::string();
    try {
        add_part(archive, "[Content_Types].xml", content_types);
        add_part(archive, "_rels/.rels", root_rels);
        add_part(archive, "xl/workbook.xml", workbook);
        add_part(archive, "xl/_rels/workbook.xml.rels", workbook_rels);
        if (shared) add_part(archive, "xl/sharedStrings.xml", strings);
        // Start 0 and length -1 take the whole file. Its contents are read during zip_close, so
        // the sheet file has to exist until then.
        zip_source_t* src = zip_source_file(archive, sheet_path.c_str(), 0, -1);
        zip_int64_t index =
            src ? zip_file_add(archive, "xl/worksheets/sheet1.xml", src, ZIP_FL_OVERWRITE) : -1;
        if (index < 0) {
            if (src) zip_source_free(src);
            throw std::runtime_error(std::string("cannot add the worksheet: ") +
                                     zip_strerror(archive));
        }
        zip_file_set_mtime(archive, static_cast<zip_uint64_t>(index), kPartTime, 0);
        // The fastest deflate level: the worksheet of a million passes is over a gigabyte.
        zip_set_file_compression(archive, static_cast<zip_uint64_t>(index), ZIP_CM_DEFLATE, 1);
    } catch (...) {
        // Discarding releases the archive and its sources without writing anything to path.
        zip_discard(archive);
        throw;
    }
    // Compression and writing happen in this call, so most I/O errors surface here. A failed close
    // leaves the archive open: it still has to be discarded, and the message is copied first
    // because its text belongs to the archive.
    if (zip_close(archive) < 0) {
        std::string msg = zip_strerror(archive);
        zip_discard(archive);
        throw std::runtime_error("cannot write " + path + ": " + msg);
    }
}

}  // namespace hv::gen
