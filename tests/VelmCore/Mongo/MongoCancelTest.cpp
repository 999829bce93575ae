#include "Mongo/MongoDriverDatabase.h"

#include "Base/VelmError.h"
#include "HostilePeer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <thread>

using namespace velm;

namespace {

// Whether the peer's log comes to hold `text` within ten seconds.
bool logShows(const test::HostilePeer& peer, const std::string& text) {
    for (int i = 0; i < 1000; ++i) {
        if (peer.log().find(text) != std::string::npos)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

struct Cancelled {
    bool started = false;             // the peer saw the find start before the cancel
    std::optional<VelmError> failure; // what the find threw, if it threw
};

// Runs a find on a thread of its own and cancels it once the peer runs it.
Cancelled cancelledFind(MongoDriverDatabase& database, const test::HostilePeer& peer) {
    Cancelled outcome;
    std::thread call([&] {
        try {
            database.execute("db.items.find({})", 10);
        } catch (const VelmError& error) {
            outcome.failure = error;
        }
    });
    outcome.started = logShows(peer, "running find 4101");
    database.cancel();
    call.join();
    return outcome;
}

std::unique_ptr<MongoDriverDatabase> opened(const test::HostilePeer& peer) {
    SavedConnection connection;
    connection.driver = DatabaseDriver::mongodb;
    connection.sslMode = SSLMode::disable;
    return std::make_unique<MongoDriverDatabase>(connection, "", "127.0.0.1", peer.port());
}

} // namespace

// The peer answers currentOp and killOp as a mongod does, and its find runs until killed. Cancel
// finds the find by the comment it carries, on a connection of its own, and kills exactly it: the
// call fails with the server's word, its connection surviving. A cancel with nothing running sends
// nothing, and the call after a cancelled one runs as usual.
TEST(MongoCancel, KillsTheRunningOperationAndSaysTheServerStoppedIt) {
    test::HostilePeer peer("mongo_peer.py", {"--mode", "killable"});
    std::unique_ptr<MongoDriverDatabase> database = opened(peer);
    database->cancel();

    const Cancelled cancelled = cancelledFind(*database, peer);
    ASSERT_TRUE(cancelled.started);
    ASSERT_TRUE(cancelled.failure);
    EXPECT_EQ(cancelled.failure->text(), "operation was interrupted");
    EXPECT_TRUE(cancelled.failure->connectionSurvived());
    EXPECT_NO_THROW(database->execute("db.items.aggregate([])", 10));
    // Each command's name, then what the peer made of it.
    const std::string log = peer.log();
    const std::string asked = "currentOp\ncurrentOp listed 4101\nkillOp\nkillOp 4101\n";
    EXPECT_NE(log.find(asked), std::string::npos) << log;
    EXPECT_EQ(log.find("currentOp"), log.find(asked)) << "the cancel before the find asked nothing:\n" << log;
    EXPECT_EQ(log.find("killOp\n"), log.rfind("killOp\n")) << "one kill only:\n" << log;
}

// A server that refuses the kill (a user without the right to it): the find goes on and then fails
// for another reason, and that failure does not claim the connection survived, for nothing says the
// operation stopped on the server.
TEST(MongoCancel, AKillTheServerRefusedLeavesTheOperationInDoubt) {
    test::HostilePeer peer("mongo_peer.py", {"--mode", "unkillable"});
    std::unique_ptr<MongoDriverDatabase> database = opened(peer);

    const Cancelled cancelled = cancelledFind(*database, peer);
    ASSERT_TRUE(cancelled.started);
    ASSERT_TRUE(cancelled.failure);
    EXPECT_EQ(cancelled.failure->text(), "operation exceeded time limit");
    EXPECT_FALSE(cancelled.failure->connectionSurvived());
    EXPECT_NE(peer.log().find("killOp 4101"), std::string::npos) << peer.log();
}

// A cancel that comes between two commands of a script, when nothing of the call runs on the server
// (here while the first command's cursor is being closed), still stops the script: the next command
// is not sent, and the server is not asked to kill anything.
TEST(MongoCancel, ACancelBetweenTwoCommandsStopsTheNextOne) {
    test::HostilePeer peer("mongo_peer.py", {"--mode", "killable"});
    std::unique_ptr<MongoDriverDatabase> database = opened(peer);

    std::optional<VelmError> failure;
    std::thread call([&] {
        try {
            database->execute("db.batched.aggregate([])\ndb.items.aggregate([])", 1);
        } catch (const VelmError& error) {
            failure = error;
        }
    });
    const bool closing = logShows(peer, "killCursors 91");
    database->cancel();
    // The peer holds the cursor's closing until another connection asks for this.
    opened(peer)->execute("db.release.aggregate([])", 1);
    call.join();

    ASSERT_TRUE(closing) << peer.log();
    ASSERT_TRUE(failure) << "the script ran on:\n" << peer.log();
    EXPECT_TRUE(failure->isCancelled()) << failure->text();
    const std::string log = peer.log();
    EXPECT_EQ(log.find("aggregate items"), std::string::npos) << log;
    EXPECT_EQ(log.find("currentOp"), std::string::npos) << log;
}
