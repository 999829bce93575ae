/*
 * Plays the server's side of a PostgreSQL login against PostgresAuthenticationMachine, with no
 * socket involved. Helpers build the server's messages, run feeds them in chunks and gathers what
 * the machine wants to send, and the tests compare that output, the final state and the error
 * text. The order is receive, advance, then take the pending output and mark it as sent.
 * Successful logins are repeated over many ways of splitting the stream, since a network read can
 * end in the middle of a message. The SCRAM tests share one fixed exchange, so user, password,
 * nonce and the server's texts must change together.
 */
#include "Postgres/Protocol/PostgresAuthenticationMachine.h"

#include "PostgresWireBytes.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

namespace wire = test::wire;
using wire::Bytes;
using State = PostgresAuthenticationMachine::State;

// The published SCRAM-SHA-256 example, played by the server.
constexpr std::string_view serverFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";
// The signature and the proof below are computed over the whole exchange, including the nonce,
// salt and iteration count above. Editing any of these strings alone makes the login fail.
constexpr std::string_view serverFinal = "v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=";
constexpr std::string_view clientFinal =
    "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=";

PostgresAuthenticationSettings exampleSettings() {
    PostgresAuthenticationSettings settings;
    settings.user = "user";
    settings.password = "pencil";
    // The nonce is fixed so that the proof can be compared with a constant. The server's first
    // message has to begin its r= value with this text and append its own part.
    settings.clientNonce = "rOprNGfwEbeRWgbNEkqO";
    // Clear-text and MD5 requests are refused without encryption, so tests that need that refusal
    // switch this off themselves.
    settings.encrypted = true;
    return settings;
}

Bytes mechanisms(std::initializer_list<std::string_view> names) {
    Bytes data;
    for (auto name : names)
        wire::appendCString(data, name);
    // Each name has its own terminator, and one more zero byte, an empty name, ends the list.
    data.push_back(0);
    return data;
}

Bytes sasl(std::int32_t code, std::string_view text) {
    return wire::authentication(code, text);
}
// A mechanism list contains NUL bytes, so it is passed on as sized text and not as a C string.
Bytes sasl(std::int32_t code, const Bytes& data) {
    return wire::authentication(code, wire::text(data));
}

struct Run {
    State state = State::running;
    Bytes sent;
    std::string error;
};

// Feeds the server's bytes in the given chunks; whatever the machine wants to send is collected.
Run run(PostgresAuthenticationMachine& machine, const std::vector<Bytes>& chunks) {
    Run result;
    // The output is copied before it is reported as sent. Marking it lets the next round pick up
    // only new bytes, so a reply is not collected twice when the stream arrives in many pieces.
    auto collect = [&] {
        auto out = machine.pendingOutput();
        result.sent.insert(result.sent.end(), out.begin(), out.end());
        machine.markSent(out.size());
    };
    // The loop goes on after a failure, which lets a test show that later messages do not revive
    // the machine. The state kept is the one after the last chunk.
    for (auto& chunk : chunks) {
        machine.receive(chunk);
        result.state = machine.advance();
        collect();
    }
    // An error reported by the server takes precedence over one the machine raised itself.
    if (machine.serverError())
        result.error = machine.serverError()->message;
    else if (machine.protocolError())
        result.error = machine.protocolError()->message;
    return result;
}

Bytes loginTail() {
    // What follows a successful authentication: code 0, settings, the key for cancel requests, a
    // notice to be passed over, and ReadyForQuery, which completes the login. The negative secret,
    // -9, checks that the key is read as a signed number.
    return wire::concat({wire::authentication(0), wire::parameterStatus("server_version", "15.0"),
                         wire::parameterStatus("standard_conforming_strings", "on"), wire::backendKeyData(77, -9),
                         wire::notice("hello"), wire::readyForQuery()});
}

