#include "Redis/RedisDriverDatabase.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Opening/DatabaseFactory.h"
#include "Redis/RedisServerError.h"

#include "Failure.h"
#include "RedisTestServer.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"

#include "RedisReplyPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velm {
namespace {

using test::failureOf;
using test::redisAdmin;
using test::redisEnv;
using test::redisProfile;

SQLValue text(std::string_view t) { return SQLValue::text(t); }
SQLValue integer(std::int64_t v) { return SQLValue::integer(v); }

// Every test starts from empty databases; the tests of this file run one at a time (RESOURCE_LOCK).
class RedisDriverDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        const char* port = std::getenv("VELM_REDIS_PORT");
        if (!port || !*port) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true")
                FAIL() << "VELM_REDIS_PORT is not set: the Redis test server is not running";
            GTEST_SKIP() << "VELM_REDIS_PORT is not set: the Redis test server is not running";
        }
        admin_ = std::make_unique<RedisConnection>(test::redisAdminConfiguration());
        admin_->send({"FLUSHALL"});
    }

    RedisConnection& admin() { return *admin_; }
    RedisReply run(std::vector<std::string> command) { return admin().send(command); }

    std::unique_ptr<RedisDriverDatabase> open(SavedConnection profile = redisProfile(),
                                              std::string password = redisEnv("VELM_REDIS_PASSWORD")) {
        return std::make_unique<RedisDriverDatabase>(profile, password, profile.host, profile.port);
    }

private:
    std::unique_ptr<RedisConnection> admin_;
};

TEST_F(RedisDriverDatabaseTest, SelectsTheDatabaseTheProfileNames) {
    struct Case {
        std::string databaseName;
        std::int64_t expectedIndex;
    };
    for (const Case& c : std::vector<Case>{{"3", 3}, {" 3\n", 3}, {"abc", 0}, {"", 0}, {"+2", 2}}) {
        SCOPED_TRACE(c.databaseName);
        auto profile = redisProfile();
        profile.databaseName = c.databaseName;
        auto database = open(profile);
        database->execute("SET marker x", 10);
        EXPECT_EQ(redisAdmin(c.expectedIndex).send({"EXISTS", "marker"}), RedisReply::integer(1));
        redisAdmin(c.expectedIndex).send({"DEL", "marker"});
    }
    auto negative = redisProfile();
    negative.databaseName = "-1";
    EXPECT_EQ(failureOf([&] { open(negative); }), "The Redis database index must not be negative.");
}

TEST_F(RedisDriverDatabaseTest, LogsInWithThePasswordOrAnACLUser) {
    auto user = redisProfile(DatabaseDriver::valkey);
    user.user = redisEnv("VELM_REDIS_USER");
    EXPECT_EQ(open(user, redisEnv("VELM_REDIS_USER_PASSWORD"))->execute("ACL WHOAMI", 10).at(0).rows,
              (ResultRows{{text(redisEnv("VELM_REDIS_USER"))}}));
    EXPECT_EQ(failureOf([&] { open(user, "wrong"); }),
              "(Redis) WRONGPASS invalid username-password pair or user is disabled.");
    // Without a password nothing is sent at login; the server refuses the first command.
    auto withoutPassword = open(redisProfile(), "");
    EXPECT_EQ(failureOf([&] { withoutPassword->schemaObjects(); }), "(Redis) NOAUTH Authentication required.");
}

TEST_F(RedisDriverDatabaseTest, ListsKeysWithTheirTypesSortedIgnoringCase) {
    run({"SET", "beta", "1"});
    run({"HSET", "Alpha", "f", "v"});
    run({"RPUSH", "gamma", "x"});
    run({"SADD", "Delta", "m"});
    run({"ZADD", "epsilon", "1", "a"});
    run({"XADD", "Zeta", "*", "f", "v"});
    auto database = open();
    const auto objects = database->schemaObjects();
    std::vector<std::pair<std::string, std::string>> listed;
    for (const auto& object : objects) {
        EXPECT_EQ(object.kind, SchemaObject::Kind::key);
        EXPECT_FALSE(object.sql);
        listed.emplace_back(object.name, object.schema);
    }
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"Alpha", "hash"},
                                                                         {"beta", "string"},
                                                                         {"Delta", "set"},
                                                                         {"epsilon", "zset"},
                                                                         {"gamma", "list"},
                                                                         {"Zeta", "stream"}}));
    EXPECT_EQ(database->columns("Alpha"),
              (std::vector<TableColumn>{{0, "field", "hash", true, std::nullopt, 1}, {1, "value", "hash", false, std::nullopt, 0}}));
    // A key made after the listing has its type asked.
    run({"RPUSH", "later", "x"});
    EXPECT_EQ(database->columns("later").at(0).name, "index");
}

