/*
 * Builds SQL text and its bindings side by side from a template, and turns the finished query into
 * an sp_executesql call. The template constructor calls appendTemplateText and then
 * appendInterpolation for each value, handing the returned position to the next call, so literal
 * text and parameter names land in order.
 */
#include "ZEZUZU/Requests/TDSQuery.h"

#include <stdexcept>

#include "ZEZUZU/Requests/TDSRPC.h"

namespace zezuzu {

void detail::tdsQueryTemplateError(const char* reason) { throw std::logic_error(reason); }

TDSQuery::StringInterpolation::StringInterpolation(std::size_t literalCapacity, std::size_t interpolationCount) {
    // A short parameter name per value, so the common query allocates once.
    sql_.reserve(literalCapacity + 4 * interpolationCount);
    binds_.reserve(interpolationCount);
}

std::size_t TDSQuery::StringInterpolation::appendTemplateText(std::string_view text, std::size_t from) {
    for (std::size_t index = from; index < text.size(); ++index) {
        const char c = text[index];
        // Tested before the brace escapes. "id = {} OR" writes "id = " and returns 7, while "{{}}"
        // writes "{}" because each doubled brace is skipped whole.
        if (c == '{' && index + 1 < text.size() && text[index + 1] == '}') return index + 2;
        sql_ += c;
        // "{{" and "}}" write one brace.
        if ((c == '{' || c == '}') && index + 1 < text.size() && text[index + 1] == c) ++index;
    }
    return text.size();
}

TDSQuery TDSQuery::unsafeSQL(std::string sql, TDSBindings binds) {
    TDSQuery query;
    query.sql = std::move(sql);
    query.binds = std::move(binds);
    return query;
}

std::string TDSQuery::description() const { return sql + " " + binds.description(); }

std::string TDSQuery::debugDescription() const {
    return "TDSQuery(sql: " + sql + ", binds: " + binds.debugDescription() + ")";
}

TDSRPC TDSRPC::executeSQL(const TDSQuery& query) {
    TDSRPC rpc{"sp_executesql", {}};
    rpc.parameters.reserve(2 + query.binds.count());
    rpc.parameters.push_back({"@stmt", TDSData::string(query.sql), false});
    // The declarations and the values appended below come from the same bindings, so names and
    // order agree. Without bindings this is an empty string.
    rpc.parameters.push_back({"@params", TDSData::string(query.binds.parameterDeclarations()), false});
    const auto& bound = query.binds.parameters();
    rpc.parameters.insert(rpc.parameters.end(), bound.begin(), bound.end());
    return rpc;
}

} // namespace zezuzu
