#include "Mongo/MongoDriverDatabase.h"

#include "Failure.h"
#include "Mongo/MongoError.h"
#include "Opening/DatabaseFactory.h"

#include <gtest/gtest.h>
#include <mongoc/mongoc.h>

#include <cstdlib>

using namespace velm;

namespace {

using test::failureOf;

std::string testPort() {
    const char* port = std::getenv("VELM_MONGO_PORT");
    return port ? port : "";
}

SavedConnection profile(const std::string& database) {
    SavedConnection connection;
    connection.driver = DatabaseDriver::mongodb;
    connection.host = "127.0.0.1";
    connection.port = std::stoll(testPort());
    connection.databaseName = database;
    connection.sslMode = SSLMode::disable;
    return connection;
}

// Each test works in a database of its own, filled through the client library directly (the adapter
// only reads) and dropped at the end.
class MongoDriverDatabaseTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (testPort().empty()) {
            if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
                FAIL() << "VELM_MONGO_PORT is not set: the MongoDB test server is not running";
            GTEST_SKIP() << "VELM_MONGO_PORT is not set: the MongoDB test server is not running";
        }
        mongoc_init();
        databaseName = std::string("velm_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        std::string uri = "mongodb://127.0.0.1:" + testPort() + "/?serverSelectionTimeoutMS=5000";
        client = mongoc_client_new(uri.c_str());
        ASSERT_NE(client, nullptr);
    }
    void TearDown() override {
        if (!client)
            return;
        mongoc_database_t* database = mongoc_client_get_database(client, databaseName.c_str());
        mongoc_database_drop(database, nullptr);
        mongoc_database_destroy(database);
        mongoc_client_destroy(client);
    }

    // Inserts documents given as relaxed JSON, one by one.
    void insert(const std::string& collectionName, const std::vector<std::string>& documents) {
        mongoc_collection_t* collection =
            mongoc_client_get_collection(client, databaseName.c_str(), collectionName.c_str());
        for (const std::string& json : documents) {
            bson_error_t error;
            bson_t* document = bson_new_from_json(reinterpret_cast<const uint8_t*>(json.data()),
                                                  static_cast<ssize_t>(json.size()), &error);
            ASSERT_NE(document, nullptr) << error.message;
            EXPECT_TRUE(mongoc_collection_insert_one(collection, document, nullptr, nullptr, &error))
                << error.message;
            bson_destroy(document);
        }
        mongoc_collection_destroy(collection);
    }

    // 250 documents {n: i, tag: "Even"/"odd"}; the server gives each an object id.
    void insertItems() {
        std::vector<std::string> documents;
        for (int i = 0; i < 250; ++i)
            documents.push_back("{\"n\": " + std::to_string(i) + ", \"tag\": \"" + (i % 2 == 0 ? "Even" : "odd") +
                                "\"}");
        insert("items", documents);
    }

    std::unique_ptr<MongoDriverDatabase> open() {
        return std::make_unique<MongoDriverDatabase>(profile(databaseName), "", "127.0.0.1",
                                                     std::stoll(testPort()));
    }

    static std::vector<std::string> texts(const ResultRows& rows, std::size_t column) {
        std::vector<std::string> out;
        for (RowView row : rows)
            out.push_back(row[column].displayText());
        return out;
    }

    std::string databaseName;
    mongoc_client_t* client = nullptr;
};

} // namespace

TEST_F(MongoDriverDatabaseTest, ListsCollectionsSortedByTheirCharacters) {
    insert("beta", {"{\"a\": 1}"});
    insert("alpha", {"{\"a\": 1}"});
    insert("Alpha", {"{\"a\": 1}"});
    auto database = open();
    std::vector<SchemaObject> objects = database->schemaObjects();
    ASSERT_EQ(objects.size(), 3u);
    EXPECT_EQ(objects[0], (SchemaObject{SchemaObject::Kind::table, "Alpha", std::nullopt, databaseName}));
    EXPECT_EQ(objects[1].name, "alpha");
    EXPECT_EQ(objects[2].name, "beta");
    EXPECT_EQ(objects[2].lookupName(), databaseName + ".beta");
    database->close();
}

