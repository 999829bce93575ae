#include "Mongo/MongoCommandParser.h"

#include <gtest/gtest.h>

using namespace velm;

namespace {

using Kind = MongoCommand::Kind;

struct LineCase {
    std::string line;
    std::optional<MongoCommand> expected;
};

MongoCommand command(std::string raw, Kind kind, std::string collection, std::string body) {
    return MongoCommand{std::move(raw), kind, std::move(collection), std::move(body)};
}

} // namespace

TEST(MongoCommandParser, ReadsEachFormOfALine) {
    const std::vector<LineCase> cases = {
        {R"(db.users.find({"age": 30}))", command(R"(db.users.find({"age": 30}))", Kind::find, "users", R"({"age": 30})")},
        {"  DB.users.find( {} )\t", command("DB.users.find( {} )", Kind::find, "users", "{}")},
        {"db.users.find()", command("db.users.find()", Kind::find, "users", "")},
        {R"(db.users.find({"a": 1})", command(R"(db.users.find({"a": 1})", Kind::find, "users", "{}")},
        {"db.users.find({}).limit(5)", command("db.users.find({}).limit(5)", Kind::find, "users", "{}).limit(5")},
        {"db..find({})", command("db..find({})", Kind::find, "", "{}")},
        {R"(db.orders.aggregate([{"$match": {}}]))",
         command(R"(db.orders.aggregate([{"$match": {}}]))", Kind::aggregate, "orders", R"([{"$match": {}}])")},
        {"db.users.FIND({})", std::nullopt},
        {"db.users.findOne({})", std::nullopt},
        {"db.system.users.find({})", std::nullopt},
        {"db.users", std::nullopt},
        {R"(find orders {"status": "open"})",
         command(R"(find orders {"status": "open"})", Kind::find, "orders", R"({"status": "open"})")},
        {R"(FIND   Orders  {"a": "x y"})", command(R"(FIND   Orders  {"a": "x y"})", Kind::find, "Orders", R"( {"a": "x y"})")},
        {"FIND orders", std::nullopt},
        {"FIND orders\t{}", std::nullopt},
        {"FINDorders {}", std::nullopt},
        {R"(aggregate orders [{"$match": {}}])",
         command(R"(aggregate orders [{"$match": {}}])", Kind::aggregate, "orders", R"([{"$match": {}}])")},
        {"AGGREGATE orders", std::nullopt},
        {"SELECT 1", std::nullopt},
        {"", std::nullopt},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(MongoCommandParser::parse(c.line), c.expected);
    }
}

TEST(MongoCommandParser, SplitsAScriptIntoCommandsAndDropsTheRest) {
    std::string script = "# recent orders\n"
                         "\n"
                         "  find orders {}  \r\n"
                         "this is no command\n"
                         "db.orders.aggregate([])\u2028"
                         "# db.users.find({})\v"
                         "FIND users {\"a\": 1}";
    std::vector<MongoCommand> commands = MongoCommandParser::commands(script);
    ASSERT_EQ(commands.size(), 3u);
    EXPECT_EQ(commands[0], command("find orders {}", Kind::find, "orders", "{}"));
    EXPECT_EQ(commands[1], command("db.orders.aggregate([])", Kind::aggregate, "orders", "[]"));
    EXPECT_EQ(commands[2], command("FIND users {\"a\": 1}", Kind::find, "users", "{\"a\": 1}"));
    EXPECT_TRUE(MongoCommandParser::commands("\n\n# only a comment\n").empty());
}

TEST(MongoCommandParser, KindsReadBackOnlyFromTheirExactNames) {
    EXPECT_EQ(rawValue(Kind::find), "find");
    EXPECT_EQ(rawValue(Kind::aggregate), "aggregate");
    EXPECT_EQ(fromRawValue<Kind>("aggregate"), Kind::aggregate);
    EXPECT_EQ(fromRawValue<Kind>("Find"), std::nullopt);
}
