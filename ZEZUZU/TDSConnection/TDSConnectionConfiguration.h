#pragma once

#include <cstdint>
#include <exception>
#include <iosfwd>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Protocol/PreloginEncryption.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Protocol/TDSLoginConfiguration.h"
#include "ZEZUZU/Protocol/TDSProtocolVersion.h"
#include "ZEZUZU/TDSConnection/TDSConnectionOptions.h"
#include "ZEZUZU/Tracing/TDSTracingConfiguration.h"

namespace zezuzu {

class TLSClientContext;
struct TDSChannelHandlerConfiguration;

// Everything needed to open one TDS connection: where to connect, how to log in, whether to use TLS,
// and the options of the connect. A plain value, safe to copy to and read from any thread; only the
// TLS client context is shared between copies.
class TDSConnectionConfiguration {
public:
    using Options = TDSConnectionOptions;
    using ApplicationIntent = TDSLoginConfiguration::ApplicationIntent;
    using Authentication = TDSLoginConfiguration::Authentication;
    using FederatedAuthenticationWorkflow = TDSLoginConfiguration::FederatedAuthenticationWorkflow;

    // The workflow of a raw FEDAUTH workflow byte; none for any byte but 0x01 and 0x02.
    static std::optional<FederatedAuthenticationWorkflow> federatedAuthenticationWorkflow(std::uint8_t rawValue);

    // Whether to use TLS. The context decides everything else about it (trust, verification,
    // protocol versions); it is shared by every copy and every connection made from them.
    struct TLS {
        struct Prefer {
            std::shared_ptr<const TLSClientContext> context;
        };
        struct Require {
            std::shared_ptr<const TLSClientContext> context;
        };
        struct Disable {};
        using Base = std::variant<Prefer, Require, Disable>;

        // Offers encryption; the server's answer decides.
        static TLS prefer(std::shared_ptr<const TLSClientContext> context) { return TLS{Prefer{std::move(context)}}; }
        // Demands encryption.
        static TLS require(std::shared_ptr<const TLSClientContext> context) { return TLS{Require{std::move(context)}}; }
        // No TLS: a connection whose server insists on it fails.
        static TLS disable() { return TLS{Disable{}}; }

        bool isSupported() const { return !std::holds_alternative<Disable>(base); }
        bool isRequired() const { return std::holds_alternative<Require>(base); }
        // The context of `prefer` or `require`; null for `disable`.
        std::shared_ptr<const TLSClientContext> sslContext() const;
        // The PRELOGIN ENCRYPTION byte this mode sends.
        PreloginEncryption preloginEncryption() const;

        Base base;
    };

    // Why a routing target cannot be followed.
    class RoutingRedirectionError : public std::exception {
    public:
        enum class Code { unsupportedProtocol, emptyServer };
        static RoutingRedirectionError unsupportedProtocol(std::uint8_t protocolByte) {
            return RoutingRedirectionError(Code::unsupportedProtocol, protocolByte);
        }
        static RoutingRedirectionError emptyServer() { return RoutingRedirectionError(Code::emptyServer, 0); }

        Code code() const { return code_; }
        // The routing protocol byte that was not 0 (TCP); meaningful for unsupportedProtocol.
        std::uint8_t protocolByte() const { return protocolByte_; }
        const char* what() const noexcept override { return text_.c_str(); }
        friend bool operator==(const RoutingRedirectionError& a, const RoutingRedirectionError& b) {
            return a.code_ == b.code_ && a.protocolByte_ == b.protocolByte_;
        }

    private:
        RoutingRedirectionError(Code code, std::uint8_t protocolByte);
        Code code_;
        std::uint8_t protocolByte_;
        std::string text_;
    };

    TDSConnectionConfiguration(std::string host, std::int64_t port, std::string username, std::string password,
                               std::optional<std::string> database, std::optional<std::string> language, TLS tls,
                               std::int64_t packetSize, std::string applicationName, std::string clientHostName,
                               Bytes clientID, TDSProtocolVersion protocolVersion, ApplicationIntent applicationIntent,
                               Authentication authentication);

