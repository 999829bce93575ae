/*
 * Feeds the connection state machine one event at a time, with no channel or socket, and compares
 * the returned action and the phase it ends in. The tests follow a connection's life: connected,
 * PRELOGIN answer, TLS where agreed, login, a startup SQL batch and close. Later stages start from
 * helpers that replay the earlier events, so a broken handshake also shows up in the tests of
 * those stages. Wait stands for "nothing to do", which is how early, repeated and late events are
 * shown to be ignored. The last test needs no machine and reads text options out of a federated
 * challenge.
 */
#include "ZEZUZU/Connection/ConnectionStateMachine.h"

#include <gtest/gtest.h>

#include "ConnectionStateMachineTestSupport.h"
#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Session/ConnectionErrors.h"

using namespace zezuzu;
using namespace zezuzu::connection_test;
using E = PreloginEncryption;

// Crosses three client settings with eight server answers, a missing option included, and follows
// each agreed pair as far as the login request. No pair expects TLS for the login alone: the sides
// encrypt everything, encrypt nothing or part.
TEST(ConnectionStateMachine, NegotiatesEncryptionOnlyForTheWholeConnection) {
    // F: TLS for the whole connection; N: no TLS; E: refused.
    const std::optional<E> servers[] = {
        E::encryptOff,           E::encryptOn,           E::encryptNotSup,        E::encryptReq,
        E::encryptClientCertOff, E::encryptClientCertOn, E::encryptClientCertReq, std::nullopt};
    struct Row {
        E client;
        // The letter at position i belongs to servers[i], so the string must stay as long as that
        // array and in the same order.
        const char* outcomes; // one letter per server value above
    };
    // Take "EFEFEFFE" for encryptOn: position 0 is E, so a server answering encryptOff is refused,
    // and position 1 is F, so encryptOn starts TLS. The last position is the missing option, which
    // is refused when the client wants encryption but gives N for encryptNotSup. The first two
    // rows hold the same letters, so prefer is as strict as require here.
    const Row rows[] = {
        {E::encryptOn, "EFEFEFFE"},     // prefer
        {E::encryptReq, "EFEFEFFE"},    // require
        {E::encryptNotSup, "NENENEEN"}, // disable
    };
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < std::size(servers); ++i) {
            const std::optional<E> server = servers[i];
            SCOPED_TRACE(caseName(row.client) + " against " + (server ? caseName(*server) : "no option"));
            // A new machine for each pair, because a refusal leaves the machine closing and an
            // agreement moves it past PRELOGIN.
            Machine machine;
            ASSERT_EQ(machine.connected(), Machine::ConnectionAction(Machine::SendPreloginRequest{}));
            const Machine::ConnectionAction action = machine.preloginResponseReceived(server, row.client);
            switch (row.outcomes[i]) {
            // The login request waits for the handshake: the PRELOGIN answer yields StartTLS, and
            // SendLoginRequest follows once TLS is established. The false from removeTLSAfterLogin
            // is what separates this from encryption of the login alone.
            case 'F':
                EXPECT_EQ(action, Machine::ConnectionAction(Machine::StartTLS{false}));
                EXPECT_TRUE(machine.isIn(Phase::sentTLSNegotiation));
                EXPECT_EQ(machine.tlsEstablished(), Machine::ConnectionAction(Machine::SendLoginRequest{}));
                EXPECT_FALSE(machine.removeTLSAfterLogin());
                break;
            // With no TLS step, the login request is the direct answer to the PRELOGIN response.
            case 'N':
                EXPECT_EQ(action, Machine::ConnectionAction(Machine::SendLoginRequest{}));
                EXPECT_TRUE(machine.isIn(Phase::sentLoginWithCompleteAuth));
                break;
            // Any letter other than F and N lands here, so a mistyped letter would be checked as a
            // refusal.
            default: {
                // This reference points into action, which outlives it within the loop body.
                const TDSSQLError& error = cleanUp(action).error;
                EXPECT_EQ(error.code(), TDSSQLError::Code::connectionError);
                // The outer error carries just the general connectionError code. The two settings
                // that clashed sit in the underlying error, and the cast gives null if that error
                // has another type.
                const auto* negotiation =
                    dynamic_cast<const PreloginEncryptionNegotiationError*>(error.underlying().get());
                // Stops the whole test, remaining pairs included, because the next lines
                // dereference the pointer.
                ASSERT_NE(negotiation, nullptr);
                EXPECT_EQ(negotiation->client, row.client);
                EXPECT_EQ(negotiation->server, server);
                EXPECT_TRUE(machine.isIn(Phase::closing));
                // Nothing more goes out after the refusal.
                EXPECT_EQ(machine.tlsEstablished(), Machine::ConnectionAction(Machine::Wait{}));
            }
            }
        }
    }
}