TEST_F(MongoDriverDatabaseTest, PagesACollectionCountingItAndFiltersItWhole) {
    insertItems();
    insert("x.y", {"{\"v\": 1}", "{\"v\": 2}"});
    auto database = open();

    TablePage page = database->fetchTable(databaseName + ".items", 100, 200, {});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"_id", "document"}));
    ASSERT_EQ(page.rows.size(), 50u);
    std::string id = page.rows[0][0].displayText();
    EXPECT_EQ(id.size(), 24u);
    EXPECT_EQ(page.rows[0][1].displayText(), "{\"_id\": ObjectId(\"" + id + "\"), \"n\": 200, \"tag\": \"Even\"}");
    EXPECT_EQ(page.totalCount, 250) << "the collection's count, not the page's";
    EXPECT_EQ(page.rowIDs, std::vector<std::optional<std::string>>(50, std::nullopt));
    EXPECT_FALSE(page.editable);

    // Only the first enabled predicate with a value counts, its column and operation aside; it is
    // matched ignoring case, over the whole collection.
    std::vector<RowPredicate> filters = {
        RowPredicate{false, "document", RowPredicate::Op::contains, "odd"},
        RowPredicate{true, "document", RowPredicate::Op::contains, ""},
        RowPredicate{true, "_id", RowPredicate::Op::equals, "\"EVEN\""},
        RowPredicate{true, "document", RowPredicate::Op::contains, "odd"},
    };
    TablePage filtered = database->fetchTable(databaseName + ".items", 10, 10, filters);
    std::vector<std::string> kept = texts(filtered.rows, 1);
    ASSERT_EQ(kept.size(), 10u);
    EXPECT_NE(kept[0].find("\"n\": 20, "), std::string::npos) << kept[0];
    EXPECT_NE(kept[9].find("\"n\": 38, "), std::string::npos) << kept[9];
    EXPECT_EQ(filtered.totalCount, 125);
    EXPECT_EQ(filtered.rowIDs.size(), 10u);
    const TablePage last = database->fetchTable(databaseName + ".items", 10, 120, filters);
    EXPECT_EQ(last.rows.size(), 5u);
    EXPECT_EQ(last.totalCount, 125);

    filters.erase(filters.begin() + 2, filters.end());
    EXPECT_EQ(database->fetchTable("items", 10, 240, filters).rows.size(), 10u) << "no usable predicate";

    // A collection name holding a period.
    TablePage dotted = database->fetchTable(databaseName + ".x.y", 10, 0, {});
    EXPECT_EQ(dotted.rows.size(), 2u);
    EXPECT_EQ(dotted.totalCount, 2);
    EXPECT_EQ(database->fetchTable("items", 0, 0, {}).rows.size(), 0u) << "a limit of 0 is no unlimited page";
}

TEST_F(MongoDriverDatabaseTest, RunsFindWithTheRowLimitOnTheServer) {
    insertItems();
    auto database = open();
    std::vector<QueryPage> pages = database->execute(
        "# the last ten\nfind items {\"n\": {\"$gte\": 240}}\ndb.items.find({\"n\": {\"$gte\": 240}})\n"
        "db.items.find()",
        5);
    ASSERT_EQ(pages.size(), 3u);
    EXPECT_EQ(pages[0].sql, "find items {\"n\": {\"$gte\": 240}}");
    EXPECT_EQ(pages[0].columns, std::vector<std::string>{"document"});
    EXPECT_EQ(pages[0].rows.size(), 5u);
    EXPECT_TRUE(pages[0].truncated);
    EXPECT_TRUE(pages[0].readOnly);
    EXPECT_EQ(pages[0].changes, 0);
    EXPECT_EQ(pages[2].rows.size(), 5u);

    // Exactly the limit counts as cut; one more row of room does not.
    EXPECT_TRUE(database->execute("find items {\"n\": {\"$gte\": 240}}", 10)[0].truncated);
    QueryPage all = database->execute("find items {\"n\": {\"$gte\": 240}}", 11)[0];
    EXPECT_EQ(all.rows.size(), 10u);
    EXPECT_FALSE(all.truncated);

    QueryPage none = database->execute("find items {}", 0)[0];
    EXPECT_EQ(none.rows.size(), 0u);
    EXPECT_TRUE(none.truncated);
    EXPECT_EQ(database->effects("find items {}\n# note\ndb.items.aggregate([])"),
              (std::vector<StatementEffect>{{"find items {}", true}, {"db.items.aggregate([])", true}}));
}

