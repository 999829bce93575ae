/*
 * Simulates a connection in memory, with deques in place of the socket and the application.
 * Operations that drive the channel go through run(), which posts them to the loop and polls until
 * nothing is ready. Outbound bytes wait in unflushed_ until a flush moves them to outbound_, and
 * the read methods take results from the front of their queues. Writes are refused until
 * activate() has set isActive_.
 */
#include "ZEZUZU/Channel/EmbeddedChannel.h"

namespace zezuzu {

namespace {

template <class T> std::optional<T> popFront(std::deque<T>& queue) {
    if (queue.empty())
        return std::nullopt;
    T front = std::move(queue.front());
    queue.pop_front();
    return front;
}

} // namespace

std::shared_ptr<EmbeddedChannel> EmbeddedChannel::make() {
    auto loop = std::make_unique<EventLoop>();
    auto channel = std::make_shared<EmbeddedChannel>(*loop);
    // Moving the pointer leaves the loop at the same address, so the reference the channel was
    // built with stays valid.
    channel->ownedLoop_ = std::move(loop);
    return channel;
}

void EmbeddedChannel::run(const std::function<void(ChannelPipeline&)>& operation) {
    eventLoop().execute([this, &operation] { operation(pipeline()); });
    runPendingTasks();
}

void EmbeddedChannel::runPendingTasks() {
    // A task may queue others, so polling repeats until a pass runs none; timers not yet due do
    // not hold it up.
    while (eventLoop().poll() > 0) {
    }
}

void EmbeddedChannel::activate() {
    run([this](ChannelPipeline& pipeline) {
        isActive_ = true;
        pipeline.fireChannelActive();
    });
}

void EmbeddedChannel::writeInbound(ByteBuffer bytes) {
    run([&](ChannelPipeline& pipeline) {
        pipeline.fireChannelRead(std::move(bytes));
        pipeline.fireChannelReadComplete();
    });
}

void EmbeddedChannel::closeFromPeer() {
    run([this](ChannelPipeline&) { transportClose(std::nullopt); });
}

EventLoopFuture<void> EmbeddedChannel::writeOutbound(OutboundMessage message) {
    EventLoopPromise<void> promise(eventLoop());
    run([&](ChannelPipeline& pipeline) { pipeline.writeAndFlush(std::move(message), promise); });
    return promise.future();
}

std::optional<ByteBuffer> EmbeddedChannel::readOutbound() {
    return popFront(outbound_);
}
std::optional<InboundMessage> EmbeddedChannel::readInbound() {
    return popFront(inbound_);
}
std::optional<InboundEvent> EmbeddedChannel::readInboundEvent() {
    return popFront(events_);
}
std::optional<ChannelError> EmbeddedChannel::readError() {
    return popFront(errors_);
}

void EmbeddedChannel::transportWrite(ByteBuffer bytes, WritePromise promise) {
    if (!isActive_) {
        if (promise)
            promise->fail(TransportError{"The connection is closed."});
        return;
    }
    unflushed_.emplace_back(std::move(bytes), std::move(promise));
}

void EmbeddedChannel::transportFlush() {
    // Bytes reach outbound_ before their promise succeeds, so a callback can already read them.
    while (auto write = popFront(unflushed_)) {
        outbound_.push_back(std::move(write->first));
        if (write->second)
            write->second->succeed();
    }
}

void EmbeddedChannel::transportClose(WritePromise promise) {
    if (isActive_) {
        // Cleared first, so a close made from a callback below does no more than complete its own
        // promise.
        isActive_ = false;
        wasClosed_ = true;
        while (auto write = popFront(unflushed_)) {
            if (write->second)
                write->second->fail(TransportError{"The connection is closed."});
        }
        pipeline().fireChannelInactive();
    }
    if (promise)
        promise->succeed();
}

} // namespace zezuzu
