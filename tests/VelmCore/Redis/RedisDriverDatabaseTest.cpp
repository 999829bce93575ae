/*
 * Checks the Redis driver against a live server whose address and secrets come from environment
 * variables. The fixture keeps an admin connection beside the driver: a test typically writes keys
 * through run(), opens a RedisDriverDatabase with open(), lists, pages, edits or runs console
 * scripts through it, and reads the result back through the admin connection. SetUp() empties all
 * databases, so the tests share one server and depend on not running side by side. RedisTLSTest
 * builds on the same fixture and also steers OpenSSL through environment variables, which it
 * clears afterwards.
 */
#include "Redis/RedisDriverDatabase.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Opening/DatabaseFactory.h"
#include "Redis/RedisCommandParser.h"
#include "Redis/RedisServerError.h"
#include "Redis/RedisWireSupport.h"
#include "Databases/ScriptStoppedError.h"
#include "Model/DriverCatalogue.h"

#include "Failure.h"
#include "RedisTestServer.h"
#include "ToolOutput.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"

#include "RedisReplyPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <map>
#include <set>

namespace velm {
namespace {

using test::failureOf;
using test::redisAdmin;
using test::redisEnv;
using test::redisProfile;

SQLValue text(std::string_view t) {
    return SQLValue::text(t);
}
SQLValue integer(std::int64_t v) {
    return SQLValue::integer(v);
}

// Every test starts from empty databases; the tests of this file run one at a time (RESOURCE_LOCK).
class RedisDriverDatabaseTest : public ::testing::Test {
protected:
    // A missing port skips the test on a developer's machine but fails it where CI is exactly
    // "true", so that an automated run cannot pass without its server. Both macros return from
    // here, and GoogleTest then leaves the test body out, so admin_ is not used while it is null.
    void SetUp() override {
        const char* port = std::getenv("VELM_REDIS_PORT");
        if (!port || !*port) {
            const char* ci = std::getenv("CI");
            if (ci && std::string(ci) == "true")
                FAIL() << "VELM_REDIS_PORT is not set: the Redis test server is not running";
            GTEST_SKIP() << "VELM_REDIS_PORT is not set: the Redis test server is not running";
        }
        admin_ = std::make_unique<RedisConnection>(test::redisAdminConfiguration());
        // FLUSHALL empties every database of the server and not only the selected one, which
        // matters because tests write to databases 2, 3 and 5 as well.
        admin_->send({"FLUSHALL"});
    }

    RedisConnection& admin() { return *admin_; }
    RedisReply run(std::vector<std::string> command) { return admin().send(command); }