TEST_F(MongoDriverDatabaseTest, RunsAnAggregatePipelineAndCutsItAfterTheLimit) {
    insertItems();
    auto database = open();
    std::string pipeline =
        "aggregate items [{\"$match\": {\"n\": {\"$lt\": 10}}}, {\"$project\": {\"_id\": 0}}, "
        "{\"$sort\": {\"tag\": 1, \"n\": -1}}]";
    QueryPage exact = database->execute(pipeline, 10)[0];
    EXPECT_FALSE(exact.truncated);
    ASSERT_EQ(exact.rows.size(), 10u);
    // The sort's member order holds: by tag first ("Even" < "odd"), then n descending.
    EXPECT_EQ(exact.rows[0][0].displayText(), "{\"n\": 8, \"tag\": \"Even\"}");
    EXPECT_EQ(exact.rows[5][0].displayText(), "{\"n\": 9, \"tag\": \"odd\"}");

    QueryPage cut = database->execute(pipeline, 9)[0];
    EXPECT_TRUE(cut.truncated);
    EXPECT_EQ(cut.rows.size(), 9u);

    QueryPage everything = database->execute("db.items.aggregate()", 1000)[0];
    EXPECT_EQ(everything.rows.size(), 250u);
    EXPECT_FALSE(everything.truncated);
}

TEST_F(MongoDriverDatabaseTest, ReportsBadBodiesAndServerErrorsAndDropsEarlierPages) {
    insertItems();
    auto database = open();
    EXPECT_THROW(database->execute("find items {\"n\": }", 10), MongoError);
    EXPECT_THROW(database->execute("aggregate items [{\"$noSuchStage\": {}}]", 10), MongoError);
    EXPECT_THROW(database->execute("aggregate items [1]", 10), MongoError);
    EXPECT_TRUE(database->execute("", 10).empty());
}

TEST_F(MongoDriverDatabaseTest, ReadsTheSecondFindArgumentAsAProjection) {
    std::vector<std::string> documents;
    for (int i = 0; i < 306; ++i)
        documents.push_back("{\"n\": " + std::to_string(i) + ", \"group\": " + std::to_string(i % 5) +
                            ", \"name\": \"thing " + std::to_string(i) + "\"}");
    insert("things", documents);
    insert("with.dot", {"{\"v\": \"dotted\"}"});
    auto database = open();
    const auto pages = database->execute("db.things.find({\"group\": 3}, {\"n\": 103})\n"
                                         "db.things.find({\"group\": 3}, {\"n\": 1})\n"
                                         "db.things.find({\"group\": 3}, {\"name\": 1, \"_id\": 0})\n"
                                         "db.with.dot.find({})",
                                         1000);
    ASSERT_EQ(pages.size(), 4u);
    // i % 5 == 3 for i = 3, 8, ... 303: 61 documents, with only the fields asked for.
    EXPECT_EQ(pages[0].rows.size(), 61u);
    ASSERT_EQ(pages[1].rows.size(), 61u);
    const std::string first = pages[1].rows[0][0].displayText();
    EXPECT_TRUE(first.starts_with("{\"_id\": ObjectId(\"") && first.ends_with("\"), \"n\": 3}")) << first;
    ASSERT_EQ(pages[2].rows.size(), 61u);
    EXPECT_EQ(pages[2].rows[60][0].displayText(), "{\"name\": \"thing 303\"}");
    ASSERT_EQ(pages[3].rows.size(), 1u);
    EXPECT_TRUE(pages[3].rows[0][0].displayText().ends_with("\"), \"v\": \"dotted\"}"));
}

TEST_F(MongoDriverDatabaseTest, FailsAScriptWithALineItCannotRead) {
    insertItems();
    auto database = open();
    for (const char* script : {"find items {}\ndb.items.insertOne({\"n\": 1})", "db.items.find({}).limit(5)",
                               "db.items.find({\"n\": 1}", "SELECT 1;"})
        EXPECT_EQ(failureOf([&] { database->execute(script, 10); }),
                  "The MongoDB console reads find and aggregate lines.")
            << script;
    EXPECT_EQ(database->effects("find items {}\ndb.items.insertOne({})"),
              (std::vector<StatementEffect>{{"find items {}", true}, {"db.items.insertOne({})", false}}));
}

