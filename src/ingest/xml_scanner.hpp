// A streaming XML scanner over UTF-8 text: start tags with their attributes, end tags and
// text, one event at a time, checking that the document is well-formed (tags nest and match,
// one root element, no text outside it). The text is either in memory whole or pulled in
// chunks from an XmlSource, so a document larger than memory allows can be read with a buffer
// of about one chunk (a markup construct or a CDATA section larger than a chunk is held whole).
//
// A DOCTYPE is skipped, never interpreted: entities it defines are not expanded (a reference to
// one stays literal text), so a document cannot grow itself or pull in outside files. The five
// predefined entities and numeric character references are decoded.
#pragma once

#include <bit>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace hv::ingest {

struct XmlAttribute {
    std::string_view name;
    std::string_view raw_value;  // entities not yet decoded; see decode_xml_text
    bool plain = true;           // holds no reference or carriage return: decoding keeps it
};

// Where a streamed document's bytes come from: up to `n` bytes into `dst`, 0 at the end only.
// A source signals damage by throwing.
class XmlSource {
public:
    virtual ~XmlSource() = default;
    virtual std::size_t read(char* dst, std::size_t n) = 0;
};

class XmlScanner {
public:
    enum class Event { start, end, text, eof };

    // `what` names the document in failure messages ("The file", "The worksheet"). A
    // `fragment` is a run of complete elements (any number of them at the top level) rather
    // than a whole document.
    XmlScanner(std::string_view text, std::string what, bool fragment = false);
    // The document pulled from `source` in chunks of about `chunk_bytes`. A long run of
    // character data may come as several text events, which append_text joins correctly.
    XmlScanner(XmlSource& source, std::string what, std::size_t chunk_bytes);

    // The next event; throws ReadFailure when the document is not well-formed. A self-closing
    // tag gives a start event and then an end event.
    Event next();

    std::string_view name() const { return name_; }                  // start and end events
    const std::vector<XmlAttribute>& attributes() const { return attrs_; }  // start events
    // The value of the attribute whose local name (after any prefix) is `local`, decoded;
    // empty when absent. Compares case-sensitively.
    bool attribute(std::string_view local, std::string& out) const;
    // The same value as a view: of the document itself when it holds no entity, otherwise of
    // `scratch`. Empty when absent.
    std::string_view attribute_view(std::string_view local, std::string& scratch) const;
    // Appends the decoded text of a text event (character data or a CDATA section).
    void append_text(std::string& out) const;
    // Right after a start event: when the element holds only character data and its end tag
    // ("</name>") follows, reads both as the text and end events would and gives the text as
    // written (decode it with decode_xml_text; `plain` when that would keep it as it is).
    // False, with nothing read, otherwise.
    bool text_element(std::string_view& raw, bool& plain);
    // The text in memory after the last event, for a reader that takes the constructs it knows
    // straight from the bytes (with plain_start_tag and its neighbours); empty while a
    // self-closing tag's end event is due or outside the root. A streamed document's text may
    // stop anywhere, even inside a name.
    std::string_view unread() const {
        return pending_end_ || stack_.empty() ? std::string_view() : text_.substr(pos_);
    }
    // Passes over the first `n` bytes of unread(), which the caller has found to hold only
    // character data and whole, well-formed elements, as read_start_tag and read_end_tag would
    // have taken them, so that their events are not needed.
    void skip_read(std::size_t n) { pos_ += n; }
    // Open elements, the current one included for a start event.
    std::size_t depth() const { return stack_.size(); }
    // The byte offset just after the last event's markup.
    std::size_t position() const { return base_ + pos_; }
    // The end of the text in memory that the last event's views point into.
    const char* text_end() const { return text_.data() + text_.size(); }
    // True when the last start event came from a self-closing tag.
    bool self_closing() const { return pending_end_; }

private:
    struct NeedMore {};  // the buffer ends inside the construct being read
    Event next_in_buffer();
    std::size_t text_cut(std::size_t from, std::size_t end) const;
    void refill();
    bool more_may_come() const { return source_ && !exhausted_; }
    [[noreturn]] void fail(std::string_view message, std::size_t at) const;
    // A failure caused by the buffer's end: more of the document is read first when it may come.
    [[noreturn]] void fail_at_end(std::string_view message, std::size_t at) const;
    std::string_view top() const { return stack_.back(); }
    void push(std::string_view name) { stack_.push_back(name); }
    void pop() { stack_.pop_back(); }
    void keep_open_names();
    void skip_spaces();
    std::string_view read_name();
    void read_start_tag();
    void read_end_tag();
    void skip_markup();  // comments, processing instructions, DOCTYPE

