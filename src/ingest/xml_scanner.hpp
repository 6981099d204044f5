// A streaming XML scanner over UTF-8 text in memory: start tags with their attributes, end
// tags and text, one event at a time, checking that the document is well-formed (tags nest
// and match, one root element, no text outside it). Memory stays flat however large the
// document, which the big worksheet and SpreadsheetML readers need.
//
// A DOCTYPE is skipped, never interpreted: entities it defines are not expanded (a reference to
// one stays literal text), so a document cannot grow itself or pull in outside files. The five
// predefined entities and numeric character references are decoded.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace hv::ingest {

struct XmlAttribute {
    std::string_view name;
    std::string_view raw_value;  // entities not yet decoded; see decode_xml_text
};

class XmlScanner {
public:
    enum class Event { start, end, text, eof };

    // `what` names the document in failure messages ("The file", "The worksheet"). A
    // `fragment` is a run of complete elements (any number of them at the top level) rather
    // than a whole document.
    XmlScanner(std::string_view text, std::string what, bool fragment = false);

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
    // Open elements, the current one included for a start event.
    std::size_t depth() const { return stack_.size(); }
    // The byte offset just after the last event's markup.
    std::size_t position() const { return pos_; }
    // True when the last start event came from a self-closing tag.
    bool self_closing() const { return pending_end_; }

private:
    [[noreturn]] void fail(std::string_view message, std::size_t at) const;
    void skip_spaces();
    std::string_view read_name();
    void read_start_tag();
    void read_end_tag();
    void skip_markup();  // comments, processing instructions, DOCTYPE

    std::string_view text_;
    std::string what_;
    std::size_t pos_ = 0;
    std::vector<std::string_view> stack_;
    std::vector<XmlAttribute> attrs_;
    std::string_view name_;
    std::string_view raw_text_;
    bool text_is_cdata_ = false;
    bool pending_end_ = false;  // a self-closing tag's end event is due
    bool root_seen_ = false;
    bool root_closed_ = false;
    bool fragment_ = false;
};

// Appends `raw` with the predefined entities and character references decoded; any other
// '&' sequence is kept as written.
void decode_xml_text(std::string_view raw, std::string& out);

// The local part of a qualified name (after the last ':'), compared ignoring ASCII case with
// `lower`, which must be lower-case.
bool local_name_equals(std::string_view qualified, std::string_view lower);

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
