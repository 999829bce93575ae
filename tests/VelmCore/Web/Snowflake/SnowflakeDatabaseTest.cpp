#include "Web/Snowflake/SnowflakeDatabase.h"

#include "MockHTTPTransport.h"
#include "Web/HTTP/RS256JWT.h"

#include "HTTPSPeer.h"
#include "SQLValuePrinter.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velm {
namespace {

using nlohmann::json;
using test::errorText;
using test::HTTPSPeer;
using test::RecordedRequest;
using test::ScriptedReply;
using V = SQLValue;

const std::string& accountKey() {
    static const std::string pem = test::newPrivateKeyPEM();
    return pem;
}

SavedConnection profile(std::string host = "xy12345") {
    SavedConnection connection;
    connection.driver = DatabaseDriver::snowflake;
    connection.host = std::move(host);
    connection.user = "jsmith";
    connection.databaseName = "SALES";
    connection.snowflakeWarehouse = "WH";
    return connection;
}

const ScriptedReply loginReply{200, R"({"data":{"token":"ver:1-session","masterToken":"m"},"success":true})", {}};

// A statement reply with one column N and the given rows (each a one-cell array).
std::string resultReply(int first, int count, json extraMetadata = json::object(), std::string handle = "") {
    json data = json::array();
    for (int n = first; n < first + count; ++n)
        data.push_back({std::to_string(n)});
    json metadata{{"rowType", {{{"name", "N"}, {"type", "fixed"}}}}};
    metadata.update(extraMetadata);
    json reply{{"resultSetMetaData", metadata}, {"data", data}};
    if (!handle.empty())
        reply["statementHandle"] = handle;
    return reply.dump();
}

std::string partitionReply(int first, int count) {
    json data = json::array();
    for (int n = first; n < first + count; ++n)
        data.push_back({std::to_string(n)});
    return json{{"data", data}}.dump();
}

json partitions(std::size_t count) {
    return json{{"partitionInfo", json(std::vector<json>(count, json{{"rowCount", 1}}))}};
}

// An adapter with a key pair on a mock transport: nothing is sent while it is made.
struct MockedAdapter : test::RecordingMock {
    explicit MockedAdapter(SavedConnection connection = profile()) {
        database = std::make_unique<SnowflakeDatabase>(connection, "", accountKey(), transport);
    }
    std::vector<std::string> statements() const {
        std::vector<std::string> texts;
        for (const HTTPRequest& request : sent)
            texts.push_back(json::parse(request.body.value_or("{}")).value("statement", ""));
        return texts;
    }
    std::unique_ptr<SnowflakeDatabase> database;
};

TEST(SnowflakeDatabase, LogsInWithAPasswordAndRunsStatementsOverVerifiedHTTPS) {
    HTTPSPeer peer(test::scriptedReplies({
        loginReply,
        {200,
         R"({"resultSetMetaData":{"rowType":[{"name":"TABLE_SCHEMA"},{"name":"TABLE_NAME"},{"name":"TABLE_TYPE"}]},
             "data":[["PUBLIC","PEOPLE","BASE TABLE"],["PUBLIC","MV","MATERIALIZED VIEW"],["HR","V","view"],
                     ["X",null,"VIEW"],["Y","Z"]]})",
         {}},
        {200, resultReply(1, 1), {}},
        {200, R"({"resultSetMetaData":{"rowType":[{"name":"number of rows inserted"}]},"data":[["1"]]})", {}},
    }));
    SnowflakeDatabase database(profile(), "pw\"/", "  \n", peer.transport, peer.url());

    std::vector<SchemaObject> objects = database.schemaObjects();
    EXPECT_EQ(objects, (std::vector<SchemaObject>{
                           {SchemaObject::Kind::table, "PEOPLE", std::nullopt, "PUBLIC"},
                           {SchemaObject::Kind::view, "MV", std::nullopt, "PUBLIC"},
                           {SchemaObject::Kind::view, "V", std::nullopt, "HR"},
                       }));
    std::vector<QueryPage> pages = database.execute("SELECT 1; INSERT INTO t VALUES (1)", 1000);
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[0].sql, "SELECT 1");
    EXPECT_EQ(pages[0].columns, std::vector<std::string>{"N"});
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{V::text("1")}}));
    EXPECT_TRUE(pages[0].readOnly);
    EXPECT_FALSE(pages[0].truncated);
    EXPECT_EQ(pages[1].sql, "INSERT INTO t VALUES (1)");
    EXPECT_FALSE(pages[1].readOnly);

    std::vector<RecordedRequest> seen = peer.server.requests();
    ASSERT_EQ(seen.size(), 4u);
    EXPECT_EQ(seen[0].method, "POST");
    EXPECT_EQ(seen[0].target, "/session/v1/login-request");
    EXPECT_EQ(seen[0].header("Content-Type"), "application/json");
    EXPECT_FALSE(seen[0].header("Authorization"));
    EXPECT_EQ(json::parse(seen[0].body),
              (json{{"data", {{"ACCOUNT_NAME", "xy12345"}, {"LOGIN_NAME", "jsmith"}, {"PASSWORD", "pw\"/"}}}}));
    for (std::size_t n = 1; n < seen.size(); ++n) {
        SCOPED_TRACE(n);
        EXPECT_EQ(seen[n].method, "POST");
        EXPECT_EQ(seen[n].target, "/api/v2/statements");
        EXPECT_EQ(seen[n].header("Authorization"), "Bearer ver:1-session");
        EXPECT_EQ(seen[n].header("Accept"), "application/json");
        EXPECT_EQ(seen[n].header("Content-Type"), "application/json");
    }
    EXPECT_EQ(json::parse(seen[1].body),
              (json{{"statement", "SELECT table_schema, table_name, table_type\nFROM information_schema.tables\nWHERE "
                                  "table_schema NOT IN ('INFORMATION_SCHEMA')\nORDER BY table_schema, table_name LIMIT "
                                  "10000"},
                    {"warehouse", "WH"},
                    {"database", "SALES"},
                    {"schema", "PUBLIC"}}));
    EXPECT_EQ(json::parse(seen[2].body)["statement"], "SELECT 1 LIMIT 1000");
    EXPECT_EQ(json::parse(seen[3].body)["statement"], "INSERT INTO t VALUES (1)");
}

