#pragma once

#include <deque>
#include <functional>
#include <memory>
#include <optional>

#include "ZEZUZU/Channel/Channel.h"

namespace zezuzu {

// A channel without a socket, for tests: the test plays the socket at one end and the application at
// the other, and drives the channel's loop itself. Every operation runs on the loop, then the loop
// runs whatever the operation queued.
class EmbeddedChannel final : public Channel {
public:
    // Use make(): the channel must be owned by a shared_ptr.
    static std::shared_ptr<EmbeddedChannel> make();
    explicit EmbeddedChannel(EventLoop& loop) : Channel(loop) {}

    bool isActive() const override { return isActive_; }

    // Runs `operation` on the loop, then the tasks it queued.
    void run(const std::function<void(ChannelPipeline&)>& operation);
    void runPendingTasks();

    void activate();
    // The socket delivers one read, followed by read-complete.
    void writeInbound(ByteBuffer bytes);
    // The peer closes the connection.
    void closeFromPeer();
    EventLoopFuture<void> writeOutbound(OutboundMessage message);

    // What left the socket end, in order, once flushed.
    std::optional<ByteBuffer> readOutbound();
    // What passed the application end untaken.
    std::optional<InboundMessage> readInbound();
    std::optional<InboundEvent> readInboundEvent();
    std::optional<ChannelError> readError();
    int readRequests() const { return readRequests_; }
    bool wasClosed() const { return wasClosed_; }

private:
    void transportWrite(ByteBuffer bytes, WritePromise promise) override;
    void transportFlush() override;
    void transportRead() override { ++readRequests_; }
    void transportClose(WritePromise promise) override;
    void unhandledRead(InboundMessage message) override { inbound_.push_back(std::move(message)); }
    void unhandledEvent(InboundEvent event) override { events_.push_back(std::move(event)); }
    void unhandledError(ChannelError error) override { errors_.push_back(std::move(error)); }

    std::unique_ptr<EventLoop> ownedLoop_;
    bool isActive_ = false;
    bool wasClosed_ = false;
    int readRequests_ = 0;
    std::deque<std::pair<ByteBuffer, WritePromise>> unflushed_;
    std::deque<ByteBuffer> outbound_;
    std::deque<InboundMessage> inbound_;
    std::deque<InboundEvent> events_;
    std::deque<ChannelError> errors_;
};

} // namespace zezuzu
