/*
 * Turns JSON values into template data and renders the named page from it. A caller converts its
 * values with to_data, then passes the context to render, which adds the number filters, the
 * shared partials and the web-site address before it parses and fills the template. Both the
 * template sections and number_filter format through one table of filters, so a number reads the
 * same whichever way it is formatted.
 */
#include "webapp/views.hpp"

#include <stdexcept>

#include "core/format.hpp"
#include "core/number_text.hpp"
#include "report/brand.hpp"
#include "webapp/assets.hpp"

namespace hv::webapp {

namespace mustache = kainjow::mustache;

Data to_data(const core::Json& value) {
    switch (value.type()) {
        case core::Json::value_t::object: {
            Data out{Data::type::object};
            for (const auto& [k, v] : value.items()) out.set(k, to_data(v));
            return out;
        }
        case core::Json::value_t::array: {
            Data out{Data::type::list};
            for (const auto& v : value) out.push_back(to_data(v));
            return out;
        }
        case core::Json::value_t::string:  // an empty text is absent to a section
            // get_ref looks at the text in place, so the test for emptiness makes no copy.
            if (value.get_ref<const std::string&>().empty()) return Data{Data::type::bool_false};
            return Data{value.get<std::string>()};
        case core::Json::value_t::boolean:
            return value.get<bool>() ? Data{Data::type::bool_true} : Data{Data::type::bool_false};
        case core::Json::value_t::number_integer:
            return Data{core::integer(value.get<long long>())};
        case core::Json::value_t::number_unsigned:
            return Data{std::to_string(value.get<unsigned long long>())};
        case core::Json::value_t::number_float:
            return Data{core::plain(value.get<double>())};
        // Null ends up here, as does a binary value.
        default:
            return Data{Data::type::bool_false};
    }
}

namespace {

struct NumberFilter {
    const char* name;
    std::string (*format)(double);
};

const NumberFilter NUMBER_FILTERS[] = {
    {"num", core::general},
    {"fixed0", [](double v) { return core::sentence_fixed(v, 0); }},
    {"fixed1", [](double v) { return core::sentence_fixed(v, 1); }},
    {"fixed2", [](double v) { return core::sentence_fixed(v, 2); }},
    {"percent1", [](double v) { return core::sentence_fixed(v * 100.0, 1); }},
    {"thousands", [](double v) { return core::thousands(v, 0); }},
    {"figure", [](double v) { return core::sentence_thousands(v, 0); }},
};

// Text that does not parse, such as a dash for an absent value, passes through unchanged.
std::string formatted(const NumberFilter& f, std::string_view text) {
    const auto v = core::parse_decimal_trimmed(text);
    return v ? f.format(*v) : std::string(text);
}

// The lambda keeps a reference to the filter, so the filter must outlive the rendering. The
// entries of NUMBER_FILTERS do, having static storage.
mustache::lambda2 section(const NumberFilter& f) {
    // The section text is rendered in the current context first (escaping its variables), and
    // the result is appended as it is, never read as a template again.
    return [&f](const std::string& text, const mustache::renderer& r) { return formatted(f, r(text, false)); };
}

const char* const PARTIALS[] = {"page_head", "page_foot", "oos_comparison", "simulate_form"};

}  // namespace

std::string number_filter(std::string_view name, std::string_view text) {
    for (const NumberFilter& f : NUMBER_FILTERS)
        if (name == f.name) return formatted(f, text);
    return std::string(text);
}

std::string render(std::string_view name, Data context) {
    for (const NumberFilter& f : NUMBER_FILTERS) context.set(f.name, section(f));
    for (const char* part : PARTIALS) {
        const std::string file = std::string("_") + part + ".html";
        // "page_head" is read from "_page_head.html". The lambda holds its own copy of the file
        // name because it can run during rendering, after this loop's string is gone.
        context.set(part, mustache::partial{[file] { return std::string(asset(file)); }});
    }
    context.set("website", std::string(report::WEBSITE));
    mustache::mustache tmpl{std::string(asset(name))};
    if (!tmpl.is_valid()) throw std::runtime_error("template " + std::string(name) + ": " + tmpl.error_message());
    std::string out = tmpl.render(context);
    // Partials and filtered section texts are parsed during rendering, so a syntax error in one of
    // them shows up here and not in the check above.
    if (!tmpl.is_valid()) throw std::runtime_error("template " + std::string(name) + ": " + tmpl.error_message());
    return out;
}

}  // namespace hv::webapp
