#include "Web/ClickHouse/ClickHouseClient.h"
#include "Base/VelmError.h"
#include "MockHTTPTransport.h"
#include "Web/ClickHouse/ClickHouseDatabase.h"

#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

using Reply = std::pair<std::int64_t, std::string>;

// The query string's "query" item, decoded.
std::string sentQuery(const HTTPRequest& request) {
    std::size_t at = request.url.find("query=");
    std::string encoded = request.url.substr(at + 6, request.url.find('&', at) - at - 6);
    std::string decoded;
    for (std::size_t i = 0; i < encoded.size(); ++i) {
        if (encoded[i] == '%') {
            decoded.push_back(static_cast<char>(std::stoi(encoded.substr(i + 1, 2), nullptr, 16)));
            i += 2;
        } else {
            decoded.push_back(encoded[i]);
        }
    }
    return decoded;
}

// The SSL mode alone decides between http and https: neither a local-looking host name nor the
// usual plain port makes a URL plain.
TEST(ClickHouseClient, NormalisesTheSavedAddress) {
    const struct {
        std::string text;
        SSLMode mode;
        std::string url; // or the failure
    } cases[] = {
        {"  localhost:8123\n", SSLMode::disable, "http://localhost:8123"},
        {"  localhost:8123\n", SSLMode::prefer, "https://localhost:8123"},
        {"localhost.example.com", SSLMode::require, "https://localhost.example.com"},
        {"127.0.0.1:9000", SSLMode::allow, "http://127.0.0.1:9000"},
        {"127.0.0.1:9000", SSLMode::verifyFull, "https://127.0.0.1:9000"},
        {"ch.example.com:8123", SSLMode::verifyCA, "https://ch.example.com:8123"},
        {"ch.example.com:8123/", SSLMode::prefer, "https://ch.example.com:8123/"},
        {"HTTP://ch.example.com", SSLMode::prefer, "HTTP://ch.example.com"},
        {"http://ch.example.com", SSLMode::disable, "http://ch.example.com"},
        {"https://ch.example.com", SSLMode::allow, "https://ch.example.com"},
        {"HTTP://ch.example.com", SSLMode::require, "The URL uses http, but the SSL mode requires TLS."},
        {"http://localhost:8123", SSLMode::verifyFull, "The URL uses http, but the SSL mode requires TLS."},
        {"https://ch.example.com", SSLMode::disable,
         "The URL uses https, but the SSL mode disables TLS. Choose another SSL mode or an http URL."},
        {" \n", SSLMode::disable, "Enter the ClickHouse HTTP URL."},
        {"http://exa mple.com", SSLMode::prefer, "The ClickHouse URL is not valid."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text + " " + title(c.mode));
        std::string got;
        try {
            got = ClickHouseClient::baseURL(c.text, c.mode);
        } catch (const VelmError& error) {
            got = error.text();
        }
        EXPECT_EQ(got, c.url);
    }
}

TEST(ClickHouseClient, BuildsTheQueryRequest) {
    HTTPRequest request =
        ClickHouseClient::queryRequest("https://ch.example.com/?x=1", "", "pw", "db&1", "SELECT 1+1 AS \"a b\"");
    EXPECT_EQ(request.method, "POST");
    EXPECT_FALSE(request.body.has_value());
    EXPECT_EQ(request.timeout, std::chrono::milliseconds(0));
    EXPECT_EQ(request.connectTimeout, std::chrono::seconds(10));
    EXPECT_EQ(request.url, "https://ch.example.com/?x=1&query=SELECT%201%2b1%20AS%20%22a%20b%22%0aFORMAT%20"
                           "TabSeparatedWithNamesAndTypes&database=db%261");
    EXPECT_EQ(request.header("Authorization"), "Basic OnB3");

    HTTPRequest bare = ClickHouseClient::queryRequest("http://h:8123", "", "", "", "SELECT 1 FORMAT TSV");
    EXPECT_EQ(sentQuery(bare), "SELECT 1 FORMAT TSV");
    EXPECT_EQ(bare.url.find("database="), std::string::npos);
    EXPECT_FALSE(bare.header("Authorization"));
    EXPECT_EQ(sentQuery(ClickHouseClient::queryRequest("http://h", "u", "", "", "select 1 format TSV")),
              "select 1 format TSV");
    EXPECT_EQ(sentQuery(ClickHouseClient::queryRequest("http://h", "", "", "", "insert INTO t VALUES (1)")),
              "insert INTO t VALUES (1)");
    // The format follows on a line of its own, so a closing line comment does not swallow it.
    EXPECT_EQ(sentQuery(ClickHouseClient::queryRequest("http://h", "", "", "", "SELECT 'FORMAT JSON' -- FORMAT CSV")),
              "SELECT 'FORMAT JSON' -- FORMAT CSV\nFORMAT TabSeparatedWithNamesAndTypes");
}

