/*
 * Carries out the client's side of a PostgreSQL login as a state machine without I/O of its own.
 * The caller passes server bytes to receive(), calls advance(), sends what pendingOutput() offers
 * and reports the sent amount to markSent(), repeating this while the state is running. Inside,
 * advance() takes whole messages from the decoder, handle() sorts them by type letter, and
 * handleRequest() answers authentication requests by queuing bytes through send(). A SCRAM login
 * spreads over several requests, so the client-first text, the header sent with it and the
 * expected server signature are kept between them. The login is over once the state leaves
 * running.
 */
#include "Postgres/Protocol/PostgresAuthenticationMachine.h"

#include "Base/HexDigit.h"
#include "Postgres/Protocol/PostgresByteReader.h"
#include "Postgres/Protocol/SCRAM.h"

#include <openssl/evp.h>

#include <algorithm>

namespace velm {
namespace {

// No message of the login is anywhere near this; a larger one is hostile or not PostgreSQL.
constexpr std::size_t maximumLoginMessage = 1 << 20;

std::string md5Hex(std::string_view data) {
    unsigned char digest[16];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_md5(), nullptr);
    return hexString(std::span<const std::uint8_t>(digest, length));
}

} // namespace

// The outer hash covers the 32 hex digits of the inner one, as text, followed by the raw salt
// bytes. With a four-byte salt that is 36 bytes of input, and the result has 35 characters: "md5"
// and 32 digits.
std::string md5Password(std::string_view user, std::string_view password, std::span<const std::uint8_t> salt) {
    std::string inner = md5Hex(std::string(password) + std::string(user));
    inner.append(reinterpret_cast<const char*>(salt.data()), salt.size());
    return "md5" + md5Hex(inner);
}

PostgresAuthenticationMachine::PostgresAuthenticationMachine(PostgresAuthenticationSettings settings)
    : settings_(std::move(settings)), decoder_(maximumLoginMessage) {
    // Reads settings_ because the parameter has been moved from by now. The text is kept because
    // the proof in request 11 must be computed over exactly what request 10 sent; the header in
    // front of it is chosen later, when the server's mechanisms are known.
    clientFirstBare_ = SCRAM::clientFirst(settings_.user, settings_.clientNonce).bare;
}

// Bytes that arrive after the login ended are dropped here, so once the state is ready the caller
// must pass new input to the stream's next reader itself.
void PostgresAuthenticationMachine::receive(std::span<const std::uint8_t> bytes) {
    if (state_ == State::running)
        decoder_.receive(bytes);
}

PostgresAuthenticationMachine::State PostgresAuthenticationMachine::advance() {
    // One call may handle several messages, for instance the last authentication request, some
    // parameters, the key and ReadyForQuery arriving together. The state is tested before each
    // one, so whatever follows ReadyForQuery stays in the decoder for unprocessedBytes().
    while (state_ == State::running) {
        auto message = decoder_.next();
        if (!message) {
            // No message means either that more bytes are needed, which leaves the state running,
            // or that the decoder gave up, which ends the login.
            if (decoder_.error())
                fail(decoder_.error()->message);
            break;
        }
        handle(*message);
    }
    return state_;
}

// Empty after a failure, so an answer queued just before it is not offered any more. The view
// points into output_, which send() and markSent() change; fetch it anew after calling advance()
// or markSent().
std::span<const std::uint8_t> PostgresAuthenticationMachine::pendingOutput() const {
    if (state_ == State::failed)
        return {};
    return std::span<const std::uint8_t>(output_).subspan(outputSent_);
}

void PostgresAuthenticationMachine::markSent(std::size_t count) {
    // Allows partial sends: with 50 bytes queued, markSent(20) leaves 30 on offer, and
    // markSent(30) then empties the buffer. A count that is too large is cut to the end of the
    // buffer.
    outputSent_ = std::min(output_.size(), outputSent_ + count);
    if (outputSent_ == output_.size()) {
        output_.clear();
        outputSent_ = 0;
    }
}

void PostgresAuthenticationMachine::fail(std::string message) {
    state_ = State::failed;
    protocolError_ = PostgresProtocolError{std::move(message)};
}

void PostgresAuthenticationMachine::send(PostgresBytes bytes) {
    // Appends behind bytes that may still be unsent, so answers keep their order.
    output_.insert(output_.end(), bytes.begin(), bytes.end());
}

