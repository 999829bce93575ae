/*
 * Checks how typed lines become MongoDB commands, in the dotted form and in the word form, and how
 * a script is split into them. Expected commands are built whole, so one comparison covers the raw
 * line, kind, collection, body and projection. A line that fits neither form comes back as an
 * unreadable command, while a blank one gives no command.
 */
#include "Mongo/MongoCommandParser.h"

#include <gtest/gtest.h>

using namespace velm;

namespace {

using Kind = MongoCommand::Kind;

struct LineCase {
    std::string line;
    // Empty means that the line yields no command, which differs from a command of kind
    // unreadable.
    std::optional<MongoCommand> expected;
};

// The raw text is the line without its surrounding blanks; a closing semicolon and the typed case
// stay in it.
MongoCommand command(std::string raw, Kind kind, std::string collection, std::string body,
                     std::string projection = {}) {
    return MongoCommand{std::move(raw), kind, std::move(collection), std::move(body), std::move(projection)};
}

MongoCommand unreadable(std::string raw) { return MongoCommand{std::move(raw), Kind::unreadable, {}, {}, {}}; }

} // namespace

TEST(MongoCommandParser, ReadsEachFormOfALine) {
    // The dotted form ignores the case of "db" but not of the method, and trims its arguments.
    // Commas and parentheses inside quotes or nested values do not split them. The word form
    // ignores the case of its keyword and takes one space as the separator before the body, so
    // with two spaces the second stays in the body; a tab there does not separate. The x in some
    // raw strings is needed because their text contains a parenthesis followed by a quote, which
    // would end the literal early.
    const std::vector<LineCase> cases = {
        {R"(db.users.find({"age": 30}))", command(R"(db.users.find({"age": 30}))", Kind::find, "users", R"({"age": 30})")},
        {"  DB.users.find( {} )\t", command("DB.users.find( {} )", Kind::find, "users", "{}")},
        {"db.users.find()", command("db.users.find()", Kind::find, "users", "")},
        {"db.users.find({});", command("db.users.find({});", Kind::find, "users", "{}")},
        // The second argument is a projection, never part of the filter.
        {R"(db.things.find({"group": 3}, {"n": 103}))",
         command(R"(db.things.find({"group": 3}, {"n": 103}))", Kind::find, "things", R"({"group": 3})", R"({"n": 103})")},
        {R"x(db.t.find({"a,b": "x)", "c": [1, {"d": 2}]}, {"name": 1}))x",
         command(R"x(db.t.find({"a,b": "x)", "c": [1, {"d": 2}]}, {"name": 1}))x", Kind::find, "t",
                 R"x({"a,b": "x)", "c": [1, {"d": 2}]})x", R"({"name": 1})")},
        // Collection names may hold periods.
        {"db.with.dot.find({})", command("db.with.dot.find({})", Kind::find, "with.dot", "{}")},
        {"db.system.users.find({})", command("db.system.users.find({})", Kind::find, "system.users", "{}")},
        {"db..find({})", command("db..find({})", Kind::find, "", "{}")},
        {R"(db.orders.aggregate([{"$match": {}}]))",
         command(R"(db.orders.aggregate([{"$match": {}}]))", Kind::aggregate, "orders", R"([{"$match": {}}])")},
        {R"(find orders {"status": "open"})",
         command(R"(find orders {"status": "open"})", Kind::find, "orders", R"({"status": "open"})")},
        {R"(FIND   Orders  {"a": "x y"})", command(R"(FIND   Orders  {"a": "x y"})", Kind::find, "Orders", R"( {"a": "x y"})")},
        {R"(aggregate orders [{"$match": {}}])",
         command(R"(aggregate orders [{"$match": {}}])", Kind::aggregate, "orders", R"([{"$match": {}}])")},
        // Lines in neither form are kept, to fail the run.
        {R"(db.users.find({"a": 1})", unreadable(R"(db.users.find({"a": 1})")},
        {"db.users.find({}).limit(5)", unreadable("db.users.find({}).limit(5)")},
        {"db.users.find({}, {}, {})", unreadable("db.users.find({}, {}, {})")},
        {"db.users.aggregate([], {})", unreadable("db.users.aggregate([], {})")},
        {"db.users.FIND({})", unreadable("db.users.FIND({})")},
        {R"(db.things.insertOne({"n": 1}))", unreadable(R"(db.things.insertOne({"n": 1}))")},
        {"db.users", unreadable("db.users")},
        {"FIND orders", unreadable("FIND orders")},
        {"FIND orders\t{}", unreadable("FIND orders\t{}")},
        {"FINDorders {}", unreadable("FINDorders {}")},
        {"AGGREGATE orders", unreadable("AGGREGATE orders")},
        {"SELECT 1", unreadable("SELECT 1")},
        {"", std::nullopt},
        {" \t", std::nullopt},
    };
    for (const LineCase& c : cases) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(MongoCommandParser::parse(c.line), c.expected);
    }
}

TEST(MongoCommandParser, SplitsAScriptIntoCommandsKeepingLinesThatAreNone) {
    // Seven lines, parted by line feed, carriage return with line feed, U+2028 and vertical tab.
    // Two comments and one empty line drop out, which leaves four commands. The second comment
    // holds a well-formed find, so it would show up as a fifth if the "#" were missed.
    std::string script = "# recent orders\n"
                         "\n"
                         "  find orders {}  \r\n"
                         "this is no command\n"
                         "db.orders.aggregate([])\u2028"
                         "# db.users.find({})\v"
                         "FIND users {\"a\": 1}";
    std::vector<MongoCommand> commands = MongoCommandParser::commands(script);
    // Must stop the test on a wrong count, since the checks below index up to 3.
    ASSERT_EQ(commands.size(), 4u);
    // The indentation, the trailing blanks and the carriage return are all gone from the raw text.
    EXPECT_EQ(commands[0], command("find orders {}", Kind::find, "orders", "{}"));
    EXPECT_EQ(commands[1], unreadable("this is no command"));
    EXPECT_EQ(commands[2], command("db.orders.aggregate([])", Kind::aggregate, "orders", "[]"));
    EXPECT_EQ(commands[3], command("FIND users {\"a\": 1}", Kind::find, "users", "{\"a\": 1}"));
    // An unreadable line does not count as read-only, so code asking this cannot take it for a
    // harmless read.
    EXPECT_FALSE(commands[1].isReadOnly());
    EXPECT_TRUE(MongoCommandParser::commands("\n\n# only a comment\n").empty());
}

TEST(MongoCommandParser, KindsReadBackOnlyFromTheirExactNames) {
    EXPECT_EQ(rawValue(Kind::find), "find");
    EXPECT_EQ(rawValue(Kind::aggregate), "aggregate");
    EXPECT_EQ(fromRawValue<Kind>("aggregate"), Kind::aggregate);
    // Reading a kind by name is exact, although the word form of a line accepts FIND in capitals.
    EXPECT_EQ(fromRawValue<Kind>("Find"), std::nullopt);
}
