#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ZEZUZU/Channel/ChannelHandler.h"
#include "ZEZUZU/Channel/TDSRowStream.h"
#include "ZEZUZU/Channel/TLSClientContext.h"
#include "ZEZUZU/Connection/ConnectionStateMachine.h"
#include "ZEZUZU/Protocol/TDSBackendMessageDecoder.h"
#include "ZEZUZU/Protocol/TDSFrontendMessageEncoder.h"
#include "ZEZUZU/Protocol/TDSLoginConfiguration.h"
#include "ZEZUZU/Session/TDSEnvChangeMessage.h"
#include "ZEZUZU/Session/TDSServerMessage.h"
#include "ZEZUZU/Session/TDSSessionContext.h"
#include "ZEZUZU/Session/TDSSessionStateMessage.h"

namespace zezuzu {

class TDSPreloginTLSHandler;
class TLSClientHandler;

// Where the channel handler's log lines go. A line and its metadata are built only when `admits`
// says its level is written.
struct TDSChannelLog {
    enum class Level { trace, debug, info };
    using Metadata = std::vector<std::pair<std::string, std::string>>;

    // Lines below this level are dropped before they are built.
    Level minimumLevel = Level::info;
    std::function<void(Level, const std::string& text, const Metadata&)> write;

    bool admits(Level level) const { return write && level >= minimumLevel; }
};

// What the channel handler needs of a connection's settings.
struct TDSChannelHandlerConfiguration {
    // prefer and require carry the context TLS is made from; disable never starts TLS.
    struct TLS {
        enum class Mode { prefer, require, disable };
        Mode mode = Mode::disable;
        std::shared_ptr<const TLSClientContext> context;
    };

    TDSLoginConfiguration login;
    TLS tls;
    // The name the server's certificate must carry, when it differs from the host.
    std::optional<std::string> tlsServerName;
    // Run once after the login, before the connection counts as started.
    std::optional<std::string> startupSQL;
    // Called on the connection's event loop; they must not block.
    std::function<void(const TDSInfoMessage&)> infoMessageHandler;
    std::function<void(const TDSErrorMessage&)> errorMessageHandler;
    std::function<void(const TDSEnvChangeMessage&)> envChangeHandler;
    std::function<void(const TDSSessionStateMessage&)> sessionStateHandler;

    // The name TLS verifies: tlsServerName, else the host. A DNS name is also sent as SNI; an IP
    // address is matched against the certificate's IP entries.
    std::string serverNameForTLS() const { return tlsServerName ? *tlsServerName : login.host; }
};

// The one duplex handler of a TDS connection: feeds every server message to the connection's state
// machine, the session context and the caller's message handlers, and carries out every action the
// machine returns. Added to a pipeline it puts the inbound decoder directly in front of itself, and it
// adds and removes the TLS handlers at the socket end itself. Callers write `TDSTask`s into the channel;
// the handler is the source of the rows of the live row stream it hands out. A read from the socket
// goes on only when the state machine says so, which is how a slow row consumer holds the server back.
// Used on the channel's event loop only.
class TDSChannelHandler final : public ChannelHandler {
public:
    explicit TDSChannelHandler(TDSChannelHandlerConfiguration configuration, TDSChannelLog log = {});
    ~TDSChannelHandler() override;

    const ConnectionStateMachine& state() const { return state_; }
    const TDSSessionContext& session() const { return session_; }
    // The live row stream that receives the running request's rows, if any.
    const std::shared_ptr<TDSRowStream>& rowStream() const { return rowStream_; }

    void handlerAdded(ChannelHandlerContext& context) override;
    void handlerRemoved(ChannelHandlerContext& context) override;
    void channelActive(ChannelHandlerContext& context) override;
    void channelInactive(ChannelHandlerContext& context) override;
    void channelRead(ChannelHandlerContext& context, InboundMessage message) override;
    void channelReadComplete(ChannelHandlerContext& context) override;
    void userInboundEventTriggered(ChannelHandlerContext& context, InboundEvent event) override;
    void errorCaught(ChannelHandlerContext& context, ChannelError error) override;

    void write(ChannelHandlerContext& context, OutboundMessage message, WritePromise promise) override;
    void read(ChannelHandlerContext& context) override;
    void close(ChannelHandlerContext& context, WritePromise promise) override;
    void triggerUserOutboundEvent(ChannelHandlerContext& context, OutboundEvent event, WritePromise promise) override;

