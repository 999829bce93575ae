/*
 * Checks both directions between BSON and text: stored documents and their ids written out for
 * display, and typed JSON read into filters and pipelines. Stored documents are built with libbson
 * or byte by byte and handed over as byte spans; parsed ones are compared through canonical
 * extended JSON, which makes number types visible. Damaged BSON must still give text without
 * throwing, whereas JSON of the wrong shape must throw MongoError.
 */
#include "Mongo/MongoBSON.h"

#include "Mongo/MongoError.h"

#include <bson/bson.h>
#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

using namespace velm;

namespace {

// Owns one libbson document and destroys it once. Copying is disabled because two copies could
// free the same buffer.
struct BSON {
    bson_t document = BSON_INITIALIZER;
    BSON() = default;
    BSON(const BSON&) = delete;
    ~BSON() { bson_destroy(&document); }
    // A view, not a copy: it holds only until the next append or the end of this object.
    std::span<const std::uint8_t> bytes() const { return {bson_get_data(&document), document.len}; }
};

std::string canonical(const MongoBSONDocument& document) {
    // The library allocates this string, so it is copied before bson_free releases it.
    char* json = bson_as_canonical_extended_json(document.get(), nullptr);
    std::string out = json;
    bson_free(json);
    return out;
}

bson_oid_t oid() {
    bson_oid_t value;
    bson_oid_init_from_string(&value, "0123456789abcdef01234567");
    return value;
}

} // namespace

TEST(MongoBSON, WritesADocumentAsTheGridShowsIt) {
    BSON doc;
    bson_oid_t id = oid();
    BSON_APPEND_OID(&doc.document, "_id", &id);
    BSON_APPEND_UTF8(&doc.document, "name", "say \"hi\" \\ \n\t\x01 \xC3\xA9");
    BSON_APPEND_INT32(&doc.document, "n", -5);
    // This is 2^53 + 1, which a double cannot hold; a detour through double would print
    // 9007199254740992.
    BSON_APPEND_INT64(&doc.document, "big", 9007199254740993);
    BSON_APPEND_DOUBLE(&doc.document, "whole", 2.0);
    BSON_APPEND_DOUBLE(&doc.document, "tenth", 0.1);
    BSON_APPEND_BOOL(&doc.document, "ok", true);
    // Nested documents write into their parent's buffer, so each must be ended, innermost first,
    // before its parent takes another member. An array is a document whose keys are "0", "1", "2".
    bson_t sub, list, inner;
    BSON_APPEND_DOCUMENT_BEGIN(&doc.document, "sub", &sub);
    BSON_APPEND_ARRAY_BEGIN(&sub, "list", &list);
    BSON_APPEND_INT32(&list, "0", 1);
    BSON_APPEND_UTF8(&list, "1", "y");
    BSON_APPEND_DOCUMENT_BEGIN(&list, "2", &inner);
    bson_append_document_end(&list, &inner);
    bson_append_array_end(&sub, &list);
    bson_append_document_end(&doc.document, &sub);
    BSON_APPEND_NULL(&doc.document, "nothing");
    // Zero milliseconds since the epoch gives 1970-01-01T00:00:00Z. The expected text has a space
    // before this value's colon, unlike the members around it.
    BSON_APPEND_DATE_TIME(&doc.document, "at", 0);

    EXPECT_EQ(MongoBSON::documentText(doc.bytes()),
              "{\"_id\": ObjectId(\"0123456789abcdef01234567\"), \"name\": \"say \\\"hi\\\" \\\\ \\n\\t\\u{1} \xC3\xA9\", "
              "\"n\": -5, \"big\": 9007199254740993, \"whole\": 2.0, \"tenth\": 0.1, \"ok\": true, "
              "\"sub\": {\"list\": [1, \"y\", {}]}, \"nothing\": null, \"at\": { \"$date\" : \"1970-01-01T00:00:00Z\" }}");
    EXPECT_EQ(MongoBSON::idText(doc.bytes()), "0123456789abcdef01234567");
}