    std::unique_ptr<RedisDriverDatabase> open(SavedConnection profile = redisProfile(),
                                              std::string password = test::serverSecret("VELM_REDIS_PASSWORD")) {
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
    // White space around the number and a leading plus are accepted; text that is no number and an
    // empty name fall back to database 0.
    for (const Case& c : std::vector<Case>{{"3", 3}, {" 3\n", 3}, {"abc", 0}, {"", 0}, {"+2", 2}}) {
        SCOPED_TRACE(c.databaseName);
        auto profile = redisProfile();
        profile.databaseName = c.databaseName;
        auto database = open(profile);
        database->execute("SET marker x", 10);
        EXPECT_EQ(redisAdmin(c.expectedIndex).send({"EXISTS", "marker"}), RedisReply::integer(1));
        // Indexes 0 and 3 each come up twice, so a marker left behind would let the later case
        // pass without having written anything.
        redisAdmin(c.expectedIndex).send({"DEL", "marker"});
    }
    auto negative = redisProfile();
    // A negative number is still a number, so it does not fall back to 0 as "abc" does; opening
    // fails.
    negative.databaseName = "-1";
    EXPECT_EQ(failureOf([&] { open(negative); }), "The Redis database index must not be negative.");
}

TEST_F(RedisDriverDatabaseTest, LogsInWithThePasswordOrAnACLUser) {
    auto user = redisProfile(DatabaseDriver::valkey);
    user.user = redisEnv("VELM_REDIS_USER");
    // ACL WHOAMI returns the name the connection is logged in as, so one cell proves which user
    // the driver used.
    EXPECT_EQ(open(user, test::serverSecret("VELM_REDIS_USER_PASSWORD"))->execute("ACL WHOAMI", 10).at(0).rows,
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
        // A key has no schema, so that member carries its Redis type.
        listed.emplace_back(object.name, object.schema);
    }
    // Compared by bytes, the capitals Alpha, Delta and Zeta would come before beta; ignoring case
    // mixes them in.
    EXPECT_EQ(listed, (std::vector<std::pair<std::string, std::string>>{{"Alpha", "hash"},
                                                                        {"beta", "string"},
                                                                        {"Delta", "set"},
                                                                        {"epsilon", "zset"},
                                                                        {"gamma", "list"},
                                                                        {"Zeta", "stream"}}));
    EXPECT_EQ(database->columns("Alpha"), (std::vector<TableColumn>{{0, "field", "hash", true, std::nullopt, 1},
                                                                    {1, "value", "hash", false, std::nullopt, 0}}));
    // A key made after the listing has its type asked.
    run({"RPUSH", "later", "x"});
    // A list's first column is "index", so this name shows that the type was found although the
    // listing does not hold the key.
    EXPECT_EQ(database->columns("later").at(0).name, "index");
}

TEST_F(RedisDriverDatabaseTest, ListsAtMostTenThousandKeys) {
    // The script makes the 25,000 keys inside the server, which saves as many round trips and
    // leaves the count far above the limit of 10,000.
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
    auto database = open(profile, test::serverSecret("VELM_REDIS_NOTYPE_PASSWORD"));
    const auto objects = database->schemaObjects();
    ASSERT_EQ(objects.size(), 1u);
    // The key is really a list. An unknown type falls back to "string", so the key stays listed
    // and the listing as a whole does not fail.
    EXPECT_EQ(objects[0].schema, "string");
}

TEST_F(RedisDriverDatabaseTest, RunsAScriptUntilKeysStopsIt) {
    auto database = open();
    // The script stops at the refused line and not before the first one: SET has run, INCR has
    // not. The command is also recognised in lower case.
    EXPECT_EQ(failureOf([&] { database->execute("SET a 1\nkeys *\nINCR a", 100); }),
              "KEYS is disabled. Use SCAN in the key browser instead.");
    EXPECT_EQ(run({"GET", "a"}), RedisReply::bulkString("1")) << "SET ran, INCR did not";

    EXPECT_EQ(failureOf([&] { database->execute("SET c 1\nsubscribe news\nINCR c", 100); }),
              "SUBSCRIBE is not supported in the command console: what the server sends after it would be taken "
              "for the replies of later commands.");
    EXPECT_EQ(run({"GET", "c"}), RedisReply::bulkString("1"));
    EXPECT_EQ(database->execute("PING", 1).at(0).rows, (ResultRows{{text("PONG")}}));

    // An error from the server ends the script just like a refused command: b stays 1 because INCR
    // never ran.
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
    // The reply is a flat array, so two fields make four rows of one column.
    EXPECT_EQ(pages[0].rows, (ResultRows{{text("f1")}, {text("v1")}, {text("f2")}, {text("22")}}));
    EXPECT_FALSE(pages[0].truncated);
    EXPECT_TRUE(pages[0].readOnly);
    EXPECT_EQ(pages[1].rows, (ResultRows{{text("OK")}}));
    EXPECT_FALSE(pages[1].readOnly);
    // A missing key shows as a null cell, which keeps it apart from an empty string.
    EXPECT_EQ(pages[2].rows, (ResultRows{{SQLValue::null()}}));
    EXPECT_EQ(run({"GET", "s"}), RedisReply::bulkString("two words"));

    // Three rows of the four available set the truncated flag; with a limit of 10 above, the same
    // reply was complete.
    auto limited = database->execute("HGETALL h", 3);
    EXPECT_EQ(limited.at(0).rows.size(), 3u);
    EXPECT_TRUE(limited.at(0).truncated);

    // SCAN shows the keys beside the cursor to go on with.
    std::vector<std::string> scanned;
    const auto scan = database->execute("SCAN 0", 100);
    EXPECT_EQ(scan.at(0).columns, (std::vector<std::string>{"cursor", "value"}));
    for (const RowView row : scan.at(0).rows) {
        EXPECT_EQ(row[0], text("0"));
        scanned.push_back(row[1].displayText());
    }
    std::sort(scanned.begin(), scanned.end());
    EXPECT_EQ(scanned, (std::vector<std::string>{"h", "s"}));

    // The verdict looks past the command's first word: CONFIG GET reads while CONFIG SET writes.
    EXPECT_EQ(
        database->effects("GET a\nCONFIG SET maxmemory 1\nCONFIG GET maxmemory\nDEL a"),
        (std::vector<StatementEffect>{
            {"GET a", true}, {"CONFIG SET maxmemory 1", false}, {"CONFIG GET maxmemory", true}, {"DEL a", false}}));
}

TEST_F(RedisDriverDatabaseTest, PagesAListByRangeNumberingItsRows) {
    std::vector<std::string> push{"RPUSH", "list"};
    for (int i = 0; i < 500; ++i)
        push.push_back("item" + std::to_string(i));
    run(push);
    auto database = open();
    // The limit comes before the offset: 100 rows from row 200, so the page covers 200 to 299. The
    // index column holds the position in the whole list, not in the page.
    const TablePage page = database->fetchTable("list", 100, 200, {});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"index", "value"}));
    ASSERT_EQ(page.rows.size(), 100u);
    EXPECT_EQ(page.rows[0], (SQLRow{integer(200), text("item200")}));
    EXPECT_EQ(page.rows.back(), (SQLRow{integer(299), text("item299")}));
    EXPECT_EQ(page.totalCount, 500);
    EXPECT_FALSE(page.editable);
    EXPECT_EQ(page.rowIDs, std::vector<std::optional<std::string>>(100));

