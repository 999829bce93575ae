/*
 * Runs the client side of TLS inside a channel pipeline, with OpenSSL working on two memory
 * buffers instead of a socket. Bytes from the network go into the input buffer and either advance
 * the handshake or are decrypted and passed on; what OpenSSL leaves in the output buffer is
 * written to the channel. The state moves from idle through handshaking to established, or to
 * failed, and decides what a read, write or flush does. Writes made before the handshake is done
 * wait in a queue; a failure or removal fails those still in it.
 */
#include "ZEZUZU/Channel/TLSClientHandler.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include "ZEZUZU/Channel/Channel.h"
#include "ZEZUZU/Channel/OpenSSLError.h"

namespace zezuzu {

namespace {

bool isIPAddress(const std::string& host) {
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, host.c_str(), address) == 1 || inet_pton(AF_INET6, host.c_str(), address) == 1;
}

const TLSError closedDuringHandshake{"The server closed the connection during the TLS handshake."};

} // namespace

void TLSClientHandler::Deleter::operator()(ssl_st* ssl) const {
    SSL_free(ssl);
}

std::variant<std::shared_ptr<TLSClientHandler>, TLSError>
TLSClientHandler::make(std::shared_ptr<const TLSClientContext> context, const std::optional<std::string>& serverName,
                       MaximumVersion maximumVersion) {
    if (!context)
        return TLSError{"No TLS context was given."};
    bool hasName = serverName && !serverName->empty();
    if (context->verifiesPeer() && !hasName)
        return TLSError{"A verified TLS connection needs the server's name or address."};
    ERR_clear_error();
    std::unique_ptr<ssl_st, Deleter> ssl(SSL_new(context->nativeHandle()));
    BIO* input = BIO_new(BIO_s_mem());
    BIO* output = BIO_new(BIO_s_mem());
    if (!ssl || !input || !output) {
        // Neither buffer belongs to the SSL object yet, so both are freed by hand; BIO_free
        // accepts null.
        BIO_free(input);
        BIO_free(output);
        return TLSError{"Could not set up TLS: " + detail::takeOpenSSLError() + "."};
    }
    // From here the SSL object owns both buffers and SSL_free releases them.
    SSL_set_bio(ssl.get(), input, output);
    SSL_set_connect_state(ssl.get());
    if (maximumVersion == MaximumVersion::tls1_2)
        SSL_set_max_proto_version(ssl.get(), TLS1_2_VERSION);
    // Only an unverified connection gets here without a name; it then sends no SNI.
    if (hasName) {
        bool isAccepted;
        if (isIPAddress(*serverName)) {
            // Addresses are matched against the certificate's IP entries and are never sent as SNI.
            isAccepted = X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl.get()), serverName->c_str()) == 1;
        } else {
            // Refuses certificate names like "db*.example.com", where the wildcard is just part of
            // a label; "*.example.com" still matches "db1.example.com".
            SSL_set_hostflags(ssl.get(), X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
            // The first call sets the name sent to the server as SNI, the second the name its
            // certificate is checked against.
            isAccepted = SSL_set_tlsext_host_name(ssl.get(), serverName->c_str()) == 1 &&
                         SSL_set1_host(ssl.get(), serverName->c_str()) == 1;
        }
        if (!isAccepted)
            return TLSError{"The server name '" + *serverName + "' cannot be used for TLS."};
    }
    return std::shared_ptr<TLSClientHandler>(new TLSClientHandler(std::move(context), std::move(ssl)));
}

TLSClientHandler::TLSClientHandler(std::shared_ptr<const TLSClientContext> context,
                                   std::unique_ptr<ssl_st, Deleter> ssl)
    : context_(std::move(context)), ssl_(std::move(ssl)) {}

TLSClientHandler::~TLSClientHandler() = default;

void TLSClientHandler::handlerAdded(ChannelHandlerContext& context) {
    // On a channel that is already active the handshake starts here, otherwise in channelActive;
    // startHandshake ignores a repeated call.
    if (context.channel().isActive())
        startHandshake(context);
}

void TLSClientHandler::handlerRemoved(ChannelHandlerContext& context) {
    // channelRead and driveHandshake look at this flag after calls that can remove the handler,
    // and then stop.
    isRemoved_ = true;
    failPendingWrites(TLSError{"TLS was removed before the data could be encrypted."});
    // Bytes that arrived after the handshake and were not yet read belong to what follows TLS.
    BIO* input = SSL_get_rbio(ssl_.get());
    if (auto pending = BIO_ctrl_pending(input); pending > 0 && state_ == State::established) {
        Bytes rest(pending);
        int count = BIO_read(input, rest.data(), static_cast<int>(rest.size()));
        if (count > 0) {
            rest.resize(static_cast<std::size_t>(count));
            context.fireChannelRead(ByteBuffer(std::move(rest)));
        }
    }
}

