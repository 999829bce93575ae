#pragma once

#include <memory>

#include "ZEZUZU/Channel/ChannelPipeline.h"

namespace zezuzu {

// A connection and its pipeline. The pipeline's socket end calls the transport operations below;
// what passes its application end untaken reaches the unhandled hooks.
class Channel : public std::enable_shared_from_this<Channel> {
public:
    explicit Channel(EventLoop& loop) : loop_(loop), pipeline_(*this) {}
    virtual ~Channel() = default;
    Channel(const Channel&) = delete;
    Channel& operator=(const Channel&) = delete;

    EventLoop& eventLoop() const { return loop_; }
    ChannelPipeline& pipeline() { return pipeline_; }
    virtual bool isActive() const = 0;

    // From any thread: runs the outbound operation on the channel's loop.
    EventLoopFuture<void> writeAndFlush(OutboundMessage message);
    EventLoopFuture<void> close();

    // Called by the pipeline's two ends only.
    // Bytes that reached the socket end; the promise completes when they are handed to the socket.
    virtual void transportWrite(ByteBuffer bytes, WritePromise promise) = 0;
    virtual void transportFlush() = 0;
    // Asks for the next read from the socket.
    virtual void transportRead() = 0;
    virtual void transportClose(WritePromise promise) = 0;

    virtual void unhandledRead(InboundMessage) {}
    virtual void unhandledEvent(InboundEvent) {}
    virtual void unhandledError(ChannelError) {}

private:
    EventLoop& loop_;
    ChannelPipeline pipeline_;
};

} // namespace zezuzu
