/*
 * Drives a login state machine by hand, feeding it the events a connection would report, and
 * checks the outcome, the recorded problem and the state after them. A login moves from the
 * prelogin request to its response, through TLS when that is required, and then to reading the
 * login response, where tokens are gathered until loginResponseComplete() judges them. An accepted
 * LOGINACK decides for success; without one, the recorded error becomes the failure. Events that
 * arrive in the wrong state are expected to return false or leave the state untouched.
 */
#include "ZEZUZU/Session/AuthenticationStateMachine.h"

#include <gtest/gtest.h>

#include "ZEZUZU/Session/ConnectionErrors.h"

using namespace zezuzu;
using Machine = AuthenticationStateMachine;
using Option = TDSBackendMessage::FeatureExtAck::Option;

namespace {

// The defaults form an acknowledgement the machine accepts, so a test passes arguments just for
// the field it wants refused.
TDSBackendMessage::LoginAck loginAck(std::uint32_t tdsVersion = 0x74000004, std::uint8_t interface = 1) {
    TDSBackendMessage::LoginAck ack;
    ack.tdsVersion = tdsVersion;
    ack.interface = interface;
    ack.programName = "Microsoft SQL Server";
    return ack;
}

// A machine reading the login response, LOGIN7 sent in clear.
Machine reading() {
    // Passing nullopt as the prelogin answer skips the TLS state, so the machine can take login
    // tokens at once.
    Machine machine;
    machine.preloginSent();
    machine.preloginResponseReceived(std::nullopt);
    return machine;
}

// Gives an empty text both for no error and for an error without an underlying cause, which lets a
// table row use "" to mean that nothing was recorded.
std::string underlyingText(const std::optional<TDSSQLError>& error) {
    return error && error->underlying() ? error->underlying()->what() : "";
}

} // namespace

TEST(AuthenticationStateMachine, JudgesTheLoginAck) {
    struct Case {
        std::uint32_t tdsVersion;
        std::uint8_t interface;
        const char* error; // empty: accepted
    };
    // The version is printed in decimal in the message: 0x730B0003 is 1930100739. The last row
    // pairs a known version with interface 2, so the interface alone causes the refusal.
    const Case cases[] = {
        {0x74000004, 1, ""},
        {0x08000000, 0, ""},
        {0x730B0003, 1, "Server responded with unknown TDS version: 1930100739."},
        {0x74000004, 2, "Server responded with unsupported interface: 2."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.tdsVersion);
        // A new machine for each row, because completing the login leaves it Authenticated or
        // Failed.
        Machine machine = reading();
        machine.loginAckReceived(loginAck(c.tdsVersion, c.interface));
        // The refusal surfaces here and not at loginAckReceived(), which returns nothing that the
        // test could check.
        const Machine::Outcome outcome = machine.loginResponseComplete();
        if (*c.error == '\0') {
            ASSERT_TRUE(std::holds_alternative<Machine::LoginSucceeded>(outcome));
            EXPECT_EQ(std::get<Machine::LoginSucceeded>(outcome).loginAck.tdsVersion, c.tdsVersion);
            EXPECT_EQ(machine.state(), Machine::State(Machine::Authenticated{}));
        } else {
            ASSERT_TRUE(std::holds_alternative<Machine::LoginFailed>(outcome));
            const TDSSQLError& error = std::get<Machine::LoginFailed>(outcome).error;
            EXPECT_EQ(error.code(), TDSSQLError::Code::connectionError);
            EXPECT_STREQ(error.underlying()->what(), c.error);
            EXPECT_EQ(machine.state(), Machine::State(Machine::Failed{}));
        }
    }
}