TEST_F(RedisDriverDatabaseTest, ListsAtMostTenThousandKeys) {
    run({"EVAL", "for i = 1, 25000 do redis.call('SET', 'key:' .. i, i) end", "0"});
    auto database = open();
    const auto objects = database->schemaObjects();
    ASSERT_EQ(objects.size(), 10000u);
    EXPECT_TRUE(std::is_sorted(objects.begin(), objects.end(), [](const auto& a, const auto& b) {
        return unicode::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    }));
}

TEST_F(RedisDriverDatabaseTest, ListsAKeyWhoseTypeCannotBeAskedAsAString) {
    run({"RPUSH", "queue", "x"});
    auto profile = redisProfile();
    profile.user = redisEnv("VELM_REDIS_NOTYPE_USER");
    auto database = open(profile, redisEnv("VELM_REDIS_NOTYPE_PASSWORD"));
    const auto objects = database->schemaObjects();
    ASSERT_EQ(objects.size(), 1u);
    EXPECT_EQ(objects[0].schema, "string");
}

TEST_F(RedisDriverDatabaseTest, RunsAScriptUntilKeysStopsIt) {
    auto database = open();
    EXPECT_EQ(failureOf([&] { database->execute("SET a 1\nkeys *\nINCR a", 100); }),
              "KEYS is disabled. Use SCAN in the key browser instead.");
    EXPECT_EQ(run({"GET", "a"}), RedisReply::bulkString("1")) << "SET ran, INCR did not";

    EXPECT_EQ(failureOf([&] { database->execute("SET c 1\nsubscribe news\nINCR c", 100); }),
              "SUBSCRIBE is not supported in the command console: what the server sends after it would be taken "
              "for the replies of later commands.");
    EXPECT_EQ(run({"GET", "c"}), RedisReply::bulkString("1"));
    EXPECT_EQ(database->execute("PING", 1).at(0).rows, (ResultRows{{text("PONG")}}));

    EXPECT_EQ(failureOf([&] { database->execute("SET b 1\nLPUSH b x\nINCR b", 100); }),
              "(Redis) WRONGTYPE Operation against a key holding the wrong kind of value");
    EXPECT_EQ(run({"GET", "b"}), RedisReply::bulkString("1"));
}

TEST_F(RedisDriverDatabaseTest, ShowsEachCommandsReplyAsRows) {
    run({"HSET", "h", "f1", "v1", "f2", "22"});
    auto database = open();
    auto pages = database->execute("HGETALL h\n# comment\nset s 'two words'\nGET missing", 10);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].sql, "HGETALL h");
    EXPECT_EQ(pages[0].columns, std::vector<std::string>{"value"});
    EXPECT_EQ(pages[0].rows, (ResultRows{{text("f1")}, {text("v1")}, {text("f2")}, {integer(22)}}));
    EXPECT_FALSE(pages[0].truncated);
    EXPECT_TRUE(pages[0].readOnly);
    EXPECT_EQ(pages[1].rows, (ResultRows{{text("OK")}}));
    EXPECT_FALSE(pages[1].readOnly);
    EXPECT_EQ(pages[2].rows, (ResultRows{{SQLValue::null()}}));
    EXPECT_EQ(run({"GET", "s"}), RedisReply::bulkString("two words"));

    auto limited = database->execute("HGETALL h", 3);
    EXPECT_EQ(limited.at(0).rows.size(), 3u);
    EXPECT_TRUE(limited.at(0).truncated);

    // SCAN shows the keys, not the cursor.
    std::vector<std::string> scanned;
    const auto scan = database->execute("SCAN 0", 100);
    for (const RowView row : scan.at(0).rows)
        scanned.push_back(row[0].displayText());
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(scanned, (std::vector<std::string>{"h", "s"}));

    EXPECT_EQ(database->effects("GET a\nCONFIG SET maxmemory 1\nCONFIG GET maxmemory\nDEL a"),
              (std::vector<StatementEffect>{{"GET a", true}, {"CONFIG SET maxmemory 1", false},
                                            {"CONFIG GET maxmemory", true}, {"DEL a", false}}));
}