void TLSClientHandler::channelActive(ChannelHandlerContext& context) {
    // The handlers behind hear of the active channel first; what they write in that call is
    // queued, as the state is still idle.
    context.fireChannelActive();
    startHandshake(context);
}

void TLSClientHandler::channelInactive(ChannelHandlerContext& context) {
    // After an earlier failure the error has already been reported, so only the inactivity is
    // passed on.
    if (state_ == State::handshaking || state_ == State::idle) {
        state_ = State::failed;
        failPendingWrites(closedDuringHandshake);
        context.fireErrorCaught(closedDuringHandshake);
    }
    context.fireChannelInactive();
}

void TLSClientHandler::channelRead(ChannelHandlerContext& context, InboundMessage message) {
    auto* bytes = std::get_if<ByteBuffer>(&message);
    if (!bytes) {
        context.fireChannelRead(std::move(message));
        return;
    }
    if (state_ == State::failed || state_ == State::idle)
        return;
    auto view = bytes->readableBytesView();
    if (!view.empty())
        BIO_write(SSL_get_rbio(ssl_.get()), view.data(), static_cast<int>(view.size()));
    if (state_ == State::handshaking)
        driveHandshake(context);
    // Not an else branch: one read can hold the server's last handshake bytes and its first
    // encrypted data, and driveHandshake has by then changed the state.
    if (state_ == State::established && !isRemoved_)
        readPlaintext(context);
}

void TLSClientHandler::errorCaught(ChannelHandlerContext& context, ChannelError error) {
    // An error below TLS during the handshake (a malformed packet, say) ends it.
    if (state_ == State::handshaking) {
        fail(context, std::move(error));
        return;
    }
    context.fireErrorCaught(std::move(error));
}

void TLSClientHandler::write(ChannelHandlerContext& context, OutboundMessage message, WritePromise promise) {
    auto* plaintext = std::get_if<ByteBuffer>(&message);
    if (!plaintext) {
        context.write(std::move(message), std::move(promise));
        return;
    }
    switch (state_) {
    case State::idle:
    case State::handshaking:
        pendingWrites_.emplace_back(std::move(*plaintext), std::move(promise));
        return;
    case State::failed:
        if (promise)
            promise->fail(TLSError{"TLS has failed on this connection."});
        return;
    case State::established:
        writePlaintext(context, *plaintext, std::move(promise));
        return;
    }
}

void TLSClientHandler::flush(ChannelHandlerContext& context) {
    if (state_ == State::established)
        context.flush();
    else
        hasPendingFlush_ = true;
}

void TLSClientHandler::startHandshake(ChannelHandlerContext& context) {
    if (state_ != State::idle)
        return;
    state_ = State::handshaking;
    driveHandshake(context);
}

// Takes the handshake as far as the buffered input allows: first to send the opening message, then
// again for each read until it is done. SSL_do_handshake returns 1 at the end; SSL_ERROR_WANT_READ
// only means that more bytes must come from the server.
void TLSClientHandler::driveHandshake(ChannelHandlerContext& context) {
    ERR_clear_error();
    int result = SSL_do_handshake(ssl_.get());
    int error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(ssl_.get(), result);
    if (result != 1 && error != SSL_ERROR_WANT_READ) {
        // An alert OpenSSL wrote for the server goes out before the channel closes.
        if (writeCiphertext(context, std::nullopt))
            context.flush();
        fail(context, TLSError{handshakeFailure()});
        return;
    }
    // Goes out before waiting, because the server cannot answer a message that is still in the
    // output buffer.
    if (writeCiphertext(context, std::nullopt))
        context.flush();
    if (result != 1)
        return;
    state_ = State::established;
    // Sent both ways, so handlers on either side of this one learn of it.
    context.triggerUserOutboundEvent(TLSHandshakeCompleted{});
    context.fireUserInboundEventTriggered(TLSHandshakeCompleted{});
    // The handlers behind may have removed TLS within that call.
    if (isRemoved_)
        return;
    while (!pendingWrites_.empty() && state_ == State::established) {
        // Taken out of the queue before it is written, so a nested failPendingWrites cannot
        // complete the same promise.
        auto [plaintext, promise] = std::move(pendingWrites_.front());
        pendingWrites_.pop_front();
        writePlaintext(context, plaintext, std::move(promise));
    }
    if (hasPendingFlush_) {
        hasPendingFlush_ = false;
        context.flush();
    }
}