void PostgresAuthenticationMachine::handle(const PostgresBackendMessage& message) {
    switch (message.type) {
    case 'E':
        // Sets the state directly instead of calling fail(), so that the server's own error fields
        // are reported and protocolError_ stays empty.
        state_ = State::failed;
        serverError_ = PostgresBackend::errorFields(message.payload);
        return;
    case 'Z':
        // A server that skips the final SCRAM step has not shown that it knows the password.
        if (saslStarted_ && !serverProved_)
            return fail("PostgreSQL ended the SCRAM exchange without proving that it knows the password.");
        state_ = State::ready;
        return;
    case 'R': {
        auto request = PostgresBackend::authenticationRequest(message.payload);
        if (!request)
            return fail(request.error().message);
        return handleRequest(request.value());
    }
    // Name and value are views into the decoder's buffer and are copied to outlive it. A repeated
    // name overwrites the earlier value, and a malformed message is ignored without ending the
    // login.
    case 'S': {
        if (auto parameter = PostgresBackend::parameterStatus(message.payload))
            parameters_[std::string(parameter.value().name)] = std::string(parameter.value().value);
        return;
    }
    // A malformed key does not end the login either; backendKey() then stays empty.
    case 'K': {
        if (auto key = PostgresBackend::backendKey(message.payload))
            backendKey_ = key.value();
        return;
    }
    default:
        return; // notices and anything else are dropped
    }
}

void PostgresAuthenticationMachine::handleRequest(const PostgresAuthenticationRequest& request) {
    // Clear text (3) hands the password to whoever answers; MD5 (5) a hash that logs in to that server.
    if (request.code == 3 && !settings_.encrypted)
        return fail("The server asked for the password in clear text over an unencrypted connection. Use an SSL "
                    "mode that requires TLS, or SCRAM on the server.");
    if (request.code == 5 && !settings_.encrypted)
        return fail("The server asked for an MD5 password hash over an unencrypted connection, where whoever answers "
                    "could log in with it. Use an SSL mode that requires TLS, or SCRAM on the server.");
    switch (request.code) {
    // The server accepts the login here, but the state stays running until ReadyForQuery, since
    // parameters and the key still follow. The proof is tested here and again at ReadyForQuery,
    // which also covers a server that leaves this request out.
    case 0:
        if (saslStarted_ && !serverProved_)
            return fail("PostgreSQL ended the SCRAM exchange without proving that it knows the password.");
        return;
    case 3: {
        auto message = PostgresFrontend::passwordMessage(settings_.password);
        if (!message)
            return fail(message.error().message);
        return send(std::move(message).value());
    }
    case 5: {
        auto message = PostgresFrontend::passwordMessage(md5Password(settings_.user, settings_.password, request.data));
        if (!message)
            return fail(message.error().message);
        return send(std::move(message).value());
    }
    case 10: {
        if (!settings_.preferSCRAM)
            return fail("PostgreSQL requested SCRAM but this connection profile expects MD5 or cleartext password.");
        auto mechanisms = PostgresBackend::saslMechanisms(request.data);
        auto offers = [&](std::string_view name) {
            return std::find(mechanisms.begin(), mechanisms.end(), name) != mechanisms.end();
        };
        // SCRAM-SHA-256 is the one mechanism this client picks; the PLUS variant matters below
        // just for the choice of header.
        if (!offers("SCRAM-SHA-256"))
            return fail("PostgreSQL offered no SASL mechanism that the client supports.");
        // "y,," tells the server that the client could bind the channel but believes the server
        // cannot; when the server does offer binding it takes that for a downgrade and refuses.
        gs2HeaderSent_ = settings_.gs2Header == "y,," && !offers("SCRAM-SHA-256-PLUS") ? "y,," : "n,,";
        // From here on both request 0 and ReadyForQuery fail the login unless serverProved_ has
        // been set.
        saslStarted_ = true;
        return send(PostgresFrontend::saslInitialResponse("SCRAM-SHA-256", gs2HeaderSent_ + clientFirstBare_));
    }
    case 11: {
        // A non-empty expectedSignature_ also marks the challenge as answered, so a second one is
        // refused, as is one that comes before request 10.
        if (!saslStarted_ || !expectedSignature_.empty())
            return fail("PostgreSQL sent a SCRAM challenge out of order.");
        std::string serverFirst(PostgresBackend::utf8OrEmpty(asText(request.data)));
        // Takes the header that was really sent, not the one in the settings: the client-final
        // message repeats it in encoded form, and the server compares the two.
        auto proof = SCRAM::proof(settings_.password, clientFirstBare_, serverFirst, gs2HeaderSent_,
                                  settings_.maximumIterations);
        if (!proof)
            return fail(proof.error().message);
        expectedSignature_ = proof.value().serverSignature;
        return send(PostgresFrontend::saslResponse(proof.value().clientFinal));
    }
    case 12: {
        std::string serverFinal(PostgresBackend::utf8OrEmpty(asText(request.data)));
        if (!SCRAM::serverFinalMatches(serverFinal, expectedSignature_))
            return fail("PostgreSQL SCRAM server signature did not match.");
        serverProved_ = true;
        return;
    }
    default:
        return fail("PostgreSQL requested an unsupported authentication method (" + std::to_string(request.code) +
                    ").");
    }
}

} // namespace velm
