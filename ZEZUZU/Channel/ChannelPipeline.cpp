/*
 * Links a channel's handlers into a chain of contexts between a fixed head and tail, and passes
 * operations along it. Inbound operations enter at the head and follow next_ to the tail, which
 * hands reads, events and errors to the channel's unhandled hooks. Outbound ones enter at the tail
 * and follow previous_ to the head, which calls the channel's transport operations. next_ owns and
 * previous_ is weak, so neighbours form no ownership cycle. The chain takes no lock; Channel's
 * writeAndFlush and close therefore move their work onto the event loop first.
 */
#include "ZEZUZU/Channel/ChannelPipeline.h"

#include "ZEZUZU/Channel/Channel.h"

namespace zezuzu {

namespace {

// A WritePromise is optional, and an empty one means that the caller did not ask for the outcome.
void succeed(WritePromise& promise) {
    if (promise)
        promise->succeed();
}

// The socket end: outbound operations become transport operations of the channel.
class HeadHandler final : public ChannelHandler {
public:
    explicit HeadHandler(Channel& channel) : channel_(channel) {}

    void write(ChannelHandlerContext&, OutboundMessage message, WritePromise promise) override {
        std::visit(
            [&](auto& value) {
                using M = std::decay_t<decltype(value)>;
                // Only bytes can go to the transport. A TDSTask that gets this far was turned into
                // bytes by no handler, so its promise fails; without a promise it is dropped.
                if constexpr (std::is_same_v<M, ByteBuffer>) {
                    channel_.transportWrite(std::move(value), std::move(promise));
                } else if (promise) {
                    promise->fail(TransportError{"A message reached the socket without being encoded."});
                }
            },
            message);
    }
    void flush(ChannelHandlerContext&) override { channel_.transportFlush(); }
    void read(ChannelHandlerContext&) override { channel_.transportRead(); }
    void close(ChannelHandlerContext&, WritePromise promise) override { channel_.transportClose(std::move(promise)); }
    // An event no handler took has nothing left to change.
    void triggerUserOutboundEvent(ChannelHandlerContext&, OutboundEvent, WritePromise promise) override {
        succeed(promise);
    }

private:
    Channel& channel_;
};

// The application end: what arrives here was taken by no handler.
class TailHandler final : public ChannelHandler {
public:
    explicit TailHandler(Channel& channel) : channel_(channel) {}

