/*
 * Runs CassandraDriverDatabase over loopback connections against scripted servers, checking both
 * what it returns and what it sent. In most tests a CassandraPeer gets a handler that picks its
 * reply by the CQL text, and the recorded requests are examined afterwards, usually once the
 * database is closed and the peer joined. Opening with a keyspace sends a USE first, so in those
 * recordings the test's own statements start at index 1, while an empty keyspace sends none.
 * Replies that must break the protocol come from LoopbackPeer, which writes raw bytes, and endless
 * paging comes from HostilePeer.
 */
#include "Cassandra/CassandraDriverDatabase.h"

#include "Base/VelmError.h"
#include "Cassandra/CassandraServerError.h"
#include "Opening/DatabaseFactory.h"

#include "CassandraPeer.h"
#include "Failure.h"
#include "HostilePeer.h"
#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

using namespace velm;
using velm::test::CassandraPeer;
using velm::test::failureOf;
namespace cql = velm::test::cql;

// Bounds the wait when a scripted server does not answer. The hostile servers further down get 300
// ms instead, because one of them is meant to run into the timeout.
constexpr std::chrono::milliseconds shortTimeout{2000};

// The defaults shape the traffic: "shop" makes opening send a USE, and the empty user means no
// login is offered. Tests that count queries pass an empty keyspace when they want no USE in the
// recording.
SavedConnection profile(const std::string& keyspace = "shop", const std::string& user = "") {
    SavedConnection connection;
    connection.driver = DatabaseDriver::cassandra;
    connection.sslMode = SSLMode::disable;
    connection.databaseName = keyspace;
    connection.user = user;
    return connection;
}

// A result without rows or columns, which the handlers give for statements such as INSERT and
// DELETE.
CassandraPeer::Reply voidReply() {
    return {0x08, cql::voidBody()};
}

TEST(CassandraDriverDatabase, LogsInUsesTheKeyspaceAndListsTablesAndViews) {
    CassandraPeer peer(
        {.login = std::make_pair("ann", "s3cret"), .tls = std::nullopt, .connections = 1}, [](const cql::Query& query) {
            // One of the three table rows has an empty name and must be dropped, so two tables and
            // one view make the three objects expected below.
            if (query.cql.find("system_schema.tables") != std::string::npos)
                return CassandraPeer::rows(cql::textRowsBody({"table_name"}, {{"events"}, {""}, {"users"}}));
            if (query.cql.find("system_schema.views") != std::string::npos)
                return CassandraPeer::rows(cql::textRowsBody({"view_name"}, {{"users_by_mail"}}));
            return CassandraPeer::error(0x2000, "unexpected");
        });
    // The blanks and the newline around the keyspace must be trimmed and the apostrophe kept. It
    // stays single inside the double-quoted identifier of USE, but is doubled inside the string
    // literals of the catalogue queries: 'o''shop'.
    SavedConnection connection = profile(" o'shop\n", "ann");
    // Both driver kinds open the same class. Only the wire profile tells them apart, hence the
    // cast and the profile check after opening through the factory.
    connection.driver = DatabaseDriver::scylladb;
    auto database = DatabaseFactory::openDatabase(connection, "s3cret", "", "", "", "127.0.0.1", peer.port());
    auto* cassandra = dynamic_cast<CassandraDriverDatabase*>(database.get());
    ASSERT_TRUE(cassandra);
    EXPECT_EQ(cassandra->profile(), CassandraWireProfile(DatabaseDriver::scylladb));

    const auto objects = database->schemaObjects();
    ASSERT_EQ(objects.size(), 3u);
    // Tables come before views, and each object carries the trimmed keyspace without any quoting.
    EXPECT_EQ(objects[0], (SchemaObject{SchemaObject::Kind::table, "events", std::nullopt, "o'shop"}));
    EXPECT_EQ(objects[1].name, "users");
    EXPECT_EQ(objects[2], (SchemaObject{SchemaObject::Kind::view, "users_by_mail", std::nullopt, "o'shop"}));
    database->close();
    peer.join();

    // Read after close and join, when the peer has finished and nothing more can be added to the
    // recording.
    const auto requests = peer.requests();
    ASSERT_GE(requests.size(), 3u);
    EXPECT_EQ(requests[0].version, 0x04);
    EXPECT_EQ(requests[0].opcode, 0x01);
    // The startup body is a string map: a count of one pair, then its key and its value.
    EXPECT_EQ(requests[0].body, cql::shortInt(1) + cql::string("CQL_VERSION") + cql::string("3.0.0"));
    EXPECT_EQ(requests[1].opcode, 0x0F);
    const auto queries = peer.queries();
    ASSERT_EQ(queries.size(), 3u);
    EXPECT_EQ(queries[0].cql, "USE \"o'shop\"");
    EXPECT_EQ(queries[1].cql,
              "SELECT table_name FROM system_schema.tables\nWHERE keyspace_name = 'o''shop'\nORDER BY table_name");
    EXPECT_EQ(queries[2].cql,
              "SELECT view_name FROM system_schema.views\nWHERE keyspace_name = 'o''shop'\nORDER BY view_name");
    EXPECT_EQ(queries[1].consistency, 0x000A);
    // Catalogue queries ask for pages of a fixed 5000 rows, whereas execute derives its page size
    // from the caller's row limit.
    EXPECT_EQ(queries[1].pageSize, 5000);
}

