#include "Web/ClickHouse/ClickHouseJSONReader.h"
#include "Web/HTTP/JSONEventReader.h"

#include "Base/VelmError.h"

#include "Failure.h"
#include "SQLValuePrinter.h"

#include <gtest/gtest.h>

#include <limits>

namespace velm {
namespace {

using test::failureOf;

// Every event as a line of text, to compare readings of the same document.
class EventLog final : public JSONEventReader::Handler {
public:
    void startObject() override { log += "{\n"; }
    void endObject() override { log += "}\n"; }
    void startArray() override { log += "[\n"; }
    void endArray() override { log += "]\n"; }
    void key(std::string_view name) override { log += "key " + std::string(name) + "\n"; }
    void string(std::string_view text) override { log += "string " + std::string(text) + "\n"; }
    void number(std::string_view text) override { log += "number " + std::string(text) + "\n"; }
    void boolean(bool value) override { log += value ? "true\n" : "false\n"; }
    void null() override { log += "null\n"; }
    std::string log;
};

// Reads `document` fed in pieces cut at `cuts`.
std::string eventsOf(std::string_view document, const std::vector<std::size_t>& cuts) {
    EventLog events;
    JSONEventReader reader(events);
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        reader.feed(document.substr(from, cut - from));
        from = cut;
    }
    reader.feed(document.substr(from));
    reader.finish();
    return events.log;
}

TEST(JSONEventReader, ReadsTheSameEventsWhereverThePiecesAreCut) {
    const std::string document =
        R"( {"a" : [1, -0.5e+3, true, false, null, "t\"\\\/\b\f\n\r\t\u00e9\ud83d\ude00x"], "": {}, "b": [[]]} )";
    const std::string whole = eventsOf(document, {});
    EXPECT_EQ(whole, "{\nkey a\n[\nnumber 1\nnumber -0.5e+3\ntrue\nfalse\nnull\nstring t\"\\/\b\f\n\r\t\xc3\xa9"
                     "\xf0\x9f\x98\x80x\n]\nkey \n{\n}\nkey b\n[\n[\n]\n]\n}\n");
    for (std::size_t cut = 1; cut < document.size(); ++cut) {
        SCOPED_TRACE(cut);
        EXPECT_EQ(eventsOf(document, {cut}), whole);
    }
    std::vector<std::size_t> everyByte;
    for (std::size_t i = 1; i < document.size(); ++i)
        everyByte.push_back(i);
    EXPECT_EQ(eventsOf(document, everyByte), whole);
    // A number at the top level ends with the input.
    EXPECT_EQ(eventsOf("12", {1}), "number 12\n");
}

TEST(JSONEventReader, RefusesMalformedDocumentsAndStaysFailed) {
    const std::vector<std::string> cases{
        "",          "   ",         "{",          "[1,]",         "[1 2]",      "{\"a\" 1}",       "{\"a\":}",
        "{1:2}",     "[01]",        "[1.]",       "[-]",          "[1e]",       "[.5]",            "[+1]",
        "[tru]",     "[nul",        "[\"a]",      "[\"\\x\"]",    "[\"\\u12g4\"]", "[\"\\ud83d\"]", "[\"\\ude00\"]",
        "[\"\\ud83dx\"]", "[\"a\nb\"]", "[1]]",     "{} {}",        "[}",         "{]",              "'a'",
    };
    for (const std::string& document : cases) {
        SCOPED_TRACE(document);
        EventLog events;
        JSONEventReader reader(events);
        std::string failure = failureOf([&] {
            reader.feed(document);
            reader.finish();
        });
        EXPECT_TRUE(failure.starts_with("The data couldn't be read")) << failure;
        EXPECT_NE(failureOf([&] { reader.feed("[]"); }), "(no failure)");
    }
}

TEST(JSONEventReader, HoldsDeepNestingWithoutRecursion) {
    EventLog events;
    JSONEventReader reader(events);
    reader.feed(std::string(200000, '['));
    reader.feed(std::string(200000, ']'));
    reader.finish();
    EXPECT_EQ(events.log.size(), 800000u);
}

ClickHouseJSONReader readAll(std::string_view body, std::int64_t limit, std::size_t pieceSize) {
    ClickHouseJSONReader reader(limit);
    for (std::size_t at = 0; at < body.size(); at += pieceSize)
        if (!reader.feed(body.substr(at, pieceSize)))
            break;
    reader.finish();
    return reader;
}