TEST(ClickHouseClient, FindsAFormatClauseOnlyOutsideTextCommentsAndBrackets) {
    const std::vector<std::pair<std::string, std::optional<std::string>>> cases{
        {"SELECT 1 FORMAT TSV", "TSV"},
        {"select 1 format JSONCompact;", "JSONCompact"},
        {"SELECT 1\nFORMAT CSV SETTINGS max_threads = 1", "CSV"},
        {"SELECT 1 FORMAT `Pretty` -- done", "Pretty"},
        {"SELECT 1 /* FORMAT /* nested */ CSV */ FORMAT Vertical", "Vertical"},
        {"SELECT 'FORMAT CSV'", std::nullopt},
        {"SELECT 'it\\'s FORMAT CSV'", std::nullopt},
        {"SELECT 'it''s FORMAT CSV' AS x", std::nullopt},
        {"SELECT \"FORMAT CSV\" FROM t", std::nullopt},
        {"SELECT 1 -- FORMAT CSV", std::nullopt},
        {"SELECT * FROM (SELECT 1 FORMAT CSV)", std::nullopt},
        {"SELECT format FROM t", std::nullopt},
        {"SELECT format, FORMAT FROM t WHERE format = 1", std::nullopt},
        {"SELECT formatReadableSize(1)", std::nullopt},
        {"SELECT 1 FORMAT", std::nullopt},
        {"SELECT 'unterminated FORMAT CSV", std::nullopt},
    };
    for (const auto& [sql, format] : cases) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(ClickHouseClient::namedFormat(sql), format);
    }
}

// Only a query whose second asking in the text format is harmless and whose whole result the binary
// format carries is asked in it.
TEST(ClickHouseClient, AsksForBinaryRowsOnlyForPlainQueries) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"SELECT 1", true},
        {"-- first\nwith 1 AS x SELECT x", true},
        {"SELECT 'WITH TOTALS', 'extremes' AS e", true},
        {"SELECT * FROM (SELECT k FROM t GROUP BY k WITH TOTALS)", true},
        {"SELECT 1 FORMAT JSON", false},
        {"SELECT k, count() FROM t GROUP BY k WITH TOTALS", false},
        {"SELECT 1 SETTINGS extremes = 1", false},
        {"SELECT 1 INTO OUTFILE 'x'", false},
        {"SELECT now() SETTINGS session_timezone = 'Asia/Tokyo'", false},
        {"SELECT * FROM (SELECT now() SETTINGS SESSION_TIMEZONE = 'UTC')", false},
        {"SHOW TABLES", false},
        {"DESCRIBE TABLE t", false},
        {"INSERT INTO t SELECT 1", false},
        {"CREATE TABLE t ENGINE = Memory AS SELECT 1", false},
    };
    for (const auto& [sql, native] : cases) {
        SCOPED_TRACE(sql);
        EXPECT_EQ(ClickHouseClient::readsInNative(sql), native);
    }
    EXPECT_NE(sentQuery(ClickHouseClient::queryRequest("http://h", "u", "", "", "SELECT 1", false, "Native"))
                  .find("SELECT 1\nFORMAT Native"),
              std::string::npos);
}

TEST(ClickHouseClient, ReadsTheJSONFormat) {
    auto result = ClickHouseClient::parseJSON(R"J({"meta":[{"name":"v","type":"Float64"},{"type":"x"},{"name":"s"}],
        "data":[{"v":1,"s":"12"},{"v":2.5,"s":[1,"a"]},{"v":null},{"v":true,"s":{"k":1}},{"v":3.0,"s":18446744073709551615}],
        "rows":5})J");
    EXPECT_EQ(result.columns, (std::vector<std::string>{"v", "s"}));
    EXPECT_EQ(result.rows, (std::vector<SQLRow>{
                               {SQLValue::integer(1), SQLValue::text("12")},
                               {SQLValue::real(2.5), SQLValue::text("[1,\"a\"]")},
                               {SQLValue::null(), SQLValue::null()},
                               {SQLValue::integer(1), SQLValue::text("{\"k\":1}")},
                               {SQLValue::integer(3), SQLValue::real(18446744073709551615.0)},
                           }));
    EXPECT_EQ(ClickHouseClient::parseJSON(R"J({"meta":[{"name":"n"}],"data":[{"n":1},{"n":2},{"n":3}]})J", 2).rows.size(),
              2u);
    try {
        ClickHouseClient::parseJSON("[]");
        FAIL();
    } catch (const VelmError& error) {
        EXPECT_EQ(error.text(), "Unexpected ClickHouse response.");
    }
    EXPECT_EQ(ClickHouseClient::parseJSON(" \n"), ClickHouseClient::JSONResult{});
    EXPECT_THROW(ClickHouseClient::parseJSON("Ok."), VelmError);
    EXPECT_THROW(ClickHouseClient::parseJSON("7"), VelmError);
    EXPECT_TRUE(ClickHouseClient::parseJSON(R"J({"meta":"x","data":[1]})J").columns.empty());
}