    // A limit of 0 still fetches one row.
    const TablePage first = database->fetchTable("list", 0, 0, {});
    EXPECT_EQ(first.rows, (ResultRows{{integer(0), text("item0")}}));
}

TEST_F(RedisDriverDatabaseTest, ShowsSortedSetMembersInScoreOrderWithTheirScores) {
    run({"ZADD", "board", "30", "carol", "10", "alice", "20.5", "bob", "40", "dave"});
    auto database = open();
    // Three of the four members fit, the lowest scores first whatever the order they were added
    // in; the page from offset 3 then holds just dave.
    const TablePage page = database->fetchTable("board", 3, 0, {});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"member", "score"}));
    EXPECT_EQ(page.rows, (ResultRows{{text("alice"), SQLValue::real(10)},
                                     {text("bob"), SQLValue::real(20.5)},
                                     {text("carol"), SQLValue::real(30)}}));
    EXPECT_EQ(page.totalCount, 4);
    const TablePage second = database->fetchTable("board", 3, 3, {});
    EXPECT_EQ(second.rows, (ResultRows{{text("dave"), SQLValue::real(40)}}));
}

TEST_F(RedisDriverDatabaseTest, ShowsAStreamAsOneRowPerField) {
    run({"XADD", "events", "1-1", "kind", "login", "user", "ann"});
    run({"XADD", "events", "2-1", "kind", "logout"});
    run({"XADD", "events", "3-1", "kind", "login"});
    auto database = open();
    // The limit counts rows, not entries: both rows come from the two fields of entry 1-1, and
    // entry 2-1 is left for a later page.
    const TablePage page = database->fetchTable("events", 2, 0, {});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"entry_id", "field", "value"}));
    EXPECT_EQ(page.rows, (ResultRows{{text("1-1"), text("kind"), text("login")},
                                              {text("1-1"), text("user"), text("ann")}}));
    EXPECT_FALSE(page.totalCount) << "XLEN counts entries, not rows";
    RowPredicate filter;
    filter.column = "value";
    filter.value = "LOG";
    // The filter finds "LOG" anywhere in the value and ignores case: login, logout and login
    // match, ann does not. A filtered page does give a total, here 3, as it counts matching rows.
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
    // Matches "Red" as well as "dark red", so the comparison ignores case and accepts a part of
    // the value.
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
    // If the disabled filter were applied, banana would drop out, since "yellow" does not contain
    // "RED".
    disabled.enabled = false;
    RowPredicate elsewhere;
    // An unknown column falls back to the field name, where "an" occurs in banana but not in apple
    // or cherry.
    elsewhere.column = "no such column";
    elsewhere.value = "an";
    const TablePage byField = database->fetchTable("h", 10, 0, {disabled, elsewhere});
    ASSERT_EQ(byField.rows.size(), 1u);
    EXPECT_EQ(byField.rows[0], (SQLRow{text("banana"), text("yellow")}));
    EXPECT_EQ(byField.rowIDs[0], "field = 'banana'");
}

TEST_F(RedisDriverDatabaseTest, EditsAndDeletesHashFieldsByTheirExactNames) {
    // 007 and 7 are two fields whose names would fall together if read as numbers, and it's has a
    // quote that the row ID must escape.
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
    // Redis stores strings, so the integer 12 is read back as the text "12"; field 7 keeps its own
    // value.
    database->updateCell("h", "value", "field = '007'", integer(12));
    EXPECT_EQ(run({"HGET", "h", "007"}), RedisReply::bulkString("12"));
    EXPECT_EQ(run({"HGET", "h", "7"}), RedisReply::bulkString("seven"));
    // Only the value column is edited; a field name is not.
    database->updateCell("h", "field", "field = 'keep'", text("renamed"));
    // The edit of the name is ignored without an error, so the field keeps both its name and its
    // value.
    EXPECT_EQ(run({"HGET", "h", "keep"}), RedisReply::bulkString("x"));

    // The row ID comes first here and the key second, whereas updateCell() starts with the key.
    database->deleteRow("field = 'it\\'s'", "h");
    database->deleteRow("field = '007'", "h");
    EXPECT_EQ(run({"HKEYS", "h"}), RedisReply::array({RedisReply::bulkString("7"), RedisReply::bulkString("keep")}));
}

