#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "ZEZUZU/Channel/EventLoop.h"
#include "ZEZUZU/Channel/TCPChannel.h"
#include "ZEZUZU/Engine/TDSChannelHandler.h"
#include "ZEZUZU/Engine/TDSEventsHandler.h"

namespace zezuzu::test {

// The few settings a test connection needs; the library's own connection configuration maps onto the
// channel handler's the same way.
struct TDSTestConfiguration {
    // The server name: LOGIN7's ServerName and the name TLS verifies. The socket always goes to
    // 127.0.0.1, so a test can present any name to a local peer.
    std::string host = "127.0.0.1";
    std::uint16_t port = 0;
    std::string user = "sa";
    std::string password;
    std::optional<std::string> database;
    TDSChannelHandlerConfiguration::TLS tls;
    std::int64_t packetSize = 4096;
    std::optional<std::string> startupSQL;
    std::string applicationName = "velm-tests";

    TDSChannelHandlerConfiguration channelHandlerConfiguration() const;
};

// One TDS connection over a real socket, built as the client builds it: packetiser, decoder, channel
// handler, events handler. `startup` completes when the login (and startup SQL) ended, or failed.
struct TDSTestConnection {
    std::shared_ptr<TDSChannelHandler> handler;
    std::shared_ptr<TDSEventsHandler> events;
    EventLoopFuture<TDSEventsHandler::StartupResult> startup;
    // Present once the socket is connected.
    EventLoopFuture<std::shared_ptr<TCPChannel>> channel;
};

// Connects on `loop` and starts the login. The configuration's message handlers are kept.
TDSTestConnection connectTDSTestConnection(EventLoop& loop, const TDSTestConfiguration& configuration,
                                           TDSChannelHandlerConfiguration base = {});

} // namespace zezuzu::test
