/*
 * Starts and ends the client span around a query or a procedure call. Starting asks the tracer for
 * a span and writes the opening attributes in one update. The outcome of the request then picks
 * one of the end functions, which takes ownership of the span, adds what is known by then and ends
 * it. A null tracer gives a null span, which the end functions accept and ignore, so callers need
 * no check of their own.
 */
#include "ZEZUZU/Tracing/TDSRequestTracing.h"

#include <unicode/locid.h>
#include <unicode/unistr.h>

namespace zezuzu {
namespace {

// The root locale keeps span names the same on every machine; under Turkish rules the i in
// "insert" would become a dotted capital.
std::string uppercased(const std::string& word) {
    std::string out;
    icu::UnicodeString::fromUTF8(word).toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string spanName(const std::string& sql) {
    auto words = TDSQuery::summaryTokens(sql);
    return words.empty() ? "SQL" : uppercased(words.front());
}

// The attributes every span starts with, in the order they are set.
SpanAttributes startAttributes(const TDSTracingConfiguration& tracing, const TDSSpanTarget& target, std::string summary,
                               std::string text) {
    // A connection without a database writes an empty string, so the namespace key is present on
    // each span.
    const auto& names = tracing.attributeNames;
    return {
        {names.databaseNamespace, target.database.value_or("")},
        {names.databaseQuerySummary, std::move(summary)},
        {names.databaseQueryText, std::move(text)},
        {names.databaseSystem, tracing.attributeValues.databaseSystem},
        {names.serverAddress, target.host},
        {names.serverPort, target.port},
    };
}

} // namespace

std::unique_ptr<Span> TDSRequestTracing::startSpan(Tracer* tracer, const TDSTracingConfiguration& tracing,
                                                   const TDSSpanTarget& target, const TDSQuery& query,
                                                   std::source_location where) {
    if (!tracer)
        return nullptr;
    // The location is handed on explicitly; it comes from the caller of this function, where the
    // default argument is evaluated.
    auto span = tracer->startSpan(spanName(query.sql), SpanKind::client, where);
    span->setAttributes(startAttributes(tracing, target, query.summary(), query.sql));
    return span;
}

std::unique_ptr<Span> TDSRequestTracing::startSpan(Tracer* tracer, const TDSTracingConfiguration& tracing,
                                                   const TDSSpanTarget& target, const TDSRPC& rpc,
                                                   std::source_location where) {
    if (!tracer)
        return nullptr;
    auto span = tracer->startSpan("RPC", SpanKind::client, where);
    // The procedure name serves as the query text as well: "sp_who" gives the summary "RPC sp_who"
    // and the text "sp_who". The parameters are left out.
    auto attributes = startAttributes(tracing, target, "RPC " + rpc.procedure, rpc.procedure);
    attributes.emplace_back(tracing.attributeNames.databaseOperationName, rpc.procedure);
    span->setAttributes(std::move(attributes));
    return span;
}

void TDSRequestTracing::endSpanReturningRows(std::unique_ptr<Span> span, const TDSTracingConfiguration& tracing,
                                             std::size_t returnedRows) {
    if (!span)
        return;
    // An attribute value holds either text or a signed 64-bit integer, hence the cast of the
    // unsigned count.
    span->setAttributes(
        {{tracing.attributeNames.databaseResponseReturnedRows, static_cast<std::int64_t>(returnedRows)}});
    span->end();
}

void TDSRequestTracing::endSpan(std::unique_ptr<Span> span) {
    if (span)
        span->end();
}

void TDSRequestTracing::endSpanFailing(std::unique_ptr<Span> span, const TDSTracingConfiguration& tracing,
                                       const std::exception_ptr& error) {
    if (!span)
        return;
    // An exception_ptr shows its type only when rethrown, so the catch clauses do the sorting. A
    // null pointer must not be rethrown; it skips them and the span is just ended.
    try {
        if (error)
            std::rethrow_exception(error);
    } catch (const TDSSQLError& failure) {
        const auto& names = tracing.attributeNames;
        span->recordError(failure);
        span->setStatus(SpanStatus{SpanStatusCode::error, std::nullopt});
        SpanAttributes attributes{{names.errorType, failure.code().description()}};
        // Only an error that carries server information has a number to report; otherwise the
        // error type stands alone.
        if (const auto& server = failure.serverInfo())
            attributes.emplace_back(names.databaseResponseStatusCode, std::to_string(server->number()));
        span->setAttributes(std::move(attributes));
    } catch (const TDSRequestEncodingError& failure) {
        // Refused before it was sent: no code and no server number, so the type names the failure.
        span->recordError(failure);
        span->setStatus(SpanStatus{SpanStatusCode::error, std::nullopt});
        span->setAttributes({{tracing.attributeNames.errorType, std::string("TDSRequestEncodingError")}});
    } catch (...) {
        // Only the library's own errors describe a request failure worth recording.
    }
    // Shared by all outcomes above, including an unrecognised error, which catch (...) stops from
    // leaving this function.
    span->end();
}

} // namespace zezuzu
