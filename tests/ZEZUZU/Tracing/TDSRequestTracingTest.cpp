/*
 * Checks how request spans are started, named, given attributes and ended, with a RecordingTracer
 * that keeps what each span received. A test starts a span from a query or a procedure call, hands
 * it to one of the end functions and then reads the tracer's record of it. Ending takes the span
 * by unique_ptr, so afterwards a test can look at it only through the tracer. The order of the
 * recorded attribute updates matters: index 0 comes from the start, later ones from the end.
 */
#include "ZEZUZU/Tracing/TDSRequestTracing.h"

#include "ZEZUZU/Tracing/RecordingTracer.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace zezuzu {
namespace {

using Attribute = std::pair<std::string, SpanAttributeValue>;

// These values come back in the expected attributes as db.namespace, server.address and
// server.port.
const TDSSpanTarget target{"shop", "db.example", 1433};

// The number is the part that reaches a span: it is written in decimal as db.response.status_code,
// so 208 becomes "208". The severity and message appear in no expected attribute.
TDSSQLError serverError(std::int32_t number) {
    TDSBackendMessage::InfoError token;
    token.number = number;
    token.severity = 16;
    token.message = "Invalid object name 'nope'.";
    return TDSSQLError::server(token);
}

// A null tracer yields a null span, and each end function has to accept that null, so callers need
// no check of their own.
TEST(TDSRequestTracing, WithoutATracerNothingIsStarted) {
    TDSTracingConfiguration tracing;
    EXPECT_EQ(TDSRequestTracing::startSpan(nullptr, tracing, target, TDSQuery("SELECT 1")), nullptr);
    EXPECT_EQ(TDSRequestTracing::startSpan(nullptr, tracing, target, TDSRPC{"sp_who", {}}), nullptr);
    // The ends of a request without a span are harmless.
    TDSRequestTracing::endSpanReturningRows(nullptr, tracing, 3);
    TDSRequestTracing::endSpan(nullptr);
    TDSRequestTracing::endSpanFailing(nullptr, tracing, std::make_exception_ptr(serverError(208)));
    // The process-wide tracer does nothing until one is installed.
    auto tracer = processTracer();
    ASSERT_NE(tracer, nullptr);
    // Unlike the null tracer above, a tracer that does nothing still hands out a span object, and
    // it is ended the same way as a recorded one.
    auto span = TDSRequestTracing::startSpan(tracer.get(), tracing, target, TDSQuery("SELECT 1"));
    ASSERT_NE(span, nullptr);
    TDSRequestTracing::endSpan(std::move(span));
}

TEST(TDSRequestTracing, NamesAQuerySpanAfterItsOperation) {
    // The name is the statement's first word in upper case, found after skipping white space and
    // punctuation, with "SQL" when there is no word. The summary adds the object where one is
    // recognised and keeps its spelling: "select * from Orders where id = 1" gives "SELECT" and
    // "SELECT Orders". The "straße" case needs full Unicode upper-casing, because one letter
    // becomes two, which a character-by-character conversion cannot do.
    struct Case {
        std::string sql, name, summary;
    };
    for (const auto& c : {
             Case{"  select * from Orders where id = 1", "SELECT", "SELECT Orders"},
             Case{"\n\tExec dbo.refresh", "EXEC", "EXEC dbo.refresh"},
             Case{"(SELECT 1)", "SELECT", "SELECT"},
             Case{"", "SQL", "SQL"},
             Case{" (;,) \n", "SQL", "SQL"},
             Case{"straße", "STRASSE", "STRASSE"},
         }) {
        SCOPED_TRACE(c.sql);
        RecordingTracer tracer;
        // The statement is a run-time string here, so it goes in through unsafeSQL instead of the
        // literal that the other tests pass.
        TDSRequestTracing::endSpan(
            TDSRequestTracing::startSpan(&tracer, TDSTracingConfiguration(), target, TDSQuery::unsafeSQL(c.sql)));
        auto spans = tracer.spans();
        // Has to stop the test on failure, since spans[0] is read next.
        ASSERT_EQ(spans.size(), 1u);
        EXPECT_EQ(spans[0].name, c.name);
        EXPECT_EQ(spans[0].kind, SpanKind::client);
        EXPECT_EQ(spans[0].attribute("db.query.summary"), SpanAttributeValue(c.summary));
        EXPECT_EQ(spans[0].endCount, 1);
    }
}

// The bound value must not leak into tracing: "{}" is recorded as the placeholder @p0 and
// "hunter2" appears nowhere. The whole attribute set is compared, so an extra attribute carrying
// the value would fail the test too.
TEST(TDSRequestTracing, AQuerySpanStartsWithTheDatabaseAttributesButNoBoundValues) {
    RecordingTracer tracer;
    std::string secret = "hunter2";
    TDSQuery query("SELECT * FROM Users WHERE password = {}", secret);
    TDSRequestTracing::endSpan(TDSRequestTracing::startSpan(&tracer, TDSTracingConfiguration(), target, query));
    auto span = tracer.spans().at(0);
    // One update means that a plain endSpan adds no attributes to those from the start.
    ASSERT_EQ(span.attributeUpdates.size(), 1u);
    EXPECT_EQ(span.attributeUpdates[0], (SpanAttributes{
                                            {"db.namespace", std::string("shop")},
                                            {"db.query.summary", std::string("SELECT Users")},
                                            {"db.query.text", std::string("SELECT * FROM Users WHERE password = @p0")},
                                            {"db.system", std::string("mssql")},
                                            {"server.address", std::string("db.example")},
                                            {"server.port", std::int64_t{1433}},
                                        }));
    EXPECT_FALSE(span.function.empty());
}

// Two keys and the system value are overridden while the rest keep their defaults, which shows
// that each setting is applied on its own. A procedure call also gets the operation-name
// attribute, which the query span above does not have.
TEST(TDSRequestTracing, AProcedureSpanIsNamedRPCUnderTheConfiguredKeys) {
    TDSTracingConfiguration tracing;
    tracing.attributeNames.databaseNamespace = "db.name";
    tracing.attributeNames.databaseOperationName = "db.operation";
    tracing.attributeValues.databaseSystem = "sqlserver";
    RecordingTracer tracer;
    // Without a database the namespace attribute is still sent, with an empty value, and is not
    // left out.
    TDSSpanTarget withoutDatabase{std::nullopt, "10.0.0.5", 11000};
    // The parameter @id = 7 is in none of the expected attributes; the query text is the procedure
    // name alone.
    auto span = TDSRequestTracing::startSpan(&tracer, tracing, withoutDatabase,
                                             TDSRPC{"dbo.refresh", {{"@id", TDSData::int32(7), false}}});
    TDSRequestTracing::endSpanReturningRows(std::move(span), tracing, 2);
    auto recorded = tracer.spans().at(0);
    EXPECT_EQ(recorded.name, "RPC");
    ASSERT_EQ(recorded.attributeUpdates.size(), 2u);
    EXPECT_EQ(recorded.attributeUpdates[0], (SpanAttributes{
                                                {"db.name", std::string()},
                                                {"db.query.summary", std::string("RPC dbo.refresh")},
                                                {"db.query.text", std::string("dbo.refresh")},
                                                {"db.system", std::string("sqlserver")},
                                                {"server.address", std::string("10.0.0.5")},
                                                {"server.port", std::int64_t{11000}},
                                                {"db.operation", std::string("dbo.refresh")},
                                            }));
    // The row count is known only at the end, so it arrives as a second update.
    EXPECT_EQ(recorded.attributeUpdates[1], (SpanAttributes{{"db.response.returned_rows", std::int64_t{2}}}));
    EXPECT_EQ(recorded.endCount, 1);
}

TEST(TDSRequestTracing, EndsEachSpanOnceWithItsOutcome) {
    struct Case {
        std::string name;
        // Both arguments are passed to every ending, used or not, so that the different end
        // functions fit in one table.
        std::function<void(std::unique_ptr<Span>, const TDSTracingConfiguration&)> end;
        std::size_t errorCount;
        SpanStatusCode status;
        // What the ending alone adds, without the attributes from the start.
        std::map<std::string, SpanAttributeValue> endAttributes;
    };
    // The generic parameter keeps the error's concrete type, so make_exception_ptr stores a
    // TDSSQLError or a std::runtime_error as itself. Taking a std::exception here would slice it
    // and the cases could no longer be told apart.
    auto failing = [](auto error) {
        return [error](std::unique_ptr<Span> span, const TDSTracingConfiguration& tracing) {
            TDSRequestTracing::endSpanFailing(std::move(span), tracing, std::make_exception_ptr(error));
        };
    };
    // A TDSSQLError is recorded once and sets the error status, with its code as error.type; a
    // server error adds its number. Another exception type, as in the last case, still ends the
    // span but records no error and leaves the status unset.
    const std::vector<Case> cases{
        {"buffered, no rows",
         [](auto span, const auto& tracing) { TDSRequestTracing::endSpanReturningRows(std::move(span), tracing, 0); },
         0,
         SpanStatusCode::unset,
         {{"db.response.returned_rows", std::int64_t{0}}}},
        {"streamed",
         [](auto span, const auto&) { TDSRequestTracing::endSpan(std::move(span)); },
         0,
         SpanStatusCode::unset,
         {}},
        {"server error",
         failing(serverError(208)),
         1,
         SpanStatusCode::error,
         {{"error.type", std::string("server")}, {"db.response.status_code", std::string("208")}}},
        {"negative server error number",
         failing(serverError(-2)),
         1,
         SpanStatusCode::error,
         {{"error.type", std::string("server")}, {"db.response.status_code", std::string("-2")}}},
        {"connection error",
         failing(TDSSQLError(TDSSQLError::Code::connectionError)),
         1,
         SpanStatusCode::error,
         {{"error.type", std::string("connectionError")}}},
        {"cancelled",
         failing(TDSSQLError(TDSSQLError::Code::requestCancelled)),
         1,
         SpanStatusCode::error,
         {{"error.type", std::string("requestCancelled")}}},
        {"other error", failing(std::runtime_error("decoder")), 0, SpanStatusCode::unset, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TDSTracingConfiguration tracing;
        RecordingTracer tracer;
        c.end(TDSRequestTracing::startSpan(&tracer, tracing, target, TDSQuery("SELECT 1")), tracing);
        auto span = tracer.spans().at(0);
        EXPECT_EQ(span.endCount, 1);
        EXPECT_EQ(span.errors.size(), c.errorCount);
        EXPECT_EQ(span.status, (SpanStatus{c.status, std::nullopt}));
        std::map<std::string, SpanAttributeValue> after;
        // Starts at 1 because update 0 belongs to startSpan. Merging the rest lets an ending send
        // its attributes in one update or several; insert keeps the first value if a key comes
        // twice.
        for (std::size_t update = 1; update < span.attributeUpdates.size(); ++update)
            after.insert(span.attributeUpdates[update].begin(), span.attributeUpdates[update].end());
        EXPECT_EQ(after, c.endAttributes);
    }
}

} // namespace
} // namespace zezuzu
