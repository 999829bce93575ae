/*
 * Lets the connection tests compare whole actions with == and start from a machine that is already
 * at login or past it. The two operators sit in the zezuzu namespace so that argument-dependent
 * lookup finds them from inside the gtest macros. The builders give fixed tokens, and loggedIn()
 * builds on loggingIn().
 */
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>

#include "ZEZUZU/Connection/ConnectionStateMachine.h"

namespace zezuzu {

// Errors have no equality of their own; in these tables two clean-ups match when they read alike.
inline bool operator==(const ConnectionStateMachine::CloseConnectionAndCleanup& left,
                       const ConnectionStateMachine::CloseConnectionAndCleanup& right) {
    // A missing row stream error reads as an empty string, so it equals another missing one.
    const auto text = [](const std::optional<TDSSQLError>& error) { return error ? error->description() : ""; };
    return left.context.action == right.context.action &&
           left.context.error.description() == right.context.error.description() &&
           text(left.context.rowStreamError) == text(right.context.rowStreamError) &&
           left.context.read == right.context.read;
}

// Actions compare case by case; the cases that carry promises match on their case alone, so the tests
// look into those themselves.
inline bool operator==(const ConnectionStateMachine::ConnectionAction& left,
                       const ConnectionStateMachine::ConnectionAction& right) {
    // Different cases are unequal, and this check also guarantees that the std::get below cannot
    // throw.
    if (left.index() != right.index()) {
        return false;
    }
    return std::visit(
        [&](const auto& l) {
            using A = std::decay_t<decltype(l)>;
            // The requirement depends on the lambda's parameter type, so a case without == picks
            // the other branch instead of failing to compile.
            if constexpr (requires { l == l; }) {
                return l == std::get<A>(right);
            } else {
                return true;
            }
        },
        left);
}

namespace connection_test {

using Machine = ConnectionStateMachine;
using Phase = Machine::Phase;
using Done = TDSBackendMessage::Done;

// Each call builds the same value, so a test can compare the token it fed in with a fresh one.
inline TDSBackendMessage::LoginAck loginAck() {
    TDSBackendMessage::LoginAck ack;
    ack.interface = 1;
    ack.tdsVersion = 0x74000004;
    ack.programName = "Microsoft SQL Server";
    return ack;
}

inline TDSBackendMessage::InfoError serverError(std::int32_t number, std::string message) {
    return TDSBackendMessage::InfoError{number, 1, 14, std::move(message), "db1", "", 1};
}

// The defaults describe a clean final DONE with no status bits set.
inline Done done(std::uint16_t status = 0, std::uint64_t rowCount = 0) {
    Done token;
    token.status.rawValue = status;
    token.rowCount = rowCount;
    return token;
}

// A machine that sent LOGIN7 in clear.
inline Machine loggingIn(std::function<void(const std::string&)> debugLog = {}) {
    Machine machine(std::move(debugLog));
    machine.connected();
    // Both sides lack encryption, which leads directly to the login request. The returned actions
    // are not checked here.
    machine.preloginResponseReceived(PreloginEncryption::encryptNotSup, PreloginEncryption::encryptNotSup);
    return machine;
}

inline Machine loggedIn(std::function<void(const std::string&)> debugLog = {}) {
    Machine machine = loggingIn(std::move(debugLog));
    // LOGINACK must come before the DONE, otherwise the DONE would end the login as a failure.
    machine.loginAckReceived(loginAck());
    machine.doneReceived(done(), Machine::DoneTokenKind::done);
    return machine;
}

// The result points into action, so keep that action alive or copy the context. Any other action
// makes std::get throw, which fails the test.
inline const Machine::CleanUpContext& cleanUp(const Machine::ConnectionAction& action) {
    return std::get<Machine::CloseConnectionAndCleanup>(action).context;
}

inline std::string underlyingText(const TDSSQLError& error) {
    return error.underlying() ? error.underlying()->what() : "";
}

} // namespace connection_test
} // namespace zezuzu
