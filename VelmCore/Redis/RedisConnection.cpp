/*
 * Carries commands to a Redis server over a stream socket, with TLS if configured, and hands back
 * parsed replies. An exchange first checks that no unasked bytes are waiting, then encodes into a
 * shared output buffer, writes it, and feeds chunks to the parser until a whole reply is out.
 * Replies carry no request number, so their order alone ties them to commands; once that order or
 * the stream is in doubt, the connection is closed for good and later commands fail. An error
 * reply to a single command is thrown only after it was read whole, which keeps the connection
 * usable.
 */
#include "Redis/RedisConnection.h"

#include "Base/VelmError.h"
#include "Net/ConnectionFailure.h"
#include "Net/NetworkError.h"
#include "Net/StreamSocket.h"
#include "Net/TLSClientContext.h"
#include "Redis/Protocol/RedisCommandEncoder.h"
#include "Redis/Protocol/RedisReplyParser.h"
#include "Redis/RedisServerError.h"

#include <algorithm>
#include <array>

namespace velm {

namespace {

constexpr std::string_view product = "Redis";

// A pipeline goes out in slices of this many commands, each slice's replies read before the next is
// written, so neither side's socket buffer has to hold a whole pipeline.
constexpr std::size_t pipelineSlice = 1000;

// The TLS library's words ("wrong version number", say) mean little to a user: the sentence says
// what happened at which server, and the certificate check's own reason when that was the cause.
std::string tlsFailureSentence(const NetworkError& error, const std::string& endpoint) {
    const std::string& text = error.text();
    // The stream's own sentences (a server without TLS, an untrusted chain) already say it all.
    if (error.cause() != NetworkError::Cause::other)
        return text;
    const std::string verifyFailed = "certificate verify failed";
    if (text.starts_with(verifyFailed)) {
        // The reason starts two characters after the phrase, past the separator. The phrase has 25
        // characters, so a text needs more than 27 for a reason to be there; the test also keeps
        // substr from a position past the end.
        std::string reason = text.size() > verifyFailed.size() + 2 ? text.substr(verifyFailed.size() + 2) : "";
        return "The certificate of the Redis server at " + endpoint + " could not be verified" +
               (reason.empty() ? "" : " (" + reason + ")") +
               ". Check the server's certificate and the TLS server name.";
    }
    return "The Redis server at " + endpoint +
           " did not complete a TLS handshake. Check that the server has TLS on this port, or connect without TLS.";
}

} // namespace

struct RedisConnection::Impl {
    StreamSocket stream;
    RedisReplyParser parser;
    std::chrono::milliseconds timeout{15000};
    std::chrono::milliseconds replyTimeout{60000};
    std::string endpoint; // "host:port", for messages
    std::array<std::uint8_t, 64 * 1024> chunk{};
    std::string output;
    // Not cleared once set; guarded and requireInStep refuse to work after that.
    bool closed = false;
    bool usedTLS = false;

    Deadline nextDeadline() const { return std::chrono::steady_clock::now() + timeout; }

