/*
 * Drives a TCP socket with asio on one event loop and turns its results into pipeline events and
 * promise completions. connect() resolves, connects, sets up the pipeline and starts the first
 * read; each read then requests the next while auto-read is on. Written messages wait in unflushed
 * until a flush moves them to flushed, from which startWriting() sends one at a time. Closing,
 * whether requested or after a failure, goes through closeNow(), which does its work once per
 * connection. Pending operations hold a shared pointer to the channel, so it must be owned by one.
 */
#include "ZEZUZU/Channel/TCPChannel.h"

#include <array>
#include <asio/connect.hpp>
#include <asio/io_context.hpp>
#include <asio/ip/tcp.hpp>
#include <asio/write.hpp>
#include <deque>

namespace zezuzu {

namespace {

const char* const closedMessage = "The connection is closed.";

} // namespace

struct TCPChannel::Impl {
    explicit Impl(EventLoop& loop) : socket(loop.context()), resolver(loop.context()), closed(loop) {}

    asio::ip::tcp::socket socket;
    asio::ip::tcp::resolver resolver;
    // Set once the connection is made and cleared by closeNow(); nothing sets it again.
    bool isActive = false;
    bool isAutoRead = true;
    bool isReading = false;
    bool isWriting = false;
    std::deque<std::pair<ByteBuffer, WritePromise>> unflushed;
    // The front entry is on its way to the socket while isWriting is set.
    std::deque<std::pair<ByteBuffer, WritePromise>> flushed;
    // Shared by all reads, which is why isReading allows just one at a time.
    std::array<std::uint8_t, 64 * 1024> readBuffer{};
    EventLoopPromise<void> closed;
};

TCPChannel::TCPChannel(EventLoop& loop) : Channel(loop), impl_(std::make_unique<Impl>(loop)) {}

TCPChannel::~TCPChannel() = default;

bool TCPChannel::isActive() const {
    return impl_->isActive;
}

EventLoopFuture<void> TCPChannel::closeFuture() const {
    return impl_->closed.future();
}

// Only stores the flag, which is checked after connecting and after each read; switching it on
// starts no read by itself.
void TCPChannel::setAutoRead(bool isAutoRead) {
    impl_->isAutoRead = isAutoRead;
}

EventLoopFuture<std::shared_ptr<TCPChannel>> TCPChannel::connect(EventLoop& loop, std::string host, std::uint16_t port,
                                                                 Initializer initialize) {
    EventLoopPromise<std::shared_ptr<TCPChannel>> promise(loop);
    auto future = promise.future();
    auto channel = std::make_shared<TCPChannel>(loop);
    loop.execute([channel, host = std::move(host), port, initialize = std::move(initialize), promise]() mutable {
        std::string address = host + ":" + std::to_string(port);
        auto fail = [promise, address](const std::error_code& error) {
            promise.fail(TransportError{"Could not connect to " + address + ": " + error.message() + "."});
        };
        channel->impl_->resolver.async_resolve(
            host, std::to_string(port),
            [channel, initialize = std::move(initialize), promise,
             fail](const std::error_code& error, const asio::ip::tcp::resolver::results_type& endpoints) mutable {
                if (error)
                    return fail(error);
                asio::async_connect(channel->impl_->socket, endpoints,
                                    [channel, initialize = std::move(initialize), promise,
                                     fail](const std::error_code& error, const asio::ip::tcp::endpoint&) mutable {
                                        if (error)
                                            return fail(error);
                                        std::error_code ignored;
                                        channel->impl_->socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                                        // A peer that vanished without a word is noticed by the kernel.
                                        channel->impl_->socket.set_option(asio::socket_base::keep_alive(true), ignored);
                                        // Handlers are installed before the channel turns active,
                                        // so they see the active event and the first bytes.
                                        initialize(channel->pipeline());
                                        channel->impl_->isActive = true;
                                        channel->pipeline().fireChannelActive();
                                        // Callbacks already added to the future run right here,
                                        // before the auto-read check, so one of them can still
                                        // turn auto-read off and hold back the first read.
                                        promise.succeed(channel);
                                        if (channel->impl_->isAutoRead)
                                            channel->pipeline().read();
                                    });
            });
    });
    return future;
}

void TCPChannel::transportRead() {
    Impl& impl = *impl_;
    if (!impl.isActive || impl.isReading)
        return;
    impl.isReading = true;
    auto self = std::static_pointer_cast<TCPChannel>(shared_from_this());
    impl.socket.async_read_some(asio::buffer(impl.readBuffer), [self](const std::error_code& error, std::size_t count) {
        Impl& impl = *self->impl_;
        // Cleared before the events fire, so a handler can ask for the next read itself.
        impl.isReading = false;
        // A close cancels the pending read, whose completion must not raise events after
        // channel-inactive.
        if (!impl.isActive)
            return;
        if (error) {
            // End of stream is the peer's ordinary close, so it raises no error event.
            if (error != asio::error::eof)
                self->pipeline().fireErrorCaught(
                    TransportError{"Reading from the server failed: " + error.message() + "."});
            self->closeNow();
            return;
        }
        self->pipeline().fireChannelRead(ByteBuffer(std::span<const std::uint8_t>(impl.readBuffer.data(), count)));
        self->pipeline().fireChannelReadComplete();
        // A handler may have closed the channel or paused reading by now.
        if (impl.isActive && impl.isAutoRead)
            self->pipeline().read();
    });
}

void TCPChannel::transportWrite(ByteBuffer bytes, WritePromise promise) {
    if (!impl_->isActive) {
        if (promise)
            promise->fail(TransportError{closedMessage});
        return;
    }
    impl_->unflushed.emplace_back(std::move(bytes), std::move(promise));
}

void TCPChannel::transportFlush() {
    Impl& impl = *impl_;
    while (!impl.unflushed.empty()) {
        impl.flushed.push_back(std::move(impl.unflushed.front()));
        impl.unflushed.pop_front();
    }
    startWriting();
}

void TCPChannel::startWriting() {
    Impl& impl = *impl_;
    if (impl.isWriting || impl.flushed.empty() || !impl.isActive)
        return;
    impl.isWriting = true;
    auto self = std::static_pointer_cast<TCPChannel>(shared_from_this());
    // The view points into the front entry, which therefore stays in the queue until the write
    // completes. A deque keeps it in place while others are appended behind it.
    auto bytes = impl.flushed.front().first.readableBytesView();
    asio::async_write(
        impl.socket, asio::buffer(bytes.data(), bytes.size()), [self](const std::error_code& error, std::size_t) {
            Impl& impl = *self->impl_;
            impl.isWriting = false;
            // Taken off the queue before its promise completes, so a callback that flushes starts
            // the following entry rather than this one again.
            auto written = std::move(impl.flushed.front());
            impl.flushed.pop_front();
            if (error) {
                if (written.second)
                    written.second->fail(TransportError{impl.isActive
                                                            ? "Writing to the server failed: " + error.message() + "."
                                                            : std::string(closedMessage)});
                // Checked again because the failed promise's callback may have closed the channel.
                if (impl.isActive) {
                    self->pipeline().fireErrorCaught(
                        TransportError{"Writing to the server failed: " + error.message() + "."});
                    self->closeNow();
                }
                return;
            }
            if (written.second)
                written.second->succeed();
            // Returns at once if the callback above already started the next write.
            self->startWriting();
        });
}

void TCPChannel::transportClose(WritePromise promise) {
    closeNow();
    if (promise)
        promise->succeed();
}

void TCPChannel::closeNow() {
    Impl& impl = *impl_;
    if (!impl.isActive)
        return;
    // Cleared first, so a nested close returns early and new writes are refused.
    impl.isActive = false;
    std::error_code ignored;
    impl.socket.close(ignored);
    // Fails the entries from index `keep` on. With three flushed and the first being written,
    // entry 0 stays, because the pending write still uses its bytes, and 1 and 2 fail.
    auto failAll = [](auto& queue, std::size_t keep) {
        for (std::size_t i = keep; i < queue.size(); ++i) {
            if (queue[i].second)
                queue[i].second->fail(TransportError{closedMessage});
        }
        queue.erase(queue.begin() + static_cast<std::ptrdiff_t>(keep), queue.end());
    };
    failAll(impl.unflushed, 0);
    // A write in flight is failed by its own completion.
    failAll(impl.flushed, impl.isWriting ? 1 : 0);
    pipeline().fireChannelInactive();
    // Completed last, after the failed writes and the inactive event.
    impl.closed.succeed();
}

} // namespace zezuzu