TEST(CassandraDriverDatabase, LoginFailuresReachTheCaller) {
    auto refusing = [](const cql::Query&) { return voidReply(); };
    {
        SCOPED_TRACE("wrong password: the server's text unchanged");
        CassandraPeer peer({.login = std::make_pair("ann", "right"), .tls = std::nullopt, .connections = 1}, refusing);
        // Caught by type instead of through failureOf, because the server's error code must reach
        // the caller along with its text.
        try {
            CassandraDriverDatabase database(profile("", "ann"), "wrong", "127.0.0.1", peer.port(), shortTimeout);
            FAIL() << "opened";
        } catch (const CassandraServerError& error) {
            EXPECT_EQ(error.code(), 0x0100);
            EXPECT_STREQ(error.what(), "Provided username ann and/or password are incorrect");
        }
    }
    {
        SCOPED_TRACE("no user: no credentials are sent, whatever the password");
        CassandraPeer peer({.login = std::make_pair("ann", "right"), .tls = std::nullopt, .connections = 1}, refusing);
        // The password would be right for ann, but without a user the driver must stop with its
        // own sentence when the server asks for a login. The recorded opcodes then show that no
        // credentials message went out.
        EXPECT_EQ(failureOf([&] {
                      CassandraDriverDatabase(profile("", ""), "right", "127.0.0.1", peer.port(), shortTimeout);
                  }),
                  "The Cassandra server asks for a login. Enter a user name and a password.");
        peer.join();
        for (const auto& request : peer.requests())
            EXPECT_NE(request.opcode, 0x0F);
    }
    // The wording for a refused connection is left open here; the check is only that opening
    // fails.
    EXPECT_NE(
        failureOf([] { CassandraDriverDatabase(profile(), "", "127.0.0.1", velm::test::closedPort(), shortTimeout); }),
        "(no failure)");
}