TEST_F(RedisDriverDatabaseTest, NeverDeletesOrOverwritesAWholeKeyFromAFieldsRow) {
    run({"HSET", "h", "f", "v"});
    auto database = open();
    // A row ID that names no hash field, empty or in another form, must be refused; it must never
    // be read as the whole key.
    EXPECT_EQ(failureOf([&] { database->deleteRow("", "h"); }), "Only hash fields can be deleted from the table grid.");
    EXPECT_EQ(failureOf([&] { database->deleteRow("rowid = 1", "h"); }),
              "Only hash fields can be deleted from the table grid.");
    // The key became a string since its page was shown.
    run({"DEL", "h"});
    run({"SET", "h", "precious"});
    // The row ID is still well formed, so the driver has to go by the key's type at the time of
    // the edit.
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
    EXPECT_EQ(page.rows, (ResultRows{{text("007")}}));
    EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>{std::nullopt}));
    EXPECT_TRUE(page.editable);
    EXPECT_EQ(page.totalCount, 1);
    // A string's single row has no ID, so the edit passes an empty one. Redis has no null string
    // value, and the driver stores the four letters NULL.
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
    // Looks the object up in the listing made above, so it can still ask about a key deleted
    // since. The name must be in that listing, because the iterator is dereferenced directly.
    auto details = [&](const std::string& name) {
        auto object = std::find_if(objects.begin(), objects.end(), [&](const auto& o) { return o.name == name; });
        return database->relationDetails(*object);
    };
    const auto plain = details("plain");
    ASSERT_EQ(plain.size(), 3u);
    EXPECT_EQ(plain[0], (DetailLine{"type", "string"}));
    // TTL answers -1 for a key without expiry and, further down, -2 for a key that does not exist.
    EXPECT_EQ(plain[1], (DetailLine{"ttl", "-1"}));
    EXPECT_EQ(plain[2].label, "memory_bytes");
    EXPECT_GT(std::stoll(plain[2].value), 0);
    const auto expiring = details("expiring");
    EXPECT_GT(std::stoll(expiring[1].value), 900);

    run({"DEL", "plain"});
    // The type comes from the listing, while the time to live and memory are asked anew; for a
    // missing key memory is 0.
    EXPECT_EQ(details("plain"), (std::vector<DetailLine>{{"type", "string"}, {"ttl", "-2"}, {"memory_bytes", "0"}}));
    EXPECT_TRUE(database->relationDetails(SchemaObject{SchemaObject::Kind::table, "plain", std::nullopt, ""}).empty());
}

TEST_F(RedisDriverDatabaseTest, OpensThroughTheFactoryForBothDrivers) {
    for (DatabaseDriver driver : {DatabaseDriver::redis, DatabaseDriver::valkey}) {
        SCOPED_TRACE(rawValue(driver));
        auto profile = redisProfile(driver);
        profile.databaseName = "5";
        auto database = DatabaseFactory::openDatabase(profile, test::serverSecret("VELM_REDIS_PASSWORD"), "", "", "",
                                                      profile.host, profile.port);
        database->execute("SET opened yes", 1);
        EXPECT_EQ(redisAdmin(5).send({"GET", "opened"}), RedisReply::bulkString("yes"));
        database->close();
        EXPECT_EQ(failureOf([&] { database->schemaObjects(); }), "The Redis connection is closed.");
    }
}