TEST(SnowflakeDatabase, KeyPairTokenIsSignedLocallyAndSentWithEveryStatement) {
    MockedAdapter adapter(profile("xy12345.eu-central-1"));
    EXPECT_TRUE(adapter.sent.empty());
    adapter.answer({{200, resultReply(1, 1)}, {200, resultReply(1, 1)}});
    adapter.database->execute("SELECT 1; SELECT 2", 10);
    ASSERT_EQ(adapter.sent.size(), 2u);
    EXPECT_EQ(adapter.sent[0].url, "https://xy12345.eu-central-1.snowflakecomputing.com/api/v2/statements");
    std::string authorization = adapter.sent[0].header("Authorization").value_or("");
    ASSERT_TRUE(authorization.starts_with("Bearer "));
    EXPECT_EQ(adapter.sent[1].header("Authorization"), authorization);
    std::string token = authorization.substr(7);
    EXPECT_TRUE(test::verifiesRS256(token, accountKey()));
    auto firstDot = token.find('.');
    json claims = test::segmentJSON(token.substr(firstDot + 1, token.rfind('.') - firstDot - 1));
    EXPECT_EQ(claims["iss"], "XY12345.JSMITH." + RS256JWT::snowflakePublicKeyFingerprint(accountKey()));
    EXPECT_EQ(claims["sub"], "XY12345.JSMITH");
    EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3600);

    // An unusable key fails at once, before anything is sent.
    auto transport = std::make_shared<MockHTTPTransport>();
    EXPECT_EQ(errorText([&] { SnowflakeDatabase(profile(), "", "-----BEGIN PRIVATE KEY-----\nAAAA\n", transport); }),
              "Unable to derive the Snowflake public key fingerprint.");
    EXPECT_EQ(errorText([&] { SnowflakeDatabase(profile(), "", "not a key", transport); }),
              "The PEM private key is not valid Base64.");
}