    // The channel has no hook for these three notifications, so they end here.
    void channelActive(ChannelHandlerContext&) override {}
    void channelInactive(ChannelHandlerContext&) override {}
    void channelReadComplete(ChannelHandlerContext&) override {}
    void channelRead(ChannelHandlerContext&, InboundMessage message) override {
        channel_.unhandledRead(std::move(message));
    }
    void userInboundEventTriggered(ChannelHandlerContext&, InboundEvent event) override {
        channel_.unhandledEvent(std::move(event));
    }
    void errorCaught(ChannelHandlerContext&, ChannelError error) override { channel_.unhandledError(std::move(error)); }

private:
    Channel& channel_;
};

} // namespace

// The defaults forward through the handler's own context, not through the pipeline, so an
// operation continues from this handler's place instead of starting again at one end.
void ChannelHandler::channelActive(ChannelHandlerContext& context) {
    context.fireChannelActive();
}
void ChannelHandler::channelInactive(ChannelHandlerContext& context) {
    context.fireChannelInactive();
}
void ChannelHandler::channelRead(ChannelHandlerContext& context, InboundMessage message) {
    context.fireChannelRead(std::move(message));
}
void ChannelHandler::channelReadComplete(ChannelHandlerContext& context) {
    context.fireChannelReadComplete();
}
void ChannelHandler::userInboundEventTriggered(ChannelHandlerContext& context, InboundEvent event) {
    context.fireUserInboundEventTriggered(std::move(event));
}
void ChannelHandler::errorCaught(ChannelHandlerContext& context, ChannelError error) {
    context.fireErrorCaught(std::move(error));
}
// The promise travels with the message. A handler that overrides this takes over both, and has to
// pass the promise on or complete it for the caller to learn the outcome.
void ChannelHandler::write(ChannelHandlerContext& context, OutboundMessage message, WritePromise promise) {
    context.write(std::move(message), std::move(promise));
}
void ChannelHandler::flush(ChannelHandlerContext& context) {
    context.flush();
}
void ChannelHandler::read(ChannelHandlerContext& context) {
    context.read();
}
void ChannelHandler::close(ChannelHandlerContext& context, WritePromise promise) {
    context.close(std::move(promise));
}
void ChannelHandler::triggerUserOutboundEvent(ChannelHandlerContext& context, OutboundEvent event,
                                              WritePromise promise) {
    context.triggerUserOutboundEvent(std::move(event), std::move(promise));
}

Channel& ChannelHandlerContext::channel() const {
    return pipeline_.channel();
}
EventLoop& ChannelHandlerContext::eventLoop() const {
    return pipeline_.channel().eventLoop();
}

// Each step holds the next context while its handler runs, so a handler that removes itself (or
// its neighbour) is not destroyed under its own call.
void ChannelHandlerContext::fireChannelActive() {
    if (auto next = next_)
        next->handler_->channelActive(*next);
}
void ChannelHandlerContext::fireChannelInactive() {
    if (auto next = next_)
        next->handler_->channelInactive(*next);
}
void ChannelHandlerContext::fireChannelRead(InboundMessage message) {
    if (auto next = next_)
        next->handler_->channelRead(*next, std::move(message));
}
void ChannelHandlerContext::fireChannelReadComplete() {
    if (auto next = next_)
        next->handler_->channelReadComplete(*next);
}
void ChannelHandlerContext::fireUserInboundEventTriggered(InboundEvent event) {
    if (auto next = next_)
        next->handler_->userInboundEventTriggered(*next, std::move(event));
}
void ChannelHandlerContext::fireErrorCaught(ChannelError error) {
    if (auto next = next_)
        next->handler_->errorCaught(*next, std::move(error));
}
void ChannelHandlerContext::write(OutboundMessage message, WritePromise promise) {
    // Locking the weak link gives an owning pointer that lasts for the whole call, as next does in
    // the inbound direction. If the neighbour no longer exists, the operation stops here.
    if (auto previous = previous_.lock())
        previous->handler_->write(*previous, std::move(message), std::move(promise));
}
void ChannelHandlerContext::flush() {
    if (auto previous = previous_.lock())
        previous->handler_->flush(*previous);
}
void ChannelHandlerContext::writeAndFlush(OutboundMessage message, WritePromise promise) {
    // Both calls start from this context, so handlers nearer the socket meet the write before the
    // flush that is to send it.
    write(std::move(message), std::move(promise));
    flush();
}
void ChannelHandlerContext::read() {
    if (auto previous = previous_.lock())
        previous->handler_->read(*previous);
}
void ChannelHandlerContext::close(WritePromise promise) {
    if (auto previous = previous_.lock())
        previous->handler_->close(*previous, std::move(promise));
}
void ChannelHandlerContext::triggerUserOutboundEvent(OutboundEvent event, WritePromise promise) {
    if (auto previous = previous_.lock())
        previous->handler_->triggerUserOutboundEvent(*previous, std::move(event), std::move(promise));
}

// Runs while the Channel itself is still being constructed, since the pipeline is its member. The
// contexts and end handlers only store the references here; calling the channel's virtual methods
// at this point would not reach the derived class.
ChannelPipeline::ChannelPipeline(Channel& channel)
    : channel_(channel), head_(std::make_shared<ChannelHandlerContext>(*this, std::make_shared<HeadHandler>(channel))),
      tail_(std::make_shared<ChannelHandlerContext>(*this, std::make_shared<TailHandler>(channel))) {
    // From here on each handler placed between the two ends has a neighbour on both sides, which
    // insertAfter and remove rely on.
    head_->next_ = tail_;
    tail_->previous_ = head_;
}

ChannelPipeline::~ChannelPipeline() {
    // Unlinked one by one: a long chain of owning links would otherwise be released recursively.
    auto context = std::move(head_);
    // The move empties next_ before the old context is released, so each context goes without
    // pulling the rest of the chain down with it. One that is still held elsewhere survives, but
    // no longer leads anywhere inbound.
    while (context)
        context = std::move(context->next_);
}

// Finds a handler by its address, walking from the socket end. The walk leaves out head and tail,
// so neither can be removed or serve as an anchor for an insertion. If the same handler was added
// twice, the one nearer the socket is found.
std::shared_ptr<ChannelHandlerContext> ChannelPipeline::contextOf(const ChannelHandler& handler) const {
    for (auto context = head_->next_; context && context != tail_; context = context->next_) {
        if (context->handler_.get() == &handler)
            return context;
    }
    return nullptr;
}

// Needs a context that has a successor, so never the tail: after is dereferenced without a check.
void ChannelPipeline::insertAfter(const std::shared_ptr<ChannelHandlerContext>& before,
                                  std::shared_ptr<ChannelHandler> handler) {
    auto context = std::make_shared<ChannelHandlerContext>(*this, std::move(handler));
    auto after = before->next_;
    context->previous_ = before;
    context->next_ = after;
    before->next_ = context;
    after->previous_ = context;
    // Called last, when all four links are set, so the handler can already fire or write through
    // its context from within handlerAdded.
    context->handler_->handlerAdded(*context);
}

void ChannelPipeline::addFirst(std::shared_ptr<ChannelHandler> handler) {
    insertAfter(head_, std::move(handler));
}

void ChannelPipeline::addLast(std::shared_ptr<ChannelHandler> handler) {
    // The tail's predecessor is the last handler, or the head when the pipeline has none; either
    // way the new handler lands directly before the tail.
    insertAfter(tail_->previous_.lock(), std::move(handler));
}

bool ChannelPipeline::addBefore(const ChannelHandler& existing, std::shared_ptr<ChannelHandler> handler) {
    auto context = contextOf(existing);
    if (!context)
        return false;
    // contextOf never returns the head, so there is a predecessor to insert after.
    insertAfter(context->previous_.lock(), std::move(handler));
    return true;
}

bool ChannelPipeline::addAfter(const ChannelHandler& existing, std::shared_ptr<ChannelHandler> handler) {
    auto context = contextOf(existing);
    if (!context)
        return false;
    insertAfter(context, std::move(handler));
    return true;
}

bool ChannelPipeline::remove(const ChannelHandler& handler) {
    auto context = contextOf(handler);
    if (!context)
        return false;
    auto previous = context->previous_.lock();
    auto next = context->next_;
    // Only the neighbours' links change. With A, B and C in the chain, removing B joins A and C,
    // while B's own context still points to both and can go on forwarding.
    previous->next_ = next;
    next->previous_ = previous;
    context->isRemoved_ = true;
    // By now contains is already false for this handler. The local context pointer keeps the
    // context and its handler alive until the call returns.
    context->handler_->handlerRemoved(*context);
    return true;
}

void ChannelPipeline::fireChannelActive() {
    // Starting from the head's context means that the handler after it is the first to be called;
    // HeadHandler itself sees outbound operations only.
    head_->fireChannelActive();
}
void ChannelPipeline::fireChannelInactive() {
    head_->fireChannelInactive();
}
void ChannelPipeline::fireChannelRead(InboundMessage message) {
    head_->fireChannelRead(std::move(message));
}
void ChannelPipeline::fireChannelReadComplete() {
    head_->fireChannelReadComplete();
}
void ChannelPipeline::fireUserInboundEventTriggered(InboundEvent event) {
    head_->fireUserInboundEventTriggered(std::move(event));
}
void ChannelPipeline::fireErrorCaught(ChannelError error) {
    head_->fireErrorCaught(std::move(error));
}
void ChannelPipeline::write(OutboundMessage message, WritePromise promise) {
    // The mirror image: the tail's context passes the write to the last handler, and TailHandler
    // is not called.
    tail_->write(std::move(message), std::move(promise));
}
void ChannelPipeline::flush() {
    tail_->flush();
}
void ChannelPipeline::writeAndFlush(OutboundMessage message, WritePromise promise) {
    tail_->writeAndFlush(std::move(message), std::move(promise));
}
void ChannelPipeline::read() {
    tail_->read();
}
void ChannelPipeline::close(WritePromise promise) {
    tail_->close(std::move(promise));
}
void ChannelPipeline::triggerUserOutboundEvent(OutboundEvent event, WritePromise promise) {
    tail_->triggerUserOutboundEvent(std::move(event), std::move(promise));
}

// The lambda's self keeps the channel alive until the task has run, even if the caller lets go of
// it meanwhile. shared_from_this requires the channel to be owned by a shared_ptr and throws
// otherwise.
EventLoopFuture<void> Channel::writeAndFlush(OutboundMessage message) {
    EventLoopPromise<void> promise(loop_);
    auto future = promise.future();
    auto self = shared_from_this();
    // Held by pointer: the task must be copyable, and a copy of the message is not needed.
    auto held = std::make_shared<OutboundMessage>(std::move(message));
    // Moves the message out of the shared holder, so this may run only once; the branches below
    // see to that.
    auto run = [self, held, promise] { self->pipeline().writeAndFlush(std::move(*held), promise); };
    // On the loop's own thread the write happens before this method returns, so the future may
    // already be complete when the caller gets it.
    if (loop_.inEventLoop())
        run();
    else
        loop_.execute(std::move(run));
    return future;
}

// Follows the same pattern as writeAndFlush, but needs no shared holder because the lambda
// captures only copyable values. The close enters at the tail, so handlers can act on it before
// the transport closes.
EventLoopFuture<void> Channel::close() {
    EventLoopPromise<void> promise(loop_);
    auto future = promise.future();
    auto self = shared_from_this();
    auto run = [self, promise] { self->pipeline().close(promise); };
    if (loop_.inEventLoop())
        run();
    else
        loop_.execute(std::move(run));
    return future;
}

} // namespace zezuzu