    // From a connection string such as "Server=tcp:host,1433;User Id=u;Password=p;Encrypt=true".
    // Throws TDSConnectionStringError, or TLSContextError when the TLS context asked for cannot be made.
    static TDSConnectionConfiguration fromConnectionString(std::string_view connectionString);

    // The key=value pairs of a connection string: keys trimmed and lower-cased, values trimmed and
    // stripped of one pair of enclosing braces; the last of duplicate keys wins. Never fails.
    static std::map<std::string, std::string> parseConnectionString(std::string_view connectionString);
    // A server value ("tcp:host,port", "host\instance") as host and port (1433 when none is given).
    // Throws TDSConnectionStringError (invalidPort).
    static std::pair<std::string, std::int64_t> parseServer(std::string_view server);

    Options options;
    // The TCP connect target, the LOGIN7 ServerName, and the TLS server name unless options say otherwise.
    std::string host;
    // Unchecked here so that any value can be held; portForSocket() refuses those outside 0 to 65535.
    std::int64_t port;
    std::string username;
    std::string password;
    std::optional<std::string> database;
    std::optional<std::string> language;

    // Always within 512 to 32767: every assignment clamps.
    std::int64_t packetSize() const { return packetSize_; }
    void setPacketSize(std::int64_t packetSize);

    std::string applicationName;
    // The client machine's name.
    std::string clientHostName;

    // Always exactly 6 bytes: every assignment pads with zero bytes or cuts.
    const Bytes& clientID() const { return clientID_; }
    void setClientID(Bytes clientID);

    TDSProtocolVersion protocolVersion;
    ApplicationIntent applicationIntent;
    Authentication authentication;
    TDSTracingConfiguration tracing;
    TLS tls;
    // How many times a connect is repeated after a transient server error.
    std::int64_t retryCount = 0;
    // Whole seconds to wait before each repeated connect; 0 or less means no wait.
    std::int64_t retryDelay = 0;

    // The port as the socket layer takes it. Throws TDSSQLError (connectionError) for a port outside
    // 0 to 65535, so that such a value never reaches a socket.
    std::uint16_t portForSocket() const;

    // The name for the TLS handshake: options.tlsServerName when set, none for an IP address host,
    // else the host.
    std::optional<std::string> serverNameForTLS() const;

    // The SQL to send once the login is acknowledged.
    std::optional<std::string> startupSQL() const { return options.startupSQL(); }

    // A copy aimed at a routing target: the host becomes the server name before any instance name,
    // the port the routing port; everything else, a fixed TLS server name included, is kept.
    // Throws RoutingRedirectionError.
    TDSConnectionConfiguration redirected(const TDSBackendMessage::EnvChange::Routing& routing) const;

    // What LOGIN7 carries of this configuration.
    TDSLoginConfiguration loginConfiguration() const;
    // What the channel handler of a connection needs: the login, the TLS mode, the startup SQL and the
    // message handlers. The handler verifies an IP address host against the certificate's addresses.
    TDSChannelHandlerConfiguration channelHandlerConfiguration() const;

    // For logs and test output: every field but the password and tokens, which are masked.
    std::string description() const;

private:
    std::int64_t packetSize_ = 4096;
    Bytes clientID_;
};

// Prints the masked description.
std::ostream& operator<<(std::ostream& stream, const TDSConnectionConfiguration& configuration);

// The TLS client context asked for by a connection string could not be made.
class TLSContextError : public std::exception {
public:
    explicit TLSContextError(std::string message) : message_(std::move(message)) {}
    const std::string& message() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::string message_;
};

// Whether the text is an IPv4 address in dotted four-part form or an IPv6 address without brackets
// or zone.
bool isIPAddress(const std::string& text);

} // namespace zezuzu
