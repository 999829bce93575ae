/*
 * Checks how a connection string becomes a configuration, and which exact error a bad one gives.
 * Most tests are tables whose strings go through fromConnectionString() and are then compared with
 * expected settings or an expected error. Two tables go a step lower, to parseConnectionString(),
 * which splits the text into keys and values, and to parseServer(), which separates host and port.
 * Nothing is connected, and the cases share no state, so they can be added or moved freely.
 */
#include <gtest/gtest.h>

#include <functional>

#include "ZEZUZU/Channel/TLSClientContext.h"
#include "ZEZUZU/TDSConnection/TDSConnectionConfiguration.h"
#include "ZEZUZU/TDSConnection/TDSConnectionStringError.h"

namespace zezuzu {
namespace {

using Configuration = TDSConnectionConfiguration;
using Error = TDSConnectionStringError;
using Intent = Configuration::ApplicationIntent;
using Check = std::function<void(const Configuration&)>;

// One row of a table. It is built through succeeds() or fails(), which fill one of the two
// outcomes and leave the other empty.
struct Case {
    std::string connectionString;
    // Exactly one of the two.
    Check check;
    std::optional<Error> error;
};

Case succeeds(std::string connectionString, Check check) {
    return {std::move(connectionString), std::move(check), {}};
}
// Leaves the check empty. Calling an empty std::function throws, so expectOutcome() looks at the
// error before it uses the check.
Case fails(std::string connectionString, Error error) {
    return {std::move(connectionString), {}, std::move(error)};
}

// Parses the string and compares the outcome with the case. Both wrong outcomes are reported:
// success where an error was expected, and an error where a configuration was.
void expectOutcome(const Case& c) {
    SCOPED_TRACE(c.connectionString);
    // Only connection string errors are caught here; any other exception ends the test that called
    // this function.
    try {
        const Configuration configuration = Configuration::fromConnectionString(c.connectionString);
        if (c.error)
            ADD_FAILURE() << "expected the error: " << c.error->what();
        else
            c.check(configuration);
    } catch (const Error& error) {
        if (c.error)
            EXPECT_EQ(error, *c.error) << error.what();
        else
            ADD_FAILURE() << "unexpected error: " << error.what();
    }
}

// get_if gives null when another kind of authentication is held, so this is false then instead of
// throwing. The token must be empty, as the string has no setting for it.
bool isSSPI(const Configuration& configuration) {
    const auto* sspi = std::get_if<TDSLoginConfiguration::SSPI>(&configuration.authentication);
    return sspi && sspi->token.empty();
}

// Besides the defaults, the table fixes how numbers are read: a packet size of "+8000" is
// accepted, 100 is raised to 512, and a number too long for an integer is an error.
TEST(TDSConnectionString, ReadsTheFamiliarFormWithItsDefaultsAndErrors) {
    // Precedence between keys shows in three cases. Server wins over Data Source wherever it
    // stands, and even when it is empty, which then counts as a missing server. When the same key
    // comes twice, the last value counts, so the host is db2. An opening brace that is never
    // closed swallows the rest of the text: in "Password=a{b;User Id=u;Server=s" no Server key is
    // left.
    const Case cases[] = {
        succeeds("Server=tcp:db1,1433;User Id=sa;Password=x",
                 [](const Configuration& c) {
                     EXPECT_EQ(c.host, "db1");
                     EXPECT_EQ(c.port, 1433);
                     EXPECT_EQ(c.username, "sa");
                     EXPECT_EQ(c.password, "x");
                     // Without an Encrypt setting TLS is off altogether, not merely optional.
                     EXPECT_FALSE(c.tls.isSupported());
                     EXPECT_EQ(c.packetSize(), 4096);
                     EXPECT_EQ(c.applicationName, "ZEZUZU");
                     EXPECT_EQ(c.applicationIntent, Intent::readWrite);
                     EXPECT_TRUE(std::holds_alternative<TDSLoginConfiguration::SQLServer>(c.authentication));
                     EXPECT_EQ(c.protocolVersion, TDSProtocolVersion::v7_4);
                     // From here on come settings that the string does not mention. Database and
                     // language stay without a value, which differs from an empty text.
                     EXPECT_EQ(c.database, std::nullopt);
                     EXPECT_EQ(c.language, std::nullopt);
                     EXPECT_EQ(c.clientID(), Bytes(6, 0));
                     EXPECT_EQ(c.retryCount, 0);
                     EXPECT_EQ(c.options.routingRedirectLimit, 1);
                     EXPECT_EQ(c.options.tlsServerName, std::nullopt);
                     EXPECT_EQ(c.startupSQL(), "set textsize 2147483647");
                 }),
        succeeds("Data Source=db1;Trusted_Connection=yes",
                 [](const Configuration& c) {
                     // "yes" selects SSPI, and user name and password may then be left out.
                     // "Integrated Security=1" in the next case does not count as a yes, so SQL
                     // Server login applies and the user name is missing.
                     EXPECT_TRUE(isSSPI(c));
                     EXPECT_EQ(c.username, "");
                     EXPECT_EQ(c.password, "");
                 }),
        fails("Data Source=db1;Integrated Security=1", Error::missingUsername()),
        fails("Server=;Data Source=db1;User Id=u;Password=p", Error::missingServer()),
        succeeds("Data Source=db2;Server=db1;User Id=u;Password=p",
                 [](const Configuration& c) { EXPECT_EQ(c.host, "db1"); }),
        succeeds("Server=db1;Server=db2;User Id=u;Password=p",
                 [](const Configuration& c) { EXPECT_EQ(c.host, "db2"); }),
        succeeds("Server=s;User Id=u;Password={a;b}", [](const Configuration& c) { EXPECT_EQ(c.password, "a;b"); }),
        succeeds("Server=s;User Id=u;Password={ a }", [](const Configuration& c) { EXPECT_EQ(c.password, " a "); }),
        fails("Password=a{b;User Id=u;Server=s", Error::missingServer()),
        fails("Server=db1,;User Id=u;Password=p", Error::invalidPort("")),
        fails("Server=db1, 1433;User Id=u;Password=p", Error::invalidPort(" 1433")),
        succeeds("Server=fe80::1,1533;User Id=u;Password=p",
                 [](const Configuration& c) {
                     // Host and port are split at the comma, so the colons of an IPv6 address stay
                     // in the host.
                     EXPECT_EQ(c.host, "fe80::1");
                     EXPECT_EQ(c.port, 1533);
                 }),
        succeeds("Server=TCP:db1;User Id=u;Password=p",
                 [](const Configuration& c) {
                     // The tcp: prefix is removed in any letter case, and without a port 1433 is
                     // used.
                     EXPECT_EQ(c.host, "db1");
                     EXPECT_EQ(c.port, 1433);
                 }),
        succeeds("Server=db1\\inst;User Id=u;Password=p",
                 [](const Configuration& c) {
                     // The instance name stays part of the host and does not change the default
                     // port.
                     EXPECT_EQ(c.host, "db1\\inst");
                     EXPECT_EQ(c.port, 1433);
                 }),
        succeeds("Server=s;User Id=u;Password=p;Encrypt=Optional",
                 [](const Configuration& c) { EXPECT_FALSE(c.tls.isSupported()); }),
        succeeds("Server=s;User Id=u;Password=p;Encrypt=Strict",
                 [](const Configuration& c) {
                     // Strict makes TLS required with a verified peer, but the protocol version
                     // stays at 7.4.
                     EXPECT_TRUE(c.tls.isRequired());
                     // An ASSERT, because the next line uses the pointer. It returns from this
                     // lambda only, so the remaining cases still run.
                     ASSERT_NE(c.tls.sslContext(), nullptr);
                     EXPECT_TRUE(c.tls.sslContext()->verifiesPeer());
                     EXPECT_EQ(c.protocolVersion, TDSProtocolVersion::v7_4);
                 }),
        fails("Server=s;User Id=u;Password=p;Encrypt=", Error::invalidEncryptValue("")),
        fails("Server=s;User Id=u;Password=p;Encrypt=1", Error::invalidEncryptValue("1")),
        succeeds("Server=s;User Id=u;Password=p;ApplicationIntent=ReadOnly",
                 [](const Configuration& c) { EXPECT_EQ(c.applicationIntent, Intent::readOnly); }),
        succeeds("Server=s;User Id=u;Password=p;Application Intent=read only",
                 [](const Configuration& c) { EXPECT_EQ(c.applicationIntent, Intent::readOnly); }),
        fails("Server=s;User Id=u;Password=p;Application Intent=read-only",
              Error::invalidApplicationIntent("read-only")),
        fails("Server=s;User Id=u;Password=p;Packet Size=abc", Error::invalidPacketSize("abc")),
        succeeds("Server=s;User Id=u;Password=p;Packet Size=+8000",
                 [](const Configuration& c) { EXPECT_EQ(c.packetSize(), 8000); }),
        succeeds("Server=s;User Id=u;Password=p;Packet Size=100",
                 [](const Configuration& c) { EXPECT_EQ(c.packetSize(), 512); }),
        fails("Server=s;User Id=u;Password=p;Packet Size=99999999999999999999",
              Error::invalidPacketSize("99999999999999999999")),
        succeeds("Server=s;User Id=u;Password=p;App=",
                 [](const Configuration& c) { EXPECT_EQ(c.applicationName, ""); }),
        succeeds("Server=s;User Id=u;Password=p;Timeout=5;MultipleActiveResultSets=true",
                 [](const Configuration& c) {
                     EXPECT_EQ(c.packetSize(), 4096);
                     // Timeout=5 and MultipleActiveResultSets are not known keys. They are ignored
                     // without an error, and the connect timeout keeps its default of ten seconds.
                     EXPECT_EQ(c.options.connectTimeout, std::chrono::seconds(10));
                     EXPECT_FALSE(c.tls.isSupported());
                 }),
        fails("", Error::missingServer()),
    };
    for (const auto& c : cases)
        expectOutcome(c);
}

// Only the ends of a key are trimmed. A space inside it counts, so "UserID" and "DataSource" are
// not aliases and their settings end up missing.
TEST(TDSConnectionString, EveryAliasIsReadAfterTrimmingAndLowerCasingTheKey) {
    // Where two aliases name the same setting, a fixed one wins whatever the order: Database over
    // Initial Catalog, Application Name over App. A packet size of 40000 is lowered to 32767. A
    // port may have one sign, so -1 is read, while "+-5" and "-" are errors.
    const Case cases[] = {
        succeeds("Addr=a;UID=u;PWD=p", [](const Configuration& c) { EXPECT_EQ(c.host, "a"); }),
        succeeds("Address=a;User=u;Pwd=p", [](const Configuration& c) { EXPECT_EQ(c.username, "u"); }),
        succeeds("Network Address=a;Username=u;Password=p", [](const Configuration& c) { EXPECT_EQ(c.host, "a"); }),
        succeeds("  SERVER =  s ;\n USER ID\t= u ;Password=p",
                 [](const Configuration& c) {
                     // Spaces, tabs and line breaks around keys and values are all removed.
                     EXPECT_EQ(c.host, "s");
                     EXPECT_EQ(c.username, "u");
                 }),
        succeeds("Server=s;Trusted Connection=SSPI", [](const Configuration& c) { EXPECT_TRUE(isSSPI(c)); }),
        succeeds("Server=s;Integrated Security=True;User Id=u",
                 [](const Configuration& c) {
                     EXPECT_TRUE(isSSPI(c));
                     // With SSPI a user name is not needed, but one that is given is kept.
                     EXPECT_EQ(c.username, "u");
                 }),
        succeeds("Server=s;User Id=u;Password=p;Initial Catalog=shop;Current Language=Deutsch",
                 [](const Configuration& c) {
                     EXPECT_EQ(c.database, "shop");
                     EXPECT_EQ(c.language, "Deutsch");
                 }),
        succeeds("Server=s;User Id=u;Password=p;Database=;Language=",
                 [](const Configuration& c) {
                     // A key with an empty value gives an empty text instead of no value. The
                     // password is stricter: an empty one counts as missing.
                     EXPECT_EQ(c.database, "");
                     EXPECT_EQ(c.language, "");
                 }),
        succeeds("Server=s;User Id=u;Password=p;Database=a;Initial Catalog=b",
                 [](const Configuration& c) { EXPECT_EQ(c.database, "a"); }),
        succeeds("Server=s;User Id=u;Password=p;Application Name=Velm;App=other",
                 [](const Configuration& c) { EXPECT_EQ(c.applicationName, "Velm"); }),
        succeeds("Server=s;User Id=u;Password=p;packet_size=40000",
                 [](const Configuration& c) { EXPECT_EQ(c.packetSize(), 32767); }),
        succeeds("Server=s;User Id=u;Password=p;Encryption= YES ",
                 [](const Configuration& c) { EXPECT_TRUE(c.tls.isRequired()); }),
        succeeds("Server=s;User Id=u;Password=p;Encrypt=Disabled",
                 [](const Configuration& c) { EXPECT_FALSE(c.tls.isSupported()); }),
        succeeds("Server=s;User Id=u;Password=p;ApplicationIntent=Read Write",
                 [](const Configuration& c) { EXPECT_EQ(c.applicationIntent, Intent::readWrite); }),
        succeeds("Server=s,-1;User Id=u;Password=p", [](const Configuration& c) { EXPECT_EQ(c.port, -1); }),
        succeeds("Server=,99999;User Id=u;Password=p",
                 [](const Configuration& c) {
                     // The value itself is not empty, so an empty host before the comma passes.
                     // The port is not checked against the valid range either, so 99999 is kept.
                     EXPECT_EQ(c.host, "");
                     EXPECT_EQ(c.port, 99999);
                 }),
        fails("UserID=u;Password=p;DataSource=s", Error::missingServer()),
        fails("Server=s;UserID=u;Password=p", Error::missingUsername()),
        fails("Server=s;User Id=u", Error::missingPassword()),
        fails("Server=s;User Id=u;Password=", Error::missingPassword()),
        fails("Server=s,+-5;User Id=u;Password=p", Error::invalidPort("+-5")),
        fails("Server=s,-;User Id=u;Password=p", Error::invalidPort("-")),
        fails("Server=s;User Id=u;Password=p;Encrypt=Prefer", Error::invalidEncryptValue("Prefer")),
        fails("Server=s;User Id=u;Password=p;Packet Size= 8000x", Error::invalidPacketSize("8000x")),
    };
    for (const auto& c : cases)
        expectOutcome(c);
}

// Each string has more than one fault, and the first one in reading order is reported, wherever it
// stands in the text. The order is server, port, user name, password, packet size, encryption,
// application intent.
TEST(TDSConnectionString, ErrorsComeInTheOrderTheSettingsAreRead) {
    const std::pair<const char*, Error> cases[] = {
        {"Encrypt=bad;Packet Size=x", Error::missingServer()},
        {"Server=s,x;Encrypt=bad", Error::invalidPort("x")},
        {"Server=s;Password=p;Packet Size=x", Error::missingUsername()},
        {"Server=s;User Id=u;Packet Size=x;Encrypt=bad", Error::missingPassword()},
        {"Server=s;User Id=u;Password=p;Packet Size=x;Encrypt=bad;ApplicationIntent=bad",
         Error::invalidPacketSize("x")},
        {"Server=s;User Id=u;Password=p;Encrypt=bad;ApplicationIntent=bad", Error::invalidEncryptValue("bad")},
    };
    for (const auto& [connectionString, expected] : cases) {
        SCOPED_TRACE(connectionString);
        try {
            (void)Configuration::fromConnectionString(connectionString);
            // Reached only when the string was accepted, since the call above should have thrown.
            ADD_FAILURE() << "expected the error: " << expected.what();
        } catch (const Error& error) {
            EXPECT_EQ(error, expected) << error.what();
        }
    }
}

// Tests the splitting alone, before any key is given a meaning, so unknown and empty keys appear
// in the result.
TEST(TDSConnectionString, PairsSplitAtSemicolonsOutsideBraces) {
    using Pairs = std::map<std::string, std::string>;
    // A part without an equals sign is dropped, and the first equals sign separates key from
    // value, so "k=a=b" gives "a=b". Braces are removed only when they enclose the whole value,
    // and only one pair: "{{x}}" becomes "{x}", while "{a;b}c" keeps its braces although they did
    // protect the semicolon. Keys keep theirs. An equals sign inside braces still separates, so
    // "{k;=v}" gives the key "{k;" and the value "v}".
    const std::pair<const char*, Pairs> cases[] = {
        {"", {}},
        {";;a=1;;", {{"a", "1"}}},
        {"novalue;b=2", {{"b", "2"}}},
        {"=x;c=", {{"", "x"}, {"c", ""}}},
        {"k=a=b", {{"k", "a=b"}}},
        {"k={}", {{"k", ""}}},
        {"k={{x}}", {{"k", "{x}"}}},
        {"k={x", {{"k", "{x"}}},
        {"k={a;b}c;d=1", {{"k", "{a;b}c"}, {"d", "1"}}},
        {"{k;=v};z=1", {{"{k;", "v}"}, {"z", "1"}}},
        {"K={ a } ", {{"k", " a "}}},
        {"k={{a}};{b;c}=d", {{"k", "{a}"}, {"{b;c}", "d"}}},
    };
    for (const auto& [connectionString, expected] : cases) {
        SCOPED_TRACE(connectionString);
        EXPECT_EQ(Configuration::parseConnectionString(connectionString), expected);
    }
}

// Tests the server value by itself, including ports at the limit of the 64-bit integer.
TEST(TDSConnectionString, ServerValueGivesHostAndPort) {
    // The last comma separates the port, so "a,b,7" gives the host "a,b". Only tcp: is known as a
    // prefix; "np:db1" stays whole as the host name.
    const std::tuple<const char*, const char*, std::int64_t> cases[] = {
        {" tcp:db1,1433 ", "db1", 1433},
        {"Tcp:db1", "db1", 1433},
        {"db1\\inst,1500", "db1\\inst", 1500},
        {"a,b,7", "a,b", 7},
        {"np:db1", "np:db1", 1433},
        {"db1,-1", "db1", -1},
        {"db1,9223372036854775807", "db1", INT64_MAX},
    };
    for (const auto& [server, host, port] : cases) {
        SCOPED_TRACE(server);
        EXPECT_EQ(Configuration::parseServer(server), std::make_pair(std::string(host), port));
    }
    // One more than the largest 64-bit integer is an error; it neither wraps round nor stops at
    // the limit.
    EXPECT_THROW((void)Configuration::parseServer("db1,9223372036854775808"), Error);
    // Spaces around the whole value are trimmed, but one inside the port makes it invalid.
    EXPECT_THROW((void)Configuration::parseServer("db1,14 33"), Error);
}

// Error texts may end up in logs, so they must not quote the password, even when a different
// setting is at fault.
TEST(TDSConnectionString, ErrorTextsNeverCarryThePassword) {
    // The strings fail at four different points: missing server, missing user name, encryption and
    // packet size. In the last two the password has already been read when the error arises.
    const char* strings[] = {
        "Password=hunter2-secret",
        "Server=s;Password=hunter2-secret",
        "Server=s;User Id=u;Password=hunter2-secret;Encrypt=bad",
        "Server=s;User Id=u;Password=hunter2-secret;Packet Size=big",
    };
    for (const char* connectionString : strings) {
        SCOPED_TRACE(connectionString);
        try {
            (void)Configuration::fromConnectionString(connectionString);
            ADD_FAILURE() << "expected an error";
        } catch (const Error& error) {
            // Searches for the first part of the password only, so a text that quotes it cut short
            // is found too.
            EXPECT_EQ(std::string(error.what()).find("hunter2"), std::string::npos) << error.what();
        }
    }
}

} // namespace
} // namespace zezuzu
