#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace hv::ingest