// The text is matched in full. The client side appears as a bare case name, while the server side
// is optional and appears as nil or as a qualified name inside Optional(...).
TEST(ConnectionStateMachine, NamesBothSidesOfARefusedNegotiation) {
    Machine missing;
    missing.connected();
    EXPECT_EQ(underlyingText(cleanUp(missing.preloginResponseReceived(std::nullopt, E::encryptReq)).error),
              "Incompatible PRELOGIN encryption negotiation. client=encryptReq, server=nil");
    // The server did answer here, but with encryptOff against a client that asked for encryptOn,
    // so the text must show the received value and not nil.
    Machine downgraded;
    downgraded.connected();
    EXPECT_EQ(underlyingText(cleanUp(downgraded.preloginResponseReceived(E::encryptOff, E::encryptOn)).error),
              "Incompatible PRELOGIN encryption negotiation. client=encryptOn, "
              "server=Optional(ZEZUZU.TDSFrontendMessageEncoder.PreloginEncryption.encryptOff)");
}

TEST(ConnectionStateMachine, IgnoresSetUpEventsOutOfOrder) {
    Machine machine;
    // Before connected() the machine has sent nothing, so a PRELOGIN answer, a finished handshake
    // and the end of a login response all leave it in initialized.
    EXPECT_EQ(machine.preloginResponseReceived(E::encryptOn, E::encryptOn), Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_EQ(machine.tlsEstablished(), Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_EQ(machine.loginResponseComplete(), Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_TRUE(machine.isIn(Phase::initialized));
    machine.connected();
    // Handler added to an active channel, then channel active: PRELOGIN goes out once.
    EXPECT_EQ(machine.connected(), Machine::ConnectionAction(Machine::Wait{}));
    // While the PRELOGIN answer is awaited, neither a TLS event nor a DONE token may move the
    // machine on. Otherwise login could start before encryption was negotiated.
    EXPECT_EQ(machine.tlsEstablished(), Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_EQ(machine.doneReceived(done(), Machine::DoneTokenKind::done), Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_TRUE(machine.isIn(Phase::sentPrelogin));
    // No server option against encryptNotSup is an agreed pair without TLS, so the machine goes
    // straight to login.
    machine.preloginResponseReceived(std::nullopt, E::encryptNotSup);
    EXPECT_EQ(machine.tlsEstablished(), Machine::ConnectionAction(Machine::Wait{}));
    // A second PRELOGIN answer must not restart negotiation. This pair would start TLS if it
    // arrived in sentPrelogin.
    EXPECT_EQ(machine.preloginResponseReceived(E::encryptOn, E::encryptOn), Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_TRUE(machine.isIn(Phase::sentLoginWithCompleteAuth));
}

TEST(ConnectionStateMachine, LogsInOnTheDoneOfTheLoginResponse) {
    Machine machine = loggingIn();
    // LOGINACK alone does not finish the login. The machine keeps it and hands it over inside
    // Authenticated when the DONE arrives.
    EXPECT_EQ(machine.loginAckReceived(loginAck()), Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_EQ(machine.featureExtAckReceived({{0x0A, {0x01}}}), Machine::ConnectionAction(Machine::Wait{}));
    // DONEINPROC and DONEPROC do not end a login response.
    EXPECT_EQ(machine.doneReceived(done(), Machine::DoneTokenKind::doneInProc),
              Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_EQ(machine.doneReceived(done(), Machine::DoneTokenKind::done),
              Machine::ConnectionAction(Machine::Authenticated{loginAck(), false}));
    EXPECT_TRUE(machine.isIn(Phase::loggedIn));
    // The authentication machine can no longer be reached once login is over.
    EXPECT_FALSE(machine.authenticationStateMachine());
    // The end of the message that carried the DONE.
    EXPECT_EQ(machine.loginResponseComplete(), Machine::ConnectionAction(Machine::Wait{}));
}

// Covers three failed logins: an ERROR reported at the DONE, a response with neither ERROR nor
// LOGINACK, and an ERROR that comes before LOGIN7 was sent.
TEST(ConnectionStateMachine, FailsALoginWithTheServersError) {
    Machine machine = loggingIn();
    // During login an ERROR is stored and not acted on, so the response can run to its DONE before
    // the connection is closed.
    EXPECT_EQ(machine.errorReceived(serverError(18456, "Login failed for user 'sa'.")),
              Machine::ConnectionAction(Machine::Wait{}));
    const Machine::ConnectionAction action =
        machine.doneReceived(done(Done::Status::error), Machine::DoneTokenKind::done);
    // The clean-up must carry the stored ERROR, number 18456, and not the generic text about a
    // missing LOGINACK, although no LOGINACK came here either.
    const Machine::CleanUpContext& context = cleanUp(action);
    EXPECT_EQ(context.action, Machine::CleanUpContext::Action::close);
    EXPECT_EQ(context.error.code(), TDSSQLError::Code::server);
    // An assertion, since serverInfo() is dereferenced on the next line.
    ASSERT_TRUE(context.error.serverInfo());
    EXPECT_EQ(context.error.serverInfo()->number(), 18456);
    EXPECT_TRUE(machine.isIn(Phase::closing));

    // Without any ERROR the missing LOGINACK is the reason.
    Machine silent = loggingIn();
    EXPECT_EQ(underlyingText(cleanUp(silent.loginResponseComplete()).error), "Login completed without LOGINACK.");

    // An ERROR before LOGIN7 was answered ends the connection at once.
    Machine early;
    // Stops at sentPrelogin, where no login response is under way whose DONE could be waited for.
    early.connected();
    EXPECT_EQ(cleanUp(early.errorReceived(serverError(17892, "Logon failed."))).error.serverInfo()->number(), 17892);
    // The authentication machine stays readable after this failure. std::get throws if its state
    // is anything but Failed.
    EXPECT_EQ(std::get<AuthenticationStateMachine::Failed>(early.authenticationStateMachine()->state()),
              AuthenticationStateMachine::Failed{});
}

// One login goes through two rounds of challenge and answer, first SSPI and then federated, before
// LOGINACK completes it.
TEST(ConnectionStateMachine, HandsChallengesToTheCallerAndWaitsForTheAnswer) {
    Machine machine = loggingIn();
    // The token bytes must reach the caller unchanged, inside the challenge.
    EXPECT_EQ(machine.sspiChallengeReceived({0x4E, 0x54}),
              Machine::ConnectionAction(
                  Machine::FireAuthenticationChallenge{TDSAuthenticationChallengeCase::SSPI{{0x4E, 0x54}}}));
    // The SSPI token's message ends without a DONE; the login goes on.
    EXPECT_EQ(machine.loginResponseComplete(), Machine::ConnectionAction(Machine::Wait{}));
    // The answer makes the machine ready for the next token. It returns Wait, so sending the
    // answer is not asked of the machine.
    EXPECT_EQ(machine.authenticationTokenReceived(), Machine::ConnectionAction(Machine::Wait{}));

    TDSBackendMessage::FedAuthInfo info;
    // Id 2 is placed before id 1 on purpose: the lookup goes by id, not by position, while options
    // keeps the order in which they arrived.
    info.options = {{2, utf16LEBytes("MSSQLSvc/db")}, {1, utf16LEBytes("https://login.example/")}};
    const Machine::ConnectionAction fedAuth = machine.fedAuthInfoReceived(info);
    const auto& challenge = std::get<TDSAuthenticationChallengeCase::FederatedInfo>(
        std::get<Machine::FireAuthenticationChallenge>(fedAuth).challenge);
    ASSERT_EQ(challenge.options.size(), 2u);
    EXPECT_EQ(challenge.options[0].id, 2);
    EXPECT_EQ(challenge.stsURL(), "https://login.example/");
    EXPECT_EQ(challenge.spn(), "MSSQLSvc/db");
    // An SSPI token while a federated answer is awaited is not a challenge.
    EXPECT_EQ(machine.sspiChallengeReceived({}), Machine::ConnectionAction(Machine::Wait{}));
    // Ends the wait for the federated answer. The LOGINACK below then counts as part of the normal
    // login response.
    machine.authenticationTokenReceived();

    machine.loginAckReceived(loginAck());
    // The end of the message completes the login here although no DONE was received, because a
    // LOGINACK is already stored. The same event without one is a failure, as the silent machine
    // in the test above shows.
    EXPECT_EQ(machine.loginResponseComplete(), Machine::ConnectionAction(Machine::Authenticated{loginAck(), false}));

    // Challenges outside the login response are not passed on.
    EXPECT_EQ(machine.sspiChallengeReceived({1}), Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_EQ(Machine().fedAuthInfoReceived(info), Machine::ConnectionAction(Machine::Wait{}));
}

// Sends one SQL batch after login and checks that its outcome is decided at the final DONE, from
// the collected errors together with that token's status bits.
TEST(ConnectionStateMachine, RunsTheStartupBatchToItsFinalDone) {
    struct Case {
        const char* name;
        std::vector<TDSBackendMessage::InfoError> errors;
        std::uint16_t finalStatus;
        const char* failure; // empty: startup completes
        std::size_t serverErrors;
    };
    // Either source of failure is enough. "error then clean done" fails although its final status
    // is 0, and "error status alone" fails with no ERROR token, using a fixed text. With two
    // errors the first supplies the text and both are kept, so serverErrors() has size 2.
    const Case cases[] = {
        {"clean", {}, 0, "", 0},
        {"error then clean done", {serverError(102, "Incorrect syntax.")}, 0, "Incorrect syntax.", 1},
        {"two errors", {serverError(102, "first"), serverError(319, "second")}, Done::Status::error, "first", 2},
        {"error status alone",
         {},
         Done::Status::error,
         "Server completed the startup SQL batch with a DONE error status.",
         0},
        {"server error status",
         {},
         Done::Status::serverError,
         "Server completed the startup SQL batch with a DONE error status.",
         0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Machine machine = loggedIn();
        ASSERT_EQ(machine.startInitialSQL("SET NOCOUNT ON", loginAck()),
                  Machine::ConnectionAction(Machine::SendSQLBatch{"SET NOCOUNT ON"}));
        for (const auto& error : c.errors) {
            // An ERROR does not end the batch: it is collected while the remaining tokens are
            // read.
            EXPECT_EQ(machine.errorReceived(error), Machine::ConnectionAction(Machine::Wait{}));
        }
        // Neither a DONE with MORE nor a DONEINPROC ends the batch.
        EXPECT_EQ(machine.doneReceived(done(Done::Status::more), Machine::DoneTokenKind::done),
                  Machine::ConnectionAction(Machine::Wait{}));
        EXPECT_EQ(machine.doneReceived(done(), Machine::DoneTokenKind::doneInProc),
                  Machine::ConnectionAction(Machine::Wait{}));
        EXPECT_TRUE(std::holds_alternative<Machine::SentInitialSQL>(machine.state()));

        const Machine::ConnectionAction action =
            machine.doneReceived(done(c.finalStatus), Machine::DoneTokenKind::done);
        if (*c.failure == '\0') {
            // The LOGINACK given to startInitialSQL comes back in StartupComplete, and the machine
            // returns to loggedIn.
            EXPECT_EQ(action, Machine::ConnectionAction(Machine::StartupComplete{loginAck(), false}));
            EXPECT_TRUE(machine.isIn(Phase::loggedIn));
        } else {
            const TDSSQLError& error = cleanUp(action).error;
            EXPECT_EQ(error.code(), TDSSQLError::Code::server);
            EXPECT_EQ(underlyingText(error), c.failure);
            EXPECT_EQ(error.serverErrors().size(), c.serverErrors);
            EXPECT_TRUE(machine.isIn(Phase::closing));
        }
    }
    // Only a logged-in connection starts the batch.
    Machine busy = loggingIn();
    EXPECT_EQ(busy.startInitialSQL("SELECT 1", loginAck()), Machine::ConnectionAction(Machine::Wait{}));
}

// Covers both ways a connection ends, close() by the owner and closed() when the channel is gone,
// and checks that the clean-up is handed out once whichever comes first.
TEST(ConnectionStateMachine, EndsOnCloseOrWhenTheChannelGoesAway) {
    Machine closedByOwner = loggedIn();
    // Copied and not bound as a reference, because the action returned by close() is a temporary
    // that dies at the end of this statement.
    const Machine::CleanUpContext context = cleanUp(closedByOwner.close());
    EXPECT_EQ(context.error.code(), TDSSQLError::Code::clientClosedConnection);
    // A close by the owner has no deeper cause, so there is no underlying error.
    EXPECT_EQ(context.error.underlying(), nullptr);
    EXPECT_EQ(context.action, Machine::CleanUpContext::Action::close);
    EXPECT_FALSE(context.read);
    EXPECT_TRUE(closedByOwner.isIn(Phase::closing));
    // Late tokens change nothing.
    EXPECT_EQ(closedByOwner.doneReceived(done(), Machine::DoneTokenKind::done),
              Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_EQ(closedByOwner.errorReceived(serverError(1, "late")), Machine::ConnectionAction(Machine::Wait{}));
    // Closing again cleans up nothing twice, while closing or once closed.
    EXPECT_EQ(closedByOwner.close(), Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_TRUE(closedByOwner.isIn(Phase::closing));
    // The clean-up was already handed out by close(), so what remains is to report the channel as
    // inactive.
    EXPECT_EQ(closedByOwner.closed(), Machine::ConnectionAction(Machine::FireChannelInactive{}));
    EXPECT_TRUE(closedByOwner.isIn(Phase::closed));
    EXPECT_EQ(closedByOwner.close(), Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_TRUE(closedByOwner.isIn(Phase::closed));

    // The server hangs up during login.
    Machine dropped = loggingIn();
    // With no close() beforehand, the clean-up and the inactive report come together in one
    // action. Its kind is fireChannelInactive because there is no channel left to close.
    const Machine::CleanUpContext droppedContext = cleanUp(dropped.closed());
    EXPECT_EQ(droppedContext.action, Machine::CleanUpContext::Action::fireChannelInactive);
    EXPECT_EQ(droppedContext.error.code(), TDSSQLError::Code::connectionError);
    EXPECT_NE(dynamic_cast<const ChannelClosedError*>(droppedContext.error.underlying().get()), nullptr);
    EXPECT_TRUE(dropped.isIn(Phase::closed));
    // A repeated closed() must not report the channel twice, and a machine that was not connected
    // has nothing to report.
    EXPECT_EQ(dropped.closed(), Machine::ConnectionAction(Machine::Wait{}));
    EXPECT_EQ(Machine().closed(), Machine::ConnectionAction(Machine::Wait{}));
}

// Id 1 gives stsURL and id 2 gives spn, both decoded from UTF-16LE bytes.
TEST(TDSAuthenticationChallenge, ReadsTheFirstWellFormedOptionOfEachKind) {
    using Info = TDSAuthenticationChallengeCase::FederatedInfo;
    // Read as little-endian this is the unit 0xD800, the first half of a surrogate pair with no
    // second half.
    const Bytes loneSurrogate{0x00, 0xD8};
    // Two bytes form the letter A and the third is half a unit, so the length alone makes it
    // invalid.
    const Bytes oddLength{0x41, 0x00, 0x42};
    struct Case {
        const char* name;
        std::vector<Info::Option> options;
        std::optional<std::string> stsURL;
        std::optional<std::string> spn;
    };
    // The first option with the wanted id decides, even if it cannot be decoded: "lone surrogate"
    // has a good "later" behind it and still expects no value. Empty bytes are valid and give an
    // empty string, which is different from no option.
    const Case cases[] = {
        {"none", {}, std::nullopt, std::nullopt},
        {"first of two", {{1, utf16LEBytes("a")}, {1, utf16LEBytes("b")}}, "a", std::nullopt},
        {"other ids ignored", {{7, utf16LEBytes("x")}, {2, utf16LEBytes("spn")}}, std::nullopt, "spn"},
        {"lone surrogate", {{1, loneSurrogate}, {1, utf16LEBytes("later")}}, std::nullopt, std::nullopt},
        {"odd length", {{2, oddLength}}, std::nullopt, std::nullopt},
        {"empty text", {{1, {}}}, "", std::nullopt},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Info info{c.options};
        EXPECT_EQ(info.stsURL(), c.stsURL);
        EXPECT_EQ(info.spn(), c.spn);
    }
}
