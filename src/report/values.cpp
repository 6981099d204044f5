#include "report/values.hpp"

#include <cmath>

#include "core/format.hpp"
#include "core/utf8.hpp"

namespace hv::report {

namespace {

const core::Json* find(const core::Json& map, std::string_view key) {
    if (!map.is_object()) return nullptr;
    auto it = map.find(std::string(key));
    return it == map.end() ? nullptr : &*it;
}

}  // namespace

std::optional<double> num_at(const core::Json& map, std::string_view key) {
    const std::optional<double> v = core::number_at(map, key);
    if (v && !std::isfinite(*v)) return std::nullopt;
    return v;
}

std::string text_at(const core::Json& map, std::string_view key) {
    const core::Json* v = find(map, key);
    if (!v || v->is_null()) return {};
    if (v->is_string()) return v->get<std::string>();
    if (v->is_number_integer()) return core::integer(v->get<long long>());
    if (v->is_number()) return core::plain(v->get<double>());
    if (v->is_boolean()) return v->get<bool>() ? "true" : "false";
    return v->dump();
}

bool flag_at(const core::Json& map, std::string_view key) {
    const core::Json* v = find(map, key);
    return v && v->is_boolean() && v->get<bool>();
}

std::string pass_id_text(const core::Json& pass) {
    std::string id = text_at(pass, "pass_id");
    return id.empty() ? "?" : id;
}

std::string utf8_prefix(std::string_view s, std::size_t n) {
    return std::string(core::utf8_prefix(s, n));
}

std::optional<double> firm_limit(const core::EvalResult& r) {
    if (r.firm_max_loss && *r.firm_max_loss != 0.0) return r.firm_max_loss;
    return std::nullopt;
}

}  // namespace hv::report
