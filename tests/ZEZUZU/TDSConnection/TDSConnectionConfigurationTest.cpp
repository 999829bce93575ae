/*
 * Checks what a connection configuration stores, derives and refuses, mostly through tables of
 * inputs and expected results. A helper builds one valid configuration and the tests change a
 * field or two before asking for a derived value: the login fields, the TLS server name, the
 * socket port, a redirected copy or the channel handler's configuration. Packet size and client ID
 * are brought into range on construction as well as by their setters, so the derived values must
 * already show the corrected form. Refused input must come back as a specific error that says what
 * was wrong.
 */
#include "ZEZUZU/TDSConnection/TDSConnectionConfiguration.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "ZEZUZU/Channel/TLSClientContext.h"
#include "ZEZUZU/Engine/TDSChannelHandler.h"
#include "ZEZUZU/Session/TDSSQLError.h"

namespace zezuzu {
namespace {

using Configuration = TDSConnectionConfiguration;
using TLS = Configuration::TLS;
using Routing = TDSBackendMessage::EnvChange::Routing;

// Only the values that need normalising or vary between tests are parameters. The rest are fixed
// so that later checks can name them.
Configuration makeConfiguration(std::int64_t packetSize = 4096, Bytes clientID = Bytes(6, 0),
                                TLS tls = TLS::disable()) {
    return Configuration("dbhost", 1433, "sa", "hunter2-secret", "shop", "us_english", std::move(tls), packetSize,
                         "Velm", "workstation", std::move(clientID), TDSProtocolVersion::v7_4,
                         Configuration::ApplicationIntent::readWrite, TDSLoginConfiguration::SQLServer{});
}

// The factory returns either a context or an error. If the system's trust store cannot be loaded,
// std::get throws and the calling test fails here instead of going on without a context.
std::shared_ptr<const TLSClientContext> systemContext() {
    return std::get<std::shared_ptr<const TLSClientContext>>(TLSClientContext::verifying());
}

TEST(TDSConnectionConfiguration, DesignatedInitializerStoresItsValuesWithDefaultOptions) {
    const Configuration configuration = makeConfiguration();
    EXPECT_EQ(configuration.host, "dbhost");
    EXPECT_EQ(configuration.port, 1433);
    EXPECT_EQ(configuration.database, "shop");
    EXPECT_EQ(configuration.retryCount, 0);
    EXPECT_EQ(configuration.retryDelay, 0);
    EXPECT_EQ(configuration.options.connectTimeout, std::chrono::seconds(10));
    EXPECT_EQ(configuration.options.routingRedirectLimit, 1);
    EXPECT_EQ(configuration.startupSQL(), "set textsize 2147483647");
    EXPECT_EQ(configuration.tracing.attributeValues.databaseSystem, "mssql");
}

TEST(TDSConnectionConfiguration, PacketSizeStaysWithinTheTDSLimitsOnEveryAssignment) {
    // Sizes are clamped to 512 through 32767 instead of being refused: 511 becomes 512, 32768
    // becomes 32767, and the int64 limits land on the nearer bound. The pairs at 512 and 32767
    // show that both bounds are themselves allowed.
    const std::pair<std::int64_t, std::int64_t> cases[] = {
        {100, 512},     {511, 512},     {512, 512}, {4096, 4096},     {32767, 32767},
        {32768, 32767}, {40000, 32767}, {-1, 512},  {INT64_MIN, 512}, {INT64_MAX, 32767},
    };
    for (const auto& [given, stored] : cases) {
        SCOPED_TRACE(given);
        EXPECT_EQ(makeConfiguration(given).packetSize(), stored);
        Configuration configuration = makeConfiguration();
        // The setter is tried on a configuration that already holds a valid size, so an assignment
        // that skipped the clamping would show here even though the constructor is right.
        configuration.setPacketSize(given);
        EXPECT_EQ(configuration.packetSize(), stored);
        EXPECT_EQ(configuration.loginConfiguration().packetSize, stored);
    }
}

TEST(TDSConnectionConfiguration, ClientIDIsAlwaysSixBytes) {
    // Short IDs are padded with zeros at the end and long ones lose their tail, so {1, 2, 3}
    // becomes {1, 2, 3, 0, 0, 0} and the bytes 7 and 8 of the second case are dropped.
    const std::pair<Bytes, Bytes> cases[] = {
        {{1, 2, 3}, {1, 2, 3, 0, 0, 0}},
        {{1, 2, 3, 4, 5, 6, 7, 8}, {1, 2, 3, 4, 5, 6}},
        {{}, {0, 0, 0, 0, 0, 0}},
        {{9, 8, 7, 6, 5, 4}, {9, 8, 7, 6, 5, 4}},
    };
    for (const auto& [given, stored] : cases) {
        SCOPED_TRACE(testing::PrintToString(given));
        EXPECT_EQ(makeConfiguration(4096, given).clientID(), stored);
        Configuration configuration = makeConfiguration();
        configuration.setClientID(given);
        EXPECT_EQ(configuration.clientID(), stored);
        const auto login = configuration.loginConfiguration().clientID;
        EXPECT_EQ(Bytes(login.begin(), login.end()), stored);
    }
}

TEST(TDSConnectionConfiguration, TLSModesTellWhatTheyOfferAndCarryTheirContext) {
    const auto context = systemContext();
    const TLS disable = TLS::disable();
    const TLS prefer = TLS::prefer(context);
    const TLS require = TLS::require(context);

    EXPECT_FALSE(disable.isSupported());
    EXPECT_FALSE(disable.isRequired());
    // The disabled mode has no context at all, so a caller must not use the pointer without
    // checking the mode first.
    EXPECT_EQ(disable.sslContext(), nullptr);
    EXPECT_EQ(disable.preloginEncryption(), PreloginEncryption::encryptNotSup);

    EXPECT_TRUE(prefer.isSupported());
    EXPECT_FALSE(prefer.isRequired());
    // These are pointer comparisons: the mode must hand out the very context it was given, not an
    // equal one.
    EXPECT_EQ(prefer.sslContext(), context);
    EXPECT_EQ(prefer.preloginEncryption(), PreloginEncryption::encryptOn);

    // Preferring and requiring TLS share the same context and both count as supported. They differ
    // in the required flag and in what the prelogin asks for.
    EXPECT_TRUE(require.isSupported());
    EXPECT_TRUE(require.isRequired());
    EXPECT_EQ(require.sslContext(), context);
    EXPECT_EQ(require.preloginEncryption(), PreloginEncryption::encryptReq);

    // Copies share the one context.
    const Configuration configuration = makeConfiguration(4096, Bytes(6, 0), require);
    const Configuration copy = configuration;
    EXPECT_EQ(copy.tls.sslContext(), context);
    EXPECT_TRUE(context->verifiesPeer());
}

TEST(TDSConnectionConfiguration, TLSContextTrustsAGivenCAFileOrFailsNamingIt) {
    const char* caFile = std::getenv("VELM_TEST_CA");
    // An empty variable counts as unset. Where CI is "true" a missing file is a failure, so the
    // test cannot be skipped unnoticed there; elsewhere it is only skipped.
    if (!caFile || !*caFile) {
        if (const char* ci = std::getenv("CI"); ci && std::string(ci) == "true")
            FAIL() << "VELM_TEST_CA is missing";
        GTEST_SKIP() << "VELM_TEST_CA is not set: the shared test CA is made by scripts/test";
    }
    auto context = TLSClientContext::verifying(std::string(caFile));
    ASSERT_TRUE(std::holds_alternative<std::shared_ptr<const TLSClientContext>>(context));
    const TLS tls = TLS::require(std::get<std::shared_ptr<const TLSClientContext>>(context));
    EXPECT_TRUE(tls.sslContext()->verifiesPeer());

    // A file that cannot be loaded is reported as a value in the variant, not as an exception, and
    // the message must contain the path.
    auto missing = TLSClientContext::verifying(std::string("/nonexistent/ca.pem"));
    ASSERT_TRUE(std::holds_alternative<TLSError>(missing));
    EXPECT_NE(std::get<TLSError>(missing).message.find("/nonexistent/ca.pem"), std::string::npos);
}

TEST(TDSConnectionConfiguration, TLSServerNameIsTheFixedNameElseAHostThatIsNoAddress) {
    struct Case {
        const char* host;
        std::optional<std::string> fixedName;
        std::optional<std::string> expected;
    };
    // A fixed name wins whenever it is set, even when it is empty: "" stays "" and does not fall
    // back to the host. Without one, an IPv4 or IPv6 literal yields no name, and any other host is
    // passed on as it is, including a backslash and what follows it.
    const Case cases[] = {
        {"dbhost", std::nullopt, "dbhost"},
        {"192.168.1.5", std::nullopt, std::nullopt},
        {"::1", std::nullopt, std::nullopt},
        {"db1\\inst", std::nullopt, "db1\\inst"},
        {"dbhost", "", ""},
        {"10.0.0.1", "db.example.com", "db.example.com"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.host);
        Configuration configuration = makeConfiguration();
        configuration.host = c.host;
        configuration.options.tlsServerName = c.fixedName;
        EXPECT_EQ(configuration.serverNameForTLS(), c.expected);
    }
}

TEST(TDSConnectionConfiguration, OnlyPlainAddressLiteralsCountAsIPAddresses) {
    const std::pair<std::string, bool> cases[] = {
        {"10.1.2.3", true},
        {"::1", true},
        {"fe80::1", true},
        {"2001:db8::8a2e:370:7334", true},
        {"::ffff:1.2.3.4", true},
        {"[::1]", false},
        {"fe80::1%en0", false},
        {"10.1.2", false},
        {"010.1.2.3x", false},
        {"", false},
        {"dbhost", false},
        {"1.2.3.4 ", false},
        {std::string("1.2.3.4\0evil", 12), false},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(isIPAddress(text), expected);
    }
}

TEST(TDSConnectionConfiguration, RedirectedCopyAimsAtTheRoutingServerAndKeepsTheRest) {
    struct Case {
        std::string server;
        std::string host;
    };
    // Leading backslashes are skipped and the host ends at the next one, so "\\node3\inst" gives
    // "node3". A trailing backslash with nothing behind it is dropped as well.
    const Case cases[] = {
        {"node2\\inst1", "node2"},
        {"node2", "node2"},
        {"\\\\node3\\inst", "node3"},
        {"node4\\", "node4"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.server);
        Configuration configuration = makeConfiguration(8000, Bytes{1, 2, 3});
        // The fixed name must survive the redirect. If it were lost, TLS would check the
        // certificate against the new host's name instead.
        configuration.options.tlsServerName = "fixed.example.com";
        configuration.retryCount = 2;
        const Configuration redirected = configuration.redirected(Routing{0, 11000, c.server});
        EXPECT_EQ(redirected.host, c.host);
        EXPECT_EQ(redirected.port, 11000);
        EXPECT_EQ(redirected.options.tlsServerName, "fixed.example.com");
        EXPECT_EQ(redirected.username, "sa");
        EXPECT_EQ(redirected.password, "hunter2-secret");
        EXPECT_EQ(redirected.packetSize(), 8000);
        EXPECT_EQ(redirected.clientID(), (Bytes{1, 2, 3, 0, 0, 0}));
        EXPECT_EQ(redirected.retryCount, 2);
        // The redirect works on a copy, so the original still points at the first server.
        EXPECT_EQ(configuration.host, "dbhost");
    }
}

TEST(TDSConnectionConfiguration, RedirectionRefusesOtherProtocolsAndEmptyServers) {
    using Error = Configuration::RoutingRedirectionError;
    // The protocol is checked before the server: the second case has both faults and must report
    // protocol 255. Two backslashes alone count as an empty server, since nothing is left once
    // they are skipped.
    const std::pair<Routing, Error> cases[] = {
        {Routing{1, 11000, "node2"}, Error::unsupportedProtocol(1)},
        {Routing{255, 11000, ""}, Error::unsupportedProtocol(255)},
        {Routing{0, 11000, ""}, Error::emptyServer()},
        {Routing{0, 11000, "\\\\"}, Error::emptyServer()},
    };
    for (const auto& [routing, expected] : cases) {
        SCOPED_TRACE(routing.server + " over " + std::to_string(routing.protocolByte));
        try {
            (void)makeConfiguration().redirected(routing);
            // Reached only if no exception was thrown. Without this line the test would pass when
            // the target is accepted.
            ADD_FAILURE() << "followed a routing target it must refuse";
        } catch (const Error& error) {
            EXPECT_EQ(error, expected);
            EXPECT_STRNE(error.what(), "");
        }
    }
}

TEST(TDSConnectionConfiguration, PortsOutsideTheTCPRangeAreRefusedBeforeAnySocket) {
    // Both ends of the range, 0 and 65535, are accepted and come back unchanged.
    for (const std::int64_t port : {0, 1, 1433, 65535}) {
        SCOPED_TRACE(port);
        Configuration configuration = makeConfiguration();
        configuration.port = port;
        EXPECT_EQ(configuration.portForSocket(), port);
    }
    // The port is held in 64 bits, so these values can be stored, and the check is made when the
    // socket port is asked for. Narrowing without a check would turn 65536 into port 0.
    for (const std::int64_t port : {std::int64_t{-1}, std::int64_t{65536}, std::int64_t{99999}, INT64_MIN}) {
        SCOPED_TRACE(port);
        Configuration configuration = makeConfiguration();
        configuration.port = port;
        try {
            (void)configuration.portForSocket();
            ADD_FAILURE() << "a port outside 0 to 65535 was accepted";
        } catch (const TDSSQLError& error) {
            EXPECT_EQ(error.code(), TDSSQLError::Code::connectionError);
            // An assertion that ends the test, because the next line reads through this pointer.
            ASSERT_NE(error.underlying(), nullptr);
            EXPECT_NE(std::string(error.underlying()->what()).find(std::to_string(port)), std::string::npos);
        }
    }
}

TEST(TDSConnectionConfiguration, DescriptionsNeverShowThePasswordOrATokenButShowTheRest) {
    const std::string sspiToken = "sspi-ticket-secret";
    // One entry per way to log in, since each keeps its secret in a different place: the SSPI
    // bytes, the token text, or just the password that is set in all of them.
    const Configuration::Authentication modes[] = {
        TDSLoginConfiguration::SQLServer{},
        TDSLoginConfiguration::SSPI{Bytes(sspiToken.begin(), sspiToken.end())},
        TDSLoginConfiguration::FederatedAuthentication{Configuration::FederatedAuthenticationWorkflow::integrated},
        TDSLoginConfiguration::FederatedAuthenticationToken{"eyJ0eXAi-token-secret"},
    };
    for (const auto& mode : modes) {
        Configuration configuration = makeConfiguration();
        configuration.authentication = mode;
        // Both ways of turning a configuration into text are checked, as the test library's
        // printer could otherwise show fields that the description hides.
        for (const std::string& shown : {configuration.description(), testing::PrintToString(configuration)}) {
            SCOPED_TRACE(shown);
            // Fragments are searched for instead of whole secrets, so text that shows only part of
            // one is caught too.
            for (const char* secret : {"hunter2", "sspi-ticket", "eyJ0eXAi", "token-secret"})
                EXPECT_EQ(shown.find(secret), std::string::npos) << secret;
            EXPECT_NE(shown.find("dbhost"), std::string::npos);
            EXPECT_NE(shown.find("\"sa\""), std::string::npos);
            EXPECT_NE(shown.find("password: <redacted>"), std::string::npos);
        }
    }
}

TEST(TDSConnectionConfiguration, LoginConfigurationCarriesWhatLogin7Sends) {
    // The size of 100 is deliberately too small: the login must carry the corrected 512 and not
    // the number that was given.
    Configuration configuration = makeConfiguration(100, Bytes{1, 2, 3, 4, 5, 6});
    configuration.applicationIntent = Configuration::ApplicationIntent::readOnly;
    configuration.protocolVersion = TDSProtocolVersion::v8_0;
    configuration.authentication = TDSLoginConfiguration::SSPI{Bytes{0x4e, 0x54}};
    const TDSLoginConfiguration login = configuration.loginConfiguration();
    EXPECT_EQ(login.host, "dbhost");
    EXPECT_EQ(login.username, "sa");
    EXPECT_EQ(login.password, "hunter2-secret");
    EXPECT_EQ(login.database, "shop");
    EXPECT_EQ(login.language, "us_english");
    EXPECT_EQ(login.packetSize, 512);
    EXPECT_EQ(login.applicationName, "Velm");
    EXPECT_EQ(login.clientHostName, "workstation");
    EXPECT_EQ(login.protocolVersion, TDSProtocolVersion::v8_0);
    EXPECT_EQ(login.applicationIntent, Configuration::ApplicationIntent::readOnly);
    // The alternative is checked first because reading the wrong one with std::get would throw,
    // and the token comparison below would never be reached.
    ASSERT_TRUE(std::holds_alternative<TDSLoginConfiguration::SSPI>(login.authentication));
    EXPECT_EQ(std::get<TDSLoginConfiguration::SSPI>(login.authentication).token, (Bytes{0x4e, 0x54}));
}

TEST(TDSConnectionConfiguration, ChannelHandlerGetsTheTLSModeStartupSQLAndHandlers) {
    using Mode = TDSChannelHandlerConfiguration::TLS::Mode;
    const auto context = systemContext();
    const std::tuple<TLS, Mode, std::shared_ptr<const TLSClientContext>> modes[] = {
        {TLS::disable(), Mode::disable, nullptr},
        {TLS::prefer(context), Mode::prefer, context},
        {TLS::require(context), Mode::require, context},
    };
    for (const auto& [tls, mode, expectedContext] : modes) {
        Configuration configuration = makeConfiguration(4096, Bytes(6, 0), tls);
        // With an address and no fixed name, the configuration itself gives no TLS server name.
        // The handler's configuration must give the address instead, as checked below.
        configuration.host = "10.0.0.7";
        configuration.options.initialSQL = "SELECT 1";
        int infos = 0;
        configuration.options.infoMessageHandler = [&infos](const TDSInfoMessage&) { ++infos; };
        const TDSChannelHandlerConfiguration handler = configuration.channelHandlerConfiguration();
        EXPECT_EQ(handler.tls.mode, mode);
        EXPECT_EQ(handler.tls.context, expectedContext);
        EXPECT_EQ(handler.login.host, "10.0.0.7");
        EXPECT_EQ(handler.startupSQL, "SELECT 1");
        // An address host is still verified, against the certificate's addresses.
        EXPECT_EQ(handler.serverNameForTLS(), "10.0.0.7");
        ASSERT_TRUE(handler.infoMessageHandler);
        // The stored callback is called directly to show that it is the caller's own: its counter
        // goes from 0 to 1.
        handler.infoMessageHandler(TDSInfoMessage(TDSBackendMessage::InfoError{}));
        EXPECT_EQ(infos, 1);
        // A handler that was not set has to stay empty, so that code using it can test for one
        // before calling.
        EXPECT_FALSE(handler.errorMessageHandler);
    }
}

TEST(TDSConnectionConfiguration, FederatedWorkflowComesOnlyFromItsTwoBytes) {
    // The byte is matched as a whole and not read as flags: 0x03 has the bits of both known values
    // and still gives no workflow.
    const std::pair<std::uint8_t, std::optional<Configuration::FederatedAuthenticationWorkflow>> cases[] = {
        {0x01, Configuration::FederatedAuthenticationWorkflow::default_},
        {0x02, Configuration::FederatedAuthenticationWorkflow::integrated},
        {0x00, std::nullopt},
        {0x03, std::nullopt},
        {0xff, std::nullopt},
    };
    for (const auto& [rawValue, expected] : cases) {
        SCOPED_TRACE(int(rawValue));
        EXPECT_EQ(Configuration::federatedAuthenticationWorkflow(rawValue), expected);
    }
}

} // namespace
} // namespace zezuzu