TEST(CassandraDriverDatabase, ColumnsComeFromTheCatalogueInPositionOrder) {
    const std::string intType = cql::type(0x09), text = cql::type(0x0D);
    CassandraPeer peer({}, [&](const cql::Query& query) {
        if (query.cql.find("system_schema.columns") == std::string::npos)
            return CassandraPeer::error(0x2000, "unexpected");
        // Builds one catalogue row. Each value is wrapped by cql::bytes in its own length, and the
        // position is first encoded as a four-byte integer.
        auto row = [](std::int32_t position, std::string name, std::string type) {
            return std::vector<std::string>{cql::bytes(cql::int32(position)), cql::bytes(name), cql::bytes(type)};
        };
        // The rows arrive as -1, 1, 0, and the query has no ORDER BY, so the driver itself must
        // sort them. The last two rows lack a position or a name and are skipped, which leaves
        // three columns out of five rows.
        return CassandraPeer::rows(cql::rowsBody({{"position", intType}, {"column_name", text}, {"type", text}},
                                                 {row(-1, "body", "text"),
                                                  row(1, "day", "date"),
                                                  row(0, "id", "uuid"),
                                                  {cql::nullBytes(), cql::bytes("skipped"), cql::bytes("int")},
                                                  {cql::bytes(cql::int32(2)), cql::nullBytes(), cql::bytes("int")}}));
    });
    CassandraDriverDatabase database(profile(""), "", "127.0.0.1", peer.port(), shortTimeout);
    // A dotted name is split into keyspace and table, which then replaces the profile's keyspace
    // for this call.
    const auto columns = database.columns("o'ks.events");
    ASSERT_EQ(columns.size(), 3u);
    EXPECT_EQ(columns[0].name, "body");
    // The first field is the server's position and not the index in the list: id is second in the
    // list, after body at -1, yet has 0. The last field is 1 for position 0 and 0 for position 1.
    EXPECT_EQ(columns[1], (TableColumn{0, "id", "uuid", true, std::nullopt, 1}));
    EXPECT_EQ(columns[2], (TableColumn{1, "day", "date", true, std::nullopt, 0}));
    // Without a keyspace there is nothing to list, and the query count below shows that the server
    // is not even asked.
    EXPECT_TRUE(database.schemaObjects().empty());
    // A name without a dot falls back to the profile's keyspace, which is empty here, so the query
    // is still sent but matches on ''.
    database.columns("bare");
    database.close();
    peer.join();
    const auto queries = peer.queries();
    ASSERT_EQ(queries.size(), 2u) << "no USE without a keyspace, no query for the empty keyspace's objects";
    EXPECT_EQ(queries[0].cql, "SELECT position, column_name, type FROM system_schema.columns\n"
                              "WHERE keyspace_name = 'o''ks' AND table_name = 'events'");
    EXPECT_NE(queries[1].cql.find("keyspace_name = '' AND table_name = 'bare'"), std::string::npos);
}

// One row holding a value of every type, as a SELECT answers it.
std::string everyTypeRows() {
    const std::string text = cql::type(0x0D), intType = cql::type(0x09);
    // The order matters: these columns, the hex values below and the expected list in the next
    // test are matched by index. A new type needs an entry at the same place in all three, before
    // the closing null column.
    const std::vector<cql::Column> columns = {
        {"t", text},
        {"i", intType},
        {"b", cql::type(0x02)},
        {"flag", cql::type(0x04)},
        {"d", cql::type(0x07)},
        {"f", cql::type(0x08)},
        {"dec", cql::type(0x06)},
        {"vi", cql::type(0x0E)},
        {"u", cql::type(0x0C)},
        {"tu", cql::type(0x0F)},
        {"ts", cql::type(0x0B)},
        {"day", cql::type(0x11)},
        {"tm", cql::type(0x12)},
        {"ip", cql::type(0x10)},
        {"raw", cql::type(0x03)},
        {"dur", cql::type(0x15)},
        {"l", cql::listOf(intType)},
        {"s", cql::setOf(text)},
        {"m", cql::mapOf(text, intType)},
        {"tup", cql::tupleOf({intType, text})},
        {"person", cql::udtOf("ks", "person", {{"name", text}, {"age", intType}})},
        {"missing", text},
    };
    const std::vector<std::string> hex = {"68c3a96c6c6f",
                                          "0000002a",
                                          "ffdfffffffffffff",
                                          "01",
                                          "3fb999999999999a",
                                          "3fc00000",
                                          "00000003cfc7",
                                          "018ee90ff6c373e0ee4e3f0ad2",
                                          "123e4567e89b12d3a456426614174000",
                                          "c1d2e3f40a1b11ef9c2d0242ac120002",
                                          "0000018df4dc5495",
                                          "80004d46",
                                          "0000293253592d15",
                                          "c0a80102",
                                          "00ff10",
                                          "1c06fc1ac004a58780",
                                          "0000000200000004000000010000000400000002",
                                          "000000010000000161",
                                          "0000000100000001610000000400000001",
                                          "00000004000000070000000178",
                                          "00000003416e6e0000000400000029"};
    std::vector<std::string> row;
    for (const auto& value : hex)
        row.push_back(cql::bytes(cql::fromHex(value)));
    // The 21 hex values fill the columns up to person. This null is the value of the 22nd,
    // missing, and has to come out as SQLValue::null() instead of empty text.
    row.push_back(cql::nullBytes());
    return cql::rowsBody(columns, {row});
}