TEST_F(RedisDriverDatabaseTest, PagesAListByRangeNumberingItsRows) {
    std::vector<std::string> push{"RPUSH", "list"};
    for (int i = 0; i < 500; ++i)
        push.push_back("item" + std::to_string(i));
    run(push);
    auto database = open();
    const TablePage page = database->fetchTable("list", 100, 200, {});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"index", "value"}));
    ASSERT_EQ(page.rows.size(), 100u);
    EXPECT_EQ(page.rows[0], (SQLRow{integer(200), text("item200")}));
    EXPECT_EQ(page.rows.back(), (SQLRow{integer(299), text("item299")}));
    EXPECT_EQ(page.totalCount, 500);
    EXPECT_FALSE(page.editable);
    EXPECT_EQ(page.rowIDs, std::vector<std::optional<std::string>>(100));

    const TablePage first = database->fetchTable("list", 0, 0, {});
    EXPECT_EQ(first.rows, (ResultRows{{integer(0), text("item0")}}));
}

TEST_F(RedisDriverDatabaseTest, ShowsSortedSetMembersInScoreOrderWithoutScores) {
    run({"ZADD", "board", "30", "carol", "10", "alice", "20", "bob", "40", "dave"});
    auto database = open();
    const TablePage page = database->fetchTable("board", 3, 0, {});
    EXPECT_EQ(page.columns, std::vector<std::string>{"member"});
    EXPECT_EQ(page.rows, (ResultRows{{text("alice")}, {text("bob")}, {text("carol")}}));
    EXPECT_EQ(page.totalCount, 4);
    const TablePage second = database->fetchTable("board", 3, 3, {});
    EXPECT_EQ(second.rows, (ResultRows{{text("dave")}}));
}

TEST_F(RedisDriverDatabaseTest, ShowsAStreamAsOneRowPerField) {
    run({"XADD", "events", "1-1", "kind", "login", "user", "ann"});
    run({"XADD", "events", "2-1", "kind", "logout"});
    run({"XADD", "events", "3-1", "kind", "login"});
    auto database = open();
    const TablePage page = database->fetchTable("events", 2, 0, {});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"entry_id", "field", "value"}));
    EXPECT_EQ(page.rows, (ResultRows{{text("1-1"), text("kind"), text("login")},
                                              {text("1-1"), text("user"), text("ann")}}));
    EXPECT_EQ(page.totalCount, 3);
    RowPredicate filter;
    filter.column = "value";
    filter.value = "LOG";
    const TablePage filtered = database->fetchTable("events", 10, 0, {filter});
    EXPECT_EQ(filtered.totalCount, 3);
    ASSERT_EQ(filtered.rows.size(), 3u);
    EXPECT_EQ(filtered.rows[2], (SQLRow{text("3-1"), text("kind"), text("login")}));
}

TEST_F(RedisDriverDatabaseTest, FiltersAHashOnAColumnOrOnTheFieldByDefault) {
    run({"HSET", "h", "apple", "Red", "banana", "yellow", "cherry", "dark red"});
    auto database = open();
    RowPredicate onValue;
    onValue.column = "value";
    onValue.value = "RED";
    const TablePage byValue = database->fetchTable("h", 10, 0, {onValue});
    std::vector<std::string> fields;
    for (const RowView row : byValue.rows)
        fields.push_back(row[0].displayText());
    std::sort(fields.begin(), fields.end());
    EXPECT_EQ(fields, (std::vector<std::string>{"apple", "cherry"}));
    EXPECT_EQ(byValue.totalCount, 2);
    ASSERT_EQ(byValue.rowIDs.size(), 2u);

    RowPredicate disabled = onValue;
    disabled.enabled = false;
    RowPredicate elsewhere;
    elsewhere.column = "no such column";
    elsewhere.value = "an";
    const TablePage byField = database->fetchTable("h", 10, 0, {disabled, elsewhere});
    ASSERT_EQ(byField.rows.size(), 1u);
    EXPECT_EQ(byField.rows[0], (SQLRow{text("banana"), text("yellow")}));
    EXPECT_EQ(byField.rowIDs[0], "field = 'banana'");
}