TEST(MongoBSON, WritesTheIdInItsPlainForm) {
    BSON text, number, real, document, none;
    BSON_APPEND_UTF8(&text.document, "_id", "order-7");
    BSON_APPEND_INT64(&number.document, "_id", 42);
    BSON_APPEND_DOUBLE(&real.document, "_id", 1.5);
    bson_t sub;
    BSON_APPEND_DOCUMENT_BEGIN(&document.document, "_id", &sub);
    BSON_APPEND_UTF8(&sub, "k", "v");
    bson_append_document_end(&document.document, &sub);
    BSON_APPEND_UTF8(&none.document, "name", "x");
    // A string id loses its quotes, but a string inside a document id keeps them. A document
    // without _id gives empty text, not an error.
    EXPECT_EQ(MongoBSON::idText(text.bytes()), "order-7");
    EXPECT_EQ(MongoBSON::idText(number.bytes()), "42");
    EXPECT_EQ(MongoBSON::idText(real.bytes()), "1.5");
    EXPECT_EQ(MongoBSON::idText(document.bytes()), "{\"k\": \"v\"}");
    EXPECT_EQ(MongoBSON::idText(none.bytes()), "");
}

TEST(MongoBSON, SurvivesMalformedAndDeeplyNestedDocuments) {
    BSON doc;
    BSON_APPEND_UTF8(&doc.document, "_id", "x");
    // Neither byte is valid UTF-8, and each becomes its own replacement character, EF BF BD.
    BSON_APPEND_UTF8(&doc.document, "bad", "\xFF\xFE");
    std::vector<std::uint8_t> bytes(doc.bytes().begin(), doc.bytes().end());
    EXPECT_EQ(MongoBSON::documentText(bytes), "{\"_id\": \"x\", \"bad\": \"\xEF\xBF\xBD\xEF\xBF\xBD\"}");
    // Tries every shorter prefix, from no bytes to one byte short, each in a vector of exactly
    // that size.
    for (std::size_t cut = 0; cut < bytes.size(); ++cut) {
        std::vector<std::uint8_t> part(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
        EXPECT_NO_THROW(MongoBSON::documentText(part));
        EXPECT_NO_THROW(MongoBSON::idText(part));
    }
    // A declared length past the end, and a member that claims more bytes than the document has.
    std::vector<std::uint8_t> lying = bytes;
    // The length is little-endian and the document has 28 bytes, so changing its low byte from 28
    // to 255 claims far more than there is.
    lying[0] = 0xFF;
    EXPECT_EQ(MongoBSON::documentText(lying), "{}");
    std::vector<std::uint8_t> longString = bytes;
    // Index 9 follows the document length (4), the type byte (1) and "_id" with its zero (4). The
    // true string length is 2; 127 runs past the end.
    longString[4 + 1 + 4] = 0x7F; // the length of "_id"'s string
    EXPECT_NO_THROW(MongoBSON::documentText(longString));

    // 150 levels of {"a": {...}} end in a marker, not in a stack overflow.
    constexpr std::size_t depth = 150;
    bson_t levels[depth];
    bson_init(&levels[0]);
    for (std::size_t i = 1; i < depth; ++i)
        BSON_APPEND_DOCUMENT_BEGIN(&levels[i - 1], "a", &levels[i]);
    // Ends the levels from the inside out, as each end completes the length of the document within
    // its parent.
    for (std::size_t i = depth - 1; i > 0; --i)
        bson_append_document_end(&levels[i - 1], &levels[i]);
    std::string text = MongoBSON::documentText({bson_get_data(&levels[0]), levels[0].len});
    // Only the outermost level is destroyed, because the inner ones share its buffer.
    bson_destroy(&levels[0]);
    EXPECT_NE(text.find("{…}"), std::string::npos);

    // A server's document of 20,000 levels, as an _id, and as the scope of a code value (which the
    // BSON library writes as JSON itself): each shows what fits its bounds, never exhausting the stack.
    constexpr std::size_t deep = 20000;
    std::vector<std::uint8_t> scope;
    for (std::size_t level = deep; level > 1; --level) {
        // Each level around the innermost 5-byte document adds 8 bytes: length 4, type 1, name 2,
        // closing zero 1. The outermost is 5 + 8 * 19999 = 159997, or FD 70 02 00 in bytes, so the
        // fourth byte can be a plain 0.
        const auto length = static_cast<std::uint32_t>(5 + 8 * (level - 1));
        scope.insert(scope.end(), {static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
                                   static_cast<std::uint8_t>(length >> 16), 0, 0x03, 'a', 0});
    }
    scope.insert(scope.end(), {5, 0, 0, 0});
    // One closing zero per level, including the innermost, whose four length bytes were written
    // just above.
    scope.insert(scope.end(), deep, 0);
    EXPECT_NE(MongoBSON::documentText(scope).find("{…}"), std::string::npos);
    bson_t nested;
    // The static document borrows the vector's bytes, so scope must stay alive and unchanged while
    // nested is in use.
    ASSERT_TRUE(bson_init_static(&nested, scope.data(), scope.size()));
    BSON withDeepID;
    BSON_APPEND_DOCUMENT(&withDeepID.document, "_id", &nested);
    EXPECT_NE(MongoBSON::idText(withDeepID.bytes()).find("{…}"), std::string::npos);
    BSON withCode;
    BSON_APPEND_CODE_WITH_SCOPE(&withCode.document, "c", "f()", &nested);
    EXPECT_NE(MongoBSON::documentText(withCode.bytes()).find("\"$code\""), std::string::npos);
}

TEST(MongoBSON, ReadsAFindBodyKeepingMemberOrder) {
    struct Case {
        std::string json;
        std::string canonical;
    };
    // Blank text means an empty filter. Whole numbers beyond 64 bits become doubles:
    // -9223372036854775809 is one below the minimum and rounds to -9223372036854775808.0, while
    // the maximum stays an exact integer. Digits in quotes stay text.
    const std::vector<Case> cases = {
        {"", "{ }"},
        {" \n ", "{ }"},
        {R"({"z": 1, "a": "x", "m": true})",
         R"({ "z" : { "$numberInt" : "1" }, "a" : "x", "m" : true })"},
        {R"({"n": 99999999999999999999, "m": -9223372036854775809, "k": 9223372036854775807, "s": "99999999999999999999"})",
         R"({ "n" : { "$numberDouble" : "1e+20" }, "m" : { "$numberDouble" : "-9223372036854775808.0" }, )"
         R"("k" : { "$numberLong" : "9223372036854775807" }, "s" : "99999999999999999999" })"},
        {R"({"_id": {"$oid": "0123456789abcdef01234567"}, "age": {"$gte": 1.5e2}})",
         R"({ "_id" : { "$oid" : "0123456789abcdef01234567" }, "age" : { "$gte" : { "$numberDouble" : "150.0" } } })"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.json);
        EXPECT_EQ(canonical(MongoBSON::filterDocument(c.json)), c.canonical);
    }
}

TEST(MongoBSON, RefusesBodiesThatAreNotOneDocumentOrAPipeline) {
    for (std::string json : {"{\"a\": 1", "{}).limit(5", "[{}]", "{\"a\": 1} {\"b\": 2}", "\"text\"", "{'a': 1}"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(MongoBSON::filterDocument(json), MongoError);
    }
    // A single space is refused here, although a filter accepts blanks and wholly empty text is an
    // accepted pipeline. Every element must be a document, and nothing may follow the array.
    for (std::string json : {" ", "[1]", "[{}, \"x\"]", "{\"$match\": {}}", "[{}] []"}) {
        SCOPED_TRACE(json);
        EXPECT_THROW(MongoBSON::pipelineStages(json), MongoError);
    }
}

TEST(MongoBSON, ReadsAPipelineInOrder) {
    EXPECT_EQ(canonical(MongoBSON::pipelineStages("")), "{ }");
    EXPECT_EQ(canonical(MongoBSON::pipelineStages("[]")), "{ }");
    // Stages get their position as key. The order inside $sort matters as well: b before a is a
    // different sort from a before b.
    EXPECT_EQ(canonical(MongoBSON::pipelineStages(R"([{"$match": {}}, {"$sort": {"b": 1, "a": -1}}])")),
              R"({ "0" : { "$match" : {  } }, "1" : { "$sort" : { "b" : { "$numberInt" : "1" }, )"
              R"("a" : { "$numberInt" : "-1" } } } })");
}
