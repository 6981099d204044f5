// Checks on option values shared by the subcommands, written for the person who typed them:
// each refusal says what was given and what is accepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <CLI/CLI.hpp>

namespace hv::cli {

// A finite decimal number, read by the same rule as the cells of an export.
CLI::Validator number_check();
// The value of a text that passed number_check.
double number_of(const std::string& text);

// A calendar date written YYYY-MM-DD.
CLI::Validator date_check();

// One of `keys`; the refusal names the `what` ("firm") and lists the keys.
CLI::Validator key_check(std::vector<std::string> keys, std::string what);

// The keys of the firms whose loss limit can screen the profiles (--firm of analyze, batch).
std::vector<std::string> firm_limit_keys();

// Adds --firm (one of firm_limit_keys(), its default the value `into` holds) to a subcommand.
CLI::Option* add_firm(CLI::App& app, std::string& into);

// "a, b, c" of the first `limit` items, then "and N more".
std::string listing(const std::vector<std::string>& items, std::size_t limit = 30);

// Adds --max-bytes (default core::MAX_BYTES) to a subcommand that reads files.
CLI::Option* add_max_bytes(CLI::App& app, std::uint64_t& into);

}  // namespace hv::cli
