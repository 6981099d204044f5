// Feeds arbitrary bytes to the text decoding every text reader starts with (UTF-8, UTF-16 with
// or without a byte-order mark, the Windows code pages by declaration or by guess): the text
// it gives must be valid UTF-8, and a code page must map every byte to one character.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "core/utf8.hpp"
#include "ingest/code_pages.hpp"
#include "ingest/text_decode.hpp"

namespace {

void require_utf8(std::string_view s) {
    for (std::size_t i = 0; i < s.size();) {
        const std::size_t len = hv::core::utf8_sequence_length(s, i);
        if (len == 0) std::abort();
        i += len;
    }
}

std::size_t characters(std::string_view s) {
    std::size_t n = 0;
    for (char c : s) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
    return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace hv::ingest;
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    std::string storage;
    require_utf8(decode_text(bytes, storage));
    require_utf8(decode_xml_document(bytes, storage));
    for (CodePage page : {CodePage::windows_1251, CodePage::windows_1252}) {
        const std::string text = decode_code_page(bytes, page);
        require_utf8(text);
        if (characters(text) != size) std::abort();
    }
    (void)guess_code_page(bytes);
    (void)declared_charset(bytes);
    return 0;
}
