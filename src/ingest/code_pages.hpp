// Single-byte code pages of Windows that trading platforms still write reports in (Russian
// reports in Windows-1251, West European ones in Windows-1252), the charset a document
// declares, and the guess for text that declares none.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace hv::ingest {

enum class CodePage { windows_1251, windows_1252 };

// The bytes decoded from the code page to UTF-8. Bytes the code page leaves undefined become
// U+FFFD.
std::string decode_code_page(std::string_view bytes, CodePage page);

// The charset the head of a document declares: an HTML <meta charset="..."> or
// <meta http-equiv="Content-Type" content="...; charset=..."> or an XML declaration's
// encoding="...", lower-cased; empty when there is none.
std::string declared_charset(std::string_view bytes);

// The code page a declared charset names ("windows-1251", "cp1251", "windows-1252",
// "iso-8859-1", "latin1" and their like); nullopt for any other name.
std::optional<CodePage> code_page_named(std::string_view charset);

// The code page of text that is not UTF-8 and declares none: Windows-1251 when its letters
// form Cyrillic words (runs of three or more Cyrillic letters outnumber Latin words with
// accented letters), Windows-1252 otherwise.
CodePage guess_code_page(std::string_view bytes);

}  // namespace hv::ingest