TEST_F(RedisDriverDatabaseTest, OpensEveryListedKeyWithItsValuesAsStored) {
    // The lengths are given so that the bytes are taken as they are. The first two names differ in
    // a byte that is not valid UTF-8, so replacing such bytes would turn two keys into one.
    const std::string notUTF8a("\xff\x01", 2), notUTF8b("\xfe\x01", 2), binary("\x80\x81", 2);
    run({"HSET", "hash.user:1", "007", "0171", "name", "ann"});
    run({"SET", "string.x", "+5"});
    run({"RPUSH", "list", "001", "002"});
    run({"SADD", "set", "010"});
    run({"ZADD", "zset", "1.5", "007"});
    run({"XADD", "stream", "1-1", "n", "03"});
    run({"SET", notUTF8a, "one"});
    run({"SET", notUTF8b, "two"});
    run({"SET", "", "empty name"});
    run({"SET", "binary", binary});
    auto blob = [](const std::string& bytes) {
        return SQLValue::blob({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
    };
    // Values that look like numbers, such as 007 and +5, stay text. Only the list index and the
    // sorted-set score are typed as numbers, and bytes that are not UTF-8 become a blob.
    const std::map<std::string, ResultRows> expected{
        {"hash.user:1", {{text("007"), text("0171")}, {text("name"), text("ann")}}},
        {"string.x", {{text("+5")}}},
        {"list", {{integer(0), text("001")}, {integer(1), text("002")}}},
        {"set", {{text("010")}}},
        {"zset", {{text("007"), SQLValue::real(1.5)}}},
        {"stream", {{text("1-1"), text("n"), text("03")}}},
        {notUTF8a, {{text("one")}}},
        {notUTF8b, {{text("two")}}},
        {"", {{text("empty name")}}},
        {"binary", {{blob(binary)}}},
    };
    auto database = open();
    std::map<std::string, ResultRows> opened;
    // Opened as the sidebar opens them: by each listed object's lookup name.
    for (const SchemaObject& object : database->schemaObjects()) {
        SCOPED_TRACE(object.name);
        const TablePage page = database->fetchTable(object.lookupName(), 100, 0, {});
        std::vector<std::string> columnNames;
        for (const TableColumn& column : database->columns(object.lookupName()))
            columnNames.push_back(column.name);
        EXPECT_EQ(columnNames, page.columns);
        EXPECT_EQ(page.columns, RedisWireSupport::columns(object.schema));
        opened[object.name] = page.rows;
    }
    EXPECT_EQ(opened, expected);

    // Edits reach the key of exactly those bytes; a string keeps its expiry.
    database->updateCell(notUTF8a, "value", "", text("changed"));
    EXPECT_EQ(run({"GET", notUTF8a}), RedisReply::bulkString("changed"));
    EXPECT_EQ(run({"GET", notUTF8b}), RedisReply::bulkString("two"));
    run({"SET", "expiring", "old", "EX", "3600"});
    database->updateCell("expiring", "value", "", text("new"));
    EXPECT_EQ(run({"GET", "expiring"}), RedisReply::bulkString("new"));
    // A plain SET would remove the expiry; more than 3000 of the 3600 seconds must be left after
    // the edit.
    EXPECT_GT(run({"TTL", "expiring"}).integerValue(), 3000);
    database->updateCell("hash.user:1", "value", "field = '007'", text("0172"));
    EXPECT_EQ(run({"HGET", "hash.user:1", "007"}), RedisReply::bulkString("0172"));
}

TEST_F(RedisDriverDatabaseTest, ConsoleQuotesAsRedisCliAndKeepsPagesBeforeAnError) {
    run({"SET", "key\nlf", "found"});
    run({"SET", "", "empty"});
    auto database = open();
    // The C++ literal hands the console a backslash and an n. In double quotes they become a line
    // feed and find the key; in single quotes they stay two characters and name a key that does
    // not exist.
    const auto pages = database->execute("GET \"key\\nlf\"\nGET \"\"\nGET 'key\\nlf'", 10);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].rows, (ResultRows{{text("found")}}));
    EXPECT_EQ(pages[1].rows, (ResultRows{{text("empty")}}));
    EXPECT_EQ(pages[2].rows, (ResultRows{{SQLValue::null()}})) << "no escapes inside single quotes";

    EXPECT_EQ(failureOf([&] { database->execute("GET 'open", 10); }),
              "Invalid argument(s) in \"GET 'open\": a quote is not closed, or a closing quote is followed by "
              "more text.");

    // The first failure ends the script; the pages before it come with the error.
    try {
        database->execute("SET a 1\nGET a\nLPUSH a x\nSET b 2", 10);
        ADD_FAILURE() << "the script did not fail";
    } catch (const ScriptStoppedError& error) {
        EXPECT_EQ(std::string(error.what()), "(Redis) WRONGTYPE Operation against a key holding the wrong kind of value");
        // SET and GET finished, so there are two pages; the failing LPUSH adds none and SET b
        // never runs.
        ASSERT_EQ(error.completedPages().size(), 2u);
        EXPECT_EQ(error.completedPages()[1].rows, (ResultRows{{text("1")}}));
    }
    EXPECT_EQ(run({"EXISTS", "b"}), RedisReply::integer(0));
}

TEST_F(RedisDriverDatabaseTest, ConsoleScansCanGoOnFromTheCursorShown) {
    run({"EVAL", "for i = 1, 300 do redis.call('HSET', 'h', 'f' .. i, i) redis.call('SET', 'k' .. i, i) end", "0"});
    auto database = open();
    for (const std::string& command : {std::string("SCAN"), std::string("HSCAN h")}) {
        SCOPED_TRACE(command);
        // A scan may return an element more than once, so a set is used to count them.
        std::set<std::string> seen;
        std::string cursor = "0";
        int calls = 0;
        do {
            const QueryPage page = database->execute(command + " " + cursor + " COUNT 40", 1000).at(0);
            ASSERT_EQ(page.columns, (std::vector<std::string>{"cursor", "value"}));
            // The cursor is read from the first row, so even a call that finds no element must
            // give a row: the cursor with a null value, which the loop below skips.
            cursor = page.rows[0][0].displayText();
            for (const RowView row : page.rows)
                if (!row[1].isNull())
                    seen.insert(row[1].displayText());
            ++calls;
        } while (cursor != "0");
        // The server may return a small hash in one go whatever COUNT says, so several calls are
        // required of SCAN alone.
        if (command == "SCAN") {
            EXPECT_GT(calls, 1);
        }
        // Keys k1..k300 and h; or fields f1..f300 with their values 1..300.
        EXPECT_TRUE(seen.count(command == "SCAN" ? "k300" : "f300"));
        EXPECT_EQ(seen.size(), command == "SCAN" ? 301u : 600u);
    }
}

