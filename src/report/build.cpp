/*
 * Renders the report to a PDF that appears under its final name only once complete. build_report
 * opens a temporary file, runs _render without a sink to learn the page count, runs it again with
 * that total and a sink writing to the file, then renames the file. Both runs must receive the
 * same result, brand and extras, or the printed total would not fit the pages. Failures are
 * thrown, and the temporary file's destructor cleans up.
 */
#include "report/build.hpp"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <stdexcept>

#include <cairo-pdf.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report/fonts.hpp"
#include "report/pages.hpp"

namespace hv::report {

namespace {

// Cairo calls this with the PdfSink's address as closure. A false from the sink becomes a write
// error that stays on the surface, where _render finds it after finishing.
cairo_status_t write_to_sink(void* closure, const unsigned char* data, unsigned int length) {
    const auto* sink = static_cast<const PdfSink*>(closure);
    return (*sink)(data, length) ? CAIRO_STATUS_SUCCESS : CAIRO_STATUS_WRITE_ERROR;
}

struct SurfaceDeleter {
    void operator()(cairo_surface_t* s) const { cairo_surface_destroy(s); }
};

// An unfit strategy gets the page even without simulations.
bool shows_challenge(const core::EvalResult& r, const ReportExtras& x) {
    return (x.sims && !x.sims->empty()) || r.strategy_level == "unfit";
}

bool shows_comparison(const ReportExtras& x) {
    if (!x.oos || !x.oos->is_object() || x.oos->empty()) return false;
    const auto err = x.oos->find("error");
    // An "error" entry that is null or an empty string counts as no error; any other value hides
    // the comparison.
    const bool has_error = err != x.oos->end() && !err->is_null() &&
                           !(err->is_string() && err->get<std::string>().empty());
    return !has_error;
}

// A file in `folder` with a fresh name, open for writing; removed again unless released.
class TempFile {
public:
    explicit TempFile(const std::filesystem::path& target) {
        // The file lies in the target's own folder so that the final rename stays within one file
        // system. mkstemp replaces the six X's in place, which is why the pattern is a mutable
        // string.
        std::string pattern =
            (target.parent_path() / ("." + target.filename().string() + ".XXXXXX")).string();
        const int fd = ::mkstemp(pattern.data());
        if (fd < 0) {
            const std::filesystem::path folder =
                target.has_parent_path() ? target.parent_path() : std::filesystem::path(".");
            throw std::runtime_error("cannot write a file in the folder " + folder.string() +
                                     ": " + std::strerror(errno));
        }
        path_ = pattern;
        ::fchmod(fd, 0644);  // mkstemp's 0600 would hide the report from other readers
        file_ = ::fdopen(fd, "wb");
        // The destructor does not run when a constructor throws, so the descriptor and the file
        // are cleaned up by hand here.
        if (!file_) {
            ::close(fd);
            std::filesystem::remove(path_);
            throw std::runtime_error("cannot write " + path_.string());
        }
    }
    // After a successful commit both members are empty and nothing happens. Otherwise the
    // unfinished file is removed, with an error code instead of an exception because a destructor
    // must not throw.
    ~TempFile() {
        if (file_) std::fclose(file_);
        if (!path_.empty()) {
            std::error_code ec;
            std::filesystem::remove(path_, ec);
        }
    }
    TempFile(const TempFile&) = delete;
    TempFile& operator=(const TempFile&) = delete;

    bool write(const unsigned char* data, std::size_t n) {
        return std::fwrite(data, 1, n, file_) == n;
    }
    // Closes the file and moves it to `target`.
    void commit(const std::filesystem::path& target) {
        // fclose flushes buffered data, so a full disk may show up only here. file_ is cleared
        // before any throw, or the destructor would close it twice.
        const bool closed = std::fclose(file_) == 0;
        file_ = nullptr;
        if (!closed) throw std::runtime_error("cannot write " + path_.string());
        // Replaces an existing report. If the rename throws, path_ is still set and the destructor
        // removes the temporary file.
        std::filesystem::rename(path_, target);
        path_.clear();
    }

private:
    std::filesystem::path path_;
    std::FILE* file_ = nullptr;
};

}  // namespace

int _render(const PdfSink& sink, const core::EvalResult& result, const Brand& brand,
            const ReportExtras& extras, std::optional<int> total, ChartCache* charts) {
    std::unique_ptr<cairo_surface_t, SurfaceDeleter> surface;
    if (sink) {
        // Cairo keeps the sink's address, so the sink must live until the surface is finished. The
        // const_cast only satisfies the void* parameter; write_to_sink reads it back as const.
        surface.reset(cairo_pdf_surface_create_for_stream(write_to_sink, const_cast<PdfSink*>(&sink),
                                                          PW, PH));
        const std::string title = "TVX Halvenor — " + result.report_id;
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_TITLE, title.c_str());
        cairo_pdf_surface_set_metadata(surface.get(), CAIRO_PDF_METADATA_AUTHOR, "Keldmark");
    } else {
        // Layout only: every page is drawn into memory and dropped, without encoding a PDF.
        const cairo_rectangle_t page{0, 0, PW, PH};
        surface.reset(cairo_recording_surface_create(CAIRO_CONTENT_COLOR_ALPHA, &page));
    }
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error("cannot open a drawing surface");

    int pages = 0;
    {
        // The inner scope ends the canvas's life before the surface is finished.
        Canvas canvas(surface.get(), PH);
        ChartCache own;
        _Doc doc{canvas, result, brand, total, 0, "", charts ? *charts : own};
        _p_summary(doc);
        _p_inputs(doc);
        _p_oos_plan(doc);
        _p_diagnostics(doc);
        _p_readiness(doc);
        if (shows_challenge(result, extras))
            _p_challenge(doc, extras.sims ? &*extras.sims : nullptr,
                         extras.sims_1pct ? &*extras.sims_1pct : nullptr);
        // The out-of-sample page holds the comparison, the walk-forward section, or both.
        const bool comparison = shows_comparison(extras);
        if (comparison || extras.walk_forward)
            _p_oos(doc, comparison ? &*extras.oos : nullptr,
                   extras.walk_forward ? &*extras.walk_forward : nullptr);
        canvas.check();
        pages = doc.page;
    }
    cairo_surface_finish(surface.get());
    // Read after finishing, because that step writes the remaining output and can still fail.
    const cairo_status_t st = cairo_surface_status(surface.get());
    if (st != CAIRO_STATUS_SUCCESS)
        throw std::runtime_error(std::string("PDF could not be written: ") +
                                 cairo_status_to_string(st));
    return pages;
}

std::string build_report(const core::EvalResult& result, const std::string& path,
                         const ReportExtras& extras) {
    _register_fonts();
    const Brand brand = extras.brand.value_or(Brand{});
    ChartCache charts;

    // The temporary file first, so an unwritable folder fails before any drawing.
    const std::filesystem::path target(path);
    TempFile tmp(target);

    // Counting pass: the same drawing, kept in memory and dropped; only its page count is used.
    const int total = _render(nullptr, result, brand, extras, std::nullopt, &charts);
    // Uses the chart cache already passed to the counting run. If this run throws, commit is never
    // reached and an earlier report at the target stays as it was.
    _render([&tmp](const unsigned char* d, std::size_t n) { return tmp.write(d, n); }, result,
            brand, extras, total, &charts);
    tmp.commit(target);
    return path;
}

}  // namespace hv::report
