/*
 * Checks how a query template turns into SQL text plus a list of typed parameters, and how both
 * become an sp_executesql call. A {} in a template takes the next argument, which is stored in
 * TDSBindings under a generated name while only that name enters the text; unescaped() and
 * unsafeSQL() are the explicit ways to put text in directly. The bindings also produce the
 * declaration string for the call, so the names in the text, the declarations and the parameter
 * list have to agree.
 */
#include "ZEZUZU/Requests/TDSQuery.h"

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "ZEZUZU/Base/Decimal.h"
#include "ZEZUZU/Base/Instant.h"
#include "ZEZUZU/Requests/TDSRPC.h"
#include "ZEZUZU/Values/TDSSQLType.h"

using namespace zezuzu;

namespace {

// Drops names and flags so that a test can compare the bound values alone, in binding order.
std::vector<TDSData> values(const TDSBindings& binds) {
    std::vector<TDSData> out;
    for (const auto& parameter : binds.parameters()) out.push_back(parameter.value);
    return out;
}

TEST(TDSQuery, PlainTemplateHasNoBindings) {
    const TDSQuery query("SELECT 1");
    EXPECT_EQ(query.sql, "SELECT 1");
    EXPECT_TRUE(query.binds.isEmpty());
    EXPECT_EQ(query.binds.parameterDeclarations(), "");
}

TEST(TDSQuery, ValuesBecomeNumberedParametersAndNeverText) {
    // The quote and the DROP may reach only the value of @p1. If the argument were spliced into
    // the text, the comparison of sql below would fail.
    const std::string hostile = "x'; DROP TABLE t; --";
    const TDSQuery query("SELECT * FROM t WHERE id = {} AND name = {}", std::int64_t{42}, hostile);
    EXPECT_EQ(query.sql, "SELECT * FROM t WHERE id = @p0 AND name = @p1");
    ASSERT_EQ(query.binds.count(), 2u);
    // TDSData::int_ is the 64-bit value, declared bigint; TDSSQLType::int_ further down is the
    // 32-bit int.
    EXPECT_EQ(query.binds.parameters()[0], (TDSRPC::Parameter{"@p0", TDSData::int_(42), false}));
    EXPECT_EQ(query.binds.parameters()[1], (TDSRPC::Parameter{"@p1", TDSData::string(hostile), false}));
    EXPECT_EQ(query.binds.parameterDeclarations(), "@p0 bigint, @p1 nvarchar(max)");
}

TEST(TDSQuery, EscapedBracesAndPlaceholdersAtTheEdges) {
    // A doubled brace gives one literal brace and takes no argument, so {{x}} becomes {x} and the
    // {} after it is still @p1.
    const TDSQuery query("{}{{x}}{}", true, TDSData::money("1.0000"));
    EXPECT_EQ(query.sql, "@p0{x}@p1");
    EXPECT_EQ(values(query.binds), (std::vector{TDSData::bool_(true), TDSData::money("1.0000")}));
}

TEST(TDSQuery, EachTypeBindsItsValueAndItsAbsentType) {
    const TDSDate date(2024, 2, 29);
    const TDSTime time(1, 2, 3, 0, 7);
    // The literal "b" must bind as text. A character pointer also converts to bool, so a bool
    // overload could take it instead.
    const TDSQuery present("{}{}{}{}{}{}{}{}{}{}{}", std::string("a"), "b", true, std::uint8_t{1}, std::int16_t{2},
                           std::int32_t{3}, std::int64_t{4}, 1.5f, 2.5, Bytes{1, 2}, date);
    EXPECT_EQ(values(present.binds),
              (std::vector{TDSData::string("a"), TDSData::string("b"), TDSData::bool_(true), TDSData::tinyInt(1),
                           TDSData::smallInt(2), TDSData::int32(3), TDSData::int_(4), TDSData::float_(1.5f),
                           TDSData::double_(2.5), TDSData::bytes({1, 2}), TDSData::date(date)}));
    EXPECT_EQ(present.binds.parameterDeclarations(),
              "@p0 nvarchar(max), @p1 nvarchar(max), @p2 bit, @p3 tinyint, @p4 smallint, @p5 int, @p6 bigint, "
              "@p7 real, @p8 float, @p9 varbinary(max), @p10 date");

    // An empty optional has no value to take a type from, so its static type decides: Instant
    // gives datetime2(7) and Decimal gives decimal(38, 0). The one filled optional, @p5, is
    // declared from its own value.
    const TDSQuery absent("{}{}{}{}{}{}{}", std::optional<std::string>(), std::optional<bool>(),
                          std::optional<Instant>(), std::optional<Decimal>(), std::optional<TDSTime>(),
                          std::optional<TDSTime>(time), std::optional<std::int32_t>());
    EXPECT_EQ(values(absent.binds),
              (std::vector{TDSData::typedNull(TDSSQLType::nvarchar(65535)), TDSData::typedNull(TDSSQLType::bit()),
                           TDSData::typedNull(TDSSQLType::datetime2(7)),
                           TDSData::typedNull(TDSSQLType::decimal(38, 0)),
                           TDSData::typedNull(TDSSQLType::time(7)), TDSData::time(time),
                           TDSData::typedNull(TDSSQLType::int_())}));
    EXPECT_EQ(absent.binds.parameterDeclarations(),
              "@p0 nvarchar(max), @p1 bit, @p2 datetime2(7), @p3 decimal(38, 0), @p4 time(7), @p5 time(7), @p6 int");
}

TEST(TDSQuery, UnescapedTextIsExplicitAndBindsNothing) {
    const std::string table = "dbo.Orders";
    // Unescaped text uses up a {} but no parameter number, so the 5 is bound as @p0.
    const TDSQuery query("SELECT * FROM {} WHERE a = {}", TDSQuery::unescaped(table), 5);
    EXPECT_EQ(query.sql, "SELECT * FROM dbo.Orders WHERE a = @p0");
    EXPECT_EQ(values(query.binds), std::vector{TDSData::int32(5)});

    // The same assembly done by hand. appendLiteral still turns a doubled brace into one, and
    // appendInterpolation adds a name to the text and the value to the bindings in one step, which
    // keeps the two in line.
    TDSQuery::StringInterpolation builder(20, 1);
    builder.appendLiteral("SELECT {{");
    builder.appendUnescaped("col");
    builder.appendLiteral(" FROM t WHERE a = ");
    builder.appendInterpolation(std::int64_t{1});
    const TDSQuery built(std::move(builder));
    EXPECT_EQ(built.sql, "SELECT {col FROM t WHERE a = @p0");
    EXPECT_EQ(built.binds.count(), 1u);

    TDSBindings binds;
    binds.append(TDSData::int_(1), "@id");
    // The text is not matched against the bindings: @other has none and is kept as written.
    const TDSQuery unchecked = TDSQuery::unsafeSQL("SELECT @id, @other", binds);
    EXPECT_EQ(unchecked.sql, "SELECT @id, @other");
    EXPECT_EQ(unchecked.binds, binds);
}

TEST(TDSBindings, NamedAndGeneratedNamesShareOneCount) {
    TDSBindings binds;
    EXPECT_EQ(binds.append(TDSData::int_(1), "named"), "named");
    // The number is the count of bindings so far, named ones included, so the first generated name
    // here is @p1 and not @p0. A null without a type is declared nvarchar(max).
    EXPECT_EQ(binds.append(TDSData::null()), "@p1");
    EXPECT_EQ(binds.parameterDeclarations(), "named bigint, @p1 nvarchar(max)");
}

TEST(TDSRPC, ExecuteSQLLeadsWithStatementAndDeclarations) {
    const TDSQuery query("UPDATE t SET a = {} WHERE b = {}", std::int64_t{7}, std::string("x"));
    const TDSRPC rpc = TDSRPC::executeSQL(query);
    EXPECT_EQ(rpc.procedure, "sp_executesql");
    // The order matters: sp_executesql takes the statement first, the declarations second, and
    // then the values that those declarations name.
    EXPECT_EQ(rpc.parameters,
              (std::vector<TDSRPC::Parameter>{
                  {"@stmt", TDSData::string("UPDATE t SET a = @p0 WHERE b = @p1"), false},
                  {"@params", TDSData::string("@p0 bigint, @p1 nvarchar(max)"), false},
                  {"@p0", TDSData::int_(7), false},
                  {"@p1", TDSData::string("x"), false},
              }));

    // Both leading parameters are present even when nothing is bound.
    const TDSRPC empty = TDSRPC::executeSQL(TDSQuery("SELECT 1"));
    EXPECT_EQ(empty.parameters, (std::vector<TDSRPC::Parameter>{{"@stmt", TDSData::string("SELECT 1"), false},
                                                                {"@params", TDSData::string(""), false}}));
}

TEST(TDSQuery, Descriptions) {
    const TDSQuery query("SELECT {}", std::int64_t{1});
    // rfind with position 0 acts as a starts-with test, so the way the value itself is printed
    // after the name is left open.
    EXPECT_EQ(query.description().rfind("SELECT @p0 [@p0", 0), 0u) << query.description();
    EXPECT_EQ(query.debugDescription().rfind("TDSQuery(sql: SELECT @p0, binds: TDSBindings(parameters: [@p0", 0), 0u)
        << query.debugDescription();
}

} // namespace