TEST_F(RedisDriverDatabaseTest, ANewQueryTabsTextChangesNothing) {
    auto database = open();
    for (DatabaseDriver driver : {DatabaseDriver::redis, DatabaseDriver::valkey})
        database->execute(newQueryText(driver), 10);
    database->execute("SET marker x", 10);
    EXPECT_EQ(run({"GET", "marker"}), RedisReply::bulkString("x")) << "still in database 0";
}

TEST_F(RedisDriverDatabaseTest, PagesAStreamByEntryID) {
    // 250 entries of two fields: 500 rows.
    run({"EVAL", "for i = 1, 250 do redis.call('XADD', 's', i .. '-1', 'a', i, 'b', 'v' .. i * 2) end", "0"});
    // Computes what a row must hold: two rows per entry, counted from 0. Row 301 gives entry 301 /
    // 2 + 1 = 151 and is odd, so it is 151-1, b, v302.
    auto rowAt = [](std::int64_t row) {
        const std::int64_t entry = row / 2 + 1;
        return row % 2 == 0 ? SQLRow{text(std::to_string(entry) + "-1"), text("a"), text(std::to_string(entry))}
                            : SQLRow{text(std::to_string(entry) + "-1"), text("b"), text("v" + std::to_string(entry * 2))};
    };
    auto database = open();
    std::int64_t offset = 0;
    for (;; offset += 100) {
        const TablePage page = database->fetchTable("s", 100, offset, {});
        EXPECT_FALSE(page.totalCount);
        for (std::size_t i = 0; i < page.rows.size(); ++i)
            ASSERT_EQ(page.rows[i].toValues(), rowAt(offset + static_cast<std::int64_t>(i))) << offset + i;
        // A short page ends the loop. The 500 rows fill five pages exactly, so the sixth, at
        // offset 500, comes back empty.
        if (page.rows.size() < 100)
            break;
    }
    EXPECT_EQ(offset, 500);
    // A page reached without the ones before it, and pages that cut an entry in two.
    EXPECT_EQ(open()->fetchTable("s", 100, 301, {}).rows[0].toValues(), rowAt(301));
    // With two rows per entry, a page of three always cuts one: the page at 3 starts with the
    // second field of entry 2, which is 2-1, b, v4.
    for (std::int64_t at : {0, 3, 6, 9}) {
        const TablePage page = database->fetchTable("s", 3, at, {});
        ASSERT_EQ(page.rows.size(), 3u);
        EXPECT_EQ(page.rows[0].toValues(), rowAt(at));
        EXPECT_EQ(page.rows[2].toValues(), rowAt(at + 2));
    }
}

