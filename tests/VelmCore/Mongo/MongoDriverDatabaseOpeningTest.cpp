#include "Mongo/MongoDriverDatabase.h"

#include "LoopbackPeer.h"
#include "LoopbackTLS.h"
#include "Mongo/MongoError.h"

#include <gtest/gtest.h>

#include <atomic>

using namespace velm;

namespace {

SavedConnection mongoProfile(SSLMode mode) {
    SavedConnection connection;
    connection.driver = DatabaseDriver::mongodb;
    connection.sslMode = mode;
    return connection;
}

} // namespace

TEST(MongoDriverDatabaseOpening, RefusesAServerWhoseCertificateIsNotTrusted) {
    std::atomic<bool> handshakeDone = false;
    test::LoopbackPeer peer([&](int fd) {
        test::LoopbackTLS tls(fd, std::nullopt);
        handshakeDone = tls.handshake();
    });
    EXPECT_THROW(MongoDriverDatabase(mongoProfile(SSLMode::require), "", "127.0.0.1", peer.port()), MongoError);
    peer.join();
    EXPECT_FALSE(handshakeDone) << "the client went on with a certificate of an unknown issuer";
}

TEST(MongoDriverDatabaseOpening, FailsWhenNothingListens) {
    EXPECT_THROW(MongoDriverDatabase(mongoProfile(SSLMode::disable), "", "127.0.0.1", test::closedPort()), MongoError);
}

TEST(MongoDriverDatabaseOpening, ReportsAMalformedConnectionTextWithoutItsPassword) {
    SavedConnection connection = mongoProfile(SSLMode::disable);
    connection.httpURL = "mongodb://reader:Pa55word@db1:notaport/shop";
    try {
        MongoDriverDatabase database(connection, "", "", 0);
        ADD_FAILURE() << "opened";
    } catch (const MongoError& error) {
        EXPECT_EQ(error.text().find("Pa55word"), std::string::npos) << error.text();
        EXPECT_FALSE(error.text().empty());
    }
}