    std::string_view text_;
    std::string what_;
    std::size_t pos_ = 0;
    std::size_t mark_ = 0;  // where the event being read began
    // Open elements' names: views of the text, copied into `stack_names_` before a chunk
    // they point into is dropped.
    std::vector<std::string_view> stack_;
    std::string stack_names_;
    std::vector<XmlAttribute> attrs_;
    std::string_view name_;
    std::string_view raw_text_;
    bool text_is_cdata_ = false;
    bool pending_end_ = false;  // a self-closing tag's end event is due
    bool root_seen_ = false;
    bool root_closed_ = false;
    bool fragment_ = false;
    // Streaming: the source, the buffer holding [base_, base_ + text_.size()) of the document.
    XmlSource* source_ = nullptr;
    std::unique_ptr<char[]> buffer_;
    std::size_t capacity_ = 0;
    std::size_t chunk_ = 0;
    std::size_t base_ = 0;
    bool exhausted_ = false;
};

// Appends `raw` with the predefined entities and character references decoded; any other
// '&' sequence is kept as written.
void decode_xml_text(std::string_view raw, std::string& out);

namespace xml_bytes {

inline bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

struct NameEndTable {
    bool end[256] = {};
    constexpr NameEndTable() {
        for (unsigned char c : {' ', '\t', '\n', '\r', '/', '>', '=', '<'}) end[c] = true;
    }
};
inline constexpr NameEndTable kNameEnd;

// Whether `c` ends a name (of an element or attribute).
inline bool ends_name(char c) { return kNameEnd.end[static_cast<unsigned char>(c)]; }

// The first '<' or `stop` from `p` on (or `end`), noting in `special` whether a reference or a
// carriage return comes before it. Sixteen bytes at a time where the text allows.
inline const char* find_stop(const char* p, const char* end, char stop, bool& special) {
#if defined(__SSE2__)
    const __m128i lt = _mm_set1_epi8('<'), other = _mm_set1_epi8(stop);
    const __m128i amp = _mm_set1_epi8('&'), cr = _mm_set1_epi8('\r');
    while (end - p >= 16) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const unsigned stops = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, lt), _mm_cmpeq_epi8(x, other))));
        const unsigned odd = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_or_si128(_mm_cmpeq_epi8(x, amp), _mm_cmpeq_epi8(x, cr))));
        if (stops != 0) {
            special |= (odd & ((stops & (0u - stops)) - 1)) != 0;  // those before the stop
            return p + std::countr_zero(stops);
        }
        special |= odd != 0;
        p += 16;
    }
#endif
    for (; p < end && *p != '<' && *p != stop; ++p) special |= *p == '&' || *p == '\r';
    return p;
}

// A run of up to `kMax` (16 or 32) bytes kept for comparing text against, sixteen bytes at a
// time.
template <std::size_t kMax>
class ShortBytes {
    static_assert(kMax == 16 || kMax == 32);

public:
    // False (nothing kept) when [from, to) is longer than kMax.
    bool assign(const char* from, const char* to) {
        const std::size_t n = static_cast<std::size_t>(to - from);
        if (n > kMax) return false;
        std::memset(bytes_, 0, kMax);
        std::memcpy(bytes_, from, n);
        size_ = n;
#if defined(__SSE2__)
        low_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_));
        if constexpr (kMax > 16) high_ = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes_ + 16));
        want_ = n == 32 ? ~0u : (1u << n) - 1;
#endif
        return true;
    }
    std::size_t size() const { return size_; }
    bool empty() const { return size_ == 0; }
    // Whether the text at `p` (before `end`) begins with these bytes.
    bool begins(const char* p, const char* end) const {
        const std::size_t left = static_cast<std::size_t>(end - p);
        if (left < size_) return false;
#if defined(__SSE2__)
        if (left >= kMax) {
            unsigned same = sixteen_same(p, low_);
            if constexpr (kMax > 16) same |= sixteen_same(p + 16, high_) << 16;
            return (same & want_) == want_;
        }
#endif
        return std::memcmp(p, bytes_, size_) == 0;
    }

private:
#if defined(__SSE2__)
    static unsigned sixteen_same(const char* a, __m128i b) {
        const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(a));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(x, b)));
    }
    // The bytes as sixteen-byte words, and the mask of the bits of their bytes.
    __m128i low_ = _mm_setzero_si128(), high_ = _mm_setzero_si128();
    unsigned want_ = 0;
#endif
    char bytes_[kMax] = {};
    std::size_t size_ = 0;
};

}  // namespace xml_bytes

// Plainly written markup read straight from bytes, as XmlScanner would read it: a cursor over
// [at, end) that each call moves past one construct when the construct is whole there and
// well-formed, and leaves where it is (returning false) otherwise. For readers that take the
// common shapes of their documents from XmlScanner::unread() and leave the rest to the events.
class PlainXml {
public:
    explicit PlainXml(std::string_view text) : at_(text.data()), end_(text.data() + text.size()) {}