TEST_F(RedisDriverDatabaseTest, FiltersHoldOverTheWholeKey) {
    run({"EVAL",
         "for i = 0, 999 do redis.call('RPUSH', 'list', 'item' .. i) redis.call('ZADD', 'zset', i, 'm' .. i) "
         "redis.call('XADD', 's', (i + 1) .. '-1', 'a', i) end",
         "0"});
    auto database = open();
    RowPredicate filter;
    filter.column = "value";
    filter.value = "99";
    struct Case {
        std::string key;
        std::string column;
        std::int64_t offset;
        // Position of the filtered column in a row: 1 for a list, after the index; 0 for a sorted
        // set; 2 for a stream, after entry ID and field.
        std::size_t firstValueColumn;
        std::vector<std::string> expected;
    };
    const std::vector<Case> cases{
        {"list", "value", 0, 1, {"item99", "item199", "item299", "item399", "item499"}},
        {"list", "value", 9, 1, {"item990", "item991", "item992", "item993", "item994"}},
        {"zset", "member", 9, 0, {"m990", "m991", "m992", "m993", "m994"}},
        {"s", "value", 9, 2, {"990", "991", "992", "993", "994"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.key + " from " + std::to_string(c.offset));
        filter.column = c.column;
        // The offset counts matching rows, not stored ones: 9 skips 99 to 899, so the page starts
        // at 990.
        const TablePage page = database->fetchTable(c.key, 5, c.offset, {filter});
        // 99, 199 ... 899, then 990 ... 999.
        EXPECT_EQ(page.totalCount, 19);
        std::vector<std::string> values;
        for (const RowView row : page.rows)
            values.push_back(row[c.firstValueColumn].displayText());
        EXPECT_EQ(values, c.expected);
    }
}

// TLS verifies the chain against the trusted roots and the name against the certificate. The test
// points OpenSSL's system roots at the test CA (or an unrelated one) for its own process.
class RedisTLSTest : public RedisDriverDatabaseTest {
protected:
    void SetUp() override {
        // A skip or failure in the base returns only from the base, so it has to be checked here
        // before going on.
        RedisDriverDatabaseTest::SetUp();
        if (IsSkipped() || HasFailure())
            return;
        if (redisEnv("VELM_REDIS_TLS_PORT").empty() || redisEnv("VELM_TEST_CA").empty())
            GTEST_SKIP() << "the Redis TLS port or the test CA is missing";
        ::setenv("SSL_CERT_DIR", emptyFolder_.path().c_str(), 1);
    }
    // The variables belong to the whole process, so they are cleared to keep later tests from
    // using the test CA.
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

    // SSL_CERT_DIR points here, so that no certificate from the system's folder is trusted. As a
    // member it outlives TearDown(), which clears the variable.
    test::TempFolder emptyFolder_;
};

TEST_F(RedisTLSTest, ConnectsOnlyToAVerifiedServer) {
    ::setenv("SSL_CERT_FILE", redisEnv("VELM_TEST_CA").c_str(), 1);
    // Allow and prefer stand beside the strict modes; the second loop shows that even allow
    // refuses a server whose CA is unknown.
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
    const std::string server = "The certificate of the Redis server at 127.0.0.1:" + redisEnv("VELM_REDIS_TLS_PORT");
    EXPECT_EQ(failureOf([&] { open(wrongName); }),
              server + " could not be verified (hostname mismatch). Check the server's certificate and the TLS server "
                       "name.");

    ::setenv("SSL_CERT_FILE", redisEnv("VELM_TEST_OTHER_CA").c_str(), 1);
    // The variable changes within one process, so the driver must not keep the roots loaded for
    // the connections above.
    for (SSLMode mode : {SSLMode::allow, SSLMode::require, SSLMode::verifyFull})
        EXPECT_EQ(failureOf([&] { open(tlsProfile(mode)); }),
                  "The certificate of the server at 127.0.0.1:" + redisEnv("VELM_REDIS_TLS_PORT") +
                      " is not trusted (self-signed certificate in certificate chain). Choose its CA file in the "
                      "connection form.")
            << rawValue(mode);
}

// Each console line judged, then run; the test's own connection tells whether the server changed.
TEST_F(RedisDriverDatabaseTest, ReadsChangeNothingAndWritesWrite) {
    struct Case {
        std::string line;
        bool readOnly;
    };
    // Some verdicts depend on arguments: SORT reads until STORE is added. A semicolon does not end
    // a comment, but a line break does, so FLUSHALL runs in the last case and not in the earlier
    // one with a note.
    const Case cases[] = {
        {"GET user:1", true},
        {"HGETALL profile", true},
        {"SCAN 0 MATCH user:*", true},
        {"SORT list", true},
        {"EVAL_RO \"return redis.call('GET', KEYS[1])\" 1 user:1", true},
        {"# note; FLUSHALL", true}, // a comment line: nothing at all runs
        {"SORT list STORE copy", false},
        {"EVAL \"return redis.call('DEL', KEYS[1])\" 1 user:1", false},
        {"HSET profile name eve", false},
        {"# note\nFLUSHALL", false},
    };
    // Number of keys, user:1 and profile's name in one string: "3|ann|ann" at the start,
    // "4|ann|ann" after SORT with STORE, "2|nil|ann" after the EVAL that deletes user:1.
    auto state = [&] {
        return RedisWireSupport::stringForm(run({"DBSIZE"})).value_or("?") + "|" +
               RedisWireSupport::stringForm(run({"GET", "user:1"})).value_or("nil") + "|" +
               RedisWireSupport::stringForm(run({"HGET", "profile", "name"})).value_or("nil");
    };
    auto database = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        run({"FLUSHALL"});
        run({"SET", "user:1", "ann"});
        run({"HSET", "profile", "name", "ann"});
        run({"RPUSH", "list", "3", "1", "2"});
        const std::string before = state();
        std::vector<StatementEffect> effects = database->effects(c.line);
        // all_of is true for an empty list, which is how a line with only a comment counts as
        // read-only.
        EXPECT_EQ(std::all_of(effects.begin(), effects.end(), [](const auto& e) { return e.readOnly; }), c.readOnly);
        for (const StatementEffect& effect : effects)
            database->executeStatement(effect, 100, true);
        EXPECT_EQ(state() != before, !c.readOnly);
    }
}

// SELECT would move the driver's connection to another database and HELLO could change the
// protocol of its replies, so later commands would be affected.
TEST_F(RedisDriverDatabaseTest, SelectAndHelloAreRefusedBeforeAnythingRuns) {
    auto database = open();
    run({"SET", "marker", "x"});
    // The second script begins with a line that is allowed; it is refused as a whole and a is
    // never set.
    for (const char* script : {"SELECT 5", "SET a 1\nSELECT 5", "HELLO 3", "hello"}) {
        SCOPED_TRACE(script);
        const std::string failure = failureOf([&] { database->effects(script); });
        EXPECT_NE(failure.find("cannot run in the command console"), std::string::npos) << failure;
    }
    EXPECT_EQ(run({"EXISTS", "a"}), RedisReply::integer(0));
    // The window still works on the profile's database.
    EXPECT_EQ(database->execute("GET marker", 10).at(0).rows, (ResultRows{{text("x")}}));
}

