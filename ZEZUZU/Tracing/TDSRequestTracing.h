#pragma once

#include "ZEZUZU/Requests/TDSQuery.h"
#include "ZEZUZU/Requests/TDSRPC.h"
#include "ZEZUZU/Session/ConnectionErrors.h"
#include "ZEZUZU/Session/TDSSQLError.h"
#include "ZEZUZU/Tracing/TDSTracingConfiguration.h"
#include "ZEZUZU/Tracing/Tracer.h"

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <optional>
#include <source_location>
#include <string>

namespace zezuzu {

// Where a connection's requests go, as its spans describe it.
struct TDSSpanTarget {
    std::optional<std::string> database;
    std::string host;
    std::int64_t port = 0;
};

// One client span per query or procedure call, with the database attributes of the OpenTelemetry
// conventions under the keys of the tracing configuration. Bound values never reach a span. A span
// lives as long as the request that started it and is ended by one of the endSpan functions, on the
// calling thread. Without a tracer nothing is started, and the endSpan functions take no span.
struct TDSRequestTracing {
    TDSRequestTracing() = delete;

    // Named after the statement's first word in upper case ("SQL" when there is none).
    static std::unique_ptr<Span> startSpan(Tracer* tracer, const TDSTracingConfiguration& tracing,
                                           const TDSSpanTarget& target, const TDSQuery& query,
                                           std::source_location where = std::source_location::current());
    // Named "RPC" for every procedure.
    static std::unique_ptr<Span> startSpan(Tracer* tracer, const TDSTracingConfiguration& tracing,
                                           const TDSSpanTarget& target, const TDSRPC& rpc,
                                           std::source_location where = std::source_location::current());

    // A buffered result: its number of rows, then the end.
    static void endSpanReturningRows(std::unique_ptr<Span> span, const TDSTracingConfiguration& tracing,
                                     std::size_t returnedRows);
    // A row stream handed to its caller: reading the rows afterwards is not part of the span.
    static void endSpan(std::unique_ptr<Span> span);
    // A failed request. A TDSSQLError is recorded with the error status, its code and the server's
    // error number; a TDSRequestEncodingError with the error status and its type name; any other error
    // only ends the span.
    static void endSpanFailing(std::unique_ptr<Span> span, const TDSTracingConfiguration& tracing,
                               const std::exception_ptr& error);
};

} // namespace zezuzu