TEST(CassandraDriverDatabase, ExecuteRendersEveryTypeAndKeepsTheRowLimit) {
    // Counts the pages served for the numbers query. It is set to zero before each limit and read
    // after execute has returned.
    int pagesAsked = 0;
    CassandraPeer peer({}, [&](const cql::Query& query) {
        if (query.cql == "SELECT * FROM every")
            return CassandraPeer::rows(everyTypeRows());
        if (query.cql == "SELECT n FROM numbers") {
            // Pages of the size asked for, five rows in all.
            ++pagesAsked;
            // The paging state is simply the next number as text. With a page size of 4 the first
            // page holds 0 to 3 and hands out "4"; once all five rows are sent the state is empty,
            // which ends the paging.
            const int first = query.pagingState.empty() ? 0 : std::stoi(query.pagingState);
            std::vector<std::vector<std::string>> rows;
            for (int n = first; n < std::min(first + query.pageSize, 5); ++n)
                rows.push_back({std::to_string(n)});
            const int next = first + static_cast<int>(rows.size());
            return CassandraPeer::rows(cql::textRowsBody({"n"}, rows, next < 5 ? std::to_string(next) : ""));
        }
        if (query.cql.starts_with("INSERT"))
            return voidReply();
        if (query.cql.starts_with("CREATE"))
            return CassandraPeer::rows(cql::schemaChangeBody());
        return CassandraPeer::error(0x2000, "line 1:0 no viable alternative at input 'SELEC' ([SELEC]...)");
    });
    CassandraDriverDatabase database(profile(), "", "127.0.0.1", peer.port(), shortTimeout);

    auto pages = database.execute("SELECT * FROM every", 10);
    ASSERT_EQ(pages.size(), 1u);
    ASSERT_EQ(pages[0].rows.size(), 1u);
    const auto values = pages[0].rows[0].toValues();
    // Only the int column becomes an integer value; the other types are rendered as text. The
    // bigint shows why that matters: -9007199254740993 is one past the range in which a double
    // holds every whole number, so a detour through floating point would change its last digit.
    const std::vector<SQLValue> expected = {SQLValue::text("héllo"),
                                            SQLValue::integer(42),
                                            SQLValue::text("-9007199254740993"),
                                            SQLValue::text("true"),
                                            SQLValue::text("0.1"),
                                            SQLValue::text("1.5"),
                                            SQLValue::text("-12.345"),
                                            SQLValue::text("123456789012345678901234567890"),
                                            SQLValue::text("123e4567-e89b-12d3-a456-426614174000"),
                                            SQLValue::text("c1d2e3f4-0a1b-11ef-9c2d-0242ac120002"),
                                            SQLValue::text("2024-02-29T12:34:56.789Z"),
                                            SQLValue::text("2024-02-29"),
                                            SQLValue::text("12:34:56.123456789"),
                                            SQLValue::text("192.168.1.2"),
                                            SQLValue::text("0x00ff10"),
                                            SQLValue::text("1y2mo3d4h5m6s7ms"),
                                            SQLValue::text("[1, 2]"),
                                            SQLValue::text("{'a'}"),
                                            SQLValue::text("{'a': 1}"),
                                            SQLValue::text("(7, 'x')"),
                                            SQLValue::text("{name: 'Ann', age: 41}"),
                                            SQLValue::null()};
    // Must stop the test on a mismatch, since the loop below indexes both lists up to the expected
    // size.
    ASSERT_EQ(values.size(), expected.size());
    for (std::size_t i = 0; i < expected.size(); ++i)
        EXPECT_EQ(values[i], expected[i]) << "column " << i << ": " << values[i].displayText();
    // The names the result's metadata gives.
    ASSERT_EQ(pages[0].columns.size(), expected.size());
    EXPECT_EQ(pages[0].columns.front(), "t");
    EXPECT_EQ(pages[0].columns[1], "i");
    EXPECT_TRUE(pages[0].readOnly);
    EXPECT_FALSE(pages[0].truncated);

    const struct {
        std::int64_t limit;
        std::size_t rows;
        bool truncated;
        int pages;
    } limits[] = {{3, 3, true, 1}, {5, 5, false, 1}, {6, 5, false, 1}, {4, 4, true, 1}, {0, 0, true, 1}};
    // Each run asks for one row more than the limit, and that extra row reveals truncation. Limit
    // 4 asks for 5, receives all five with no further state, keeps 4 and is marked truncated.
    // Limit 5 asks for 6, receives 5 and is complete. Limit 0 still asks for one row, so it can
    // tell that rows exist. In each case one page is enough.
    for (const auto& c : limits) {
        SCOPED_TRACE(c.limit);
        pagesAsked = 0;
        auto page = database.execute("SELECT n FROM numbers", c.limit).at(0);
        EXPECT_EQ(page.columns, std::vector<std::string>{"n"});
        EXPECT_EQ(page.rows.size(), c.rows);
        EXPECT_EQ(page.truncated, c.truncated);
        EXPECT_EQ(pagesAsked, c.pages);
    }
    // The five limit runs are the last five queries so far: the fifth from the end is limit 3 with
    // page size 4, and the last is limit 0 with page size 1.
    const auto afterLimits = peer.queries();
    EXPECT_EQ(afterLimits[afterLimits.size() - 5].pageSize, 4) << "the page size is one past the row limit";
    EXPECT_EQ(afterLimits.back().pageSize, 1);

    // Each statement gives its own page, whose sql is the statement without the separating
    // semicolon. A reply without rows still gets a single column named "value", and its change
    // count stays 0.
    pages = database.execute("INSERT INTO t (k) VALUES (1); CREATE TABLE x (k int PRIMARY KEY)", 100);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].sql, "INSERT INTO t (k) VALUES (1)");
    EXPECT_EQ(pages[0].columns, std::vector<std::string>{"value"});
    EXPECT_TRUE(pages[0].rows.empty());
    EXPECT_FALSE(pages[0].truncated);
    EXPECT_FALSE(pages[0].readOnly);
    EXPECT_EQ(pages[0].changes, 0);
    // Blanks around a lone semicolon hold no statement, so the result has no pages at all.
    EXPECT_TRUE(database.execute("  ;  ", 100).empty());

    try {
        // The error of the second statement replaces the whole result: the caller gets the
        // exception and not the page of the INSERT before it.
        database.execute("INSERT INTO t (k) VALUES (2); SELEC 1", 100);
        FAIL() << "no error";
    } catch (const CassandraServerError& error) {
        EXPECT_EQ(error.code(), 0x2000);
        EXPECT_STREQ(error.what(), "line 1:0 no viable alternative at input 'SELEC' ([SELEC]...)");
    }
    // The connection survives a server error.
    EXPECT_EQ(database.execute("SELECT n FROM numbers", 2).at(0).rows.size(), 2u);
}