TEST_F(RedisDriverDatabaseTest, GridEditsShowTheCommandTheyWillSend) {
    auto database = open();
    run({"HSET", "profile", "first name", "ann"});
    run({"SET", "greeting", "hi"});
    const std::string field = RedisDriverDatabase::hashRowID("first name");
    // Arguments are quoted only where needed: the space in the field and the apostrophe in the
    // value call for double quotes, profile and hello do not.
    EXPECT_EQ(database->updateCellStatement("profile", "value", field, text("it's")),
              "HSET profile \"first name\" \"it's\"");
    EXPECT_EQ(database->deleteRowStatement(field, "profile"), "HDEL profile \"first name\"");
    EXPECT_EQ(database->updateCellStatement("greeting", "value", "0", text("hello")), "SET greeting hello KEEPTTL");
    EXPECT_EQ(failureOf([&] { database->insertDefaultRowStatement("profile"); }),
              "Use the command console to add Redis values.");
    // Shown, not sent.
    EXPECT_EQ(run({"HGET", "profile", "first name"}), RedisReply::bulkString("ann"));
}

// The command a grid edit shows is one redis-cli takes back: pasted into it, it sends the same bytes.
TEST_F(RedisDriverDatabaseTest, TheShownCommandPastedIntoRedisCliMakesTheSameChange) {
    if (test::toolOutput("redis-cli --version").find("redis-cli") == std::string::npos)
        GTEST_SKIP() << "redis-cli is not installed";
    auto database = open();
    // Each value tests the quoting in its own way: the explicit length 8 keeps the bytes after the
    // NUL, and the one with x41 is a backslash and three characters that must not turn into A.
    // Bytes that are not UTF-8 and an empty value are there too.
    const std::vector<std::string> values{
        "it's",          "say \"hi\"",    "back\\slash",   "two\nlines\r\n", "tab\there", std::string("nul\0byte", 8),
        "bell\x07\x7f", "café ☕",          "\xff\xfe bytes", "",                 " ",          "'",
        "\"",            "\\x41",          "plain",         "-dash",          "#hash",
        // Line breaks and white space outside ASCII, which the command console reads as such.
        "a\u2028b\u2029c\u0085d", "x\u3000", "\u00A0lead",
    };
    const test::TempFolder folder;
    std::string lines;
    for (std::size_t i = 0; i < values.size(); ++i) {
        const std::string key = "pasted" + std::to_string(i);
        run({"HSET", key, values[i], "old"});
        // The field's new value is the field's own bytes, so one line tests both places.
        const std::string line =
            database->updateCellStatement(key, "value", RedisDriverDatabase::hashRowID(values[i]), text(values[i]));
        // redis-cli reads one command per line here, so line breaks in a value must be written as
        // escapes.
        EXPECT_EQ(line.find('\n'), std::string::npos) << line;
        // Velm's own command console reads the line back to the same arguments.
        const std::vector<RedisCommand> inConsole = RedisCommandParser::commands(line);
        ASSERT_EQ(inConsole.size(), 1u) << line;
        EXPECT_FALSE(inConsole.front().isMalformed) << line;
        EXPECT_EQ(inConsole.front().arguments, (std::vector<std::string>{key, values[i], values[i]})) << line;
        lines += line + "\n";
    }
    const auto script = folder / "pasted.txt";
    // The temporary stream is destroyed at the end of this statement, which writes the file out
    // before redis-cli reads it; binary mode leaves the bytes as they are.
    std::ofstream(script, std::ios::binary) << lines;
    // The password reaches redis-cli through its environment, never its command line.
    ::setenv("REDISCLI_AUTH", test::serverSecret("VELM_REDIS_PASSWORD").c_str(), 1);
    const std::string cli = "redis-cli -h " + redisEnv("VELM_REDIS_HOST") + " -p " + redisEnv("VELM_REDIS_PORT");
    const std::string answers = test::toolOutput(cli + " < " + script.string());
    EXPECT_EQ(answers.find("ERR"), std::string::npos) << answers;
    EXPECT_EQ(answers.find("Invalid"), std::string::npos) << answers;
    // Each hash still has its one field, now holding the field's own bytes: a line read otherwise would
    // have set another field.
    for (std::size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(i);
        // --raw prints field and value without quoting, each with a line break behind it: the
        // value "plain" gives two lines of plain.
        EXPECT_EQ(test::toolOutput(cli + " --raw HGETALL pasted" + std::to_string(i)),
                  values[i] + "\n" + values[i] + "\n")
            << lines;
    }
    ::unsetenv("REDISCLI_AUTH");
}

TEST_F(RedisTLSTest, APlainServerUnderTheDefaultModeNamesTheCure) {
    auto plain = redisProfile();
    // Prefer does not fall back to an unencrypted connection: opening fails, and the message names
    // the setting to change.
    plain.sslMode = SSLMode::prefer;
    EXPECT_EQ(failureOf([&] { open(plain); }),
              "The server at " + plain.host + ":" + std::to_string(plain.port) +
                  " does not speak TLS. Set SSL mode to Disable for a server without TLS.");
}

} // namespace
} // namespace velm
