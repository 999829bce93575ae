#pragma once

#include <memory>

#include "ZEZUZU/Channel/ChannelHandler.h"

namespace zezuzu {

// The ordered handlers of one channel, from the socket end (first) to the application end (last).
// Used on the channel's event loop only.
class ChannelPipeline {
public:
    explicit ChannelPipeline(Channel& channel);
    ~ChannelPipeline();
    ChannelPipeline(const ChannelPipeline&) = delete;
    ChannelPipeline& operator=(const ChannelPipeline&) = delete;

    Channel& channel() const { return channel_; }

    // Insertions call the handler's handlerAdded. The relative ones return false, and add nothing,
    // when `existing` is not in this pipeline.
    void addFirst(std::shared_ptr<ChannelHandler> handler);
    void addLast(std::shared_ptr<ChannelHandler> handler);
    bool addBefore(const ChannelHandler& existing, std::shared_ptr<ChannelHandler> handler);
    bool addAfter(const ChannelHandler& existing, std::shared_ptr<ChannelHandler> handler);
    // Takes the handler out at once and calls its handlerRemoved; false when it is not here.
    bool remove(const ChannelHandler& handler);
    bool contains(const ChannelHandler& handler) const { return contextOf(handler) != nullptr; }

    // Inbound operations start at the socket end, outbound ones at the application end.
    void fireChannelActive();
    void fireChannelInactive();
    void fireChannelRead(InboundMessage message);
    void fireChannelReadComplete();
    void fireUserInboundEventTriggered(InboundEvent event);
    void fireErrorCaught(ChannelError error);
    void write(OutboundMessage message, WritePromise promise = std::nullopt);
    void flush();
    void writeAndFlush(OutboundMessage message, WritePromise promise = std::nullopt);
    void read();
    void close(WritePromise promise = std::nullopt);
    void triggerUserOutboundEvent(OutboundEvent event, WritePromise promise = std::nullopt);

private:
    std::shared_ptr<ChannelHandlerContext> contextOf(const ChannelHandler& handler) const;
    void insertAfter(const std::shared_ptr<ChannelHandlerContext>& before, std::shared_ptr<ChannelHandler> handler);

    Channel& channel_;
    std::shared_ptr<ChannelHandlerContext> head_;
    std::shared_ptr<ChannelHandlerContext> tail_;
};

} // namespace zezuzu