TEST(ClickHouseDatabase, QuotesNamesInTheCatalogueAndPageQueries) {
    auto mock = std::make_shared<MockHTTPTransport>();
    std::vector<std::string> sent;
    auto record = [&](std::string body) {
        return [&sent, body](const HTTPRequest& request) {
            sent.push_back(sentQuery(request));
            return Reply{200, body};
        };
    };
    const std::string catalogue = "name\ttype\tdefault_expression\tis_in_primary_key\n"
                                  "String\tString\tString\tUInt8\n"
                                  "id\tUInt64\t\t1\n"
                                  "note\tNullable(String)\t\\'x\\'\t0\n"
                                  "tag\tLowCardinality(Nullable(String))\t\\N\t0\n";
    mock->handlers = {
        record(catalogue + "skipped\n"),
        record("count()\nUInt64\n250\n"),
        record("id\tnote\nUInt64\tNullable(String)\n"),
    };
    ClickHouseDatabase database("localhost", "", "", "", mock);
    EXPECT_THROW(database.fetchTable("t", 1, 0, {}), VelmError); // a catalogue row of one value
    sent.clear();
    mock->handlers = {
        record(catalogue),
        record("count()\nUInt64\n250\n"),
        record("id\tnote\nUInt64\tNullable(String)\n"),
    };
    TablePage page = database.fetchTable("we'ird\\.t\"a.b", 0, -5, {RowPredicate{true, "note", RowPredicate::Op::contains, "50%"}});
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_EQ(sent[0], "SELECT name, type, default_expression, is_in_primary_key\nFROM system.columns\n"
                       "WHERE database = 'we\\'ird\\\\' AND table = 't\"a.b'\nFORMAT TabSeparatedWithNamesAndTypes");
    const std::string counted = "SELECT COUNT(*) FROM \"we'ird\\\\\".\"t\"\"a.b\" WHERE ";
    EXPECT_EQ(sent[1].substr(0, counted.size()), counted);
    EXPECT_NE(sent[2].find(" ORDER BY \"id\" LIMIT 1 OFFSET 0\nFORMAT TabSeparatedWithNamesAndTypes"), std::string::npos)
        << sent[2];
    EXPECT_EQ(page.totalCount, 250);
    EXPECT_EQ(page.columns, (std::vector<std::string>{"id", "note"}));
    EXPECT_TRUE(page.rows.empty());
    EXPECT_FALSE(page.editable);

    mock->handlers = {record(catalogue)};
    EXPECT_EQ(database.columns("t"), (std::vector<TableColumn>{
                                         {1, "id", "UInt64", true, "", 1},
                                         {2, "note", "Nullable(String)", false, "'x'", 0},
                                         {3, "tag", "LowCardinality(Nullable(String))", false, std::nullopt, 0},
                                     }));
    EXPECT_NE(sent.back().find("database = 'default' AND table = 't'"), std::string::npos);
}

TEST(ClickHouseDatabase, ReportsRejectedStatusesAndRefusesEdits) {
    auto mock = std::make_shared<MockHTTPTransport>();
    // The first query asks once what the server and account are; a zone outside UTC and no release
    // read leave every reply in text.
    mock->handlers = {[](const HTTPRequest& request) {
                          EXPECT_EQ(sentQuery(request),
                                    "SELECT 'version', version()\nUNION ALL SELECT 'timezone', timezone()\n"
                                    "UNION ALL SELECT name, value FROM system.settings WHERE name IN ('readonly', "
                                    "'date_time_output_format', 'output_format_decimal_trailing_zeros')\n"
                                    "FORMAT TabSeparatedWithNamesAndTypes");
                          return Reply{200, "'version'\tversion()\nString\tString\ntimezone\tEurope/Berlin\n"
                                            "readonly\t0\n"};
                      },
                      [](const HTTPRequest&) { return Reply{500, "Code: 60. Table x doesn't exist"}; },
                      [](const HTTPRequest&) { return Reply{404, "\xc3\x28"}; }};
    ClickHouseDatabase database("localhost", "u", "p", "db", mock);
    for (std::string expected :
         {"Code: 60. Table x doesn't exist", "The server at localhost:443 answered HTTP 404 without an error text. "
                                             "Check the connection's URL and the server's log."}) {
        try {
            database.execute("SELECT 1", 10);
            FAIL();
        } catch (const VelmError& error) {
            EXPECT_EQ(error.text(), expected);
        }
    }
    for (auto edit : std::vector<std::function<void()>>{
             [&] { database.insertDefaultRow("t"); }, [&] { database.deleteRow("1", "t"); },
             [&] { database.updateCell("t", "c", "1", SQLValue::integer(1)); }}) {
        try {
            edit();
            FAIL();
        } catch (const VelmError& error) {
            EXPECT_EQ(error.text(), "ClickHouse row editing is not supported in this build.");
        }
    }
    EXPECT_TRUE(mock->handlers.empty());
}

} // namespace
} // namespace velm
