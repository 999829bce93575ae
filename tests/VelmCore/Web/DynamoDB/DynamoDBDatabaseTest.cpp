/*
 * Checks the DynamoDB client against scripted HTTP answers. A test queues replies, calls the
 * database, then compares the recorded requests and the returned pages, columns or failure texts
 * with what it expects. Replies are used up in order and requests pile up for as long as one
 * service lives, so a reply must be queued before the call that needs it, and request numbers run
 * on across calls. The parsing of answers and attribute values is also tested directly, through
 * static functions that need no transport.
 */
#include "Web/DynamoDB/DynamoDBDatabase.h"

#include "MockHTTPTransport.h"

#include "Failure.h"
#include "RecordingTransport.h"
#include "SQLValuePrinter.h"
#include "SigV4Reference.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velm {
namespace {

using namespace std::chrono;
using nlohmann::json;
using test::failureOf;

// A fixed instant makes the signatures repeatable. Its one-digit minute and second check the zero
// padding: 10:05:07 has to travel as 20261217T100507Z.
const Date signingTime = sys_days{2026y / December / 17} + 10h + 5min + 7s;
const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// Couples the inherited reply queue and request record with a database that sends through the same
// transport. Databases made from one service share that queue and record.
struct ScriptedService : test::RecordingTransport {
    DynamoDBDatabase database() {
        // The blank and the line break around the region are deliberate: the tests expect the host
        // dynamodb.eu-west-1.amazonaws.com, so the constructor has to trim them. The last argument
        // replaces the clock used for signing.
        return DynamoDBDatabase(" eu-west-1\n", "AKIDEXAMPLE", secret, transport, [] { return signingTime; });
    }
};

// Builds an ExecuteStatement answer in which each name becomes an item with one string attribute:
// items({"a"}, "t") gives {"Items":[{"name":{"S":"a"}}],"NextToken":"t"}. An empty token leaves
// the field out, which marks the last page.
std::string items(const std::vector<std::string>& names, const std::string& nextToken = "") {
    // Starts as an array so that no names give "Items":[]; a default json value would be written
    // as null.
    json list = json::array();
    for (const auto& name : names)
        list.push_back({{"name", {{"S", name}}}});
    // A braced list of string and value pairs becomes a JSON object, here {"Items":[...]}.
    json reply = {{"Items", list}};
    if (!nextToken.empty())
        reply["NextToken"] = nextToken;
    return reply.dump();
}

// Sends one statement and one table listing, then has a separate implementation sign the same
// inputs and compares the Authorization headers. The plain header checks come first, so a wrong
// date or host shows up as itself and not just as a differing signature.
TEST(DynamoDBDatabase, SignsEachRequestAsTheIndependentReferenceDoes) {
    ScriptedService service;
    service.reply(200, items({"a"}));
    service.reply(200, R"({"TableNames":["Orders"]})");
    DynamoDBDatabase database = service.database();
    database.execute("SELECT * FROM \"Orders\" WHERE id = 'limit'", 50);
    database.schemaObjects();

    // An assertion that ends the test, because the loop below indexes both requests.
    ASSERT_EQ(service.requests.size(), 2u);
    const std::vector<std::string> targets = {"DynamoDB_20120810.ExecuteStatement", "DynamoDB_20120810.ListTables"};
    std::vector<test::ReferenceSigning> signings;
    for (std::size_t i = 0; i < 2; ++i) {
        const HTTPRequest& request = service.requests[i];
        SCOPED_TRACE(targets[i]);
        EXPECT_EQ(request.url, "https://dynamodb.eu-west-1.amazonaws.com/");
        EXPECT_EQ(request.method, "POST");
        EXPECT_EQ(request.timeout, seconds(60));
        EXPECT_EQ(request.header("x-amz-target"), targets[i]);
        EXPECT_EQ(request.header("content-type"), "application/x-amz-json-1.0");
        EXPECT_EQ(request.header("x-amz-date"), "20261217T100507Z");
        EXPECT_EQ(request.header("host"), "dynamodb.eu-west-1.amazonaws.com");
        // The credentials hold no session token, so the header has to be absent, not empty.
        EXPECT_FALSE(request.header("x-amz-security-token"));
        // The secret key may only feed the signature; it must not appear in a header value.
        for (const auto& [name, value] : request.headers)
            EXPECT_EQ(value.find(secret), std::string::npos) << name;
        // The URL and body come from the recorded request, so the reference signs the bytes that
        // were really sent. Time, region and target are the expected values written out.
        signings.push_back({request.url,
                            "POST",
                            "dynamodb",
                            "eu-west-1",
                            {"AKIDEXAMPLE", secret, std::nullopt},
                            {},
                            request.body.value_or(""),
                            targets[i],
                            "20261217T100507Z"});
    }
    // The statement goes unchanged, a word "limit" in it or not; the cap travels as "Limit".
    EXPECT_EQ(service.body(0), (json{{"Statement", "SELECT * FROM \"Orders\" WHERE id = 'limit'"}, {"Limit", 50}}));
    // A first listing has no start table to name, yet still sends an empty JSON object as its
    // body.
    EXPECT_EQ(service.requests[1].body, "{}");

    // Both signings go to the reference in one call, and its answers come back in the same order.
    // The size check guards the indexing below.
    std::vector<std::string> expected = test::referenceAuthorizations(signings);
    ASSERT_EQ(expected.size(), 2u) << "python3 gave no answer for each request";
    EXPECT_EQ(service.requests[0].header("Authorization"), expected[0]);
    EXPECT_EQ(service.requests[1].header("Authorization"), expected[1]);
}

// Maps single attribute values, each an object whose key is the type tag, to SQL values.
TEST(DynamoDBDatabase, ReadsAttributeValuesByTheirType) {
    struct Case {
        std::string attribute;
        SQLValue value;
    };
    // A payload of the wrong JSON type does not throw: S and N fall back to empty text and BOOL to
    // false. N becomes a number only if its whole string parses, so "1.2.3" and " 7" stay text.
    // 2^53 itself, 9007199254740992, is still a number. Maps, lists and sets keep their JSON text,
    // type tag included. A value that is no object, or an object without a tag, reads as null.
    const std::vector<Case> cases = {
        {R"({"S":"Ada"})", SQLValue::text("Ada")},
        {R"({"S":5})", SQLValue::text("")},
        {R"({"N":"42"})", SQLValue::real(42)},
        {R"({"N":"-1.5e3"})", SQLValue::real(-1500)},
        {R"({"N":"1.2.3"})", SQLValue::text("1.2.3")},
        {R"({"N":" 7"})", SQLValue::text(" 7")},
        {R"({"N":7})", SQLValue::text("")},
        // Past 2^53 a double would change the digits of an identifier.
        {R"({"N":"12345678901234567890"})", SQLValue::text("12345678901234567890")},
        {R"({"N":"9007199254740992"})", SQLValue::real(9007199254740992.0)},
        {R"({"BOOL":false})", SQLValue::text("false")},
        {R"({"BOOL":true})", SQLValue::text("true")},
        {R"({"BOOL":"yes"})", SQLValue::text("false")},
        {R"({"NULL":true})", SQLValue::null()},
        {R"({})", SQLValue::null()},
        {R"("S")", SQLValue::null()},
        {R"({"M":{"a":{"S":"x"}}})", SQLValue::text(R"({"M":{"a":{"S":"x"}}})")},
        {R"({"L":[{"N":"1"}]})", SQLValue::text(R"({"L":[{"N":"1"}]})")},
        {R"({"SS":["a","b"]})", SQLValue::text(R"({"SS":["a","b"]})")},
    };
    for (const Case& c : cases) {
        // Names the attribute in a failure message, as the cases share one assertion.
        SCOPED_TRACE(c.attribute);
        EXPECT_EQ(DynamoDBAPIClient::attributeValue(json::parse(c.attribute)), c.value);
    }
}

// Items need not share attributes, so the columns are gathered over all of them and the gaps are
// filled with null.
TEST(DynamoDBDatabase, ColumnsAreTheSortedUnionOfAttributeNames) {
    auto result =
        DynamoDBAPIClient::parseExecuteStatement(R"({"Items":[{"b":{"S":"x"},"Z":{"N":"1"}},{"a":{"BOOL":true}},{}]})");
    // The order goes by character code, which puts the capital "Z" before "a".
    EXPECT_EQ(result.columns, (std::vector<std::string>{"Z", "a", "b"}));
    // Each row has one value per column. The first item has no "a" and gets null in the middle;
    // the empty item still counts as a row, made of nulls.
    EXPECT_EQ(result.rows, (std::vector<SQLRow>{{SQLValue::real(1), SQLValue::null(), SQLValue::text("x")},
                                                {SQLValue::null(), SQLValue::text("true"), SQLValue::null()},
                                                {SQLValue::null(), SQLValue::null(), SQLValue::null()}}));
}

// Separates answers that merely hold no usable items, which give an empty result, from error
// objects and unreadable JSON, which throw.
TEST(DynamoDBDatabase, ReadsOddAndFailedAnswers) {
    struct Case {
        std::string body;
        std::string failure; // empty: no rows and no columns
    };
    // One item that is no object empties the whole result, even next to a good one, as in the
    // fourth case. For an error object the text is taken from "message" or "Message", and from
    // "__type" if neither is there. A bare 42 is valid JSON but counts as unreadable, since the
    // top level must be an object or array.
    const std::vector<Case> cases = {
        {"[]", ""},
        {R"({"Items":"none"})", ""},
        {R"({"Items":[1,2]})", ""},
        {R"({"Items":[{"a":{"S":"x"}}, 3]})", ""},
        {R"({"__type":"com.amazonaws.dynamodb.v20120810#ResourceNotFoundException","message":"Requested resource not found"})",
         "Requested resource not found"},
        {R"({"__type":"#ValidationException","Message":"Statement wasn't well formed"})",
         "Statement wasn't well formed"},
        {R"({"__type":"#InternalServerError"})", "#InternalServerError"},
        {R"({"Items":[)", "The data couldn't be read"},
        {"42", "The data couldn't be read"},
        // Nesting that would exhaust the stack of a recursive reader.
        {R"({"Items":[{"a":{"L":)" + std::string(100000, '[') + std::string(100000, ']') + "}}]}",
         "The data couldn't be read"},
    };
    // The trace is cut to 80 characters because the nested case is over 200000 long.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.body.substr(0, 80));
        if (c.failure.empty()) {
            EXPECT_EQ(DynamoDBAPIClient::parseExecuteStatement(c.body), DynamoDBAPIClient::TabularResult{});
        } else {
            // rfind with position 0 finds a match only at the start, so this is a prefix test and
            // the message may go on after the expected words.
            EXPECT_EQ(failureOf([&] { DynamoDBAPIClient::parseExecuteStatement(c.body); }).rfind(c.failure, 0), 0u)
                << failureOf([&] { DynamoDBAPIClient::parseExecuteStatement(c.body); });
        }
    }
}

// Follows the cap through two pages. The first brings 2 of 5 rows, so the second request asks for
// 3; that answer holds 4, and the sixth row is dropped.
TEST(DynamoDBDatabase, FollowsNextTokenUpToTheRowLimitAndCutsTheRest) {
    ScriptedService service;
    service.reply(200, items({"a", "b"}, "token-1"));
    // A service sending more items than asked for is cut to the cap.
    service.reply(200, items({"c", "d", "e", "f"}, "token-2"));
    DynamoDBDatabase database = service.database();
    std::vector<QueryPage> pages = database.execute("SELECT name FROM Users", 5);

    ASSERT_EQ(pages.size(), 1u);
    EXPECT_EQ(pages[0].sql, "SELECT name FROM Users");
    EXPECT_EQ(pages[0].columns, std::vector<std::string>{"name"});
    EXPECT_EQ(pages[0].rows.size(), 5u);
    // Rows stay in the order received, a to e; "f" is the one cut off.
    EXPECT_EQ(pages[0].rows.back(), (SQLRow{SQLValue::text("e")}));
    EXPECT_TRUE(pages[0].truncated);
    EXPECT_TRUE(pages[0].readOnly);
    ASSERT_EQ(service.requests.size(), 2u);
    EXPECT_EQ(service.body(0), (json{{"Statement", "SELECT name FROM Users"}, {"Limit", 5}}));
    // The statement is repeated along with the token, and Limit has shrunk from 5 to 3.
    EXPECT_EQ(service.body(1), (json{{"Statement", "SELECT name FROM Users"}, {"Limit", 3}, {"NextToken", "token-1"}}));

    // The last answer without a token ends the statement below the cap.
    service.reply(200, items({"a"}, "t"));
    // An empty page that carries a token is not the end: the run goes on and still finds "b".
    service.reply(200, items({}, "t2"));
    service.reply(200, items({"b"}));
    pages = database.execute("SELECT name FROM Users", 1000);
    EXPECT_EQ(pages[0].rows, (std::vector<SQLRow>{{SQLValue::text("a")}, {SQLValue::text("b")}}));
    EXPECT_FALSE(pages[0].truncated);
    // Two requests from the first statement and three from this one.
    EXPECT_EQ(service.requests.size(), 5u);
}

// Both the statement and the table listing stop after maxRequests answers, even if each answer
// points to another page.
TEST(DynamoDBDatabase, StopsAnEndlessRunOfTokens) {
    ScriptedService service;
    // Five replies more than allowed are queued, so the run has to end by the bound and not
    // because the replies ran out.
    for (int i = 0; i < DynamoDBDatabase::maxRequests + 5; ++i)
        service.reply(200, items({}, "again"));
    DynamoDBDatabase database = service.database();
    std::vector<QueryPage> pages = database.execute("SELECT * FROM Users", 1000);
    EXPECT_EQ(service.requests.size(), static_cast<std::size_t>(DynamoDBDatabase::maxRequests));
    EXPECT_TRUE(pages.at(0).rows.empty());
    // More rows may exist: the page says so.
    EXPECT_TRUE(pages[0].truncated);

    // Each answer brings one table and names it as the place to go on, so the number of tables
    // equals the number of requests.
    ScriptedService listing;
    for (int i = 0; i < DynamoDBDatabase::maxRequests + 5; ++i)
        listing.reply(
            200, json{{"TableNames", {"T" + std::to_string(i)}}, {"LastEvaluatedTableName", "T" + std::to_string(i)}}
                     .dump());
    EXPECT_EQ(listing.database().schemaObjects().size(), static_cast<std::size_t>(DynamoDBDatabase::maxRequests));
}

// Statements of a script are sent one by one. The second is refused here, so the DELETE never goes
// out and the call throws, although the INSERT has already been sent.
TEST(DynamoDBDatabase, WritesCarryNoLimitAndScriptsStopAtTheFirstFailure) {
    ScriptedService service;
    service.reply(200, "{}");
    service.reply(400, R"({"__type":"#ValidationException","message":"bad"})");
    DynamoDBDatabase database = service.database();
    // With status 400 the failure text is the whole body as received; the "message" field is not
    // picked out of it.
    EXPECT_EQ(failureOf([&] {
                  database.execute("INSERT INTO Users VALUE {'name': 'x'}; UPDATE Users SET a = 1; DELETE FROM T", 10);
              }),
              R"({"__type":"#ValidationException","message":"bad"})");
    ASSERT_EQ(service.requests.size(), 2u);
    // A write has no "Limit" field, although the caller passed a cap of 10. The separating
    // semicolon and the blanks around it are gone as well.
    EXPECT_EQ(service.body(0), (json{{"Statement", "INSERT INTO Users VALUE {'name': 'x'}"}}));
    EXPECT_EQ(service.body(1), (json{{"Statement", "UPDATE Users SET a = 1"}}));

    // These two bytes are not valid UTF-8, so they can't be shown and the general sentence takes
    // their place.
    service.reply(500, std::string("\xff\xfe", 2));
    EXPECT_EQ(failureOf([&] { database.execute("SELECT * FROM T", 10); }),
              "The server at dynamodb.eu-west-1.amazonaws.com:443 answered HTTP 500 without an error text. Check the "
              "connection's URL and the server's log.");
    // A write gives a page too, with readOnly false, and an empty answer does not mark it as
    // truncated.
    service.reply(200, "{}");
    auto pages = database.execute("DELETE FROM T WHERE id = 1", 10);
    EXPECT_FALSE(pages.at(0).readOnly);
    EXPECT_FALSE(pages[0].truncated);

    // A script of separators and blanks holds no statement: no page, and no request beyond the
    // four already made.
    EXPECT_TRUE(database.execute(" ;\n ", 10).empty());
    EXPECT_EQ(service.requests.size(), 4u);
}

// Goes through a listing of two pages; the third reply is there to show that it is not fetched.
TEST(DynamoDBDatabase, ListsTablesAcrossPagesUnderTheDefaultSchema) {
    ScriptedService service;
    service.reply(200, R"({"TableNames":["Zeta","alpha"],"LastEvaluatedTableName":"alpha"})");
    // The number among the names makes this page count for nothing, "beta" included. It has no
    // LastEvaluatedTableName either, so the listing ends here with the two tables of the first
    // page.
    service.reply(200, R"({"TableNames":["beta", 5]})");
    service.reply(200, R"({"TableNames":["gamma"]})");
    DynamoDBDatabase database = service.database();
    std::vector<SchemaObject> objects = database.schemaObjects();
    ASSERT_EQ(objects.size(), 2u);
    // Tables keep the order of the answer: "Zeta" comes before "alpha", unsorted.
    EXPECT_EQ(objects[0], (SchemaObject{SchemaObject::Kind::table, "Zeta", std::nullopt, "default"}));
    EXPECT_EQ(objects[1].id(), "default.table:alpha");
    // The last table name of one page becomes the start of the next request.
    EXPECT_EQ(service.body(1), (json{{"ExclusiveStartTableName", "alpha"}}));

    // The "gamma" reply is still queued and would be used before the 403.
    service.transport->handlers.clear();
    service.reply(403, R"({"message":"denied"})");
    // A refused listing is worded with advice on the credentials; the "denied" from the body is
    // not shown.
    EXPECT_EQ(failureOf([&] { database.schemaObjects(); }),
              "DynamoDB ListTables failed (403) at dynamodb.eu-west-1.amazonaws.com:443. Check the access key ID, "
              "the secret access key and the region.");
}

// Covers how a lookup name turns into a quoted PartiQL name, how columns are guessed from a sample
// and how an offset is handled.
TEST(DynamoDBDatabase, TablesAreSampledAndPagedByTheirLookupName) {
    ScriptedService service;
    DynamoDBDatabase database = service.database();
    // With or without the "default." prefix, the statement has to name the same table.
    for (std::string table : {"default.Orders", "Orders"}) {
        SCOPED_TRACE(table);
        service.reply(200, R"({"Items":[{"total":{"N":"3"},"id":{"S":"o-1"}}]})");
        std::vector<TableColumn> columns = database.columns(table);
        // Columns come from a sample of one item. The index picks the newest request, since the
        // record grows with each round.
        EXPECT_EQ(service.body(service.requests.size() - 1),
                  (json{{"Statement", "SELECT * FROM \"Orders\""}, {"Limit", 1}}));
        // The item lists "total" first, but the columns are sorted by name and positions count
        // from 1.
        ASSERT_EQ(columns.size(), 2u);
        EXPECT_EQ(columns[0].name, "id");
        EXPECT_EQ(columns[0].position, 1);
        EXPECT_EQ(columns[0].type, "Attribute");
        EXPECT_EQ(columns[0].primaryKey, 1);
        EXPECT_FALSE(columns[0].notNull);
        EXPECT_EQ(columns[1].name, "total");
        EXPECT_EQ(columns[1].primaryKey, 0);
    }

    service.reply(200, items({"a", "b"}));
    // Only the leading schema is cut off. The other dot belongs to the table name and stays inside
    // the quotes.
    TablePage page = database.fetchTable("default.logs.2024", 100, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(service.body(service.requests.size() - 1),
              (json{{"Statement", "SELECT * FROM \"logs.2024\""}, {"Limit", 100}}));
    EXPECT_FALSE(page.totalCount) << "DynamoDB gives no count";
    // One empty row ID for each of the two rows: no row can be addressed for editing.
    EXPECT_EQ(page.rowIDs, (std::vector<std::optional<std::string>>(2)));
    EXPECT_FALSE(page.editable);
    // PartiQL has no offset: the items before the page are read and passed over.
    service.reply(200, items({"a", "b", "c"}));
    // Limit 2 with offset 1 asks for 3 items; the first is dropped, leaving two rows.
    page = database.fetchTable("default.logs.2024", 2, 1, std::vector<RowPredicate>{});
    EXPECT_EQ(service.body(service.requests.size() - 1),
              (json{{"Statement", "SELECT * FROM \"logs.2024\""}, {"Limit", 3}}));
    ASSERT_EQ(page.rows.size(), 2u);
    EXPECT_EQ(page.rowIDs.size(), 2u);

    service.reply(200, items({}));
    database.fetchTable("we\"ird", 10, 0, std::vector<RowPredicate>{});
    // A quote inside a name is doubled, or it would end the quoted name early.
    EXPECT_EQ(service.body(service.requests.size() - 1)["Statement"], "SELECT * FROM \"we\"\"ird\"");
}

// A refusal has to come before the network. No reply is queued for the refused calls, and the
// record must still be empty after them.
TEST(DynamoDBDatabase, RefusesFiltersAndEditsWithoutSending) {
    ScriptedService service;
    DynamoDBDatabase database = service.database();
    using Op = RowPredicate::Op;
    // The second filter has no column name and no value, but isNull needs no value, so it still
    // counts as a condition.
    for (const RowPredicate& filter :
         {RowPredicate{true, "name", Op::equals, "Ada"}, RowPredicate{true, "", Op::isNull, ""}}) {
        EXPECT_EQ(failureOf([&] { database.fetchTable("default.Users", 100, 0, std::vector<RowPredicate>{filter}); }),
                  "Filters are not supported for DynamoDB.");
    }
    const std::string refusal = "DynamoDB row editing is not supported in this build.";
    EXPECT_EQ(failureOf([&] { database.insertDefaultRow("default.Users"); }), refusal);
    EXPECT_EQ(failureOf([&] { database.deleteRow("1", "default.Users"); }), refusal);
    EXPECT_EQ(failureOf([&] { database.updateCell("default.Users", "a", "1", SQLValue::null()); }), refusal);
    EXPECT_TRUE(service.requests.empty());

    // Conditions that filter nothing are no reason to refuse.
    service.reply(200, items({"a"}));
    // The first condition has false as its first member, and the second looks for text made of
    // blanks. Neither narrows the rows, so the page is fetched.
    auto page = database.fetchTable(
        "default.Users", 100, 0,
        std::vector<RowPredicate>{{false, "name", Op::equals, "Ada"}, {true, "name", Op::contains, "  "}});
    EXPECT_EQ(page.rows.size(), 1u);
}

// The constructor itself throws, before a request can be built.
TEST(DynamoDBDatabase, ChecksRegionAndAccessKeyFirst) {
    auto transport = std::make_shared<MockHTTPTransport>();
    struct Case {
        std::string region;
        std::string accessKeyID;
        std::string failure;
    };
    // The first case lacks both region and key ID and shows that the region is checked first. The
    // region becomes part of the host name, so a blank or slash inside it is refused, while blanks
    // around it are trimmed.
    for (const Case& c :
         std::vector<Case>{{" \n", "", "Enter an AWS region."},
                           {"eu-west-1", "", "Enter an AWS access key ID."},
                           {"eu west 1", "AKID", "The AWS region can only hold letters, digits and hyphens."},
                           {"eu-west-1/x", "AKID", "The AWS region can only hold letters, digits and hyphens."}}) {
        SCOPED_TRACE(c.region);
        EXPECT_EQ(failureOf([&] { DynamoDBDatabase(c.region, c.accessKeyID, "s", transport); }), c.failure);
    }
    // Only the region is trimmed: the key ID keeps its leading blank, and an empty secret is
    // accepted.
    DynamoDBDatabase database("\tcn-north-1 ", " AKID", "", transport);
    EXPECT_EQ(database.region(), "cn-north-1");
    EXPECT_EQ(database.credentials(), (AWSSigV4::Credentials{" AKID", "", std::nullopt}));
    // This region has its own domain ending, amazonaws.com.cn.
    EXPECT_EQ(DynamoDBAPIClient::endpointURL("cn-north-1"), "https://dynamodb.cn-north-1.amazonaws.com.cn/");
}

} // namespace
} // namespace velm