TEST_F(MongoDriverDatabaseTest, RefusesGridEditsAndGivesTheFixedColumns) {
    auto database = open();
    EXPECT_EQ(failureOf([&] { database->insertDefaultRow("items"); }), "Use the Mongo console to insert documents.");
    EXPECT_EQ(failureOf([&] { database->deleteRow("1", "items"); }),
              "Document deletes are not enabled from the grid in this build.");
    EXPECT_EQ(failureOf([&] { database->updateCell("items", "document", "1", SQLValue::text("x")); }),
              "Document edits are not enabled from the grid in this build.");
    std::vector<TableColumn> columns = database->columns("no such collection");
    EXPECT_EQ(columns, (std::vector<TableColumn>{{0, "_id", "ObjectId", true, std::nullopt, 1},
                                                 {1, "document", "Document", false, std::nullopt, 0}}));
    database->close();
    EXPECT_EQ(failureOf([&] { database->schemaObjects(); }), "Database is closed");
}

TEST_F(MongoDriverDatabaseTest, OpensThroughTheFactoryAndFailsWithoutShowingThePassword) {
    insert("things", {"{\"a\": 1}"});
    SavedConnection connection = profile(databaseName);
    auto database = DatabaseFactory::openDatabase(connection, "", "", "", "", "127.0.0.1", connection.port);
    ASSERT_NE(dynamic_cast<MongoDriverDatabase*>(database.get()), nullptr);
    EXPECT_EQ(database->schemaObjects().size(), 1u);
    database->close();

    // The test server has no logins: a password is refused there, and the message must not show it.
    connection.user = "reader";
    std::string failure = failureOf([&] {
        DatabaseFactory::openDatabase(connection, "Pa55word:x", "", "", "", "127.0.0.1", connection.port);
    });
    EXPECT_NE(failure, "(no failure)");
    EXPECT_EQ(failure.find("Pa55word"), std::string::npos) << failure;

    SavedConnection saved = profile(databaseName);
    saved.httpURL = "mongodb://reader:Pa55word@127.0.0.1:" + testPort() + "/x?tls=maybe";
    failure = failureOf([&] { MongoDriverDatabase(saved, "", "", 0); });
    EXPECT_EQ(failure.find("Pa55word"), std::string::npos) << failure;
}

// Each console line judged, then the reads run; the client library's own count of the copy's
// documents tells that they changed nothing. (The test server runs no stage that writes.)
TEST_F(MongoDriverDatabaseTest, FindsAndPlainAggregatesReadAndOutOrMergeAsk) {
    insert("items", {"{\"n\": 1}", "{\"n\": 2}"});
    struct Case {
        std::string line;
        bool readOnly;
    };
    const Case cases[] = {
        {"db.items.find({})", true},
        {"FIND items {\"n\": 1}", true},
        {"db.items.aggregate([{\"$match\": {\"n\": 1}}])", true},
        {"db.items.aggregate([{\"$match\": {}}, {\"$out\": \"copy\"}])", false},
        {"AGGREGATE items [{\"$merge\": {\"into\": \"copy\"}}]", false},
        {"db.items.aggregate([{\"$facet\": {\"a\": [{\"$match\": {}}]}}, {\"\\u0024out\": \"copy\"}])", false},
        {"db.items.aggregate([{\"$match\": ", false}, // unreadable: counts as writing
    };
    auto copies = [&] {
        mongoc_collection_t* collection = mongoc_client_get_collection(client, databaseName.c_str(), "copy");
        bson_t filter = BSON_INITIALIZER;
        std::int64_t count = mongoc_collection_count_documents(collection, &filter, nullptr, nullptr, nullptr, nullptr);
        mongoc_collection_destroy(collection);
        return count;
    };
    auto database = open();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.line);
        std::vector<StatementEffect> effects = database->effects(c.line);
        ASSERT_EQ(effects.size(), 1u);
        EXPECT_EQ(effects[0].readOnly, c.readOnly);
        if (!c.readOnly)
            continue;
        const std::int64_t before = copies();
        database->executeStatement(effects[0], 100, true);
        EXPECT_EQ(copies(), before);
    }
}

TEST_F(MongoDriverDatabaseTest, APlainServerUnderTheDefaultModeNamesTheCure) {
    SavedConnection connection = profile(databaseName);
    connection.sslMode = SSLMode::prefer;
    EXPECT_EQ(failureOf([&] { MongoDriverDatabase(connection, "", "127.0.0.1", connection.port); }),
              "The server at 127.0.0.1:" + testPort() +
                  " does not speak TLS. Set SSL mode to Disable for a server without TLS.");
}
