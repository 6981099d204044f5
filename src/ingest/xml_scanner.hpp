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

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

// The local part of a qualified name (after the last ':'), compared ignoring ASCII case with
// `lower`, which must be lower-case.
inline bool local_name_equals(std::string_view qualified, std::string_view lower) {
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
