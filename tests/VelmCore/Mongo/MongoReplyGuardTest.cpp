#include "Mongo/MongoDriverDatabase.h"

#include "Failure.h"
#include "HostilePeer.h"
#include "Mongo/MongoError.h"
#include "Mongo/MongoWireCheck.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

using namespace velm;

namespace {

struct SpoiledReply {
    const char* mode;
    bool isTLS;
    std::string expected; // "PORT" stands for the peer's port
};

std::string withPort(std::string text, int port) {
    for (std::size_t at = text.find("PORT"); at != std::string::npos; at = text.find("PORT"))
        text.replace(at, 4, std::to_string(port));
    return text;
}

std::string environmentValue(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

} // namespace

// The peer answers the handshake and ping properly and spoils its answer to find. Each spoiled reply
// fails the read with a sentence naming the server, the process lives on, and the database object
// can still be closed.
TEST(MongoReplyGuard, RefusesASpoiledReplyBeforeTheClientLibraryParsesIt) {
    const std::string malformed = " sent a malformed reply (";
    const std::vector<SpoiledReply> cases = {
        {"overrun", false,
         "The MongoDB server at 127.0.0.1:PORT sent a malformed reply (a document's length runs past the end of its "
         "message). Check that 127.0.0.1:PORT is a MongoDB server and not another service."},
        {"truncated", false,
         "The MongoDB server at 127.0.0.1:PORT closed the connection in the middle of a reply. Check the server's "
         "log, then connect again."},
        {"huge", false,
         "The MongoDB server at 127.0.0.1:PORT announced a reply of 2147483647 bytes, more than the 48 MiB a MongoDB "
         "message may have. Check that 127.0.0.1:PORT is a MongoDB server."},
        {"sections", false,
         "The MongoDB server at 127.0.0.1:PORT sent a malformed reply (a message holds a section of unknown kind 7). "
         "Check that 127.0.0.1:PORT is a MongoDB server and not another service."},
        // libbson's validator recursed once per level and overflowed the stack on this one.
        {"deep", false,
         "The MongoDB server at 127.0.0.1:PORT sent a malformed reply (documents nest more than 150 levels deep). "
         "Check that 127.0.0.1:PORT is a MongoDB server and not another service."},
        {"overrun", true,
         "The MongoDB server at 127.0.0.1:PORT sent a malformed reply (a document's length runs past the end of its "
         "message). Check that 127.0.0.1:PORT is a MongoDB server and not another service."},
    };
    for (const SpoiledReply& spoiled : cases) {
        SCOPED_TRACE(std::string(spoiled.mode) + (spoiled.isTLS ? " over TLS" : ""));
        std::vector<std::string> arguments = {"--mode", spoiled.mode};
        SavedConnection connection;
        connection.driver = DatabaseDriver::mongodb;
        connection.sslMode = SSLMode::disable;
        if (spoiled.isTLS) {
            if (environmentValue("VELM_TEST_CA").empty()) {
                if (environmentValue("CI") == "true")
                    FAIL() << "VELM_TEST_CA is not set";
                continue;
            }
            arguments.insert(arguments.end(), {"--tls-cert", environmentValue("VELM_TEST_SERVER_CERT"), "--tls-key",
                                               environmentValue("VELM_TEST_SERVER_KEY")});
        }
        test::HostilePeer peer("mongo_peer.py", arguments);
        if (spoiled.isTLS)
            connection.httpURL = "mongodb://127.0.0.1:" + std::to_string(peer.port()) +
                                 "/velm?tls=true&tlsCAFile=" + environmentValue("VELM_TEST_CA");
        MongoDriverDatabase database(connection, "", "127.0.0.1", peer.port());
        EXPECT_EQ(test::failureOf([&] { database.fetchTable("items", 10, 0, {}); }),
                  withPort(spoiled.expected, peer.port()));
        EXPECT_EQ(test::failureOf([&] { database.execute("db.items.aggregate([])", 10); }),
                  withPort(spoiled.expected, peer.port()))
            << "a second command on a new connection is refused alike";
        database.close();
    }
}

// A server whose handshake reply nests 20,000 documents deep: opening the profile fails with the
// sentence, and the process lives on.
TEST(MongoReplyGuard, RefusesADeepHandshakeReplyWhenOpening) {
    test::HostilePeer peer("mongo_peer.py", {"--mode", "deep-hello"});
    SavedConnection connection;
    connection.driver = DatabaseDriver::mongodb;
    connection.sslMode = SSLMode::disable;
    EXPECT_EQ(test::failureOf([&] { MongoDriverDatabase database(connection, "", "127.0.0.1", peer.port()); }),
              withPort("The MongoDB server at 127.0.0.1:PORT sent a malformed reply (documents nest more than 150 "
                       "levels deep). Check that 127.0.0.1:PORT is a MongoDB server and not another service.",
                       peer.port()));
}

namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> values) {
    std::vector<std::uint8_t> out;
    for (int value : values)
        out.push_back(static_cast<std::uint8_t>(value));
    return out;
}