TEST_F(RedisDriverDatabaseTest, EditsAndDeletesHashFieldsByTheirExactNames) {
    run({"HSET", "h", "it's", "old", "007", "zero", "7", "seven", "keep", "x"});
    auto database = open();
    const TablePage page = database->fetchTable("h", 10, 0, {});
    EXPECT_TRUE(page.editable);
    auto rowOf = [&](const std::string& rowID) {
        auto at = std::find(page.rowIDs.begin(), page.rowIDs.end(), rowID);
        EXPECT_NE(at, page.rowIDs.end()) << rowID;
        return at;
    };
    rowOf("field = 'it\\'s'");
    rowOf("field = '007'");

    database->updateCell("h", "value", "field = 'it\\'s'", text("new"));
    EXPECT_EQ(run({"HGET", "h", "it's"}), RedisReply::bulkString("new"));
    database->updateCell("h", "value", "field = '007'", integer(12));
    EXPECT_EQ(run({"HGET", "h", "007"}), RedisReply::bulkString("12"));
    EXPECT_EQ(run({"HGET", "h", "7"}), RedisReply::bulkString("seven"));
    // Only the value column is edited; a field name is not.
    database->updateCell("h", "field", "field = 'keep'", text("renamed"));
    EXPECT_EQ(run({"HGET", "h", "keep"}), RedisReply::bulkString("x"));

    database->deleteRow("field = 'it\\'s'", "h");
    database->deleteRow("field = '007'", "h");
    EXPECT_EQ(run({"HKEYS", "h"}), RedisReply::array({RedisReply::bulkString("7"), RedisReply::bulkString("keep")}));
}

TEST_F(RedisDriverDatabaseTest, NeverDeletesOrOverwritesAWholeKeyFromAFieldsRow) {
    run({"HSET", "h", "f", "v"});
    auto database = open();
    EXPECT_EQ(failureOf([&] { database->deleteRow("", "h"); }), "Only hash fields can be deleted from the table grid.");
    EXPECT_EQ(failureOf([&] { database->deleteRow("rowid = 1", "h"); }),
              "Only hash fields can be deleted from the table grid.");
    // The key became a string since its page was shown.
    run({"DEL", "h"});
    run({"SET", "h", "precious"});
    EXPECT_EQ(failureOf([&] { database->deleteRow("field = 'f'", "h"); }),
              "The key is no longer a hash, so the field was not deleted.");
    EXPECT_EQ(failureOf([&] { database->updateCell("h", "value", "field = 'f'", text("x")); }),
              "The key is no longer a hash, so the field was not changed.");
    EXPECT_EQ(run({"GET", "h"}), RedisReply::bulkString("precious"));
}

TEST_F(RedisDriverDatabaseTest, EditsAStringValueAndRefusesOtherTypes) {
    run({"SET", "s", "007"});
    run({"SADD", "set", "m"});
    auto database = open();
    const TablePage page = database->fetchTable("s", 10, 0, {});
    EXPECT_EQ(page.rows, (ResultRows{{integer(7)}}));
    EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(page.editable);
    EXPECT_EQ(page.totalCount, 1);
    database->updateCell("s", "value", "", SQLValue::null());
    EXPECT_EQ(run({"GET", "s"}), RedisReply::bulkString("NULL"));

    EXPECT_FALSE(database->fetchTable("set", 10, 0, {}).editable);
    EXPECT_EQ(failureOf([&] { database->updateCell("set", "member", "", text("x")); }),
              "This Redis type cannot be edited from the table grid.");
    EXPECT_EQ(failureOf([&] { database->insertDefaultRow("s"); }), "Use the command console to add Redis values.");
}

TEST_F(RedisDriverDatabaseTest, DescribesAKeysTypeTimeToLiveAndMemory) {
    run({"SET", "plain", "value"});
    run({"SET", "expiring", "value", "EX", "1000"});
    auto database = open();
    const auto objects = database->schemaObjects();
    auto details = [&](const std::string& name) {
        auto object = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o.name == name; });
        return database->relationDetails(*object);
    };
    const auto plain = details("plain");
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0], (DetailLine{"type", "string"}));
    EXPECT_EQ(plain[1], (DetailLine{"ttl", "-1"}));
    EXPECT_EQ(plain[2].label, "memory_bytes");
    EXPECT_GT(std::stoll(plain[2].value), 0);
    const auto expiring = details("expiring");
    EXPECT_GT(std::stoll(expiring[1].value), 900);

    run({"DEL", "plain"});
    EXPECT_EQ(details("plain"), (std::vector<DetailLine>{{"type", "string"}, {"ttl", "-2"}, {"memory_bytes", "0"}}));
    EXPECT_TRUE(database->relationDetails(SchemaObject{SchemaObject::Kind::table, "plain", std::nullopt, ""}).empty());
}

