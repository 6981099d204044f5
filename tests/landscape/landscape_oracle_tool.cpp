// Reads one JSON request on stdin, runs a landscape function, writes the JSON answer on stdout.
// Driven by landscape_oracle.py, which compares the answers with pandas / NumPy.
#include <iostream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "landscape/landscape.hpp"

namespace {

using hv::landscape::Columns;
using nlohmann::json;

// Holds the names and values that columns_of is given, so each branch of run keeps it as a named
// local while it works on the Columns.
struct Owned {
    std::vector<std::string> names;
    std::vector<std::vector<double>> columns;
};

// {"name": [values...], ...} in the given name order; null reads as NaN.
Owned table(const json& names, const json& cols) {
    Owned t;
    for (const auto& n : names) {
        t.names.push_back(n.get<std::string>());
        std::vector<double> values;
        // The names list sets the column order, which a JSON object need not keep. A name without
        // a column makes at() throw, while a column that is not named is ignored.
        for (const auto& v : cols.at(t.names.back())) values.push_back(v.is_null() ? NAN : v.get<double>());
        t.columns.push_back(std::move(values));
    }
    return t;
}

// Picks the branch by "op" and reads only the fields that branch needs. A missing field or one of
// the wrong type throws and is reported by main.
json run(const json& req) {
    using namespace hv::landscape;
    const std::string op = req.at("op");
    if (op == "composite") {
        Owned m = table(req.at("names"), req.at("columns"));
        const Columns work = columns_of(m.names, m.columns);
        const auto sig = outcome_signature(work, m.names);
        const auto distinct = distinct_results(sig);
        // NaN is written as null by dump, mirroring how table reads it.
        return {{"composite", normalised_composite(work, sig)},
                {"group", distinct.index},
                {"representatives", distinct.representatives}};
    }
    if (op == "no_effect") {
        Owned in = table(req.at("names"), req.at("columns"));
        // Signatures come from the request instead of being computed from metrics, so grouping is
        // compared on its own.
        const auto sig = req.at("sig").get<std::vector<Signature>>();
        json out = json::array();
        for (const auto& r : no_effect_inputs(columns_of(in.names, in.columns), sig))
            out.push_back({{"tests", r.tests}, {"changed", r.changed}, {"no_effect", r.no_effect}});
        return {{"records", out}};
    }
    if (op == "ranges") {
        Owned in = table(req.at("names"), req.at("columns"));
        json out = json::array();
        for (const auto& r : tested_ranges(columns_of(in.names, in.columns)))
            out.push_back({{"min", r.min}, {"max", r.max}, {"n_values", r.n_values}});
        return {{"ranges", out}};
    }
    if (op == "neighbours") {
        Owned in = table(req.at("names"), req.at("columns"));
        const Columns view = columns_of(in.names, in.columns);
        const auto dead = req.at("dead").get<std::vector<std::string>>();
        // The ranges are computed from the same view that is turned into points, so inputs and
        // ranges line up by position.
        const InputSpace space = _input_space(view, tested_ranges(view), dead);
        const auto rows = req.at("rows").get<std::vector<std::size_t>>();
        // The points are returned as one flat array along with the neighbours, so both steps can
        // be compared from a single request.
        return {{"points", space.points.data},
                {"neighbours", _neighbours(space.points, rows, req.at("k").get<std::size_t>())}};
    }
    throw std::invalid_argument("unknown op " + op);
}

}  // namespace

// One process answers one request, as parse reads stdin to its end and rejects trailing text. The
// answer is fully built before anything is printed, so a failure in parsing or in run leaves
// stdout empty, with the message on stderr and exit code 1.
int main() {
    try {
        json req = json::parse(std::cin);
        std::cout << run(req).dump() << '\n';
        return 0;
    } catch (const std::exception& e) {
        std::cerr << e.what() << '\n';
        return 1;
    }
}
