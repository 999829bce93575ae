// What the SQL Server adapter asks of the TDS library before it dials, and how the library's
// failures read once they reach the user.
#include "SQLServerDatabase/SQLServerDatabase.h"
#include "SQLServerDatabase/SQLServerError.h"

#include "ZEZUZU/Channel/TLSClientContext.h"
#include "ZEZUZU/Session/ConnectionErrors.h"
#include "ZEZUZU/Session/TDSSQLError.h"
#include "ZEZUZU/TDSConnection/TDSConnectionConfiguration.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace velm {
namespace {

using zezuzu::TDSSQLError;

SavedConnection profile(SSLMode mode) {
    SavedConnection connection;
    connection.driver = DatabaseDriver::azuresql;
    connection.host = "profile.example";
    connection.port = 1433;
    connection.user = "reader";
    connection.databaseName = "sales";
    connection.sslMode = mode;
    return connection;
}

TEST(SQLServerConfiguration, TLSFollowsTheProfilesModeAndAlwaysVerifies) {
    struct Case {
        SSLMode mode;
        bool supported, required;
    };
    // Supported without required means TLS is offered but a plain connection is accepted, as for
    // allow and prefer. From require upwards both flags are set.
    for (const auto& c : {Case{SSLMode::disable, false, false}, Case{SSLMode::allow, true, false},
                          Case{SSLMode::prefer, true, false}, Case{SSLMode::require, true, true},
                          Case{SSLMode::verifyCA, true, true}, Case{SSLMode::verifyFull, true, true}}) {
        SCOPED_TRACE(static_cast<int>(c.mode));
        auto settings = SQLServerDatabase::configuration(profile(c.mode), "pw", "127.0.0.1", 4333);
        EXPECT_EQ(settings.tls.isSupported(), c.supported);
        EXPECT_EQ(settings.tls.isRequired(), c.required);
        if (c.supported) {
            // Has to be an ASSERT, since the next line dereferences the context. The peer is
            // verified even in the modes that could go on without TLS.
            ASSERT_NE(settings.tls.sslContext(), nullptr);
            EXPECT_TRUE(settings.tls.sslContext()->verifiesPeer());
        }
    }
}

TEST(SQLServerConfiguration, DialsTheGivenAddressAndLogsInAsTheProfile) {
    auto connection = profile(SSLMode::disable);
    auto settings = SQLServerDatabase::configuration(connection, "pw", "127.0.0.1", 4333);
    // The address and password come from the arguments, the user and database from the profile.
    EXPECT_EQ(settings.host, "127.0.0.1");
    EXPECT_EQ(settings.port, 4333);
    EXPECT_EQ(settings.username, "reader");
    EXPECT_EQ(settings.password, "pw");
    EXPECT_EQ(settings.database, std::optional<std::string>("sales"));
    // The profile says nothing about the settings from here to the retry count, so these are the
    // values a plain profile ends up with. A changed default in the library or the adapter shows
    // up here.
    EXPECT_EQ(settings.language, std::nullopt);
    EXPECT_EQ(settings.packetSize(), 4096);
    EXPECT_EQ(settings.applicationName, "ZEZUZU");
    EXPECT_EQ(settings.clientID(), zezuzu::Bytes(6, 0));
    EXPECT_EQ(settings.protocolVersion, zezuzu::TDSProtocolVersion::v7_4);
    EXPECT_EQ(settings.applicationIntent, zezuzu::TDSConnectionConfiguration::ApplicationIntent::readWrite);
    EXPECT_EQ(settings.options.tlsServerName, std::nullopt);
    EXPECT_EQ(settings.retryCount, 0);

    // Setting a name in the profile changes only the name used for TLS; the address dialled stays
    // 127.0.0.1.
    connection.tlsServerName = "db.internal";
    EXPECT_EQ(SQLServerDatabase::configuration(connection, "pw", "127.0.0.1", 4333).options.tlsServerName,
              std::optional<std::string>("db.internal"));
}

TEST(SQLServerConfiguration, AMissingCAFileFailsBeforeAnythingIsDialled) {
    auto connection = profile(SSLMode::verifyFull);
    connection.sslCAPath = "/nonexistent/velm-ca.pem";
    // The file is read while the settings are being built, so the error comes out of configuration
    // itself and no connection has to be opened to see it.
    EXPECT_THROW(SQLServerDatabase::configuration(connection, "pw", "127.0.0.1", 1), VelmError);
}

TEST(SQLServerError, TellsWhatFailedAndWhetherTheConnectionLives) {
    zezuzu::TDSBackendMessage::InfoError token;
    token.number = 2627;
    token.state = 1;
    token.severity = 14;
    token.message = "Violation of PRIMARY KEY constraint 'PK_Orders'.";
    // Copied from the first token, so the two differ only in number, severity and message. SQL
    // Server ends the session at severity 20 and above, hence 14 leaves the connection alive and
    // 21 does not.
    auto fatal = token;
    fatal.number = 596;
    fatal.severity = 21;
    fatal.message = "Cannot continue the execution because the session is in the kill state.";
    TDSSQLError closed(TDSSQLError::Code::connectionError);
    // The underlying I/O error must not reach the user: the expected text for this case is advice
    // on what to do next and does not mention the channel.
    closed.setUnderlying(std::make_shared<std::runtime_error>("I/O on closed channel"));

    struct Case {
        std::string name;
        TDSSQLError error;
        std::string text;
        std::int32_t number;
        bool survived;
    };
    // The server's own message is passed on word for word. Where there is no token there is no
    // error number either, so 0 is expected, but a server error given only as text still leaves
    // the connection alive.
    for (const auto& c : {
             Case{"server", TDSSQLError::server(token), token.message, 2627, true},
             Case{"fatal server", TDSSQLError::server(fatal), fatal.message, 596, false},
             Case{"server without a token", TDSSQLError::server("The batch failed."), "The batch failed.", 0, true},
             Case{"connection", closed,
                  "The SQL Server closed the connection. Check the server's log, then connect again.", 0, false},
             Case{"closed by the client", TDSSQLError(TDSSQLError::Code::clientClosedConnection),
                  "The SQL Server connection is closed.", 0, false},
         }) {
        SCOPED_TRACE(c.name);
        try {
            // rethrow takes an exception_ptr and throws its translation as a SQLServerError, which
            // is why the library's error is wrapped first and the checks sit in the catch block.
            SQLServerError::rethrow(std::make_exception_ptr(c.error));
        } catch (const SQLServerError& error) {
            EXPECT_EQ(error.text(), c.text);
            EXPECT_EQ(error.number(), c.number);
            EXPECT_EQ(error.connectionSurvived(), c.survived);
            EXPECT_FALSE(error.isCancelled());
        }
    }
}

TEST(SQLServerError, ARequestThatCouldNotBeBuiltLeavesTheConnectionUsable) {
    try {
        // This is a different exception type from TDSSQLError, and its message is kept behind a
        // prefix. Encoding failed before the request went out, so the session is undisturbed and
        // can be used again.
        SQLServerError::rethrow(std::make_exception_ptr(zezuzu::TDSRequestEncodingError("the text is too long")));
        // Reached only if rethrow returns, which would otherwise let the test pass without
        // checking anything.
        FAIL() << "nothing was thrown";
    } catch (const SQLServerError& error) {
        EXPECT_EQ(error.text(), "The SQL Server request could not be sent: the text is too long");
        EXPECT_TRUE(error.connectionSurvived());
    }
}

} // namespace
} // namespace velm