    const char* at() const { return at_; }
    void skip_spaces() {
        while (at_ < end_ && xml_bytes::is_space(*at_)) ++at_;
    }

    // A start tag: its name, whether it closes itself, each attribute given to `on_attribute`
    // in order (attributes may have been given when it then fails).
    template <class OnAttribute>
    bool start_tag(std::string_view& name, bool& self_closing, OnAttribute&& on_attribute) {
        using xml_bytes::ends_name;
        using xml_bytes::is_space;
        const char* p = at_;
        if (end_ - p < 3 || p[0] != '<') return false;
        const char first = p[1];
        if (first == '/' || first == '!' || first == '?' || ends_name(first)) return false;
        p += 2;
        while (p < end_ && !ends_name(*p)) ++p;
        name = std::string_view(at_ + 1, static_cast<std::size_t>(p - at_ - 1));
        while (true) {
            while (p < end_ && is_space(*p)) ++p;
            if (p >= end_) return false;
            if (*p == '>') {
                self_closing = false;
                at_ = p + 1;
                return true;
            }
            if (*p == '/') {
                if (p + 1 >= end_ || p[1] != '>') return false;
                self_closing = true;
                at_ = p + 2;
                return true;
            }
            const char* a = p;
            while (p < end_ && !ends_name(*p)) ++p;
            if (p == a || p >= end_) return false;
            const std::string_view attr(a, static_cast<std::size_t>(p - a));
            while (p < end_ && is_space(*p)) ++p;
            if (p >= end_ || *p != '=') return false;
            ++p;
            while (p < end_ && is_space(*p)) ++p;
            if (p >= end_ || (*p != '"' && *p != '\'')) return false;
            const char quote = *p++;
            const char* v = p;
            bool special = false;
            p = xml_bytes::find_stop(p, end_, quote, special);
            if (p >= end_ || *p == '<') return false;
            on_attribute(XmlAttribute{attr, std::string_view(v, static_cast<std::size_t>(p - v)), !special});
            ++p;
            if (p < end_ && !is_space(*p) && *p != '>' && *p != '/') return false;
        }
    }
    bool start_tag(std::string_view& name, bool& self_closing) {
        return start_tag(name, self_closing, [](const XmlAttribute&) {});
    }

    // The end tag "</name>".
    bool end_tag(std::string_view name) {
        const std::size_t n = name.size();
        if (static_cast<std::size_t>(end_ - at_) < n + 3 || at_[0] != '<' || at_[1] != '/' || at_[n + 2] != '>')
            return false;
        for (std::size_t i = 0; i < n; ++i)
            if (at_[i + 2] != name[i]) return false;
        at_ += n + 3;
        return true;
    }

    // Character data followed by the end tag "</name>": the text as written and whether
    // decode_xml_text would keep it as it is.
    bool text_and_end_tag(std::string_view name, std::string_view& text, bool& plain) {
        bool special = false;
        const char* p = xml_bytes::find_stop(at_, end_, '<', special);
        const char* start = at_;
        at_ = p;
        if (!end_tag(name)) {
            at_ = start;
            return false;
        }
        text = std::string_view(start, static_cast<std::size_t>(p - start));
        plain = !special;
        return true;
    }

private:
    const char* at_;
    const char* end_;
};

// The local part of a qualified name (after the last ':'), compared ignoring ASCII case with
// `lower`, which must be lower-case.
inline bool local_name_equals(std::string_view qualified, std::string_view lower) {
    if (qualified == lower) return true;  // the usual spelling
    if (qualified.size() < lower.size()) return false;
    const std::string_view local = qualified.substr(qualified.size() - lower.size());
    if (qualified.size() > lower.size() && qualified[qualified.size() - lower.size() - 1] != ':') return false;
    for (std::size_t i = 0; i < local.size(); ++i) {
        char c = local[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;  // a ':' in `local` never matches `lower`
    }
    return true;
}

// For reading the rows between `begin` and `end` of a document in about `pieces` pieces: the
// offsets where the pieces start, each at a `row_tag` start tag ("<row", "<ss:Row") near an even
// share of the span, followed by `end`. Fewer pieces come back when rows are too few to cut.
std::vector<std::size_t> row_cuts(std::string_view xml, std::size_t begin, std::size_t end,
                                  std::string_view row_tag, std::size_t pieces);

// Whether the document without the text between `begin` and `end` is well-formed XML, which
// the rows read in pieces cannot check for it. `what` names the document as for XmlScanner.
bool well_formed_around(std::string_view xml, std::size_t begin, std::size_t end,
                        const std::string& what);

}  // namespace hv::ingest
