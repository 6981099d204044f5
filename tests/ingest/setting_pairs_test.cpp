#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "core/table.hpp"
#include "ingest/setting_pairs.hpp"

namespace hv::ingest {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

std::string_view trim(std::string_view s) {
    const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

// The pairs read piece by piece: split at each ';', trim, split at the first '='.
bool model(std::string_view text, std::vector<SettingPair>& out) {
    out.clear();
    while (!text.empty()) {
        const std::size_t semi = text.find(';');
        const std::string_view piece = trim(text.substr(0, semi));
        text = semi == std::string_view::npos ? std::string_view() : text.substr(semi + 1);
        if (piece.empty()) continue;
        const std::size_t eq = piece.find('=');
        if (eq == std::string_view::npos) return false;
        const std::string_view name = trim(piece.substr(0, eq));
        if (name.empty()) return false;
        out.emplace_back(name, trim(piece.substr(eq + 1)));
    }
    return !out.empty();
}

struct PairsCase {
    std::string text;
    bool ok;
    Pairs pairs;
};

TEST(SettingPairs, ReadsNamesAndValues) {
    const std::vector<PairsCase> cases = {
        {"Lots=0.1; Period=14; ", true, {{"Lots", "0.1"}, {"Period", "14"}}},
        {" a = x y ;; ;b=", true, {{"a", "x y"}, {"b", ""}}},
        {"a=b=c;d==", true, {{"a", "b=c"}, {"d", "="}}},
        {"MinBodySize=0.55; StartHour=7; RiskPercent=0.9; BarsLookback=300; RSIPeriod=29; ", true,
         {{"MinBodySize", "0.55"}, {"StartHour", "7"}, {"RiskPercent", "0.9"}, {"BarsLookback", "300"},
          {"RSIPeriod", "29"}}},
        {"", false, {}},
        {" ;\t; ", false, {}},
        {"=1", false, {}},
        {"a=1; =2", false, {}},
        {"a=1;x", false, {}},
        {"a=1; b=2; c=3; d=4; e=5; no pair here", false, {}},
    };
    for (const auto& c : cases) {
        std::vector<SettingPair> out;
        ASSERT_EQ(parse_setting_pairs(c.text, out), c.ok) << c.text;
        if (!c.ok) continue;
        Pairs got;
        for (const auto& [n, v] : out) got.emplace_back(std::string(n), std::string(v));
        EXPECT_EQ(got, c.pairs) << c.text;
    }
}

// Random texts of names, values, separators and white space, of every length around the
// sixteen-byte steps of the scan: the same pairs as the piece-by-piece reading, as views of the
// same bytes (an empty value may lie anywhere).
TEST(SettingPairs, SameAsPieceByPieceOnRandomTexts) {
    std::mt19937 rng(7);
    const std::string alphabet = "ab1.=;; \t";
    for (int k = 0; k < 20000; ++k) {
        const std::size_t len = rng() % 70;
        std::string text;
        for (std::size_t i = 0; i < len; ++i) text += alphabet[rng() % alphabet.size()];
        // Mostly well-formed texts, so that long ones still read.
        if (k % 2 == 0) {
            text.clear();
            while (text.size() < len) text += std::string(1 + rng() % 3, 'a') + "=" + std::to_string(rng() % 1000) + "; ";
        }
        std::vector<SettingPair> want, got;
        const bool ok = model(text, want);
        ASSERT_EQ(parse_setting_pairs(text, got), ok) << '"' << text << '"';
        if (!ok) continue;
        ASSERT_EQ(got.size(), want.size()) << text;
        for (std::size_t i = 0; i < got.size(); ++i) {
            EXPECT_EQ(got[i].first.data(), want[i].first.data()) << text;
            EXPECT_EQ(got[i].first.size(), want[i].first.size()) << text;
            EXPECT_EQ(got[i].second.size(), want[i].second.size()) << text;
            if (!want[i].second.empty()) {
                EXPECT_EQ(got[i].second.data(), want[i].second.data()) << text;
            }
        }
    }
}

// A table's appended input columns written out: names, then each cell's kind and text.
std::string columns_text(const SettingColumns& built, std::size_t rows) {
    SettingColumns columns = built;
    ExportTable t;
    t.columns.resize(1);
    t.names = {"Pass"};
    for (std::size_t r = 0; r < rows; ++r) t.columns[0].push_missing();
    columns.append_to(t);
    std::string out;
    for (const auto& n : t.names) out += n + "|";
    for (std::size_t c = 1; c < t.width(); ++c) {
        out += "\n";
        for (std::size_t r = 0; r < rows; ++r) {
            const core::Column& col = t.columns[c];
            if (col.kind(r) == core::CellKind::number) out += "n" + std::to_string(col.number(r)) + "|";
            else if (col.kind(r) == core::CellKind::text) out += "t" + std::string(col.text(r)) + "|";
            else out += "-|";
        }
    }
    return out;
}

// Texts that mostly repeat one layout with other values, and now and then break it (other
// white space, names in another order or missing or repeated or differing in their last
// bytes, empty pieces, a value holding '=', a value running to the end, text after the pairs;
// names too short and too long for the word compare), some given twice for one row: add_text gives the columns that parsing each text and
// add_row give.
TEST(SettingColumns, TextsReadByTheirLayoutAsWhenParsed) {
    std::mt19937 rng(5);
    const std::vector<std::string> names = {"Fast", "SlowPeriod", "Lots", "A", "TakeProfitDistance"};
    for (int round = 0; round < 200; ++round) {
        std::string document;
        std::vector<std::pair<std::size_t, std::size_t>> texts;  // offset, size in the document
        std::vector<std::size_t> rows;
        std::size_t row = 0;
        for (int i = 0; i < 60; ++i) {
            std::vector<std::string> order = names;
            const int odd = static_cast<int>(rng() % 13);
            if (odd == 11) order[1].back() = 'x';  // the last bytes of a head differ
            if (odd == 0) std::swap(order[rng() % 5], order[rng() % 5]);
            if (odd == 1) order.erase(order.begin() + static_cast<long>(rng() % 5));
            if (odd == 2) order.push_back(order[rng() % 5]);
            std::string text;
            for (std::size_t k = 0; k < order.size(); ++k) {
                std::string value = std::to_string(rng() % 500);
                if (rng() % 7 == 0) value = "x" + value;
                if (odd == 3 && k == 2) value = "a=b";
                if (odd == 4 && k == 1) value = " " + value + "\t";
                if (odd == 5 && k == 3) value.clear();
                text += (odd == 6 && k == 1 ? "  " : k == 0 ? "" : " ") + order[k] + (odd == 7 && k == 2 ? " = " : "=") +
                        value + ";";
                if (odd == 8 && k == 2) text += ";";
            }
            if (odd == 9) text += " tail";
            if (odd == 10) text.pop_back();
            if (odd != 10 && rng() % 2 == 0) text += " ";
            texts.emplace_back(document.size(), text.size());
            document += text + "#";
            rows.push_back(row);
            if (rng() % 6 != 0) ++row;
        }
        SettingColumns by_text(document), by_pairs(document);
        std::vector<SettingPair> pairs;
        for (std::size_t i = 0; i < texts.size(); ++i) {
            const std::string_view text = std::string_view(document).substr(texts[i].first, texts[i].second);
            by_text.add_text(rows[i], text);
            if (parse_setting_pairs(text, pairs)) by_pairs.add_row(rows[i], pairs);
        }
        ASSERT_EQ(columns_text(by_text, row + 1), columns_text(by_pairs, row + 1)) << document;
    }
}

}  // namespace
}  // namespace hv::ingest