TEST_F(RedisDriverDatabaseTest, OpensThroughTheFactoryForBothDrivers) {
    for (DatabaseDriver driver : {DatabaseDriver::redis, DatabaseDriver::valkey}) {
        SCOPED_TRACE(rawValue(driver));
        auto profile = redisProfile(driver);
        profile.databaseName = "5";
        auto database = DatabaseFactory::openDatabase(profile, redisEnv("VELM_REDIS_PASSWORD"), "", "", "",
                                                      profile.host, profile.port);
        database->execute("SET opened yes", 1);
        EXPECT_EQ(redisAdmin(5).send({"GET", "opened"}), RedisReply::bulkString("yes"));
        database->close();
        EXPECT_EQ(failureOf([&] { database->schemaObjects(); }), "The Redis connection is closed.");
    }
}

// TLS verifies the chain against the trusted roots and the name against the certificate. The test
// points OpenSSL's system roots at the test CA (or an unrelated one) for its own process.
class RedisTLSTest : public RedisDriverDatabaseTest {
protected:
    void SetUp() override {
        RedisDriverDatabaseTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        if (redisEnv("VELM_REDIS_TLS_PORT").empty() || redisEnv("VELM_TEST_CA").empty())
            GTEST_SKIP() << "the Redis TLS port or the test CA is missing";
        ::setenv("SSL_CERT_DIR", emptyFolder_.path().c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("SSL_CERT_FILE");
        ::unsetenv("SSL_CERT_DIR");
    }

    SavedConnection tlsProfile(SSLMode mode, std::string host = "127.0.0.1") {
        auto profile = redisProfile();
        profile.host = std::move(host);
        profile.port = std::stoll(redisEnv("VELM_REDIS_TLS_PORT"));
        profile.sslMode = mode;
        return profile;
    }

    test::TempFolder emptyFolder_;
};

TEST_F(RedisTLSTest, ConnectsOnlyToAVerifiedServer) {
    ::setenv("SSL_CERT_FILE", redisEnv("VELM_TEST_CA").c_str(), 1);
    for (SSLMode mode : {SSLMode::allow, SSLMode::prefer, SSLMode::require, SSLMode::verifyCA, SSLMode::verifyFull}) {
        SCOPED_TRACE(rawValue(mode));
        for (const char* host : {"127.0.0.1", "localhost"}) {
            auto database = open(tlsProfile(mode, host));
            EXPECT_EQ(database->execute("PING", 1).at(0).rows, (ResultRows{{text("PONG")}}));
        }
    }
    // The certificate names localhost and 127.0.0.1 only.
    auto wrongName = tlsProfile(SSLMode::require);
    wrongName.tlsServerName = "redis.example.com";
    EXPECT_EQ(failureOf([&] { open(wrongName); }), "certificate verify failed: hostname mismatch");

    ::setenv("SSL_CERT_FILE", redisEnv("VELM_TEST_OTHER_CA").c_str(), 1);
    for (SSLMode mode : {SSLMode::allow, SSLMode::require, SSLMode::verifyFull})
        EXPECT_EQ(failureOf([&] { open(tlsProfile(mode)); }),
                  "The certificate of the server at 127.0.0.1:" + redisEnv("VELM_REDIS_TLS_PORT") +
                      " is not trusted (self-signed certificate in certificate chain). Choose its CA file in the "
                      "connection form.")
            << rawValue(mode);
}

TEST_F(RedisTLSTest, APlainServerUnderTheDefaultModeNamesTheCure) {
    auto plain = redisProfile();
    plain.sslMode = SSLMode::prefer;
    EXPECT_EQ(failureOf([&] { open(plain); }),
              "The server at " + plain.host + ":" + std::to_string(plain.port) +
                  " does not speak TLS. Set SSL mode to Disable for a server without TLS.");
}

} // namespace
} // namespace velm