TEST(CassandraDriverDatabase, TablePagesTakeColumnsFromTheSelectItself) {
    CassandraPeer peer({}, [](const cql::Query& query) {
        if (query.cql.starts_with("SELECT * FROM")) {
            // As many rows as the LIMIT asks for, of a table of 250.
            const int wanted = std::stoi(query.cql.substr(query.cql.rfind(' ') + 1));
            std::vector<std::vector<std::string>> rows;
            for (int id = 1; id <= std::min(wanted, 250); ++id)
                rows.push_back({cql::bytes(cql::int32(id)), cql::bytes("row " + std::to_string(id))});
            return CassandraPeer::rows(cql::rowsBody({{"id", cql::type(0x09)}, {"body", cql::type(0x0D)}}, rows));
        }
        if (query.cql.starts_with("DELETE"))
            return voidReply();
        return CassandraPeer::error(0x2000, "unexpected");
    });
    CassandraDriverDatabase database(profile(), "", "127.0.0.1", peer.port(), shortTimeout);
    const TablePage first = database.fetchTable("Events", 100, 0, {});
    EXPECT_EQ(first.columns, (std::vector<std::string>{"id", "body"}));
    ASSERT_EQ(first.rows.size(), 100u);
    EXPECT_EQ(first.rows[0], (SQLRow{SQLValue::integer(1), SQLValue::text("row 1")}));
    // Rows of a table page carry no row IDs, in line with the page not being editable.
    EXPECT_EQ(first.rowIDs, std::vector<std::optional<std::string>>(100, std::nullopt));
    EXPECT_FALSE(first.totalCount) << "CQL gives no count; the page's rows are not one";
    EXPECT_FALSE(first.editable);
    // Later pages pass over the rows before them; the last comes back short.
    const TablePage third = database.fetchTable("other\"ks.t", 100, 200, {});
    ASSERT_EQ(third.rows.size(), 50u);
    EXPECT_EQ(third.rows[0], (SQLRow{SQLValue::integer(201), SQLValue::text("row 201")}));

    // A filter is refused as by the web kinds, never ignored.
    std::vector<RowPredicate> filters(1);
    filters[0].column = "body";
    filters[0].value = "x";
    EXPECT_EQ(failureOf([&] { database.fetchTable("Events", 100, 0, filters); }),
              "Filters are not supported for Cassandra.");

    // Inserting a default row and editing a cell are refused before anything is sent, as the count
    // of recorded queries below confirms.
    EXPECT_EQ(failureOf([&] { database.insertDefaultRow("Events"); }), "Use the CQL console to insert rows.");
    EXPECT_EQ(failureOf([&] { database.updateCell("Events", "body", "id = 1", SQLValue::text("y")); }),
              "Cell edits are not enabled for Cassandra in this build.");
    // The row comes first and the table second, the reverse of updateCell. The row text is itself
    // the condition and appears in the DELETE right after WHERE.
    database.deleteRow("id = 1", "Events");
    database.close();
    // A deliberate close is final: the next call fails instead of connecting again, unlike after a
    // connection dropped for a malformed reply.
    EXPECT_EQ(failureOf([&] { database.execute("SELECT 1", 1); }), "The Cassandra connection is closed.");
    peer.join();
    const auto queries = peer.queries();
    // The USE, two SELECTs and the DELETE. A fifth entry would mean that one of the refused calls
    // had reached the server.
    ASSERT_EQ(queries.size(), 4u);
    EXPECT_EQ(queries[1].cql, "SELECT * FROM \"shop\".\"Events\" LIMIT 100");
    EXPECT_EQ(queries[1].pageSize, 101);
    EXPECT_EQ(queries[2].cql, "SELECT * FROM \"other\"\"ks\".\"t\" LIMIT 300");
    EXPECT_EQ(queries[3].cql, "DELETE FROM \"shop\".\"Events\" WHERE id = 1");
}

