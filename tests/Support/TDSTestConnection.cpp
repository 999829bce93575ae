/*
 * Opens a TDS client connection for tests over a real loopback socket. The test settings become a
 * channel handler configuration, the message handlers of the caller's base configuration are moved
 * onto it, and the pipeline is then built around the handler made from it. The returned struct
 * carries futures, so a caller waits on startup before it relies on the login.
 */
#include "TDSTestConnection.h"

#include "ZEZUZU/Channel/TDSFrontendMessagePostProcessorHandler.h"
#include "ZEZUZU/Protocol/TDSFrontendMessagePostProcessor.h"

namespace zezuzu::test {

TDSChannelHandlerConfiguration TDSTestConfiguration::channelHandlerConfiguration() const {
    TDSChannelHandlerConfiguration configuration;
    configuration.login.host = host;
    configuration.login.username = user;
    configuration.login.password = password;
    configuration.login.database = database;
    // The requested size goes through the post-processor's own clamp, so the size announced in the
    // login is also the one the packetiser is given.
    configuration.login.packetSize =
        static_cast<std::int64_t>(TDSFrontendMessagePostProcessor::clampedPacketLength(packetSize));
    configuration.login.applicationName = applicationName;
    configuration.login.clientHostName = "velm-test-host";
    configuration.tls = tls;
    configuration.startupSQL = startupSQL;
    return configuration;
}

TDSTestConnection connectTDSTestConnection(EventLoop& loop, const TDSTestConfiguration& configuration,
                                           TDSChannelHandlerConfiguration base) {
    auto handlerConfiguration = configuration.channelHandlerConfiguration();
    // Only these four handlers are taken from base; its login, TLS and startup SQL are ignored in
    // favour of the test settings.
    handlerConfiguration.infoMessageHandler = std::move(base.infoMessageHandler);
    handlerConfiguration.errorMessageHandler = std::move(base.errorMessageHandler);
    handlerConfiguration.envChangeHandler = std::move(base.envChangeHandler);
    handlerConfiguration.sessionStateHandler = std::move(base.sessionStateHandler);
    // Read before the configuration is moved into the handler, because its contents cannot be
    // relied on after the move.
    const auto packetSize = handlerConfiguration.login.packetSize;

    auto handler = std::make_shared<TDSChannelHandler>(std::move(handlerConfiguration));
    auto events = std::make_shared<TDSEventsHandler>();
    EventLoopPromise<TDSEventsHandler::StartupResult> startup(loop);

    // The lambda captures by copy, so the handlers and the promise stay alive for the callback
    // even if the caller has dropped its own references.
    auto channel = TCPChannel::connect(loop, "127.0.0.1", configuration.port, [=](ChannelPipeline& pipeline) {
        // Events handler last, the channel handler before it, the packetiser before that; the channel
        // handler puts the decoder in front of itself.
        pipeline.addLast(events);
        pipeline.addBefore(*events, handler);
        pipeline.addBefore(*handler, std::make_shared<TDSFrontendMessagePostProcessorHandler>(
                                         TDSFrontendMessagePostProcessor(8, packetSize)));
        events->startupDonePromise()->future().whenComplete(
            [startup](const Outcome<TDSEventsHandler::StartupResult>& outcome) { startup.complete(outcome); });
    });
    // A failed connect ends startup with the same error, so a test that waits on that future alone
    // still learns of it.
    channel.whenComplete([startup](const Outcome<std::shared_ptr<TCPChannel>>& outcome) {
        if (!outcome.isSuccess())
            startup.fail(outcome.error());
    });
    return TDSTestConnection{handler, events, startup.future(), channel};
}

} // namespace zezuzu::test
