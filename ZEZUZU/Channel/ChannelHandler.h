#pragma once

#include <memory>
#include <optional>

#include "ZEZUZU/Channel/ChannelError.h"
#include "ZEZUZU/Channel/ChannelMessage.h"
#include "ZEZUZU/Channel/EventLoopFuture.h"

namespace zezuzu {

class Channel;
class ChannelHandlerContext;
class ChannelPipeline;

using WritePromise = std::optional<EventLoopPromise<void>>;

// One stage of a channel's pipeline. Inbound operations travel from the socket towards the last
// handler, outbound ones from the last handler towards the socket; each default passes the
// operation on unchanged. Every call comes on the channel's event loop.
class ChannelHandler {
public:
    virtual ~ChannelHandler() = default;

    virtual void handlerAdded(ChannelHandlerContext&) {}
    virtual void handlerRemoved(ChannelHandlerContext&) {}

    virtual void channelActive(ChannelHandlerContext& context);
    virtual void channelInactive(ChannelHandlerContext& context);
    virtual void channelRead(ChannelHandlerContext& context, InboundMessage message);
    virtual void channelReadComplete(ChannelHandlerContext& context);
    virtual void userInboundEventTriggered(ChannelHandlerContext& context, InboundEvent event);
    virtual void errorCaught(ChannelHandlerContext& context, ChannelError error);

    virtual void write(ChannelHandlerContext& context, OutboundMessage message, WritePromise promise);
    virtual void flush(ChannelHandlerContext& context);
    virtual void read(ChannelHandlerContext& context);
    virtual void close(ChannelHandlerContext& context, WritePromise promise);
    virtual void triggerUserOutboundEvent(ChannelHandlerContext& context, OutboundEvent event, WritePromise promise);
};

// A handler's place in a pipeline: the fire operations reach the next handler towards the end, the
// outbound operations the next handler towards the socket. A removed handler's context still leads on
// to its former neighbours, so a handler may remove itself and go on forwarding within the same call.
class ChannelHandlerContext : public std::enable_shared_from_this<ChannelHandlerContext> {
public:
    ChannelHandlerContext(ChannelPipeline& pipeline, std::shared_ptr<ChannelHandler> handler)
        : pipeline_(pipeline), handler_(std::move(handler)) {}

    ChannelPipeline& pipeline() const { return pipeline_; }
    Channel& channel() const;
    EventLoop& eventLoop() const;
    ChannelHandler& handler() const { return *handler_; }
    bool isRemoved() const { return isRemoved_; }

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
    friend class ChannelPipeline;

    ChannelPipeline& pipeline_;
    std::shared_ptr<ChannelHandler> handler_;
    std::shared_ptr<ChannelHandlerContext> next_;
    std::weak_ptr<ChannelHandlerContext> previous_;
    bool isRemoved_ = false;
};

} // namespace zezuzu