TEST(CassandraDriverDatabase, EffectsClassifyWithoutSending) {
    CassandraPeer peer({}, [](const cql::Query&) { return voidReply(); });
    CassandraDriverDatabase database(profile(""), "", "127.0.0.1", peer.port(), shortTimeout);
    // Covers a lower-case keyword, leading blanks and a trailing semicolon, which must not count
    // as a fourth statement. The result keeps the order of the statements.
    const auto effects = database.effects("select * from t; INSERT INTO t (k) VALUES (1);\n  WITH x;");
    ASSERT_EQ(effects.size(), 3u);
    EXPECT_TRUE(effects[0].readOnly);
    EXPECT_FALSE(effects[1].readOnly);
    EXPECT_TRUE(effects[2].readOnly);
    database.close();
    peer.join();
    // The keyspace is empty, so not even a USE is expected and an empty recording proves that
    // classifying stays local.
    EXPECT_TRUE(peer.queries().empty());
}

TEST(CassandraDriverDatabase, AMalformedReplyDropsTheConnectionAndTheNextCallConnectsAgain) {
    CassandraPeer::Options options;
    // The peer must accept a second connection, because the driver is expected to give up the
    // first one and dial again.
    options.connections = 2;
    CassandraPeer peer(options, [](const cql::Query& query) {
        if (query.cql == "SELECT broken")
            // The second row's value claims more bytes than the frame holds.
            return CassandraPeer::rows(
                cql::rowsBody({{"v", cql::type(0x0D)}}, {{cql::bytes("a")}, {cql::int32(100) + "b"}}));
        return CassandraPeer::rows(cql::textRowsBody({"v"}, {{"fine"}}));
    });
    CassandraDriverDatabase database(profile(), "", "127.0.0.1", peer.port(), shortTimeout);
    // The first row is well formed, but the call still fails as a whole and does not return the
    // part that could be read.
    EXPECT_EQ(failureOf([&] { database.execute("SELECT broken", 10); }), "The Cassandra server sent a malformed row.");
    // The new connection starts from nothing, so the driver has to repeat both the startup and the
    // USE before this statement. Without the USE, unqualified table names would no longer resolve
    // in the chosen keyspace.
    const auto pages = database.execute("SELECT v FROM t", 10);
    EXPECT_EQ(pages.at(0).rows[0][0].displayText(), "fine");
    database.close();
    peer.join();
    int startups = 0;
    for (const auto& request : peer.requests())
        startups += request.opcode == 0x01;
    EXPECT_EQ(startups, 2);
    EXPECT_EQ(peer.queries().back().cql, "SELECT v FROM t");
    EXPECT_EQ(peer.queries()[peer.queries().size() - 2].cql, "USE \"shop\"");
}

