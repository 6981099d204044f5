// Turning an export's bytes into UTF-8 text, shared by every text reader.
#pragma once

#include <string>
#include <string_view>

namespace hv::ingest {

// The bytes as valid UTF-8 without a leading byte-order mark. UTF-16 text (see detect_utf16:
// a byte-order mark, or the zero bytes of UTF-16 without one) is decoded as UTF-16, unpaired
// surrogates becoming U+FFFD. Bytes that are not valid UTF-8 are decoded with the code page the document declares
// (windows-1251, windows-1252 and their aliases); when it declares none, as Windows-1251 when
// that gives Cyrillic words and Windows-1252 otherwise, unless they are UTF-8 with damage
// (well-formed multi-byte sequences among the bad ones, a multi-byte sequence cut short, or a
// byte no Windows-1252 text holds: one it leaves undefined, or 0xFF):
// then, as with a declared UTF-8 or a charset not read here, invalid sequences become
// U+FFFD (one per maximal invalid subpart). No file that reads as UTF-8 changes meaning.
// Returns a view of `bytes` itself when they need no change, otherwise a view of `storage`.
std::string_view decode_text(std::string_view bytes, std::string& storage);

// Whether every byte is ASCII other than zero: such bytes are their own decoded text, free of
// the zero bytes of binary data. Pieces of a large text are looked at side by side on up to
// `threads` threads (0 = all processors).
bool is_plain_ascii(std::string_view bytes, unsigned threads);

// An XML document's text as UTF-8: decode_text, and UTF-16 without a byte-order mark too
// (told by the zero byte beside the document's first character, '<'), as MetaTrader writes
// the parts of its workbooks.
std::string_view decode_xml_document(std::string_view bytes, std::string& storage);

// The length of the longest prefix of `bytes` that is valid UTF-8 (a sequence cut short at the
// end counts as invalid).
std::size_t utf8_valid_prefix(std::string_view bytes);

// As decode_text, but invalid sequences are dropped rather than replaced.
std::string decode_text_dropping_invalid(std::string_view bytes);

// True when the bytes start with a UTF-16 byte-order mark.
bool has_utf16_bom(std::string_view bytes);

enum class Utf16 { none, little_endian, big_endian, little_endian_bom, big_endian_bom };

// Whether the bytes are UTF-16 text: a byte-order mark, or, without one, the zero-byte pattern
// of mostly ASCII text in their first 4 KB (a zero in at least 30 % of the high bytes and in
// none of the low bytes of the code units).
Utf16 detect_utf16(std::string_view bytes);

}  // namespace hv::ingest