void putLength(std::vector<std::uint8_t>& message, std::size_t at, std::uint32_t value) {
    for (int i = 0; i < 4; ++i)
        message[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// A message with the given operation code and body; its header's length is set to fit.
std::vector<std::uint8_t> message(int opCode, std::vector<std::uint8_t> body) {
    std::vector<std::uint8_t> out = bytes({0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, opCode & 0xFF, (opCode >> 8) & 0xFF, 0,
                                           0});
    out.insert(out.end(), body.begin(), body.end());
    putLength(out, 0, static_cast<std::uint32_t>(out.size()));
    return out;
}

// {"ok": 1} as BSON: 13 bytes.
const std::vector<std::uint8_t> okDocument = bytes({13, 0, 0, 0, 0x10, 'o', 'k', 0, 1, 0, 0, 0, 0});

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& part : parts)
        out.insert(out.end(), part.begin(), part.end());
    return out;
}

// {"a": {"a": ... {}}}: `levels` documents in all, the outermost included.
std::vector<std::uint8_t> nested(std::size_t levels) {
    std::vector<std::uint8_t> out;
    for (std::size_t level = levels; level > 1; --level) {
        out.insert(out.end(), {0, 0, 0, 0, 0x03, 'a', 0});
        putLength(out, out.size() - 7, static_cast<std::uint32_t>(5 + 8 * (level - 1)));
    }
    out.insert(out.end(), {5, 0, 0, 0});
    out.insert(out.end(), levels, 0);
    return out;
}

// {"c": code with scope, the scope being `scope`}.
std::vector<std::uint8_t> codeWithScope(const std::vector<std::uint8_t>& scope) {
    std::vector<std::uint8_t> element = concat({bytes({0, 0, 0, 0, 2, 0, 0, 0, 'x', 0}), scope});
    putLength(element, 0, static_cast<std::uint32_t>(element.size()));
    std::vector<std::uint8_t> out = concat({bytes({0, 0, 0, 0, 0x0F, 'c', 0}), element, bytes({0})});
    putLength(out, 0, static_cast<std::uint32_t>(out.size()));
    return out;
}

// One OP_MSG whose body is `document`.
std::vector<std::uint8_t> bodyMessage(const std::vector<std::uint8_t>& document) {
    return message(2013, concat({bytes({0, 0, 0, 0, 0}), document}));
}

} // namespace