// Servers that break the protocol: the call fails with a sentence, never hangs or crashes.
TEST(CassandraDriverDatabase, HostileOrSilentServersFailCleanly) {
    const struct {
        const char* name;
        std::string reply;
        const char* expected;
    } cases[] = {
        {"not a Cassandra server", "HTTP/1.1 400 Bad Request\r\n\r\n",
         "The server did not answer in the Cassandra native protocol version 4."},
        {"huge frame length", std::string("\x84\x00\x00\x01\x02\x7f\xff\xff\xff", 9),
         "The Cassandra server sent a frame longer than the protocol allows."},
        {"result to a startup", cql::frame(0x08, cql::voidBody(), 1), "The Cassandra server sent an unexpected reply."},
        {"cut error", cql::frame(0x00, cql::int32(1), 1), "The Cassandra server sent a malformed error."},
        // The stream's own failures name the server.
        {"closes at once", "", "closed."},
        {"answers nothing", "silent", "timed out."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        velm::test::LoopbackPeer peer([&](int fd) {
            // Takes in the startup request before answering: its nine-byte header in full, then
            // whatever part of the body has arrived. Closing a socket with unread input can reset
            // the connection, and the client might then see that instead of the reply.
            std::string header(9, '\0');
            velm::test::LoopbackPeer::readExactly(fd, header.data(), 9);
            velm::test::LoopbackPeer::readSome(fd, 1024);
            if (std::string(c.reply) == "silent") {
                velm::test::LoopbackPeer::waitForClose(fd);
                return;
            }
            velm::test::LoopbackPeer::writeAll(fd, c.reply);
        });
        // The constructor itself performs the startup exchange, so creating a temporary is enough
        // to fail. Expectations beginning with "The " are whole sentences; the others are only the
        // ending, because the port in front of it is known only at run time.
        EXPECT_EQ(failureOf([&] {
                      CassandraDriverDatabase(profile(), "", "127.0.0.1", peer.port(), std::chrono::milliseconds(300));
                  }),
                  std::string(c.expected).starts_with("The ")
                      ? std::string(c.expected)
                      : "The Cassandra connection to 127.0.0.1:" + std::to_string(peer.port()) + " " + c.expected);
    }
}

// A server that answers every page with no rows and a paging state for the next is asked at most
// a hundred times; the statement then shows what it has, marked as cut short.
TEST(CassandraDriverDatabase, StopsFollowingEmptyPages) {
    velm::test::HostilePeer peer("cassandra_peer.py");
    CassandraDriverDatabase database(profile(), "", "127.0.0.1", static_cast<std::uint16_t>(peer.port()),
                                     shortTimeout);
    // Empty pages never bring the result closer to the limit of 10, so the row limit alone would
    // not end the loop.
    std::vector<QueryPage> pages = database.execute("SELECT id FROM items", 10);
    ASSERT_EQ(pages.size(), 1u);
    EXPECT_TRUE(pages[0].rows.empty());
    // No row was received, yet the result counts as truncated because the server still offered
    // another page.
    EXPECT_TRUE(pages[0].truncated);
    const std::string asked = peer.log();
    EXPECT_EQ(std::count(asked.begin(), asked.end(), '\n'), 101) << "the first page and 100 empty ones after it";
}

} // namespace
