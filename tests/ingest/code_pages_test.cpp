// Reports in the Windows code pages: decoded by the charset they declare, or by the letters
// they hold when they declare none.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ingest/code_pages.hpp"
#include "ingest/text_decode.hpp"

namespace hv::ingest {
namespace {

// "Чистая прибыль" and "Ёлка" in Windows-1251.
const std::string kNetProfit1251 = "\xD7\xE8\xF1\xF2\xE0\xFF\x20\xEF\xF0\xE8\xE1\xFB\xEB\xFC";
const std::string kTree1251 = "\xA8\xEB\xEA\xE0";

TEST(CodePages, DecodeBothPages) {
    EXPECT_EQ(decode_code_page(kNetProfit1251 + ": 12", CodePage::windows_1251),
              "Чистая прибыль: 12");
    EXPECT_EQ(decode_code_page(kTree1251, CodePage::windows_1251), "Ёлка");
    // The euro sign is 0x88 in Windows-1251 and 0x80 in Windows-1252; 0x98 is undefined in
    // Windows-1251.
    EXPECT_EQ(decode_code_page("\x88\x98", CodePage::windows_1251), "€\xEF\xBF\xBD");
    EXPECT_EQ(decode_code_page("Donn\xE9" "es \x80\x96 \x81", CodePage::windows_1252),
              "Données €– \xEF\xBF\xBD");
}

TEST(CodePages, DeclaredCharsets) {
    struct Case {
        const char* head;
        const char* charset;
    };
    const std::vector<Case> cases = {
        {"<html><head><meta charset=\"Windows-1251\"></head>", "windows-1251"},
        {"<HTML><META http-equiv=\"Content-Type\" content=\"text/html; charset=windows-1252\">",
         "windows-1252"},
        {"<?xml version=\"1.0\" encoding='ISO-8859-1'?><root/>", "iso-8859-1"},
        {"<html><meta name=\"generator\" content=\"x\"><p>charset=koi8</p>", ""},
        {"Item,Value\nProfit factor,1.4\n", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(declared_charset(c.head), c.charset) << c.head;
    EXPECT_EQ(code_page_named("cp1251"), CodePage::windows_1251);
    EXPECT_EQ(code_page_named("latin1"), CodePage::windows_1252);
    EXPECT_EQ(code_page_named("utf-8"), std::nullopt);
}

TEST(CodePages, UndeclaredTextIsDecodedByItsLetters) {
    struct Case {
        const char* what;
        std::string bytes;
        std::string text;
    };
    const std::vector<Case> cases = {
        {"Russian labels", "<td>" + kNetProfit1251 + "</td><td>-12.50</td>",
         "<td>Чистая прибыль</td><td>-12.50</td>"},
        {"French words with accents", "R\xE9sultat net;Donn\xE9" "es",
         "Résultat net;Données"},
        {"declared Windows-1252 wins over the letters",
         "<meta charset=windows-1252>" + kNetProfit1251,
         "<meta charset=windows-1252>×èñòàÿ ïðèáûëü"},
        {"declared UTF-8 keeps the replacement", "<meta charset=utf-8>" + kTree1251,
         "<meta charset=utf-8>\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},
        {"UTF-8 cut off at its end", "caf\xC3", "caf\xEF\xBF\xBD"},
        {"a stray 0xFF is damage, not a letter", "Pass\xFF,Caf\xE9", "Pass\xEF\xBF\xBD,Caf\xEF\xBF\xBD"},
        {"a byte Windows-1252 leaves undefined is damage", "R\xE9sultat\x9D", "R\xEF\xBF\xBDsultat\xEF\xBF\xBD"},
        {"declared Windows-1252 reads 0xFF as a letter", "<meta charset=windows-1252>\xFF", "<meta charset=windows-1252>\xC3\xBF"},
        {"the euro sign and accents of Windows-1252", "Profit \x80;Gr\xF6\xDF" "e", "Profit \xE2\x82\xAC;Gr\xC3\xB6\xC3\x9F" "e"},
        // "Всё её" in Windows-1251: "ё" after a letter looks like a UTF-8 continuation byte.
        {"Russian words with yo", "\xC2\xF1\xB8 \xE5\xB8 " + kNetProfit1251,
         "Всё её Чистая прибыль"},
        {"valid UTF-8 is left alone", "Чистая прибыль", "Чистая прибыль"},
    };
    for (const auto& c : cases) {
        std::string storage;
        EXPECT_EQ(std::string(decode_text(c.bytes, storage)), c.text) << c.what;
    }
}

}  // namespace
}  // namespace hv::ingest

// Plain ASCII is told apart from text holding a zero byte or a byte above 0x7F wherever that
// byte lies: in the wide scan, in the tail after it, in a later piece of a large text.
TEST(CodePages, PlainAsciiIsEveryByteFromOneTo127) {
  const std::size_t sizes[] = {0, 1, 63, 4096, 4096 + 77, (std::size_t{1} << 20) * 3 + 5};
  for (std::size_t size : sizes) {
    std::string text(size, 'a');
    for (std::size_t i = 0; i < size; ++i) text[i] = static_cast<char>(1 + i % 127);
    EXPECT_TRUE(hv::ingest::is_plain_ascii(text, 4)) << size;
    if (size == 0) continue;
    for (std::size_t at : {std::size_t{0}, size / 2, size - 1}) {
      for (char odd : {'\0', '\x80', '\xFF', '\xC3'}) {
        std::string changed = text;
        changed[at] = odd;
        EXPECT_FALSE(hv::ingest::is_plain_ascii(changed, 4)) << size << " at " << at << " byte " << int(odd);
        EXPECT_FALSE(hv::ingest::is_plain_ascii(changed, 1)) << size << " at " << at << " byte " << int(odd);
      }
    }
  }
}