// Decrypts everything the input holds and passes it on as one buffer. A chunk fits the largest TLS
// record: 20000 bytes sent as records of 16384 and 3616 take two reads, a third reports
// SSL_ERROR_WANT_READ, and one channelRead follows.
void TLSClientHandler::readPlaintext(ChannelHandlerContext& context) {
    ByteBuffer plaintext;
    std::uint8_t chunk[16 * 1024];
    for (;;) {
        // SSL_get_error also consults the thread's error queue, so a stale entry could make a
        // plain wait for more data look like a failure.
        ERR_clear_error();
        int count = SSL_read(ssl_.get(), chunk, sizeof chunk);
        if (count > 0) {
            plaintext.writeBytes(std::span<const std::uint8_t>(chunk, static_cast<std::size_t>(count)));
            continue;
        }
        int error = SSL_get_error(ssl_.get(), count);
        if (error == SSL_ERROR_WANT_READ)
            break;
        // Data decrypted before the end or the error still reaches the handlers, ahead of the
        // close.
        if (plaintext.readableBytes() > 0)
            context.fireChannelRead(std::move(plaintext));
        if (error == SSL_ERROR_ZERO_RETURN) {
            // The server ended TLS: nothing more can be read.
            context.close();
            return;
        }
        fail(context, TLSError{"Reading TLS data from the server failed: " + detail::takeOpenSSLError() + "."});
        return;
    }
    // SSL_read can itself leave protocol data to send; it goes out before the handlers behind run,
    // as they may remove TLS.
    if (writeCiphertext(context, std::nullopt))
        context.flush();
    if (plaintext.readableBytes() > 0)
        context.fireChannelRead(std::move(plaintext));
}

void TLSClientHandler::writePlaintext(ChannelHandlerContext& context, const ByteBuffer& plaintext,
                                      WritePromise promise) {
    auto view = plaintext.readableBytesView();
    ERR_clear_error();
    // Memory buffers never push back, so each call takes everything it is given.
    std::size_t position = 0;
    while (position < view.size()) {
        int count = SSL_write(ssl_.get(), view.data() + position, static_cast<int>(view.size() - position));
        if (count <= 0) {
            if (promise)
                promise->fail(TLSError{"Encrypting data for the server failed: " + detail::takeOpenSSLError() + "."});
            return;
        }
        position += static_cast<std::size_t>(count);
    }
    // The channel completes the promise along with the ciphertext. An empty buffer skips the loop
    // and may yield no ciphertext, so its promise is completed here.
    if (!writeCiphertext(context, promise) && promise)
        promise->succeed();
}

// Moves the whole output buffer into one channel write and leaves flushing to the caller. False
// means there was nothing to write and the promise was not used.
bool TLSClientHandler::writeCiphertext(ChannelHandlerContext& context, WritePromise promise) {
    BIO* output = SSL_get_wbio(ssl_.get());
    std::size_t pending = BIO_ctrl_pending(output);
    if (pending == 0)
        return false;
    Bytes ciphertext(pending);
    int count = BIO_read(output, ciphertext.data(), static_cast<int>(ciphertext.size()));
    ciphertext.resize(count > 0 ? static_cast<std::size_t>(count) : 0);
    context.write(ByteBuffer(std::move(ciphertext)), std::move(promise));
    return true;
}

void TLSClientHandler::fail(ChannelHandlerContext& context, ChannelError error) {
    // Set first, so that a write from one of the callbacks below is refused rather than queued,
    // and a channelInactive caused by the close reports no second error.
    state_ = State::failed;
    failPendingWrites(error);
    context.fireErrorCaught(std::move(error));
    context.close();
}

void TLSClientHandler::failPendingWrites(const ChannelError& error) {
    while (!pendingWrites_.empty()) {
        if (pendingWrites_.front().second)
            pendingWrites_.front().second->fail(error);
        pendingWrites_.pop_front();
    }
}

// The verification result gives the exact cause, such as an expired certificate. It is also
// X509_V_OK when no certificate came, so an early failure is described from the error queue
// instead.
std::string TLSClientHandler::handshakeFailure() const {
    long verification = SSL_get_verify_result(ssl_.get());
    if (verification != X509_V_OK) {
        ERR_clear_error();
        return std::string("The server's TLS certificate was refused: ") + X509_verify_cert_error_string(verification) +
               ".";
    }
    std::string reason = detail::takeOpenSSLError();
    return "The TLS handshake failed" + (reason.empty() ? std::string(".") : ": " + reason + ".");
}

} // namespace zezuzu