TEST(SnowflakeDatabase, AppendsALimitOnlyToReadingSelects) {
    struct Case {
        const char* statement;
        bool limited;
    };
    for (const Case& c : std::vector<Case>{
             {"SELECT * FROM t", true},
             {"with x as (select 1) select * from x", true},
             {"select(1)", true},
             {"select * from t limit 5", false},
             {"SELECT * FROM CREDIT_LIMITS", false},
             {"INSERT INTO t SELECT * FROM s", false},
             {"UPDATE t SET a = 1", false},
             {"DELETE FROM t", false},
             {"CREATE TABLE t (a INT)", false},
             {"DESCRIBE TABLE t", false},
             {"SHOW TABLES", false},
             {"EXPLAIN SELECT 1", false},
         }) {
        SCOPED_TRACE(c.statement);
        EXPECT_EQ(SnowflakeDatabase::limitedStatement(c.statement, 100),
                  c.limited ? std::string(c.statement) + " LIMIT 100" : std::string(c.statement));
    }

    // A statement with its own limit is sent as typed; rows past the row limit are not shown.
    MockedAdapter adapter;
    adapter.answer({{200, resultReply(1, 5)}});
    std::vector<QueryPage> pages = adapter.database->execute("select * from t limit 5", 3);
    EXPECT_EQ(adapter.statements(), std::vector<std::string>{"select * from t limit 5"});
    EXPECT_EQ(pages[0].sql, "select * from t limit 5");
    EXPECT_EQ(pages[0].rows.size(), 3u);
    EXPECT_TRUE(pages[0].truncated);
}

TEST(SnowflakeDatabase, ReadsFurtherPartitionsUpToTheRowLimit) {
    const std::string first = resultReply(1, 2, partitions(3), "01b2-handle/x");
    HTTPSPeer peer(test::scriptedReplies({
        loginReply,
        {200, first, {}},
        {200, partitionReply(3, 2), {}},
        {200, partitionReply(5, 2), {}},
        {200, first, {}},
        {200, partitionReply(3, 2), {}},
    }));
    SnowflakeDatabase database(profile(), "pw", "", peer.transport, peer.url());
    std::vector<QueryPage> pages = database.execute("SELECT N FROM T", 10);
    EXPECT_EQ(pages[0].rows,
              (std::vector<SQLRow>{
                  {V::text("1")}, {V::text("2")}, {V::text("3")}, {V::text("4")}, {V::text("5")}, {V::text("6")}}));
    EXPECT_FALSE(pages[0].truncated);
    pages = database.execute("SELECT N FROM T", 3);
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{V::text("1")}, {V::text("2")}, {V::text("3")}}));
    EXPECT_TRUE(pages[0].truncated);

    std::vector<RecordedRequest> seen = peer.server.requests();
    std::vector<std::string> targets;
    for (const RecordedRequest& request : seen)
        targets.push_back(request.method + " " + request.target);
    EXPECT_EQ(targets, (std::vector<std::string>{
                           "POST /session/v1/login-request",
                           "POST /api/v2/statements",
                           "GET /api/v2/statements/01b2-handle%2Fx?partition=1",
                           "GET /api/v2/statements/01b2-handle%2Fx?partition=2",
                           "POST /api/v2/statements",
                           "GET /api/v2/statements/01b2-handle%2Fx?partition=1",
                       }));
    EXPECT_EQ(seen[2].header("Authorization"), "Bearer ver:1-session");
    EXPECT_EQ(seen[2].header("Accept"), "application/json");
    EXPECT_TRUE(seen[2].body.empty());
}