TEST(MongoWireCheck, AcceptsWellFormedMessagesAndNamesWhatIsWrongWithOthers) {
    std::vector<std::uint8_t> sequence = concat({bytes({1, 0, 0, 0, 0, 'd', 0}), okDocument, okDocument});
    putLength(sequence, 1, static_cast<std::uint32_t>(sequence.size() - 1));
    std::vector<std::uint8_t> nestedLie = okDocument;
    nestedLie[4] = 0x03; // the int32 1 read as an embedded document of length 1
    std::vector<std::uint8_t> wrongHeader = message(2013, concat({bytes({0, 0, 0, 0, 0}), okDocument}));
    wrongHeader[0] += 1;
    std::vector<std::uint8_t> shortScope = codeWithScope(okDocument);
    shortScope[17] -= 1; // the scope's own length, one short of what its element leaves it

    const struct {
        const char* name;
        std::vector<std::uint8_t> message;
        std::optional<std::string> problem;
    } cases[] = {
        {"OP_MSG with a body", message(2013, concat({bytes({0, 0, 0, 0, 0}), okDocument})), std::nullopt},
        {"OP_MSG with a document sequence", message(2013, concat({bytes({0, 0, 0, 0, 0}), okDocument, sequence})),
         std::nullopt},
        {"OP_MSG with a checksum", message(2013, concat({bytes({1, 0, 0, 0, 0}), okDocument, bytes({9, 9, 9, 9})})),
         std::nullopt},
        {"OP_REPLY", message(1, concat({std::vector<std::uint8_t>(20, 0), okDocument})), std::nullopt},
        {"header shorter than itself", bytes({8, 0, 0, 0, 0, 0, 0, 0}), "a message is shorter than its header"},
        {"length unlike the header's", wrongHeader, "a message's length does not match its header"},
        {"document past the end", message(2013, bytes({0, 0, 0, 0, 0, 40, 0, 0, 0, 0})),
         "a document's length runs past the end of its message"},
        {"document without its end byte",
         message(2013, concat({bytes({0, 0, 0, 0, 0}), bytes({6, 0, 0, 0, 0, 1})})),
         "a document does not end where its length says"},
        {"nested document that lies", message(2013, concat({bytes({0, 0, 0, 0, 0}), nestedLie})),
         "a document is malformed"},
        {"no body", message(2013, bytes({0, 0, 0, 0})), "a message holds 0 command bodies instead of one"},
        {"two bodies", message(2013, concat({bytes({0, 0, 0, 0, 0}), okDocument, bytes({0}), okDocument})),
         "a message holds 2 command bodies instead of one"},
        {"sequence past the end", message(2013, concat({bytes({0, 0, 0, 0, 0}), okDocument, bytes({1, 99, 0, 0, 0})})),
         "a document sequence's length runs past the end of its message"},
        {"checksum flag without a checksum", message(2013, bytes({1, 0, 0, 0, 0, 0})),
         "a message is shorter than its checksum"},
        {"compressed", message(2012, bytes({0, 0, 0, 0, 0, 0, 0, 0, 0})),
         "a compressed message came, though compression was not asked for"},
        {"unknown operation", message(2004, okDocument), "a message has the unknown operation code 2004"},
        {"OP_REPLY cut short", message(1, std::vector<std::uint8_t>(12, 0)), "a reply is shorter than its fixed fields"},
        {"documents nested as deep as allowed", bodyMessage(nested(150)), std::nullopt},
        {"code with a scope", bodyMessage(codeWithScope(okDocument)), std::nullopt},
        {"documents nested one level too deep", bodyMessage(nested(151)), "documents nest more than 150 levels deep"},
        // libbson's validator recursed once per level and overflowed the stack on these.
        {"documents nested 20,000 levels deep", bodyMessage(nested(20000)), "documents nest more than 150 levels deep"},
        {"OP_REPLY nested 20,000 levels deep", message(1, concat({std::vector<std::uint8_t>(20, 0), nested(20000)})),
         "documents nest more than 150 levels deep"},
        {"a code's scope nested 20,000 levels deep", bodyMessage(codeWithScope(nested(20000))),
         "documents nest more than 150 levels deep"},
        {"a code's scope shorter than its element", bodyMessage(shortScope), "a document is malformed"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MongoWireCheck::problem(c.message), c.problem);
        // Every shorter cut of a message is refused too, never read past.
        for (std::size_t size = 0; size < c.message.size(); ++size)
            EXPECT_NE(MongoWireCheck::problem(std::span(c.message).first(size)), std::nullopt) << size;
    }
}
