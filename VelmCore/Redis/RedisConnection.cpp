#include "Redis/RedisConnection.h"

#include "Base/VelmError.h"
#include "Net/NetworkError.h"
#include "Net/StreamSocket.h"
#include "Net/TLSClientContext.h"
#include "Redis/Protocol/RedisCommandEncoder.h"
#include "Redis/Protocol/RedisReplyParser.h"
#include "Redis/RedisServerError.h"

#include <array>

namespace velm {

namespace {

const char* const timedOutText = "The Redis connection timed out.";
const char* const closedText = "The Redis connection is closed.";
const char* const peerClosedText = "The Redis connection closed.";

// A pipeline goes out in slices of this many commands, each slice's replies read before the next is
// written, so neither side's socket buffer has to hold a whole pipeline.
constexpr std::size_t pipelineSlice = 1000;

std::string failureText(const NetworkError& error) {
    if (!error.text().empty())
        return error.text();
    if (error.code() != 0)
        return "The Redis connection failed (" + std::to_string(error.code()) + ").";
    return "The Redis connection failed.";
}

} // namespace

struct RedisConnection::Impl {
    StreamSocket stream;
    RedisReplyParser parser;
    std::chrono::milliseconds timeout{15000};
    std::array<std::uint8_t, 64 * 1024> chunk{};
    std::string output;
    bool closed = false;
    bool usedTLS = false;

    Deadline nextDeadline() const { return std::chrono::steady_clock::now() + timeout; }

    void connect(const RedisConfiguration& configuration);
    // Runs `operation` on the stream; a network or protocol failure closes the connection and
    // becomes the VelmError the user sees.
    template <class Operation> auto guarded(Operation operation) -> decltype(operation());
    void write(const std::string& bytes);
    RedisReply readReply();
    RedisReply exchange(const std::vector<std::string>& arguments);
    void closeStream() noexcept {
        closed = true;
        stream.close();
    }
};

template <class Operation> auto RedisConnection::Impl::guarded(Operation operation) -> decltype(operation()) {
    if (closed)
        throw VelmError::message(closedText);
    try {
        return operation();
    } catch (const NetworkError& error) {
        closeStream();
        switch (error.kind()) {
        case NetworkError::Kind::timedOut: throw VelmError::message(timedOutText);
        case NetworkError::Kind::closed: throw VelmError::message(peerClosedText);
        case NetworkError::Kind::failed: throw VelmError::message(failureText(error));
        }
        throw;
    } catch (const VelmError&) {
        closeStream();
        throw;
    }
}

void RedisConnection::Impl::write(const std::string& bytes) {
    guarded([&] {
        stream.writeAll({reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()}, nextDeadline());
    });
}

RedisReply RedisConnection::Impl::readReply() {
    return guarded([&] {
        for (;;) {
            if (auto reply = parser.next())
                return std::move(*reply);
            if (const auto& error = parser.error())
                throw VelmError::message(error->text);
            const std::size_t count = stream.readSome(chunk, nextDeadline());
            parser.receive({chunk.data(), count});
        }
    });
}

RedisReply RedisConnection::Impl::exchange(const std::vector<std::string>& arguments) {
    output.clear();
    RedisCommandEncoder::append(arguments, output);
    write(output);
    RedisReply reply = readReply();
    if (reply.isError())
        throw RedisServerError(reply.text());
    return reply;
}

void RedisConnection::Impl::connect(const RedisConfiguration& configuration) {
    timeout = configuration.timeout;
    if (configuration.databaseIndex && *configuration.databaseIndex < 0)
        throw VelmError::message("The Redis database index must not be negative.");
    if (configuration.port < 1 || configuration.port > 65535)
        throw VelmError::message("The Redis port must be between 1 and 65535.");
    guarded([&] {
        const Deadline deadline = nextDeadline();
        stream.connect(configuration.host, static_cast<std::uint16_t>(configuration.port), deadline);
        if (configuration.tlsServerName) {
            TLSClientOptions options;
            options.verification = TLSClientOptions::Verification::chainAndName;
            const TLSClientContext context(options);
            stream.startTLS(context, *configuration.tlsServerName, deadline);
            usedTLS = true;
        }
    });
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
        close();
        throw;
    }
}

RedisConnection::~RedisConnection() { close(); }

RedisReply RedisConnection::send(const std::vector<std::string>& arguments) { return impl_->exchange(arguments); }

std::vector<RedisReply> RedisConnection::sendEach(const std::vector<std::vector<std::string>>& commands) {
    std::vector<RedisReply> replies;
    replies.reserve(commands.size());
    for (std::size_t first = 0; first < commands.size(); first += pipelineSlice) {
        const std::size_t last = std::min(commands.size(), first + pipelineSlice);
        impl_->output.clear();
        for (std::size_t i = first; i < last; ++i)
            RedisCommandEncoder::append(commands[i], impl_->output);
        impl_->write(impl_->output);
        for (std::size_t i = first; i < last; ++i)
            replies.push_back(impl_->readReply());
    }
    return replies;
}

void RedisConnection::close() noexcept {
    if (impl_ && !impl_->closed)
        impl_->closeStream();
}

bool RedisConnection::isClosed() const noexcept { return impl_->closed; }

void RedisConnection::interrupt() noexcept { impl_->stream.interrupt(); }

bool RedisConnection::isLost() const noexcept { return impl_->closed || impl_->stream.peerHasClosed(); }

bool RedisConnection::usesTLS() const noexcept { return impl_->usedTLS; }

} // namespace velm