TEST(SnowflakeDatabase, HostileRepliesEndWithoutHanging) {
    const std::string endless = resultReply(1, 1, partitions(100000), "h");
    for (const test::HostileCase& c : std::vector<test::HostileCase>{
             {"ever more partitions of one row",
              [&](std::size_t n) {
                  return ScriptedReply{200, n == 0 ? endless : partitionReply(2, 1), {}};
              },
              5, ""},
             {"empty partitions",
              [&](std::size_t n) {
                  return ScriptedReply{200, n == 0 ? endless : R"({"data":[]})", {}};
              },
              2, "Snowflake did not send the rest of the result."},
             {"partitions without a statement handle",
              [](std::size_t) {
                  return ScriptedReply{200, resultReply(1, 1, partitions(3)), {}};
              },
              1, "Snowflake did not send the rest of the result."},
             {"a statement still running",
              [](std::size_t) {
                  return ScriptedReply{202,
                                       R"({"code":"333334","message":"Asynchronous execution in progress.",
                                           "statementHandle":"h"})",
                                       {}};
              },
              1, "Asynchronous execution in progress."},
             {"a cell nested a million deep",
              [](std::size_t) {
                  return ScriptedReply{200,
                                       R"({"resultSetMetaData":{},"data":[[)" + std::string(1000000, '[') +
                                           std::string(1000000, ']') + "]]}",
                                       {}};
              },
              1, "The reply nests a value too deeply to be shown."},
             {"malformed JSON",
              [](std::size_t) {
                  return ScriptedReply{200, R"({"resultSetMetaData":)", {}};
              },
              1, "<parser>"},
         }) {
        SCOPED_TRACE(c.name);
        HTTPSPeer peer(test::numberedReplies([&](std::size_t n) { return n == 0 ? loginReply : c.reply(n - 1); }));
        SnowflakeDatabase database(profile(), "pw", "", peer.transport, peer.url());
        if (c.error == "<parser>")
            EXPECT_THROW(database.execute("SELECT 1", 5), std::exception);
        else if (c.error.empty())
            EXPECT_EQ(database.execute("SELECT 1", 5)[0].rows.size(), 5u);
        else
            EXPECT_EQ(errorText([&] { database.execute("SELECT 1", 5); }), c.error);
        EXPECT_EQ(peer.server.requests().size(), 1 + c.expectedRequests);
    }
}

TEST(SnowflakeDatabase, LoginFailuresStopTheOpeningAndNeverShowTheToken) {
    for (const test::ReplyCase& c : std::vector<test::ReplyCase>{
             {"a refused login", 403, R"({"message":"Incorrect username or password was specified."})",
              "Snowflake login failed (403) at xy12345.snowflakecomputing.com:443. Check the user name and "
              "password."},
             {"a reply without a token", 200, R"({"data":{"masterToken":"m"},"success":false})",
              "Snowflake login did not return a session token."},
             {"a reply cut short", 200, R"({"data":{"token":"ver:1-secret-part)",
              "The data couldn't be read because it isn't in the correct format."},
         }) {
        SCOPED_TRACE(c.name);
        auto transport = std::make_shared<MockHTTPTransport>();
        transport->handlers.push_back([&](const HTTPRequest&) {
            return std::pair<std::int64_t, std::string>{c.status, c.body};
        });
        EXPECT_EQ(errorText([&] { SnowflakeDatabase(profile(), "pw", "", transport); }), c.error);
        EXPECT_TRUE(transport->handlers.empty());
    }
}

