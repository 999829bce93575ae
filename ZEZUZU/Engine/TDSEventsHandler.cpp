/*
 * Drives start-up as a one-way state machine fed by channel callbacks and user events. The normal
 * path is initialized, connected, readyForStartup, authenticated, and the promise succeeds on
 * entering readyForStartup, one step before the end. A failure before authenticated leads to
 * failed, which no callback leaves. Routing, start-up done and ready-for-query events stop here;
 * other events travel on.
 */
#include "ZEZUZU/Engine/TDSEventsHandler.h"

#include <memory>

#include "ZEZUZU/Channel/Channel.h"

namespace zezuzu {

void TDSEventsHandler::handlerAdded(ChannelHandlerContext& context) {
    startupDonePromise_.emplace(context.eventLoop());
    // A channel that is already active may not report channelActive to a handler added late, so
    // the transition is made here too.
    if (context.channel().isActive() && state_ == State::initialized)
        state_ = State::connected;
}

void TDSEventsHandler::handlerRemoved(ChannelHandlerContext&) {
    if (state_ != State::initialized)
        return;
    TDSSQLError error(TDSSQLError::Code::connectionError);
    error.setUnderlying(std::make_shared<HandlerRemovedConnectionError>());
    fail(std::move(error));
}

void TDSEventsHandler::channelActive(ChannelHandlerContext& context) {
    if (state_ == State::initialized)
        state_ = State::connected;
    context.fireChannelActive();
}

void TDSEventsHandler::channelInactive(ChannelHandlerContext& context) {
    if (state_ != State::authenticated)
        fail(TransportError{"I/O on closed channel"});
    context.fireChannelInactive();
}

void TDSEventsHandler::errorCaught(ChannelHandlerContext& context, ChannelError error) {
    // Only the first failure before start-up reaches the promise; later ones are passed on.
    if (state_ != State::authenticated)
        fail(error);
    context.fireErrorCaught(std::move(error));
}

// The promise fails only from initialized or connected. By readyForStartup it has already
// succeeded, so an error there changes the state alone, and in failed a further error changes
// nothing.
void TDSEventsHandler::fail(ChannelError error) {
    if (state_ != State::readyForStartup && state_ != State::failed && startupDonePromise_)
        startupDonePromise_->fail(std::move(error));
    if (state_ != State::authenticated)
        state_ = State::failed;
}

void TDSEventsHandler::userInboundEventTriggered(ChannelHandlerContext& context, InboundEvent event) {
    auto* sqlEvent = std::get_if<TDSSQLEvent>(&event);
    if (!sqlEvent) {
        context.fireUserInboundEventTriggered(std::move(event));
        return;
    }
    if (auto* routing = std::get_if<TDSSQLEvent::Routing>(&sqlEvent->value)) {
        // Held until start-up done copies it into the result; routing that arrives after that
        // event does not reach the promise.
        routing_ = *routing;
    } else if (auto* done = std::get_if<TDSSQLEvent::StartupDone>(&sqlEvent->value)) {
        // Outside connected the login cannot have just ended; the event changes nothing then.
        if (state_ == State::connected) {
            // The state first: whoever continues from the promise finds the handler past the login.
            state_ = State::readyForStartup;
            if (startupDonePromise_)
                startupDonePromise_->succeed(
                    StartupResult{done->version, done->sessionID, done->serialNumber, routing_});
        }
    } else if (std::holds_alternative<TDSSQLEvent::ReadyForQuery>(sqlEvent->value)) {
        // In any other state the event is consumed without effect.
        if (state_ == State::readyForStartup)
            state_ = State::authenticated;
    } else {
        context.fireUserInboundEventTriggered(std::move(event));
    }
}

} // namespace zezuzu
