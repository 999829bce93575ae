#pragma once

#include <cstdint>
#include <optional>

#include "ZEZUZU/Channel/ChannelHandler.h"
#include "ZEZUZU/Channel/TDSSQLEvent.h"
#include "ZEZUZU/Protocol/TDSProtocolVersion.h"
#include "ZEZUZU/Session/ConnectionErrors.h"

namespace zezuzu {

// The events handler left the pipeline before the connection ever became active.
class HandlerRemovedConnectionError : public detail::FixedTextError {
public:
    HandlerRemovedConnectionError() : FixedTextError("The connection's handlers were removed before it started.") {}
};

// The last handler of a TDS connection's pipeline: turns the start-up events into one start-up
// promise, which completes with the login's outcome (success, routing target, or the first failure).
// Used on the channel's event loop only.
class TDSEventsHandler final : public ChannelHandler {
public:
    struct StartupResult {
        TDSProtocolVersion version = TDSProtocolVersion::v7_4;
        std::int64_t sessionID = 0;
        std::int64_t serialNumber = 0;
        // Present when the server sent the client elsewhere.
        std::optional<TDSSQLEvent::Routing> routing;
    };
    enum class State { initialized, connected, readyForStartup, authenticated, failed };

    State state() const { return state_; }
    // Present from the moment the handler is added to a pipeline.
    const std::optional<EventLoopPromise<StartupResult>>& startupDonePromise() const { return startupDonePromise_; }

    void handlerAdded(ChannelHandlerContext& context) override;
    void handlerRemoved(ChannelHandlerContext& context) override;
    void channelActive(ChannelHandlerContext& context) override;
    void channelInactive(ChannelHandlerContext& context) override;
    void userInboundEventTriggered(ChannelHandlerContext& context, InboundEvent event) override;
    void errorCaught(ChannelHandlerContext& context, ChannelError error) override;

private:
    void fail(ChannelError error);

    std::optional<EventLoopPromise<StartupResult>> startupDonePromise_;
    State state_ = State::initialized;
    std::optional<TDSSQLEvent::Routing> routing_;
};

} // namespace zezuzu