    // Carries out one action of the state machine.
    void run(ConnectionStateMachine::ConnectionAction action, ChannelHandlerContext& context);

    // The live stream's consumer wants rows / gave up. Calls for any other stream, or after the
    // handler left its pipeline, change nothing.
    void requestRows(TDSRowStream& stream);
    void cancelRows(TDSRowStream& stream);

private:
    // Inbound side.
    void handleMessage(const TDSBackendMessage& message, ChannelHandlerContext& context);
    void handlePrelogin(const TDSBackendMessage::PreloginResponse& response, ChannelHandlerContext& context);
    void handleLoginAck(const TDSBackendMessage::LoginAck& loginAck, ChannelHandlerContext& context);
    void handleDone(const TDSBackendMessage::Done& done, ConnectionStateMachine::DoneTokenKind kind,
                    ChannelHandlerContext& context);
    void handleEnvChange(const TDSBackendMessage::EnvChange& envChange, ChannelHandlerContext& context);
    void handleFeatureExtAck(const TDSBackendMessage::FeatureExtAck& ack, ChannelHandlerContext& context);
    // A result token that only a running request may receive: given to that request, or the
    // connection fails when none runs.
    template <class Event> void handleResultToken(const char* tokenName, Event event, ChannelHandlerContext& context);

    // Action side.
    void runCleanUp(const ConnectionStateMachine::CleanUpContext& cleanUp, ChannelHandlerContext& context);
    void runAuthenticated(const ConnectionStateMachine::Authenticated& authenticated, ChannelHandlerContext& context);
    void startTLS(ChannelHandlerContext& context);
    void removeTLS(ChannelHandlerContext& context);
    void sendPrelogin(ChannelHandlerContext& context);
    void sendLogin(ChannelHandlerContext& context);
    void sendAuthenticationToken(const TDSAuthenticationToken& token, WritePromise promise,
                                 ChannelHandlerContext& context);
    // Writes the message the encoder holds as one buffer and flushes.
    void writeMessage(ChannelHandlerContext& context, WritePromise promise = std::nullopt);
    void fireStartupDone(const ConnectionStateMachine::LoginAck& loginAck, ChannelHandlerContext& context);
    void continueAfterCompletedRequest(ChannelHandlerContext& context);
    void runRequestAction(ConnectionStateMachine::ConnectionAction& action, ChannelHandlerContext& context);
    void createRowStream(ConnectionStateMachine::SucceedRowStream& action);
    // Ends the live row stream, if any, and forgets it: with the error, or successfully.
    void endRowStream(std::optional<TDSSQLError> error);
    void deliverRows(std::vector<TDSRow> rows);
    // Writes a message the encoder failed to build no part of; the connection fails on an error.
    void writeEncoded(std::optional<TDSEncodingError> failure, ChannelHandlerContext& context);
    // Fails the connection with a TDSSQLError of code connectionError around `underlying`.
    void failConnection(std::shared_ptr<const std::exception> underlying, ChannelHandlerContext& context);

    // Takes the text as it is written in the code: a line dropped costs no string (rows log one each).
    void log(TDSChannelLog::Level level, const char* text,
             const std::function<TDSChannelLog::Metadata()>& metadata = {}) const;

    TDSChannelLog log_;
    ConnectionStateMachine state_;
    TDSChannelHandlerConfiguration configuration_;
    ChannelHandlerContext* handlerContext_ = nullptr;
    std::shared_ptr<ChannelHandler> decoder_;
    std::shared_ptr<TDSBackendMessageDecoder::Context> decoderContext_;
    std::optional<TDSFrontendMessageEncoder> encoder_;
    std::shared_ptr<TDSPreloginTLSHandler> preloginTLSHandler_;
    std::shared_ptr<TLSClientHandler> sslHandler_;
    TDSSessionContext session_;
    std::shared_ptr<TDSRowStream> rowStream_;
    // The query of the request whose stream `rowStream_` is, for the errors that end it.
    std::optional<TDSQuery> rowStreamQuery_;
    // What live row streams hold: forwards to this handler while it exists.
    class RowsSource;
    std::shared_ptr<RowsSource> rowsSource_;
    bool loginRoutingReceived_ = false;
};

} // namespace zezuzu