// Feature 0x02 is judged apart from the others. If it was requested, its absence is reported
// first: an empty list gives the federated message when 0x02 was requested and the unknown-feature
// message when just 0x0A was. An unrequested id such as 0x42 is passed over as long as a requested
// one is also present.
TEST(AuthenticationStateMachine, JudgesTheFeatureExtAck) {
    struct Case {
        const char* name;
        std::vector<Option> options;
        std::set<std::uint8_t> requested;
        const char* error; // empty: none recorded
    };
    const Case cases[] = {
        {"utf8 acknowledged", {{0x0A, {0x01}}}, {0x0A}, ""},
        {"unrequested id passed over", {{0x42, {1}}, {0x0A, {0x01}}}, {0x0A}, ""},
        {"fedauth acknowledged", {{0x02, {}}}, {0x0A, 0x02}, ""},
        {"no options", {}, {0x0A}, "Server acknowledged an unknown feature extension."},
        {"only unrequested", {{0x42, {}}}, {0x0A}, "Server acknowledged an unknown feature extension."},
        {"no options with fedauth", {}, {0x0A, 0x02}, "Server did not acknowledge requested federated authentication."},
        {"fedauth missing",
         {{0x0A, {1}}},
         {0x0A, 0x02},
         "Server did not acknowledge requested federated authentication."},
        {"fedauth unrequested",
         {{0x02, {}}},
         {0x0A},
         "Server acknowledged federated authentication that was not requested."},
        {"fedauth with data",
         {{0x02, {0x01}}},
         {0x0A, 0x02},
         "Server included unexpected data in the federated authentication acknowledgement."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine = reading();
        machine.featureExtAckReceived(c.options, c.requested);
        // Read before the LOGINACK arrives, while the recorded problem can still be seen on its
        // own.
        EXPECT_EQ(underlyingText(machine.loginError()), c.error);
        // Problems decide only a login without an accepted LOGINACK.
        machine.loginAckReceived(loginAck());
        EXPECT_TRUE(std::holds_alternative<Machine::LoginSucceeded>(machine.loginResponseComplete()));
    }
}

TEST(AuthenticationStateMachine, EndsTheLoginOnlyWhenItCan) {
    // Without LOGINACK and without a recorded problem.
    Machine plain = reading();
    // Declared with auto and reused below, so later outcomes are assigned to the same variable.
    auto outcome = plain.loginResponseComplete();
    ASSERT_TRUE(std::holds_alternative<Machine::LoginFailed>(outcome));
    EXPECT_STREQ(std::get<Machine::LoginFailed>(outcome).error.underlying()->what(),
                 "Login completed without LOGINACK.");

    // A server ERROR is what a failed login reports, the last one only.
    Machine refused = reading();
    // The two numbers differ so that the check below can tell which error survived: 18456 arrives
    // first, 4060 replaces it.
    TDSBackendMessage::InfoError first{18456, 1, 14, "Login failed for user 'sa'.", "db", "", 1};
    TDSBackendMessage::InfoError last{4060, 1, 11, "Cannot open database.", "db", "", 1};
    EXPECT_TRUE(refused.errorReceived(TDSSQLError::server(first)));
    EXPECT_TRUE(refused.errorReceived(TDSSQLError::server(last)));
    outcome = refused.loginResponseComplete();
    ASSERT_TRUE(std::holds_alternative<Machine::LoginFailed>(outcome));
    EXPECT_EQ(std::get<Machine::LoginFailed>(outcome).error.serverInfo()->number(), 4060);

    // A challenge waits for the caller's answer, keeping the TLS flag and the LOGINACK.
    Machine sspi;
    // The answer false leads through TLS negotiation, unlike the nullopt used by reading(), so
    // tlsEstablished() must come before any challenge.
    sspi.preloginSent();
    sspi.preloginResponseReceived(false);
    ASSERT_TRUE(sspi.tlsEstablished());
    ASSERT_TRUE(sspi.sspiChallengeReceived());
    // The end of a response during a pending challenge does not end the login;
    // authenticationTokenSent() then puts the machine back to reading.
    EXPECT_TRUE(std::holds_alternative<Machine::NotFinished>(sspi.loginResponseComplete()));
    ASSERT_TRUE(sspi.authenticationTokenSent());
    sspi.loginAckReceived(loginAck());
    ASSERT_TRUE(sspi.fedAuthInfoReceived());
    // A second challenge is refused while the first, here the federated one, still waits for its
    // answer.
    EXPECT_FALSE(sspi.sspiChallengeReceived());
    // With a LOGINACK already accepted, the login ends even in a challenge state.
    EXPECT_TRUE(std::holds_alternative<Machine::LoginSucceeded>(sspi.loginResponseComplete()));

    // States that are not reading a login response never finish it, and an ERROR fails them.
    for (Machine machine : {Machine(), [] {
                                Machine m;
                                m.preloginSent();
                                return m;
                            }()}) {
        EXPECT_TRUE(std::holds_alternative<Machine::NotFinished>(machine.loginResponseComplete()));
        // False tells the caller that the error was not stored for a later login outcome; the
        // machine goes straight to Failed instead.
        EXPECT_FALSE(machine.errorReceived(TDSSQLError::server(first)));
        EXPECT_EQ(machine.state(), Machine::State(Machine::Failed{}));
    }
}

TEST(AuthenticationStateMachine, IgnoresMovesOutOfOrder) {
    Machine machine;
    EXPECT_FALSE(machine.tlsEstablished());
    EXPECT_FALSE(machine.sspiChallengeReceived());
    EXPECT_FALSE(machine.authenticationTokenSent());
    EXPECT_FALSE(machine.preloginResponseReceived(std::nullopt));
    machine.loginAckReceived(loginAck());
    // In a reading machine this same call records an unknown-feature problem, as the "no options"
    // row above shows. Here it must leave no trace, since no login response is being read.
    machine.featureExtAckReceived({}, {0x0A});
    EXPECT_FALSE(machine.loginError());
    EXPECT_EQ(machine.state(), Machine::State(Machine::Initialized{}));
    EXPECT_TRUE(machine.preloginSent());
    EXPECT_FALSE(machine.preloginSent());
    EXPECT_TRUE(machine.preloginResponseReceived(true));
    EXPECT_EQ(machine.state(), Machine::State(Machine::TLSNegotiationRequired{true}));
    EXPECT_TRUE(machine.tlsEstablished());
    // The true given with the prelogin response is carried over into the login state, and no error
    // is recorded yet.
    EXPECT_EQ(machine.state(), Machine::State(Machine::Login7Sent{{true, std::nullopt}}));
    // Login tokens are being read, but no challenge is pending, so there is nothing for a token to
    // answer.
    EXPECT_FALSE(machine.authenticationTokenSent());
}
