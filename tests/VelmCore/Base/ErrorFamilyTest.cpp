// Every adapter's error is a VelmError that tells its kind and whether its connection survived, and
// a failed stream reads the same for every protocol but for the product's name.
#include "Base/VelmError.h"
#include "Cassandra/CassandraServerError.h"
#include "Mongo/MongoError.h"
#include "MySQL/MySQLError.h"
#include "Net/ConnectionFailure.h"
#include "Net/NetworkError.h"
#include "Postgres/PostgresServerError.h"
#include "Redis/RedisServerError.h"
#include "SQLServerDatabase/SQLServerError.h"

#include <gtest/gtest.h>

#include <functional>

namespace velm {
namespace {

using Kind = VelmError::Kind;

TEST(ErrorFamily, EveryAdaptersErrorIsCaughtAsAVelmErrorWithItsKindAndConnection) {
    struct Case {
        const char* name;
        // A function and not a stored error, so that the adapter's own type is thrown; a table of
        // VelmError values would slice it down to the base.
        std::function<void()> raise;
        std::string text;
        Kind kind;
        // Separate from kind because neither follows from the other: the PostgreSQL FATAL case is
        // a serverError whose connection is gone, while the MySQL client refusal is failed with
        // the connection intact.
        bool survived;
    };
    // The adapters get their kind in different ways. MySQL 2013 and 2000 share the state HY000 yet
    // differ in kind, so the state alone cannot decide. MongoError is handed its kind, and
    // SQLServerError is told in its last argument whether the connection survived. The Redis error
    // also puts its product name before the server's text.
    const std::vector<Case> cases = {
        {"MySQL syntax error", [] { throw MySQLError("You have an error in your SQL syntax", 1064, "42000"); },
         "You have an error in your SQL syntax", Kind::serverError, true},
        {"MySQL server gone", [] { throw MySQLError("Lost connection to server during query", 2013, "HY000"); },
         "Lost connection to server during query", Kind::connectionLost, false},
        {"MySQL client refusal", [] { throw MySQLError("Unknown client error", 2000, "HY000"); },
         "Unknown client error", Kind::failed, true},
        {"Redis error reply", [] { throw RedisServerError("WRONGTYPE Operation against a key"); },
         "(Redis) WRONGTYPE Operation against a key", Kind::serverError, true},
        {"Cassandra error frame", [] { throw CassandraServerError(0x2200, "unconfigured table shelves"); },
         "unconfigured table shelves", Kind::serverError, true},
        {"MongoDB command", [] { throw MongoError("ns not found", 11, 26, Kind::serverError); }, "ns not found",
         Kind::serverError, true},
        {"PostgreSQL error", [] { throw PostgresServerError("relation \"shelves\" does not exist", "ERROR", "42P01"); },
         "relation \"shelves\" does not exist", Kind::serverError, true},
        {"PostgreSQL FATAL",
         [] { throw PostgresServerError("terminating connection due to administrator command", "FATAL", "57P01"); },
         "terminating connection due to administrator command", Kind::serverError, false},
        {"SQL Server closed", [] { throw SQLServerError(closedConnectionText("SQL Server"), 0, 0, 0, false); },
         "The SQL Server connection is closed.", Kind::connectionLost, false},
        {"SQL Server error", [] { throw SQLServerError("Invalid object name 'shelves'.", 208, 1, 16, true); },
         "Invalid object name 'shelves'.", Kind::serverError, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // An error not derived from VelmError would pass the handler below, leave the loop and
        // fail the test without trying the remaining cases.
        try {
            c.raise();
            // Records the failure without returning, so the remaining cases still run.
            ADD_FAILURE() << "nothing thrown";
        } catch (const VelmError& error) {
            EXPECT_EQ(error.text(), c.text);
            EXPECT_EQ(error.kind(), c.kind);
            EXPECT_EQ(error.connectionSurvived(), c.survived);
            EXPECT_FALSE(error.isCancelled());
        }
    }
}

TEST(ErrorFamily, AFailedStreamReadsTheSameForEveryProtocolAndNamesTheServer) {
    struct Case {
        NetworkError error;
        std::string text;
        // This is the VelmError kind expected after conversion, not the stream's own kind: closed
        // and failed both become connectionLost, and only timedOut keeps a kind of its own.
        Kind kind;
    };
    // Serves as the stream's text, as the expected result, and as what untrustedCertificateText()
    // must build below, so all of them have to agree word for word.
    const std::string untrusted = "The certificate of the server at db.example:6380 is not trusted (self-signed "
                                  "certificate in certificate chain). Choose its CA file in the connection form.";
    // For timedOut and closed the stream's own text is dropped. For failed it follows a colon, and
    // a full stop is added only if missing: "Connection refused" gains one, "The connection is
    // closed." does not. Code 111 stays hidden because there is a text; with an empty text, 104
    // appears in brackets, and without a code the sentence just ends.
    const std::vector<Case> cases = {
        {NetworkError(NetworkError::Kind::timedOut, "Sending timed out."),
         "The Redis connection to db.example:6380 timed out.", Kind::timedOut},
        {NetworkError(NetworkError::Kind::closed, "The peer closed the connection."),
         "The Redis connection to db.example:6380 closed.", Kind::connectionLost},
        {NetworkError(NetworkError::Kind::failed, "Connection refused", 111),
         "The Redis connection to db.example:6380 failed: Connection refused.", Kind::connectionLost},
        {NetworkError(NetworkError::Kind::failed, "The connection is closed."),
         "The Redis connection to db.example:6380 failed: The connection is closed.", Kind::connectionLost},
        {NetworkError(NetworkError::Kind::failed, "", 104), "The Redis connection to db.example:6380 failed (104).",
         Kind::connectionLost},
        {NetworkError(NetworkError::Kind::failed, ""), "The Redis connection to db.example:6380 failed.",
         Kind::connectionLost},
        // The stream's own whole sentences already name the server and the cure.
        {NetworkError(NetworkError::Kind::failed, untrusted, 1, NetworkError::Cause::untrustedCertificate), untrusted,
         Kind::connectionLost},
    };
    for (const Case& c : cases) {
        const VelmError error = connectionFailure(c.error, "Redis", "db.example:6380");
        EXPECT_EQ(error.text(), c.text);
        EXPECT_EQ(error.kind(), c.kind);
        // A timeout counts as the end of the connection too, although its kind is not
        // connectionLost. The text is printed because this loop sets no trace to name the case.
        EXPECT_FALSE(error.connectionSurvived()) << c.text;
    }
    // An IPv6 address contains colons itself, so endpointText() puts it in square brackets to set
    // the port apart: ::1 and 5432 give [::1]:5432.
    EXPECT_EQ(connectionFailure(NetworkError(NetworkError::Kind::timedOut, ""), "PostgreSQL", endpointText("::1", 5432))
                  .text(),
              "The PostgreSQL connection to [::1]:5432 timed out.");
    EXPECT_EQ(untrustedCertificateText("db.example:6380", "self-signed certificate in certificate chain"), untrusted);
    // This error is built from the product name alone, so its sentence has no endpoint.
    EXPECT_EQ(closedConnection("Cassandra").text(), "The Cassandra connection is closed.");
    EXPECT_FALSE(closedConnection("Cassandra").connectionSurvived());
}

TEST(ErrorFamily, ErrorsAreEqualWhenTheyReadTheSame) {
    // Equality goes by the text, so errors made by different factories are equal when they read
    // the same.
    EXPECT_EQ(VelmError::timedOut("The Redis connection timed out."),
              VelmError::message("The Redis connection timed out."));
    // Cancellation is the exception: an ordinary message that happens to read "Cancelled" must not
    // pass for a cancelled operation.
    EXPECT_NE(VelmError::cancelled(), VelmError::message("Cancelled"));
    // withConnectionClosed() changes whether the connection survived and leaves the kind at
    // failed. A plain message counts as survived, so code that gives up a connection has to say
    // so.
    const VelmError closed = VelmError::message("The reply could not be read.").withConnectionClosed();
    EXPECT_FALSE(closed.connectionSurvived());
    EXPECT_EQ(closed.kind(), Kind::failed);
    EXPECT_TRUE(VelmError::message("x").connectionSurvived());
}

} // namespace
} // namespace velm