    void connect(const RedisConfiguration& configuration);
    // Runs `operation` on the stream; a network or protocol failure closes the connection and
    // becomes the VelmError the user sees.
    template <class Operation> auto guarded(Operation operation) -> decltype(operation());
    void write(const std::string& bytes);
    RedisReply readReply();
    // Fails, closing the connection, when bytes came that no command asked for: replies no longer
    // answer the commands they follow. Bytes that arrive before a command is sent count as well.
    void requireInStep();
    [[noreturn]] void failOutOfStep();
    RedisReply exchange(const std::vector<std::string>& arguments);
    void closeStream() noexcept {
        closed = true;
        stream.close();
    }
};

// Closing comes before throwing, so a caller that catches the error already finds the connection
// closed. A cancellation, and an error that already says the connection is gone, pass on
// unchanged; another VelmError gets that added.
template <class Operation> auto RedisConnection::Impl::guarded(Operation operation) -> decltype(operation()) {
    if (closed)
        throw closedConnection(product);
    try {
        return operation();
    } catch (const NetworkError& error) {
        closeStream();
        throw connectionFailure(error, product, endpoint);
    } catch (const VelmError& error) {
        closeStream();
        if (error.isCancelled() || !error.connectionSurvived())
            throw;
        throw error.withConnectionClosed();
    }
}

void RedisConnection::Impl::write(const std::string& bytes) {
    guarded([&] {
        stream.writeAll({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, nextDeadline());
    });
}

RedisReply RedisConnection::Impl::readReply() {
    // Fixed once per reply, while the chunk bound below starts anew at every read. With the
    // defaults of 15 s and 60 s, a read begun at second 50 may wait until 60, not 65.
    const Deadline replyDeadline = std::chrono::steady_clock::now() + replyTimeout;
    return guarded([&] {
        for (;;) {
            // Asked before reading, since one chunk can hold several replies of a pipeline, and
            // before the error, since replies completed ahead of a failure are still handed out.
            if (auto reply = parser.next())
                return std::move(*reply);
            if (const auto& error = parser.error())
                throw VelmError::message(error->text);
            const Deadline deadline = std::min(nextDeadline(), replyDeadline);
            try {
                const std::size_t count = stream.readSome(chunk, deadline);
                parser.receive({chunk.data(), count});
            } catch (const NetworkError& error) {
                // The whole reply's bound ran out only if it was the nearer of the two; a time-out
                // of one chunk goes on to guarded as a network error.
                if (error.kind() != NetworkError::Kind::timedOut || deadline != replyDeadline)
                    throw;
                const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(replyTimeout).count();
                throw VelmError::timedOut("The Redis server at " + endpoint + " took more than " +
                                         std::to_string(seconds) + (seconds == 1 ? " second" : " seconds") +
                                         " to send one reply, so the connection was closed. Ask for less at a "
                                         "time, or check the server.");
            }
        }
    });
}

void RedisConnection::Impl::failOutOfStep() {
    closeStream();
    throw VelmError::message("The Redis server at " + endpoint +
                             " sent a reply that no command asked for, so its replies no longer match the "
                             "commands; the connection was closed. Reconnect to go on.");
}

void RedisConnection::Impl::requireInStep() {
    if (closed)
        throw closedConnection(product);
    if (parser.hasPendingBytes())
        failOutOfStep();
    if (!stream.hasInput())
        return;
    std::size_t count = 0;
    try {
        // The deadline is the present moment, so this read takes what is there and does not wait
        // for more.
        count = stream.readSome(chunk, std::chrono::steady_clock::now());
    } catch (const NetworkError& error) {
        // A TLS record without data (a session ticket) leaves nothing to read.
        if (error.kind() == NetworkError::Kind::timedOut)
            return;
        // Rethrows the error being handled inside guarded, which closes the connection and turns
        // it into the user's message; control does not come back from here.
        guarded([&]() -> void { throw; });
    }
    if (count > 0)
        failOutOfStep();
}

RedisReply RedisConnection::Impl::exchange(const std::vector<std::string>& arguments) {
    requireInStep();
    output.clear();
    RedisCommandEncoder::append(arguments, output);
    write(output);
    RedisReply reply = readReply();
    if (parser.hasPendingBytes())
        failOutOfStep();
    // Thrown outside guarded, so the connection stays open.
    if (reply.isError())
        throw RedisServerError(reply.text());
    return reply;
}

void RedisConnection::Impl::connect(const RedisConfiguration& configuration) {
    timeout = configuration.timeout;
    replyTimeout = configuration.replyTimeout;
    endpoint = endpointText(configuration.host, configuration.port);
    if (configuration.databaseIndex && *configuration.databaseIndex < 0)
        throw VelmError::message("The Redis database index must not be negative.");
    // Checked before the cast to 16 bits below, which would turn 71915 into 6379 and reach a
    // different port.
    if (configuration.port < 1 || configuration.port > 65535)
        throw VelmError::message("The Redis port must be between 1 and 65535.");
    guarded([&] {
        // One deadline covers both the connect and the TLS handshake.
        const Deadline deadline = nextDeadline();
        stream.connect(configuration.host, static_cast<std::uint16_t>(configuration.port), deadline);
        if (configuration.tlsServerName) {
            TLSClientOptions options;
            options.verification = TLSClientOptions::Verification::chainAndName;
            const TLSClientContext context(options);
            try {
                stream.startTLS(context, *configuration.tlsServerName, deadline);
            } catch (const NetworkError& error) {
                // A time-out stays a NetworkError, so guarded words it like the other time-outs.
                if (error.kind() == NetworkError::Kind::timedOut)
                    throw;
                throw VelmError::message(tlsFailureSentence(error, endpoint));
            }
            usedTLS = true;
        }
    });
    // AUTH has to precede SELECT, because a server that requires a password refuses other commands
    // until then. A user name without a password sends no AUTH.
    if (configuration.password) {
        std::vector<std::string> auth{"AUTH"};
        if (configuration.username)
            auth.push_back(*configuration.username);
        auth.push_back(*configuration.password);
        exchange(auth);
    }
    if (configuration.databaseIndex)
        exchange({"SELECT", std::to_string(*configuration.databaseIndex)});
}

RedisConnection::RedisConnection(const RedisConfiguration& configuration) : impl_(std::make_unique<Impl>()) {
    try {
        impl_->connect(configuration);
    } catch (...) {
        // A refused AUTH or SELECT does not close the stream by itself, and the destructor does
        // not run for an object whose constructor threw.
        close();
        throw;
    }
}

RedisConnection::~RedisConnection() { close(); }

RedisReply RedisConnection::send(const std::vector<std::string>& arguments) { return impl_->exchange(arguments); }

std::vector<RedisReply> RedisConnection::sendEach(const std::vector<std::vector<std::string>>& commands) {
    std::vector<RedisReply> replies;
    replies.reserve(commands.size());
    // 2500 commands go out as slices of 1000, 1000 and 500. If the connection fails midway, the
    // exception replaces the replies already collected.
    for (std::size_t first = 0; first < commands.size(); first += pipelineSlice) {
        const std::size_t last = std::min(commands.size(), first + pipelineSlice);
        impl_->requireInStep();
        impl_->output.clear();
        for (std::size_t i = first; i < last; ++i)
            RedisCommandEncoder::append(commands[i], impl_->output);
        impl_->write(impl_->output);
        for (std::size_t i = first; i < last; ++i)
            replies.push_back(impl_->readReply());
        if (impl_->parser.hasPendingBytes())
            impl_->failOutOfStep();
    }
    return replies;
}

void RedisConnection::close() noexcept {
    if (impl_ && !impl_->closed)
        impl_->closeStream();
}

bool RedisConnection::isClosed() const noexcept { return impl_->closed; }

// Touches the stream alone; the closed flag is set by the waiting thread, when its failed read or
// write passes through guarded.
void RedisConnection::interrupt() noexcept { impl_->stream.interrupt(); }

bool RedisConnection::isLost() const noexcept { return impl_->closed || impl_->stream.peerHasClosed(); }

bool RedisConnection::usesTLS() const noexcept { return impl_->usedTLS; }

} // namespace velm