TEST(SnowflakeDatabase, ServiceAnswersPassThroughAndTheTokenIsNeverRenewed) {
    const std::string expired = R"({"code":"390318","message":"The OAuth access token has expired."})";
    MockedAdapter adapter;
    for (const test::ReplyCase& c : std::vector<test::ReplyCase>{
             {"a failed statement", 422, R"({"code":"002003","message":"Table 'T' does not exist."})",
              R"({"code":"002003","message":"Table 'T' does not exist."})"},
             {"a message in a 2xx reply", 200, R"({"message":"Statement failed."})", "Statement failed."},
             {"a body that is not UTF-8", 500, "\xc3\x28",
              "The server at xy12345.snowflakecomputing.com:443 answered HTTP 500 without an error text. Check the "
              "connection's URL and the server's log."},
             {"an expired token", 401, expired, expired},
             {"the same token again", 401, expired, expired},
         }) {
        SCOPED_TRACE(c.name);
        adapter.answer({{c.status, c.body}});
        EXPECT_EQ(errorText([&] { adapter.database->execute("SELECT * FROM T", 10); }), c.error);
    }
    ASSERT_EQ(adapter.sent.size(), 5u);
    for (const HTTPRequest& request : adapter.sent) {
        EXPECT_EQ(request.url, "https://xy12345.snowflakecomputing.com/api/v2/statements");
        EXPECT_EQ(request.header("Authorization"), adapter.sent[0].header("Authorization"));
    }
}

TEST(SnowflakeDatabase, AccountTextBecomesTheHostAndName) {
    struct Case {
        const char* account;
        const char* host;
        const char* name;
    };
    for (const Case& c : std::vector<Case>{
             {" xy12345\n", "xy12345.snowflakecomputing.com", "xy12345"},
             {"org-acct.snowflakecomputing.com", "org-acct.snowflakecomputing.com", "org-acct"},
             {"xy12345.eu-central-1.aws", "xy12345.eu-central-1.aws.snowflakecomputing.com", "xy12345"},
             {"My_Org-Acct", "My_Org-Acct.snowflakecomputing.com", "My_Org-Acct"},
         }) {
        SCOPED_TRACE(c.account);
        MockedAdapter adapter(profile(c.account));
        EXPECT_EQ(adapter.database->accountHost(), c.host);
        EXPECT_EQ(adapter.database->accountName(), c.name);
    }
    // Text that is no host name could carry the password to another host: nothing is sent.
    for (const auto& [account, error] : std::vector<std::pair<std::string, std::string>>{
             {" ", "Enter the Snowflake account identifier."},
             {"evil.example/x?", "The Snowflake account identifier is not valid."},
             {"a.snowflakecomputing.com@evil.example", "The Snowflake account identifier is not valid."},
             {"evil.example:443#", "The Snowflake account identifier is not valid."},
             {".xy12345", "The Snowflake account identifier is not valid."},
         }) {
        SCOPED_TRACE(account);
        auto transport = std::make_shared<MockHTTPTransport>();
        EXPECT_EQ(errorText([&] { SnowflakeDatabase(profile(account), "pw", "", transport); }), error);
    }
}

