/*
 * Builds the validators and shared options that subcommands attach to their parsers. A validator
 * accepts a text by returning an empty string and refuses it by returning a sentence, which ends
 * up in a usage error. Checked numbers stay strings through parsing, so number_of parses them a
 * second time when the subcommand runs.
 */
#include "cli/options.hpp"

#include <cmath>

#include "core/limits.hpp"
#include "core/number_text.hpp"
#include "core/window.hpp"
#include "evaluate/firm_limits.hpp"

namespace hv::cli {

CLI::Validator number_check() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            const auto v = core::parse_decimal_trimmed(text);
            // Infinities and NaN are refused too: a NaN would pass unchanged through the clamps in
            // simulate.
            if (v && std::isfinite(*v)) return {};
            return "takes a number, got '" + text + "'";
        },
        "");
}

// Dereferences without a test, so the text must have passed number_check. A default set in an
// options struct is not checked by the parser and has to be a valid number as written.
double number_of(const std::string& text) { return *core::parse_decimal_trimmed(text); }

CLI::Validator date_check() {
    return CLI::Validator(
        [](std::string& text) -> std::string {
            if (core::iso_day(text)) return {};
            return "takes a calendar date written YYYY-MM-DD (such as 2025-01-31), got '" + text +
                   "'";
        },
        "");
}

CLI::Validator key_check(std::vector<std::string> keys, std::string what) {
    // Both captures are copies because the validator is used at parse time, after this function
    // has returned.
    return CLI::Validator(
        [keys, what](std::string& text) -> std::string {
            for (const auto& k : keys)
                if (text == k) return {};
            return "unknown " + what + " '" + text + "'; the known " + what + "s are " +
                   listing(keys);
        },
        "");
}

std::vector<std::string> firm_limit_keys() {
    std::vector<std::string> keys;
    for (const auto& f : evaluate::FIRM_LIMITS) keys.emplace_back(f.key);
    return keys;
}

// `into` must hold its default before the call, since capture_default_str reads it here for the
// help text.
CLI::Option* add_firm(CLI::App& app, std::string& into) {
    return app
        .add_option("--firm", into,
                    "the prop firm whose loss limit screens the profiles: " + listing(firm_limit_keys()))
        ->check(key_check(firm_limit_keys(), "firm"))
        ->type_name("KEY")
        ->capture_default_str();
}

std::string listing(const std::vector<std::string>& items, std::size_t limit) {
    std::string out;
    // With 32 items and a limit of 30, the result is 30 names followed by " and 2 more".
    const std::size_t shown = std::min(items.size(), limit);
    for (std::size_t i = 0; i < shown; ++i) {
        if (i > 0) out += ", ";
        out += items[i];
    }
    if (items.size() > shown) out += " and " + std::to_string(items.size() - shown) + " more";
    return out;
}

CLI::Option* add_max_bytes(CLI::App& app, std::uint64_t& into) {
    // Overwrites whatever the caller had stored. The transform rewrites a suffixed text before it
    // is converted, so 2K is stored as 2048.
    into = core::MAX_BYTES;
    return app
        .add_option("--max-bytes", into,
                    "refuse files larger than this many bytes; K, M and G suffixes count 1024s")
        ->transform(CLI::AsSizeValue(false))
        ->option_text("BYTES (default 256M)");
}

}  // namespace hv::cli
