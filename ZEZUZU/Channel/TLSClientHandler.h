#pragma once

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "ZEZUZU/Channel/ChannelHandler.h"
#include "ZEZUZU/Channel/TLSClientContext.h"

struct ssl_st;

namespace zezuzu {

// The client side of TLS in a pipeline, over OpenSSL memory buffers: ciphertext from the socket side
// comes in as reads, plaintext goes on towards the application, and written plaintext leaves as
// ciphertext. The handshake starts once the channel is active; each handshake flight is written as
// one chunk. Plaintext written before the handshake completes waits for it.
//
// On completion it sends TLSHandshakeCompleted outbound (for the handlers on the socket side) and then
// inbound. It may be removed at any moment, without a TLS shutdown: the connection then goes on in the
// clear (TLS for the login only). Any failure is passed on as a TLSError and closes the channel.
class TLSClientHandler final : public ChannelHandler {
public:
    enum class MaximumVersion { tls1_2, tls1_3 };

    // `serverName`: the DNS name (also sent as SNI) or the IP address the certificate must name.
    // A verifying context without one fails, as does a name OpenSSL rejects.
    static std::variant<std::shared_ptr<TLSClientHandler>, TLSError>
    make(std::shared_ptr<const TLSClientContext> context, const std::optional<std::string>& serverName,
         MaximumVersion maximumVersion = MaximumVersion::tls1_3);

    ~TLSClientHandler() override;

    bool isHandshakeCompleted() const { return state_ == State::established; }

    void handlerAdded(ChannelHandlerContext& context) override;
    void handlerRemoved(ChannelHandlerContext& context) override;
    void channelActive(ChannelHandlerContext& context) override;
    void channelInactive(ChannelHandlerContext& context) override;
    void channelRead(ChannelHandlerContext& context, InboundMessage message) override;
    void errorCaught(ChannelHandlerContext& context, ChannelError error) override;
    void write(ChannelHandlerContext& context, OutboundMessage message, WritePromise promise) override;
    void flush(ChannelHandlerContext& context) override;

private:
    enum class State { idle, handshaking, established, failed };
    struct Deleter {
        void operator()(ssl_st* ssl) const;
    };

    TLSClientHandler(std::shared_ptr<const TLSClientContext> context, std::unique_ptr<ssl_st, Deleter> ssl);

    void startHandshake(ChannelHandlerContext& context);
    void driveHandshake(ChannelHandlerContext& context);
    void readPlaintext(ChannelHandlerContext& context);
    void writePlaintext(ChannelHandlerContext& context, const ByteBuffer& plaintext, WritePromise promise);
    // Drains what OpenSSL produced into one chunk; false when there was none.
    bool writeCiphertext(ChannelHandlerContext& context, WritePromise promise);
    void fail(ChannelHandlerContext& context, ChannelError error);
    void failPendingWrites(const ChannelError& error);
    std::string handshakeFailure() const;

    std::shared_ptr<const TLSClientContext> context_;
    std::unique_ptr<ssl_st, Deleter> ssl_;
    State state_ = State::idle;
    bool isRemoved_ = false;
    std::deque<std::pair<ByteBuffer, WritePromise>> pendingWrites_;
    bool hasPendingFlush_ = false;
};

} // namespace zezuzu