TEST(PostgresAuthenticationMachine, EveryMethodGivesTheSameAnswerForEverySplit) {
    Bytes saslInitial = PostgresFrontend::saslInitialResponse("SCRAM-SHA-256", "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
    struct Case {
        const char* name;
        Bytes server;
        Bytes expectedSent;
        bool encrypted = false; // whether the method is run inside TLS
    };
    // Clear text and MD5 run with encryption on because the machine refuses them otherwise; trust
    // and SCRAM must work without it. The SCRAM case puts a notice between two authentication
    // steps, which must not disturb the exchange. Its codes are 10 for the mechanism list, 11 for
    // the challenge and 12 for the server's signature.
    std::vector<Case> cases{
        {"trust", loginTail(), {}},
        {"cleartext", wire::concat({wire::authentication(3), loginTail()}),
         PostgresFrontend::passwordMessage("pencil").value(), true},
        {"md5", wire::concat({wire::authentication(5, "\x01\x02\x03\x04"), loginTail()}),
         PostgresFrontend::passwordMessage(md5Password("user", "pencil", Bytes{1, 2, 3, 4})).value(), true},
        {"scram",
         wire::concat({sasl(10, mechanisms({"SCRAM-SHA-256"})), wire::notice("between"), sasl(11, serverFirst),
                       sasl(12, serverFinal), loginTail()}),
         wire::concat({saslInitial, PostgresFrontend::saslResponse(clientFinal)})},
    };
    for (auto& c : cases) {
        // A fresh machine is needed for each split, as a login runs only once. The bytes sent must
        // be identical however the server's stream was cut.
        for (auto& [name, chunks] : wire::splits(c.server)) {
            SCOPED_TRACE(std::string(c.name) + ", " + name);
            auto settings = exampleSettings();
            settings.encrypted = c.encrypted;
            PostgresAuthenticationMachine machine(settings);
            auto result = run(machine, chunks);
            ASSERT_EQ(result.state, State::ready) << result.error;
            EXPECT_EQ(result.sent, c.expectedSent);
            EXPECT_EQ(machine.backendKey(), (PostgresBackendKey{77, -9}));
            EXPECT_EQ(machine.parameters().at("standard_conforming_strings"), "on");
        }
    }
}

TEST(PostgresAuthenticationMachine, MD5AnswerMatchesAnIndependentComputation) {
    // Computed with another MD5 implementation: md5(md5("secret" + "postgres") hex + salt).
    EXPECT_EQ(md5Password("postgres", "secret", Bytes{1, 2, 3, 4}), "mdf4ee89600f1b4481af5f3c438b26f1265");
    // With an empty user name the inner hash covers the password alone. The salt bytes are all
    // above 0x7F, so treating them as signed numbers would show up here.
    EXPECT_EQ(md5Password("", "postgres", Bytes{0xDE, 0xAD, 0xBE, 0xEF}), "md22e610075cdd20cd5295ffc1488abbf9a");
}

TEST(PostgresAuthenticationMachine, ChannelBindingHeaderFollowsTheServersMechanisms) {
    struct Case {
        const char* name;
        std::string requested;
        Bytes mechanisms;
        std::string sent;
    };
    // In SCRAM, "y" tells the server that the client could bind to the channel but believes the
    // server cannot. A server that offered a PLUS mechanism must reject that claim, so the header
    // falls back to "n,,". Plain SCRAM-SHA-256 is chosen in all three cases.
    std::vector<Case> cases{
        {"server cannot bind: keep y", "y,,", mechanisms({"SCRAM-SHA-256"}), "y,,"},
        {"server could bind: y would look like a downgrade", "y,,", mechanisms({"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}),
         "n,,"},
        {"n stays n", "n,,", mechanisms({"SCRAM-SHA-256-PLUS", "SCRAM-SHA-256"}), "n,,"},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = exampleSettings();
        settings.gs2Header = c.requested;
        PostgresAuthenticationMachine machine(settings);
        auto result = run(machine, {sasl(10, c.mechanisms)});
        // The machine has answered the mechanism list and now waits for the challenge, so it is
        // neither ready nor failed.
        EXPECT_EQ(result.state, State::running);
        EXPECT_EQ(machine.gs2HeaderSent(), c.sent);
        EXPECT_EQ(result.sent,
                  PostgresFrontend::saslInitialResponse("SCRAM-SHA-256", c.sent + "n=user,r=rOprNGfwEbeRWgbNEkqO"));
    }
}

TEST(PostgresAuthenticationMachine, LoginFailuresStopTheMachine) {
    const std::string noProof = "PostgreSQL ended the SCRAM exchange without proving that it knows the password.";
    const std::string mismatch = "PostgreSQL SCRAM server signature did not match.";
    // Brings the exchange to the point where the client has sent its proof and the server still
    // owes its signature. From there, neither an OK nor a ReadyForQuery may stand in for it.
    auto start = wire::concat({sasl(10, mechanisms({"SCRAM-SHA-256"})), sasl(11, serverFirst)});
    struct Case {
        const char* name;
        Bytes server;
        std::string error;
        bool preferSCRAM = true;
        bool encrypted = true;
    };
    const std::string clearText = "The server asked for the password in clear text over an unencrypted connection. "
                                  "Use an SSL mode that requires TLS, or SCRAM on the server.";
    const std::string md5 = "The server asked for an MD5 password hash over an unencrypted connection, where whoever "
                            "answers could log in with it. Use an SSL mode that requires TLS, or SCRAM on the server.";
    // The two trailing flags are preferSCRAM and encrypted. In the oversized case the length field
    // is 0x7F000000, or 2130706432; it counts its own four bytes, so the reported size is
    // 2130706428. In "request without code" the payload has two bytes where the method code takes
    // four.
    std::vector<Case> cases{
        {"server refuses",
         wire::concat({wire::authentication(3), wire::errorResponse("password authentication failed")}),
         "password authentication failed"},
        {"SASL while the profile expects passwords", sasl(10, mechanisms({"SCRAM-SHA-256"})),
         "PostgreSQL requested SCRAM but this connection profile expects MD5 or cleartext password.", false},
        {"GSSAPI", wire::authentication(7), "PostgreSQL requested an unsupported authentication method (7)."},
        {"no usable mechanism", sasl(10, mechanisms({"SCRAM-SHA-1"})),
         "PostgreSQL offered no SASL mechanism that the client supports."},
        {"wrong signature", wire::concat({start, sasl(12, "v=AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=")}),
         mismatch},
        {"server error instead of signature", wire::concat({start, sasl(12, "e=invalid-proof")}), mismatch},
        {"final before any challenge", wire::concat({sasl(10, mechanisms({"SCRAM-SHA-256"})), sasl(12, serverFinal)}),
         mismatch},
        {"ok before the signature", wire::concat({start, wire::authentication(0)}), noProof},
        {"ready before the signature", wire::concat({start, wire::readyForQuery()}), noProof},
        {"second challenge", wire::concat({start, sasl(11, serverFirst)}),
         "PostgreSQL sent a SCRAM challenge out of order."},
        {"request without code", wire::message('R', Bytes{0, 0}),
         "PostgreSQL sent a malformed authentication request message."},
        {"hostile length", Bytes{'R', 0x7F, 0, 0, 0},
         "PostgreSQL sent a message of 2130706428 bytes, more than the client accepts (1048576)."},
        {"clear text without TLS", wire::authentication(3), clearText, true, false},
        {"md5 without TLS", wire::authentication(5, "\x01\x02\x03\x04"), md5, true, false},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto settings = exampleSettings();
        settings.preferSCRAM = c.preferSCRAM;
        settings.encrypted = c.encrypted;
        PostgresAuthenticationMachine machine(settings);
        // The extra ReadyForQuery would complete a healthy login. Here it must leave the machine
        // failed and the first error in place.
        auto result = run(machine, {c.server, wire::readyForQuery()});
        EXPECT_EQ(result.state, State::failed);
        EXPECT_EQ(result.error, c.error);
        EXPECT_TRUE(machine.pendingOutput().empty());
    }
}

TEST(PostgresAuthenticationMachine, NothingIsSentAfterAnUnusableChallenge) {
    PostgresAuthenticationMachine machine(exampleSettings());
    auto result =
        run(machine, {sasl(10, mechanisms({"SCRAM-SHA-256"})), sasl(11, "r=rOprNGfwEbeRWgbNEkqOx,s=***,i=1")});
    EXPECT_EQ(result.state, State::failed);
    EXPECT_EQ(result.error, "PostgreSQL sent an invalid SCRAM salt.");
    EXPECT_EQ(result.sent, PostgresFrontend::saslInitialResponse("SCRAM-SHA-256", "n,,n=user,r=rOprNGfwEbeRWgbNEkqO"));
}

} // namespace
} // namespace velm
