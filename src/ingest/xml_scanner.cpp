/*
 * Turns XML text into start, end and text events, checks nesting on the way and decodes references
 * on request. next() tries to read one event from the buffer. When the buffer ends inside a
 * construct, NeedMore takes the position back to mark_, refill() brings more bytes and the
 * construct is read again from its start, so the tag readers change the stack and the root flags
 * only once the whole tag is in hand. Names, attribute values and raw text are views of the
 * buffer, to be used or copied before next() is called again.
 */
#include "ingest/xml_scanner.hpp"

#include <algorithm>
#include <cstring>

#include "core/ascii.hpp"
#include "ingest/readers.hpp"
#include "core/utf8.hpp"

namespace hv::ingest {

using namespace hv::core;

namespace {

using xml_bytes::ends_name;
using xml_bytes::is_space;

// Whether text as written holds references or carriage returns, which decode_xml_text changes.
bool needs_decoding(std::string_view raw) {
    for (char c : raw)
        if (c == '&' || c == '\r') return true;
    return false;
}

// The furthest a reference's ';' may lie after its '&'; a longer one stays literal.
constexpr std::size_t kMaxReference = 12;

// Decodes the reference at raw[i] == '&'; returns its length, or 0 to keep '&' literally. Only
// the next few bytes are searched for its ';', so text of many '&' decodes in linear time.
std::size_t decode_reference(std::string_view raw, std::size_t i, std::string& out) {
    // For "&amp;" near is 3, semi is i + 4 and the length returned is 5, counting both '&' and
    // ';'.
    const std::size_t near = raw.substr(i + 1, kMaxReference).find(';');
    if (near == std::string_view::npos) return 0;
    const std::size_t semi = i + 1 + near;
    std::string_view ref = raw.substr(i + 1, semi - i - 1);
    if (ref == "amp") out.push_back('&');
    else if (ref == "lt") out.push_back('<');
    else if (ref == "gt") out.push_back('>');
    else if (ref == "quot") out.push_back('"');
    else if (ref == "apos") out.push_back('\'');
    else if (ref.size() >= 2 && ref[0] == '#') {
        bool hex = ref[1] == 'x' || ref[1] == 'X';
        std::string_view digits = ref.substr(hex ? 2 : 1);
        // Each return of 0 comes before anything is appended, so the caller can write the '&'
        // itself without doubling output.
        if (digits.empty()) return 0;
        unsigned long cp = 0;
        for (char c : digits) {
            const int d = digit_value(c, hex);
            if (d < 0) return 0;
            cp = cp * (hex ? 16 : 10) + static_cast<unsigned long>(d);
            // Held just past the last code point, so a long run of digits cannot overflow cp and
            // wrap round to a valid character.
            if (cp > 0x10FFFF) cp = 0x110000;
        }
        append_referenced(out, cp);
    } else {
        return 0;
    }
    return semi - i + 1;
}

}  // namespace

void decode_xml_text(std::string_view raw, std::string& out) {
    const auto special = [](char c) { return c == '&' || c == '\r'; };
    std::size_t i = 0;
    while (i < raw.size()) {
        std::size_t stop = i;
        while (stop < raw.size() && !special(raw[stop])) ++stop;
        out.append(raw.substr(i, stop - i));
        if (stop == raw.size()) return;
        if (raw[stop] == '\r') {  // line ends are normalised to \n
            out.push_back('\n');
            i = stop + 1;
            // "\r\n" and a lone '\r' both become one '\n': "a\r\nb\rc" gives "a\nb\nc".
            if (i < raw.size() && raw[i] == '\n') ++i;
            continue;
        }
        std::size_t len = decode_reference(raw, stop, out);
        // Just the '&' is consumed, so what follows it is scanned as ordinary text. Decoded output
        // is not scanned again: "&amp;lt;" gives "&lt;", not '<'.
        if (len == 0) {
            out.push_back('&');
            len = 1;
        }
        i = stop + len;
    }
}

std::vector<std::size_t> row_cuts(std::string_view xml, std::size_t begin, std::size_t end,
                                  std::string_view row_tag, std::size_t pieces) {
    // A start tag of the row element, not of one whose name merely begins the same way.
    const auto starts_tag = [&](std::size_t at) {
        // A tag name that runs up to the end of the text has no byte after it to judge by, so it
        // is not taken as a cut.
        if (at + row_tag.size() >= xml.size()) return false;
        const char c = xml[at + row_tag.size()];
        return c == ' ' || c == '>' || c == '/' || c == '\t' || c == '\n' || c == '\r';
    };
    const std::size_t span = end - begin;
    std::vector<std::size_t> cuts = {begin};
    for (std::size_t k = 1; k < pieces; ++k) {
        // The even share is where the search starts, not the cut itself. From 100 to 1100 in 4
        // pieces, the searches start at 350, 600 and 850 and go forward to the next row tag.
        std::size_t at = begin + span / pieces * k;
        while ((at = xml.find(row_tag, at)) != std::string_view::npos && at < end && !starts_tag(at))
            at += row_tag.size();
        // One long row can cover several shares, whose searches then all find the same tag.
        // Dropping repeats keeps the starts strictly increasing, so no row is read twice.
        if (at == std::string_view::npos || at >= end || at <= cuts.back()) continue;
        cuts.push_back(at);
    }
    cuts.push_back(end);
    return cuts;
}

bool well_formed_around(std::string_view xml, std::size_t begin, std::size_t end,
                        const std::string& what) {
    // The two sides are joined into one string, so an element opened before `begin` must be closed
    // after `end`. The scanner holds views of this copy, which therefore has to outlive it.
    std::string outer(xml.substr(0, begin));
    outer.append(xml.substr(end));
    try {
        XmlScanner skeleton(outer, what);
        while (skeleton.next() != XmlScanner::Event::eof) {
        }
    } catch (const ReadFailure&) {
        return false;
    }
    return true;
}

// Keeps a view, so the caller's text must outlive the scanner. With no source, more_may_come() is
// false and NeedMore is not thrown.
XmlScanner::XmlScanner(std::string_view text, std::string what, bool fragment)
    : text_(text), what_(std::move(what)), fragment_(fragment) {}

// The buffer starts empty and the first next() fills it. The minimum of 64 guarantees progress on
// long text: a run is split at 32 bytes or more, and text_cut gives back at most 14 of them.
XmlScanner::XmlScanner(XmlSource& source, std::string what, std::size_t chunk_bytes)
    : what_(std::move(what)), source_(&source), chunk_(std::max<std::size_t>(chunk_bytes, 64)) {}

// `at` counts from the start of the buffer; adding base_ makes it an offset in the whole document.
void XmlScanner::fail(std::string_view message, std::size_t at) const {
    throw ReadFailure(what_ + " is not well-formed XML: " + std::string(message) + " (at byte " +
                      std::to_string(base_ + at) + ").");
}

void XmlScanner::fail_at_end(std::string_view message, std::size_t at) const {
    if (more_may_come()) throw NeedMore{};
    fail(message, at);
}

// Must run before the buffer is moved or replaced, while the views on the stack are still good.
// Some of them may already point into stack_names_ from an earlier refill, so the new string is
// built apart and moved in last.
void XmlScanner::keep_open_names() {
    std::size_t total = 0;
    for (std::string_view n : stack_) total += n.size();
    std::string names;
    names.reserve(total);
    for (std::string_view n : stack_) names.append(n);
    stack_names_ = std::move(names);
    std::size_t at = 0;
    for (std::string_view& n : stack_) {
        n = std::string_view(stack_names_).substr(at, n.size());
        at += n.size();
    }
}

// Keeps the unread rest of the buffer and reads at least as much again, so a construct that
// spans many chunks is re-read a bounded number of times in all (the buffer doubles).
void XmlScanner::refill() {
    keep_open_names();
    const std::size_t keep = text_.size() - pos_;
    // With a chunk of 64 and 100 unread bytes, want is 200; with 10 unread bytes it is 74.
    const std::size_t want = keep + std::max(chunk_, keep);
    const char* rest = text_.data() + pos_;
    if (want > capacity_) {
        const std::size_t capacity = std::max(want, 2 * capacity_);
        std::unique_ptr<char[]> bigger(new char[capacity]);
        if (keep) std::memcpy(bigger.get(), rest, keep);
        buffer_ = std::move(bigger);
        capacity_ = capacity;
    } else if (keep && rest != buffer_.get()) {
        // Both ranges lie in the same buffer and may overlap, which memcpy does not allow.
        std::memmove(buffer_.get(), rest, keep);
    }
    // base_ takes over the dropped bytes before pos_ returns to 0, so position() and failure
    // offsets stay the same across a refill.
    base_ += pos_;
    pos_ = 0;
    std::size_t filled = keep;
    // A source may give fewer bytes than asked, so reading goes on until the target is met or a
    // read of 0 marks the end.
    while (filled < want) {
        const std::size_t got = source_->read(buffer_.get() + filled, want - filled);
        if (got == 0) {
            exhausted_ = true;
            break;
        }
        filled += got;
    }
    text_ = std::string_view(buffer_.get(), filled);
}

void XmlScanner::skip_spaces() {
    while (pos_ < text_.size() && is_space(text_[pos_])) ++pos_;
}

// The check for more input comes before the check for an empty name; otherwise a chunk ending
// right after "<" or "</" would be reported as a missing name.
std::string_view XmlScanner::read_name() {
    std::size_t start = pos_;
    while (pos_ < text_.size() && !ends_name(text_[pos_])) ++pos_;
    if (pos_ == text_.size() && more_may_come()) throw NeedMore{};  // the name may go on
    if (pos_ == start) fail("a name was expected", start);
    return text_.substr(start, pos_ - start);
}

// The prefix is cut at the last ':', so "r:id" answers to "id". The first match in document order
// wins, and the result tells an absent attribute from an empty one.
bool XmlScanner::attribute(std::string_view local, std::string& out) const {
    out.clear();
    for (const auto& a : attrs_) {
        std::size_t colon = a.name.rfind(':');
        std::string_view l = colon == std::string_view::npos ? a.name : a.name.substr(colon + 1);
        if (l == local) {
            decode_xml_text(a.raw_value, out);
            return true;
        }
    }
    return false;
}

// Unlike attribute(), this cannot tell an absent attribute from an empty value. The view lasts no
// longer than the buffer or `scratch` behind it.
std::string_view XmlScanner::attribute_view(std::string_view local, std::string& scratch) const {
    for (const auto& a : attrs_) {
        std::size_t colon = a.name.rfind(':');
        std::string_view l = colon == std::string_view::npos ? a.name : a.name.substr(colon + 1);
        if (l != local) continue;
        if (a.plain) return a.raw_value;
        scratch.clear();
        decode_xml_text(a.raw_value, scratch);
        return scratch;
    }
    return {};
}

void XmlScanner::append_text(std::string& out) const {
    // In a CDATA section '&' is an ordinary character, so "&amp;" there stays five characters.
    if (text_is_cdata_) out.append(raw_text_);
    else decode_xml_text(raw_text_, out);
}

// A shortcut that does not refill: if the end tag is cut off by the buffer's end, or is written
// like "</v >", it returns false with the state untouched and next() reads the element the slow
// way.
bool XmlScanner::text_element(std::string_view& raw, bool& plain) {
    if (pending_end_ || stack_.empty()) return false;
    const char* p = text_.data() + pos_;
    const std::size_t left = text_.size() - pos_;
    // Values are mostly short: a few bytes are looked at one by one before memchr.
    std::size_t k = 0;
    bool special = false;
    for (; k < left && k < 24 && p[k] != '<'; ++k) special |= p[k] == '&' || p[k] == '\r';
    if (k == 24) {
        const void* found = std::memchr(p + k, '<', left - k);
        if (!found) return false;
        k = static_cast<std::size_t>(static_cast<const char*>(found) - p);
        // The loop saw the first 24 bytes only, so the whole text is checked again.
        special = needs_decoding(std::string_view(p, k));
    }
    if (k >= left) return false;
    const std::string_view name = top();
    // For "12</v>" k is 2 and end is 5, so six bytes are consumed. Testing end against left first
    // keeps the reads after it inside the buffer.
    const std::size_t end = k + 2 + name.size();  // the '>' of "</name>"
    if (end >= left || p[k + 1] != '/' || p[end] != '>' || std::string_view(p + k + 2, name.size()) != name)
        return false;
    raw = std::string_view(p, k);
    plain = !special;
    name_ = std::string_view(p + k + 2, name.size());
    pos_ += end + 1;
    pop();
    if (stack_.empty() && !fragment_) root_closed_ = true;
    return true;
}

void XmlScanner::read_start_tag() {
    const std::size_t open = pos_;
    ++pos_;  // '<'
    if (root_closed_) fail("a second root element", open);
    name_ = read_name();
    attrs_.clear();
    const std::size_t n = text_.size();
    while (true) {
        skip_spaces();
        if (pos_ >= n) fail_at_end("unexpected end of document inside a tag", open);
        char c = text_[pos_];
        if (c == '>') {
            ++pos_;
            break;
        }
        if (c == '/') {
            if (pos_ + 1 >= n) fail_at_end("'>' expected after '/'", pos_);
            if (text_[pos_ + 1] != '>') fail("'>' expected after '/'", pos_);
            pos_ += 2;
            // The element is still pushed below, so depth() counts it until next() gives the end
            // event and pops it.
            pending_end_ = true;
            break;
        }
        std::string_view attr = read_name();
        skip_spaces();
        if (pos_ >= n) fail_at_end("'=' expected after an attribute name", pos_);
        if (text_[pos_] != '=') fail("'=' expected after an attribute name", pos_);
        ++pos_;
        skip_spaces();
        if (pos_ >= n) fail_at_end("a quoted attribute value was expected", pos_);
        if (text_[pos_] != '"' && text_[pos_] != '\'') fail("a quoted attribute value was expected", pos_);
        char quote = text_[pos_++];
        std::size_t end = pos_;
        bool special = false;
        while (end < n && text_[end] != quote) {
            const char v = text_[end];
            // Fails at once even when the value's end is not in the buffer yet, since further
            // bytes could not make it valid.
            if (v == '<') fail("'<' inside an attribute value", end);
            special |= v == '&' || v == '\r';
            ++end;
        }
        if (end >= n) fail_at_end("an attribute value is not closed", pos_);
        attrs_.push_back({attr, text_.substr(pos_, end - pos_), !special});
        pos_ = end + 1;
        // Rejects a="1"b="2". If the buffer ends right here the test is skipped, but the loop then
        // asks for more and the tag is read again from '<', test included.
        if (pos_ < n && !is_space(text_[pos_]) && text_[pos_] != '>' && text_[pos_] != '/')
            fail("white space expected between attributes", pos_);
    }
    root_seen_ = true;
    // Pushed last: a NeedMore thrown earlier leaves the stack alone, so reading the tag again does
    // not push it twice.
    push(name_);
}

void XmlScanner::read_end_tag() {
    const std::size_t open = pos_;
    // The usual case first: the open element's name and '>' right after "</".
    if (!stack_.empty()) {
        const std::string_view want = top();
        const std::size_t gt = pos_ + 2 + want.size();
        if (gt < text_.size() && text_[gt] == '>' && text_.substr(pos_ + 2, want.size()) == want) {
            name_ = text_.substr(pos_ + 2, want.size());
            pos_ = gt + 1;
            pop();
            if (stack_.empty() && !fragment_) root_closed_ = true;
            return;
        }
    }
    // Reached for "</row >", for a name that does not match and for a tag cut by the buffer's end;
    // read_name or fail_at_end asks for more in that last case.
    pos_ += 2;  // "</"
    std::string_view n = read_name();
    skip_spaces();
    if (pos_ >= text_.size()) fail_at_end("'>' expected to end a closing tag", pos_);
    if (text_[pos_] != '>') fail("'>' expected to end a closing tag", pos_);
    ++pos_;
    if (stack_.empty()) fail("a closing tag without an opening one", open);
    if (top() != n) fail("closing tag </" + std::string(n) + "> does not match <" + std::string(top()) + ">", open);
    name_ = n;
    pop();
    if (stack_.empty() && !fragment_) root_closed_ = true;
}

void XmlScanner::skip_markup() {
    const std::size_t open = pos_;
    std::string_view rest = text_.substr(pos_);
    // Leaves pos_ just after the terminator, or fails at the construct's opening rather than where
    // the search gave up.
    auto skip_to = [&](std::string_view terminator, std::string_view what) {
        std::size_t end = text_.find(terminator, pos_);
        if (end == std::string_view::npos) fail_at_end(std::string(what) + " is not closed", open);
        pos_ = end + terminator.size();
    };
    if (rest.starts_with("<!--")) {
        pos_ += 4;
        skip_to("-->", "a comment");
    } else if (rest.starts_with("<?")) {
        pos_ += 2;
        skip_to("?>", "a processing instruction");
    } else if (rest.starts_with("<!DOCTYPE")) {
        // root_seen_ stays set once the first start tag is read, so a DOCTYPE after the root
        // element is refused too.
        if (root_seen_) fail("a DOCTYPE inside the document", open);
        // Skipped with its internal subset: brackets nest, quoted strings may hold anything, and
        // comments and processing instructions may hold quotes and brackets of their own.
        pos_ += 9;
        int brackets = 0;
        while (true) {
            if (pos_ >= text_.size()) fail_at_end("the DOCTYPE is not closed", open);
            // "<!--" must be told from "<!" cut short by the buffer's end.
            if (text_.size() - pos_ < 4 && more_may_come()) throw NeedMore{};
            if (text_.substr(pos_).starts_with("<!--")) {
                pos_ += 4;
                skip_to("-->", "a comment in the DOCTYPE");
                continue;
            }
            if (text_.substr(pos_).starts_with("<?")) {
                pos_ += 2;
                skip_to("?>", "a processing instruction in the DOCTYPE");
                continue;
            }
            char c = text_[pos_++];
            // In <!DOCTYPE a [<!ENTITY b "]>">]> the quoted "]>" is jumped over, the '>' ending
            // the entity is passed because brackets is 1, and the last '>' ends the loop.
            if (c == '"' || c == '\'') {
                std::size_t end = text_.find(c, pos_);
                if (end == std::string_view::npos) fail_at_end("the DOCTYPE is not closed", open);
                pos_ = end + 1;
            } else if (c == '[') {
                ++brackets;
            } else if (c == ']') {
                --brackets;
            } else if (c == '>' && brackets <= 0) {
                break;
            }
        }
    } else {
        fail("unknown markup", open);
    }
}

XmlScanner::Event XmlScanner::next() {
    // name_ still holds the self-closing tag's name, so this end event reports it without reading
    // anything.
    if (pending_end_) {
        pending_end_ = false;
        pop();
        if (stack_.empty() && !fragment_) root_closed_ = true;
        return Event::end;
    }
    while (true) {
        mark_ = pos_;
        try {
            return next_in_buffer();
        } catch (const NeedMore&) {
            // The partial read is undone first, because refill() keeps just the bytes from pos_
            // on.
            pos_ = mark_;
            refill();
        }
    }
}

// The end of a part of a long text run that stops before `end`: not inside the reach of a
// reference (an '&' whose ';' may lie past the end) and not between "\r" and "\n".
std::size_t XmlScanner::text_cut(std::size_t from, std::size_t end) const {
    std::size_t cut = end;
    // A ';' lies at most 12 bytes after its '&', so an '&' further back than these 13 bytes has
    // its whole reference before `end`.
    const std::size_t reach = end - std::min(end - from, kMaxReference + 1);
    const std::size_t amp = text_.substr(reach, end - reach).find('&');
    if (amp != std::string_view::npos) cut = reach + amp;
    // The '\r' is left for the next part; split from its '\n', the pair would decode to two line
    // ends.
    if (cut > from && text_[cut - 1] == '\r') --cut;
    return cut;
}

XmlScanner::Event XmlScanner::next_in_buffer() {
    // Enough bytes to tell the kinds of markup apart ("<![CDATA[", "<!DOCTYPE").
    constexpr std::size_t kLookahead = 16;
    while (true) {
        const std::size_t n = text_.size();
        if (n - pos_ < kLookahead && more_may_come()) throw NeedMore{};
        if (pos_ >= n) break;
        if (text_[pos_] != '<') {
            const void* found = std::memchr(text_.data() + pos_, '<', n - pos_);
            std::size_t lt = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text_.data()) : n;
            if (lt == n && more_may_come()) {
                // A run inside the root longer than half a chunk is given in parts, so the
                // buffer stays small.
                if (stack_.empty() || n - pos_ < chunk_ / 2) throw NeedMore{};
                lt = text_cut(pos_, n);
            }
            std::string_view t = text_.substr(pos_, lt - pos_);
            std::size_t at = pos_;
            pos_ = lt;
            if (stack_.empty()) {
                for (char c : t)
                    if (!is_space(c)) fail("text outside the root element", at);
                // Moving mark_ past what is finished lets a later refill drop it instead of
                // keeping and scanning it again.
                mark_ = pos_;
                continue;
            }
            raw_text_ = t;
            text_is_cdata_ = false;
            return Event::text;
        }
        // A '<' as the very last byte gets here only when the input has ended, since the lookahead
        // test above would otherwise have asked for more.
        if (pos_ + 1 >= n) fail("unexpected end of document", pos_);
        char c = text_[pos_ + 1];
        if (c == '/') {
            read_end_tag();
            return Event::end;
        }
        if (c == '!' && text_.substr(pos_).starts_with("<![CDATA[")) {
            if (stack_.empty()) fail("CDATA outside the root element", pos_);
            // The search starts after the nine bytes of "<![CDATA[", and the section must be whole
            // in the buffer, which grows until "]]>" is found.
            std::size_t end = text_.find("]]>", pos_ + 9);
            if (end == std::string_view::npos) fail_at_end("a CDATA section is not closed", pos_);
            raw_text_ = text_.substr(pos_ + 9, end - pos_ - 9);
            text_is_cdata_ = true;
            pos_ = end + 3;
            return Event::text;
        }
        if (c == '!' || c == '?') {
            skip_markup();
            mark_ = pos_;
            continue;
        }
        read_start_tag();
        return Event::start;
    }
    const std::size_t n = text_.size();
    // Elements left open fail in a fragment too; a fragment is excused only from having a root, so
    // an empty one ends normally.
    if (!stack_.empty()) fail("unexpected end of document: <" + std::string(top()) + "> is not closed", n);
    if (!root_seen_ && !fragment_) fail("no element found", n);
    return Event::eof;
}

}  // namespace hv::ingest