TEST(ClickHouseJSONReader, ReadsRowsByColumnNameInAnyPieceSize) {
    const std::string body = R"J({
	"meta": [{"name": "id", "type": "UInt64"}, {"name": "tags", "type": "Array(String)"},
	         {"name": "n", "type": "Nullable(Float64)"}, {"name": "id2", "type": "x"}],
	"data": [
		{"id": "18446744073709551615", "tags": ["a", "b\"c", {"k": [1, null]}], "n": 1.0, "id2": 9223372036854775808},
		{"n": null, "id": 7, "extra": {"x": [1]}, "tags": []},
		{"id": -9223372036854775808, "n": 2.5, "id": 8, "id2": 1e300}
	],
	"rows": 3,
	"statistics": {"elapsed": 0.001}
})J";
    const std::vector<SQLRow> expected{
        {SQLValue::text("18446744073709551615"), SQLValue::text(R"(["a","b\"c",{"k":[1,null]}])"), SQLValue::integer(1),
         SQLValue::real(9223372036854775808.0)},
        {SQLValue::integer(7), SQLValue::text("[]"), SQLValue::null(), SQLValue::null()},
        {SQLValue::integer(8), SQLValue::null(), SQLValue::real(2.5), SQLValue::real(1e300)},
    };
    for (std::size_t pieceSize : {body.size(), std::size_t{1}, std::size_t{7}, std::size_t{64}}) {
        SCOPED_TRACE(pieceSize);
        ClickHouseJSONReader reader = readAll(body, std::numeric_limits<std::int64_t>::max(), pieceSize);
        EXPECT_EQ(reader.columns(), (std::vector<std::string>{"id", "tags", "n", "id2"}));
        EXPECT_EQ(reader.rows(), expected);
    }
}

TEST(ClickHouseJSONReader, ReadsCompactRowsByPosition) {
    const std::string body = R"J({"meta":[{"name":"a"},{"name":"b"}],
        "data":[["1", [2, {"x": "y"}]], [null], [3, 4, 5], []], "rows": 4})J";
    for (std::size_t pieceSize : {body.size(), std::size_t{1}, std::size_t{5}}) {
        SCOPED_TRACE(pieceSize);
        ClickHouseJSONReader reader = readAll(body, 100, pieceSize);
        EXPECT_EQ(reader.rows(), (std::vector<SQLRow>{{SQLValue::text("1"), SQLValue::text(R"([2,{"x":"y"}])")},
                                                      {SQLValue::null(), SQLValue::null()},
                                                      {SQLValue::integer(3), SQLValue::integer(4)},
                                                      {SQLValue::null(), SQLValue::null()}}));
    }
}

TEST(ClickHouseJSONReader, StopsWantingInputOnceTheRowLimitIsReached) {
    const std::string head = R"({"meta":[{"name":"n"}],"data":[{"n":1},{"n":2},)";
    ClickHouseJSONReader reader(2);
    // Once a row past the limit begins, the rest of the reply is never needed, so a cut-off tail is no error.
    EXPECT_TRUE(reader.feed(head));
    EXPECT_FALSE(reader.feed("{garbage"));
    EXPECT_FALSE(reader.feed("more"));
    reader.finish();
    EXPECT_EQ(reader.rows(), (std::vector<SQLRow>{{SQLValue::integer(1)}, {SQLValue::integer(2)}}));
    EXPECT_TRUE(reader.more());
    // A result of exactly the limit is whole.
    ClickHouseJSONReader exact(2);
    EXPECT_TRUE(exact.feed(head.substr(0, head.size() - 1) + "],\"rows\":2}"));
    exact.finish();
    EXPECT_EQ(exact.rows().size(), 2u);
    EXPECT_FALSE(exact.more());

    ClickHouseJSONReader onePiece(2);
    EXPECT_FALSE(onePiece.feed(head + "{\"n\":3}]Code: 241. DB::Exception: Memory limit exceeded"));
    onePiece.finish();
    EXPECT_EQ(onePiece.rows().size(), 2u);

    ClickHouseJSONReader none(0);
    EXPECT_FALSE(none.feed(head));
    none.finish();
    EXPECT_EQ(none.columns(), (std::vector<std::string>{"n"}));
    EXPECT_TRUE(none.rows().empty());
}

TEST(ClickHouseJSONReader, TreatsOddShapesAsTheWholeDocumentWould) {
    // "meta" with an element that is not an object gives no columns; "data" likewise gives no rows.
    auto reader = readAll(R"({"meta":[{"name":"a"},"b"],"data":[{"a":1}]})", 10, 3);
    EXPECT_TRUE(reader.columns().empty());
    reader = readAll(R"({"meta":[{"name":"a"},{"name":5},{"type":"x"}],"data":[{"a":1},2]})", 10, 3);
    EXPECT_EQ(reader.columns(), (std::vector<std::string>{"a"}));
    EXPECT_TRUE(reader.rows().empty());
    EXPECT_TRUE(readAll(" \n ", 10, 1).rows().empty());

    const std::vector<std::pair<std::string, std::string>> failures{
        {"[]", "Unexpected ClickHouse response."},
        {"7", "The data couldn't be read because it isn't in the correct format. (The top level is not an object or "
              "an array.)"},
        {"Code: 60. DB::Exception: Table default.x doesn't exist.", "The data couldn't be read"},
        {R"({"meta":[{"name":"n"}],"data":[{"n":1e999}]})", "The data couldn't be read"},
        {R"({"meta":[{"name":"n"}],"data":[{"n":1},)", "The data couldn't be read"},
    };
    for (const auto& [body, message] : failures) {
        SCOPED_TRACE(body);
        std::string failure = failureOf([&] { readAll(body, 10, 5); });
        EXPECT_TRUE(failure.starts_with(message)) << failure;
    }
}

} // namespace
} // namespace velm
