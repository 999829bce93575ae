/*
 * Drives a RedisConnection over real loopback sockets and checks what it sends, returns and
 * refuses. Most tests start a LoopbackPeer with a script; answering() builds one that reads
 * commands through a ScriptedServer, notes them in a shared Seen and gives a fixed answer to each
 * in turn. The connection is then opened on the peer's port through at(), and its replies or
 * failure text are compared. Where recorded commands are compared, the peer is joined first, so
 * that the list is complete. Python peers play servers that never stop talking or do not speak
 * TLS.
 */
#include "Redis/RedisConnection.h"

#include "Base/VelmError.h"
#include "Redis/Protocol/RedisReplyParser.h"
#include "Redis/RedisServerError.h"

#include "Failure.h"
#include "RedisReplyPrinter.h"
#include "HostilePeer.h"
#include "LoopbackPeer.h"

#include <gtest/gtest.h>

#include <mutex>

namespace velm {
namespace {

using test::failureOf;
using test::LoopbackPeer;
using namespace std::chrono_literals;

// The server side of a scripted peer: reads the client's commands and answers with given bytes.
class ScriptedServer {
public:
    explicit ScriptedServer(int fd) : fd_(fd) {}

    // The next command as its list of arguments; none when the client went away.
    std::optional<std::vector<std::string>> readCommand() {
        // The parser is asked before the socket, because one read can bring several pipelined
        // commands; reading first would wait for bytes that have already come. A client's command
        // travels as an array of bulk strings, which is also a valid reply, so the reply parser
        // can take it apart.
        for (;;) {
            if (auto reply = parser_.next()) {
                std::vector<std::string> arguments;
                for (const auto& element : reply->elements())
                    arguments.push_back(element.text());
                return arguments;
            }
            const std::string bytes = LoopbackPeer::readSome(fd_, 4096);
            if (bytes.empty())
                return std::nullopt;
            parser_.receive({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()});
        }
    }
    void answer(const std::string& bytes) { LoopbackPeer::writeAll(fd_, bytes); }

private:
    int fd_;
    // Lives as long as the server object, so bytes read past the end of one command are there for
    // the next readCommand().
    RedisReplyParser parser_;
};

// What a scripted peer saw, read by the test after the peer finished.
struct Seen {
    // Taken while the peer adds a command. The tests compare the list after join(), when nothing
    // is added to it any more.
    std::mutex mutex;
    std::vector<std::vector<std::string>> commands;
    void add(std::vector<std::string> command) {
        std::lock_guard lock(mutex);
        commands.push_back(std::move(command));
    }
};

// The short timeout lets the tests with a silent peer fail quickly; those with a Python peer raise
// it.
RedisConfiguration at(std::uint16_t port) {
    RedisConfiguration configuration;
    configuration.host = "127.0.0.1";
    configuration.port = port;
    configuration.timeout = 300ms;
    return configuration;
}

// A peer that answers each command with the next of `answers`, recording the commands.
LoopbackPeer::Script answering(Seen& seen, std::vector<std::string> answers) {
    // The script can run after this function has returned, so it holds its own copy of the
    // answers. It keeps only a reference to seen, which must therefore be declared before the peer
    // and outlive it.
    return [&seen, answers](int fd) {
        ScriptedServer server(fd);
        for (const auto& answer : answers) {
            auto command = server.readCommand();
            if (!command)
                return;
            // Recorded before the answer goes out: once the client holds its reply, the command is
            // in the list. The handshake count in the first test relies on this order.
            seen.add(*command);
            server.answer(answer);
        }
        LoopbackPeer::waitForClose(fd);
    };
}

using Commands = std::vector<std::vector<std::string>>;

TEST(RedisConnection, AuthenticatesAndSelectsBeforeItIsHandedOut) {
    struct Case {
        const char* name;
        std::optional<std::string> username;
        std::optional<std::string> password;
        std::optional<std::int64_t> database;
        // Gives both the commands the handshake must send and, by its length, the number of +OK
        // answers the peer has ready.
        Commands expected;
    };
    // The password goes out with its spaces, since nothing is trimmed at this level, and a
    // username without a password sends no AUTH at all. Database 0 still gets its SELECT; only a
    // missing index sends none.
    const std::vector<Case> cases{
        {"nothing to send", std::nullopt, std::nullopt, std::nullopt, {}},
        {"password alone", std::nullopt, " pass word ", std::nullopt, {{"AUTH", " pass word "}}},
        {"ACL user and database", "ann", "secret", 3, {{"AUTH", "ann", "secret"}, {"SELECT", "3"}}},
        {"database 0 without password", "ann", std::nullopt, 0, {{"SELECT", "0"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Seen seen;
        {
            // For the ACL case the peer answers +OK to AUTH, +OK to SELECT and +PONG to PING.
            std::vector<std::string> answers(c.expected.size(), "+OK\r\n");
            answers.push_back("+PONG\r\n");
            LoopbackPeer peer(answering(seen, answers));
            auto configuration = at(peer.port());
            configuration.username = c.username;
            configuration.password = c.password;
            configuration.databaseIndex = c.database;
            RedisConnection connection(configuration);
            // Counted before the first send(), which shows that the constructor itself does the
            // handshake.
            const std::size_t handshake = seen.commands.size();
            EXPECT_EQ(connection.send({"PING"}), RedisReply::simpleString("PONG"));
            // The script ends by waiting for the client to leave, so the close has to come before
            // the join.
            connection.close();
            peer.join();
            EXPECT_EQ(handshake, c.expected.size());
        }
        Commands expected = c.expected;
        expected.push_back({"PING"});
        EXPECT_EQ(seen.commands, expected);
    }
}

TEST(RedisConnection, FailsToOpenOnARefusedLoginOrANegativeDatabase) {
    Seen seen;
    LoopbackPeer peer(answering(seen, {"-WRONGPASS invalid username-password pair or user is disabled.\r\n"}));
    auto configuration = at(peer.port());
    configuration.password = "wrong";
    configuration.databaseIndex = 2;
    EXPECT_EQ(failureOf([&] { RedisConnection connection(configuration); }),
              "(Redis) WRONGPASS invalid username-password pair or user is disabled.");
    peer.join();
    EXPECT_EQ(seen.commands, (Commands{{"AUTH", "wrong"}}));

    // Refused before any connection is tried: nothing listens on this port.
    auto negative = at(test::closedPort());
    negative.databaseIndex = -1;
    EXPECT_EQ(failureOf([&] { RedisConnection connection(negative); }),
              "The Redis database index must not be negative.");
}

TEST(RedisConnection, ClosesAConnectionThatReceivesAReplyNoCommandAskedFor) {
    // Three replies to one GET: the second must never be taken as the answer to the next command.
    for (const char* extra : {"$1\r\nb\r\n$1\r\nc\r\n", "$5\r\npart"}) {
        SCOPED_TRACE(extra);
        Seen seen;
        // The first extra holds two whole surplus replies; the second announces 5 bytes and brings
        // 4, so even an unfinished surplus reply must count. The +PONG is ready for a PING that
        // must not arrive.
        LoopbackPeer peer(answering(seen, {std::string("$1\r\na\r\n") + extra, "+PONG\r\n"}));
        RedisConnection connection(at(peer.port()));
        const std::string outOfStep = "The Redis server at 127.0.0.1:" + std::to_string(peer.port()) +
                                      " sent a reply that no command asked for, so its replies no longer match "
                                      "the commands; the connection was closed. Reconnect to go on.";
        std::string first;
        try {
            first = connection.send({"GET", "k"}).text();
        } catch (const VelmError& error) {
            first = error.text();
        }
        // The extra bytes came with the reply (refused at once) or just after it (refused before the
        // next command is sent).
        if (first == "a")
            EXPECT_EQ(failureOf([&] { connection.send({"PING"}); }), outOfStep);
        else
            EXPECT_EQ(first, outOfStep);
        EXPECT_TRUE(connection.isClosed());
        EXPECT_EQ(failureOf([&] { connection.send({"PING"}); }), "The Redis connection is closed.");
        peer.join();
        EXPECT_EQ(seen.commands, (Commands{{"GET", "k"}}));
    }
}

TEST(RedisConnection, KeepsTheConnectionAfterAnErrorReply) {
    Seen seen;
    LoopbackPeer peer(answering(seen, {"-WRONGTYPE Operation against a key holding the wrong kind of value\r\n",
                                       "$3\r\nbar\r\n"}));
    RedisConnection connection(at(peer.port()));
    try {
        connection.send({"LLEN", "foo"});
        ADD_FAILURE() << "no failure";
    } catch (const RedisServerError& error) {
        EXPECT_EQ(error.line(), "WRONGTYPE Operation against a key holding the wrong kind of value");
        EXPECT_STREQ(error.what(), "(Redis) WRONGTYPE Operation against a key holding the wrong kind of value");
    }
    // An error reply is complete, so replies and commands still match and the next GET gets its
    // own answer.
    EXPECT_FALSE(connection.isClosed());
    EXPECT_EQ(connection.send({"GET", "foo"}), RedisReply::bulkString("bar"));
}

TEST(RedisConnection, PipelinesCommandsAndKeepsErrorRepliesInPlace) {
    Seen seen;
    std::vector<std::string> answers;
    Commands commands;
    for (int i = 0; i < 2500; ++i) {
        commands.push_back({"TYPE", "k" + std::to_string(i)});
        // Only command 1700 is refused. sendEach() gives that refusal back as a value in its
        // place, where send() would throw, so reply i still belongs to command i.
        answers.push_back(i == 1700 ? "-NOPERM no\r\n" : "+hash\r\n");
    }
    LoopbackPeer peer(answering(seen, answers));
    RedisConnection connection(at(peer.port()));
    const auto replies = connection.sendEach(commands);
    ASSERT_EQ(replies.size(), commands.size());
    EXPECT_EQ(replies[0], RedisReply::simpleString("hash"));
    EXPECT_EQ(replies[1700], RedisReply::error("NOPERM no"));
    EXPECT_EQ(replies[2499], RedisReply::simpleString("hash"));
    connection.close();
    peer.join();
    EXPECT_EQ(seen.commands, commands);
}

// Each failure of the stream or of the server's bytes closes the connection for good.
TEST(RedisConnection, ClosesOnSilenceAMalformedReplyOrAPeerThatLeaves) {
    struct Case {
        const char* name;
        std::function<void(ScriptedServer&, int)> script;
        std::string failure;
    };
    // The scripts that wait for the close leave the client to run into its timeout or to give up
    // by itself. The last one returns at once, so the peer leaves after one of the two announced
    // array elements.
    const std::vector<Case> cases{
        {"silent", [](ScriptedServer& server, int fd) { server.readCommand(); LoopbackPeer::waitForClose(fd); },
         "timed out."},
        {"half a reply, then silence",
         [](ScriptedServer& server, int fd) {
             server.readCommand();
             // Ten bytes are announced and three sent, so the timeout must also hold for a reply
             // already begun.
             server.answer("$10\r\nabc");
             LoopbackPeer::waitForClose(fd);
         },
         "timed out."},
        {"malformed", [](ScriptedServer& server, int fd) { server.readCommand(); server.answer("?what\r\n"); LoopbackPeer::waitForClose(fd); },
         "The Redis server sent a reply of an unknown type."},
        {"leaves mid-reply", [](ScriptedServer& server, int) { server.readCommand(); server.answer("*2\r\n:1\r\n"); },
         "closed."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LoopbackPeer peer([&](int fd) {
            ScriptedServer server(fd);
            c.script(server, fd);
        });
        RedisConnection connection(at(peer.port()));
        // The stream's failures name the server; the server's own malformed bytes are a sentence of their own.
        const std::string failure = c.failure.starts_with("The Redis server")
                                        ? c.failure
                                        : "The Redis connection to 127.0.0.1:" + std::to_string(peer.port()) + " " +
                                              c.failure;
        EXPECT_EQ(failureOf([&] { connection.send({"GET", "k"}); }), failure);
        EXPECT_TRUE(connection.isClosed());
        EXPECT_EQ(failureOf([&] { connection.send({"PING"}); }), "The Redis connection is closed.");
        connection.close();
        peer.join();
    }
}

// Servers that keep talking: one reply is bounded in values (an endless array) and in time as a
// whole (an array dripped slowly enough to meet each read's bound).
TEST(RedisConnection, BoundsOneReplyInSizeAndTime) {
    {
        test::HostilePeer peer("redis_peer.py", {"--mode", "endless"});
        RedisConfiguration configuration = at(static_cast<std::uint16_t>(peer.port()));
        configuration.timeout = 10s; // the peer is a Python process on a loaded machine
        RedisConnection connection(configuration);
        // The array never ends, so the client has to stop at its own limit while the reply is
        // still coming in.
        EXPECT_EQ(failureOf([&] { connection.send({"LRANGE", "k", "0", "-1"}); }),
                  "The Redis server sent a reply of more than 1048576 values, more than the client accepts in one "
                  "reply.");
        EXPECT_TRUE(connection.isClosed());
    }
    {
        test::HostilePeer peer("redis_peer.py", {"--mode", "drip", "--interval", "0.1"});
        RedisConfiguration configuration = at(static_cast<std::uint16_t>(peer.port()));
        configuration.timeout = 10s;      // each element comes well within it
        // Far below the timeout above, so that only the bound on the whole reply can end this one.
        configuration.replyTimeout = 1s; // the reply as a whole does not
        RedisConnection connection(configuration);
        EXPECT_EQ(failureOf([&] { connection.send({"LRANGE", "k", "0", "-1"}); }),
                  "The Redis server at 127.0.0.1:" + std::to_string(peer.port()) +
                      " took more than 1 second to send one reply, so the connection was closed. Ask for less at a "
                      "time, or check the server.");
        EXPECT_TRUE(connection.isClosed());
    }
}

// TLS against a server without it: a sentence about the situation, not the TLS library's words.
TEST(RedisConnection, SaysWhenTheServerDoesNotSpeakTLS) {
    test::HostilePeer peer("redis_peer.py", {"--mode", "plain"});
    RedisConfiguration configuration = at(static_cast<std::uint16_t>(peer.port()));
    // Naming a TLS server is what makes this configuration use TLS; nothing else here asks for it.
    configuration.tlsServerName = "127.0.0.1";
    configuration.timeout = 10s; // the peer is a Python process on a loaded machine
    EXPECT_EQ(failureOf([&] { RedisConnection connection(configuration); }),
              "The server at 127.0.0.1:" + std::to_string(peer.port()) +
                  " does not speak TLS. Set SSL mode to Disable for a server without TLS.");
}

TEST(RedisConnection, TimesOutWhenTheServerNeverAnswersTheLogin) {
    // The peer never reads or answers, so AUTH stays without a reply until the 300 ms of at() are
    // over.
    LoopbackPeer peer([](int fd) { LoopbackPeer::waitForClose(fd); });
    auto configuration = at(peer.port());
    configuration.password = "secret";
    EXPECT_EQ(failureOf([&] { RedisConnection connection(configuration); }),
              "The Redis connection to 127.0.0.1:" + std::to_string(peer.port()) + " timed out.");
    // The peer waits for the client to leave, so the failed constructor must have closed its
    // socket for this to return.
    peer.join();
}

} // namespace
} // namespace velm
