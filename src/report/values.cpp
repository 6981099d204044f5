/*
 * Reads loosely typed JSON maps and optional result fields into values the report can print,
 * turning what is missing into an absent optional, an empty string, false or a placeholder. The
 * text and flag readers share one lookup, while numbers go through core::number_at and a
 * finiteness check. The remaining helpers decide whether a metric or limit counts as present and
 * what to print when it does not.
 */
#include "report/values.hpp"

#include <algorithm>
#include <cmath>

#include "core/format.hpp"
#include "core/utf8.hpp"

namespace hv::report {

namespace {

// The pointer refers into the map itself and is valid only while the map is unchanged. A value
// that is not an object has no keys, so it yields null too.
const core::Json* find(const core::Json& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &*it;
}

}  // namespace

std::optional<double> num_at(const core::Json& map, std::string_view key) {
    const std::optional<double> v = core::number_at(map, key);
    // NaN and infinity are dropped here, so callers need to test only for presence.
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::string text_at(const core::Json& map, std::string_view key) {
    const core::Json* v = find(map, key);
    if (!v || v->is_null()) return {};
    if (v->is_string()) return v->get<std::string>();
    // Integers also satisfy is_number, so they must be tested first to be printed as whole
    // numbers.
    if (v->is_number_integer()) return core::integer(v->get<long long>());
    if (v->is_number()) return core::plain(v->get<double>());
    if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
    // Only arrays and objects normally get this far; they are printed as JSON.
    return v->dump();
}

bool flag_at(const core::Json& map, std::string_view key) {
    const core::Json* v = find(map, key);
    // The type test comes before get, so a number or the text "true" counts as false instead of
    // throwing.
    return v && v->is_boolean() && v->get<bool>();
}

std::string pass_id_text(const core::Json& pass) {
    std::string id = text_at(pass, "pass_id");
    // A missing, null or empty id all arrive here as empty text.
    return id.empty() ? "?" : id;
}

std::string utf8_prefix(std::string_view s, std::size_t n) {
    return std::string(core::utf8_prefix(s, n));
}

std::optional<double> firm_limit(const core::EvalResult& r) {
    if (r.firm_max_loss && *r.firm_max_loss != 0.0) return r.firm_max_loss;
    return std::nullopt;
}

std::string or_dash(std::optional<double> v, int decimals) {
    return v ? core::sentence_fixed(*v, decimals) : std::string(DASH);
}

bool measured(const core::EvalResult& r, std::string_view key) {
    return std::find(r.metrics_found.begin(), r.metrics_found.end(), key) != r.metrics_found.end();
}

std::string missing_reason(std::string_view key) {
    struct Name {
        std::string_view key, column;
    };
    static constexpr Name names[] = {
        {"profit_factor", "profit-factor"}, {"recovery_factor", "recovery-factor"},
        {"sharpe", "Sharpe"},               {"drawdown", "drawdown"},
        {"trades", "trade"},                {"net_profit", "net-profit"},
    };
    for (const auto& n : names)
        if (n.key == key) return "no " + std::string(n.column) + " column";
    return "not in the export";
}

}  // namespace hv::report