TEST(SnowflakeDatabase, CatalogueTextsNameTheSchemaAndTable) {
    SavedConnection connection = profile();
    connection.schemaName = "ANALYTICS";
    connection.snowflakeRole = "READER";
    MockedAdapter adapter(connection);
    adapter.answer({
        {200, R"({"resultSetMetaData":{"rowType":[]},"data":[["1","ID","NUMBER","NO",null],["2","NAME","TEXT"],
                   ["+3","NOTE","TEXT","YES",""],["x","SKIPPED","TEXT"],["4",5,"TEXT"],["5"]]})"},
        {200, R"({"resultSetMetaData":{"rowType":[]},"data":[]})"},
        {200, resultReply(1, 2)},
        {200, resultReply(1, 1)},
    });
    std::vector<TableColumn> columns = adapter.database->columns("PEOPLE");
    EXPECT_EQ(columns, (std::vector<TableColumn>{{1, "ID", "NUMBER", true, std::nullopt, 0},
                                                 {2, "NAME", "TEXT", false, std::nullopt, 0},
                                                 {3, "NOTE", "TEXT", false, "", 0}}));
    adapter.database->columns("HR.it's\\");
    TablePage page =
        adapter.database->fetchTable("PEOPLE", 100, 0, {RowPredicate{false, "ID", RowPredicate::Op::equals, "1"}});
    EXPECT_EQ(page.rows, (std::vector<SQLRow>{{V::text("1")}, {V::text("2")}}));
    EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{std::nullopt, std::nullopt}));
    EXPECT_FALSE(page.totalCount) << "the page's rows are no count of the table";
    EXPECT_FALSE(page.editable);
    adapter.database->fetchTable("A\"B.T\"X", 50, 150, {});

    EXPECT_EQ(adapter.statements(),
              (std::vector<std::string>{
                  "SELECT ordinal_position, column_name, data_type, is_nullable, column_default\nFROM "
                  "information_schema.columns\nWHERE table_schema = 'ANALYTICS'\n  AND table_name = 'PEOPLE'\nORDER "
                  "BY ordinal_position LIMIT 500",
                  "SELECT ordinal_position, column_name, data_type, is_nullable, column_default\nFROM "
                  "information_schema.columns\nWHERE table_schema = 'HR'\n  AND table_name = 'it''s\\\\'\nORDER "
                  "BY ordinal_position LIMIT 500",
                  "SELECT * FROM \"ANALYTICS\".\"PEOPLE\"\nLIMIT 100 OFFSET 0",
                  "SELECT * FROM \"A\"\"B\".\"T\"\"X\"\nLIMIT 50 OFFSET 150",
              }));
    EXPECT_EQ(json::parse(*adapter.sent[0].body)["role"], "READER");
    EXPECT_EQ(json::parse(*adapter.sent[0].body)["schema"], "ANALYTICS");
}

TEST(SnowflakeDatabase, RefusesFiltersAndEditsWithoutSending) {
    MockedAdapter adapter;
    EXPECT_EQ(errorText([&] {
                  adapter.database->fetchTable("T", 100, 0, {RowPredicate{true, "A", RowPredicate::Op::contains, "x"}});
              }),
              "Filters are not supported for Snowflake.");
    const std::string refusal = "Snowflake row editing is not supported in this build.";
    EXPECT_EQ(errorText([&] { adapter.database->insertDefaultRow("T"); }), refusal);
    EXPECT_EQ(errorText([&] { adapter.database->deleteRow("1", "T"); }), refusal);
    EXPECT_EQ(errorText([&] { adapter.database->updateCell("T", "A", "1", V::null()); }), refusal);
    EXPECT_TRUE(adapter.sent.empty());
    std::vector<StatementEffect> effects = adapter.database->effects("SELECT 1; DROP TABLE t");
    ASSERT_EQ(effects.size(), 2u);
    EXPECT_TRUE(effects[0].readOnly);
    EXPECT_FALSE(effects[1].readOnly);
}

TEST(SnowflakeDatabase, RefusesAPeerItCannotVerify) {
    HTTPSPeer misnamed(test::scriptedReplies({loginReply}), "DNS:wrong.example");
    EXPECT_THROW(SnowflakeDatabase(profile(), "pw", "", misnamed.transport, misnamed.url()), HTTPTransportError);
    EXPECT_TRUE(misnamed.server.requests().empty());

    HTTPSPeer peer(test::scriptedReplies({loginReply}));
    test::TestIdentity otherCA = test::makeCertificateAuthority("Other CA");
    auto otherTrust = std::make_shared<CurlHTTPTransport>(otherCA.certificatePEM);
    EXPECT_THROW(SnowflakeDatabase(profile(), "pw", "", otherTrust, peer.url()), HTTPTransportError);
    EXPECT_TRUE(peer.server.requests().empty());
}

} // namespace
} // namespace velm
