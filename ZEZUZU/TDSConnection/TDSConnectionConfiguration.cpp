/*
 * Holds the settings for reaching and logging in to one server and translates them for the channel
 * handler and the login. Packet size and client ID are brought into shape when they are set, while
 * the port stays as given until portForSocket() checks it. channelHandlerConfiguration() builds on
 * loginConfiguration() and adds the TLS settings, startup SQL and callbacks. A routing redirect
 * works on a copy, so the original can be used again for a retry. The text form leaves out the
 * password and tokens.
 */
#include "ZEZUZU/TDSConnection/TDSConnectionConfiguration.h"

#include <arpa/inet.h>

#include <algorithm>
#include <ostream>

#include "ZEZUZU/Engine/TDSChannelHandler.h"
#include "ZEZUZU/Session/TDSSQLError.h"

namespace zezuzu {

namespace {

constexpr std::int64_t minimumPacketSize = 512;
constexpr std::int64_t maximumPacketSize = 32767;
// loginConfiguration() copies exactly this many bytes, so setClientID() must keep the stored ID at
// this length.
constexpr std::size_t clientIDLength = 6;

class InvalidPortError : public detail::FixedTextError {
public:
    // Takes the full 64-bit value, so the message shows the port as it was configured, such as -1
    // or 70000.
    explicit InvalidPortError(std::int64_t port)
        : FixedTextError("The port " + std::to_string(port) + " is outside 0 to 65535.") {}
};

// An empty string prints as a pair of quotes, which keeps it apart from a value that is not set.
std::string quoted(const std::optional<std::string>& text) {
    return text ? "\"" + *text + "\"" : "none";
}

std::string authenticationDescription(const TDSConnectionConfiguration::Authentication& authentication) {
    // Tokens prove an identity like a password does: only their presence is shown.
    return std::visit(
        [](const auto& mode) -> std::string {
            using Mode = std::decay_t<decltype(mode)>;
            // The visitor receives a const reference, so the type is decayed first; without that
            // none of these comparisons would match.
            if constexpr (std::is_same_v<Mode, TDSLoginConfiguration::SQLServer>) {
                return "sqlServer";
            } else if constexpr (std::is_same_v<Mode, TDSLoginConfiguration::SSPI>) {
                // The size shows whether a token was given without revealing its bytes.
                return "sspi(initialToken: " + std::to_string(mode.token.size()) + " bytes)";
            } else if constexpr (std::is_same_v<Mode, TDSLoginConfiguration::FederatedAuthentication>) {
                return mode.workflow == TDSLoginConfiguration::FederatedAuthenticationWorkflow::integrated
                           ? "federatedAuthentication(workflow: integrated)"
                           : "federatedAuthentication(workflow: default)";
            } else {
                // Takes whatever alternative the branches above do not name, and prints fixed text
                // so that no token gets out.
                return "federatedAuthenticationToken(<redacted>)";
            }
        },
        authentication);
}

std::string tlsDescription(const TDSConnectionConfiguration::TLS& tls) {
    if (!tls.isSupported())
        return "disable";
    return tls.isRequired() ? "require" : "prefer";
}

} // namespace

std::optional<TDSConnectionConfiguration::FederatedAuthenticationWorkflow>
TDSConnectionConfiguration::federatedAuthenticationWorkflow(std::uint8_t rawValue) {
    // Only 1 and 2 are known workflows; 0, 3 and the rest give an empty result instead of a
    // made-up enumerator.
    switch (rawValue) {
    case 0x01:
        return FederatedAuthenticationWorkflow::default_;
    case 0x02:
        return FederatedAuthenticationWorkflow::integrated;
    default:
        return std::nullopt;
    }
}

// Null means that the mode in use carries no context, so callers have to check before using it.
std::shared_ptr<const TLSClientContext> TDSConnectionConfiguration::TLS::sslContext() const {
    if (const auto* prefer = std::get_if<Prefer>(&base))
        return prefer->context;
    if (const auto* require = std::get_if<Require>(&base))
        return require->context;
    return nullptr;
}

PreloginEncryption TDSConnectionConfiguration::TLS::preloginEncryption() const {
    // Required is tested before supported, so that a mode which insists on encryption is not
    // announced as merely able to encrypt.
    if (isRequired())
        return PreloginEncryption::encryptReq;
    return isSupported() ? PreloginEncryption::encryptOn : PreloginEncryption::encryptNotSup;
}

TDSConnectionConfiguration::RoutingRedirectionError::RoutingRedirectionError(Code code, std::uint8_t protocolByte)
    : code_(code), protocolByte_(protocolByte),
      text_(code == Code::emptyServer ? "The server routed the connection to an empty server name."
                                      : "The server routed the connection over protocol " +
                                            std::to_string(protocolByte) + ", which is not TCP.") {}

TDSConnectionConfiguration::TDSConnectionConfiguration(
    std::string host, std::int64_t port, std::string username, std::string password,
    std::optional<std::string> database, std::optional<std::string> language, TLS tls, std::int64_t packetSize,
    std::string applicationName, std::string clientHostName, Bytes clientID, TDSProtocolVersion protocolVersion,
    ApplicationIntent applicationIntent, Authentication authentication)
    : host(std::move(host)), port(port), username(std::move(username)), password(std::move(password)),
      database(std::move(database)), language(std::move(language)), applicationName(std::move(applicationName)),
      clientHostName(std::move(clientHostName)), protocolVersion(protocolVersion), applicationIntent(applicationIntent),
      authentication(std::move(authentication)), tls(std::move(tls)) {
    // These two go through their setters so that a new configuration obeys the same limits as a
    // changed one.
    setPacketSize(packetSize);
    setClientID(std::move(clientID));
}

void TDSConnectionConfiguration::setPacketSize(std::int64_t packetSize) {
    // Out-of-range sizes are adjusted without an error: 100 becomes 512, 40000 becomes 32767, and
    // 4096 stays.
    packetSize_ = std::clamp(packetSize, minimumPacketSize, maximumPacketSize);
}

void TDSConnectionConfiguration::setClientID(Bytes clientID) {
    // Shorter IDs are padded with zeros and longer ones cut: 4 bytes gain two zeros, 8 bytes lose
    // the last two.
    clientID.resize(clientIDLength, 0);
    clientID_ = std::move(clientID);
}

std::uint16_t TDSConnectionConfiguration::portForSocket() const {
    // Must come before the cast, which would turn 65536 into 0 and connect to a different port.
    // Port 0 itself passes.
    if (port < 0 || port > 65535) {
        TDSSQLError error(TDSSQLError::Code::connectionError);
        error.setUnderlying(std::make_shared<InvalidPortError>(port));
        throw error;
    }
    return static_cast<std::uint16_t>(port);
}

std::optional<std::string> TDSConnectionConfiguration::serverNameForTLS() const {
    // An explicit name wins even when the host is an IP address. Without one, an address gives no
    // name, because TLS server name indication does not allow literal addresses.
    if (options.tlsServerName)
        return options.tlsServerName;
    if (isIPAddress(host))
        return std::nullopt;
    return host;
}

TDSConnectionConfiguration
TDSConnectionConfiguration::redirected(const TDSBackendMessage::EnvChange::Routing& routing) const {
    // Only protocol 0, which the error text treats as TCP, can be followed.
    if (routing.protocolByte != 0)
        throw RoutingRedirectionError::unsupportedProtocol(routing.protocolByte);
    // The server name may carry an instance name after a backslash; only the machine is connected to.
    const std::string& server = routing.server;
    // Leading backslashes are skipped. A name that is empty or consists only of backslashes has no
    // start and is refused.
    const auto start = server.find_first_not_of('\\');
    if (start == std::string::npos)
        throw RoutingRedirectionError::emptyServer();
    const auto end = server.find('\\', start);
    TDSConnectionConfiguration copy = *this;
    // For \db1\inst, start is 1 and end is 4, so the host is the three characters db1. With no
    // later backslash, the rest of the name is taken.
    copy.host = server.substr(start, end == std::string::npos ? std::string::npos : end - start);
    // All other settings come along in the copy, credentials and options included. A set
    // tlsServerName therefore still applies after the redirect; otherwise the name for TLS follows
    // the new host.
    copy.port = routing.port;
    return copy;
}

TDSLoginConfiguration TDSConnectionConfiguration::loginConfiguration() const {
    TDSLoginConfiguration login;
    login.host = host;
    login.username = username;
    login.password = password;
    login.database = database;
    login.language = language;
    login.packetSize = packetSize_;
    login.applicationName = applicationName;
    login.clientHostName = clientHostName;
    // Reads a fixed number of bytes without looking at the size, which holds because the
    // constructor and setClientID() both resize the ID.
    std::copy_n(clientID_.begin(), clientIDLength, login.clientID.begin());
    login.protocolVersion = protocolVersion;
    login.applicationIntent = applicationIntent;
    login.authentication = authentication;
    return login;
}

TDSChannelHandlerConfiguration TDSConnectionConfiguration::channelHandlerConfiguration() const {
    using Mode = TDSChannelHandlerConfiguration::TLS::Mode;
    TDSChannelHandlerConfiguration handler;
    handler.login = loginConfiguration();
    // Follows the order of preloginEncryption(), required first, so the handler's mode agrees with
    // what is announced to the server.
    handler.tls.mode = tls.isRequired() ? Mode::require : tls.isSupported() ? Mode::prefer : Mode::disable;
    handler.tls.context = tls.sslContext();
    handler.tlsServerName = options.tlsServerName;
    handler.startupSQL = startupSQL();
    handler.infoMessageHandler = options.infoMessageHandler;
    handler.errorMessageHandler = options.errorMessageHandler;
    handler.envChangeHandler = options.envChangeHandler;
    handler.sessionStateHandler = options.sessionStateHandler;
    return handler;
}

std::string TDSConnectionConfiguration::description() const {
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    // The password is replaced by fixed text whether or not it is empty. A new setting that holds
    // a secret needs the same treatment, because the stream operator prints this text as well.
    return "TDSConnection.Configuration(host: \"" + host + "\", port: " + std::to_string(port) + ", username: \"" +
           username + "\", password: <redacted>, database: " + quoted(database) + ", language: " + quoted(language) +
           ", packetSize: " + std::to_string(packetSize_) + ", applicationName: \"" + applicationName +
           "\", clientHostName: \"" + clientHostName + "\", protocolVersion: " + zezuzu::description(protocolVersion) +
           ", applicationIntent: " + (applicationIntent == ApplicationIntent::readOnly ? "readOnly" : "readWrite") +
           ", authentication: " + authenticationDescription(authentication) + ", tls: " + tlsDescription(tls) +
           ", tlsServerName: " + quoted(options.tlsServerName) +
           ", connectTimeout: " + std::to_string(duration_cast<milliseconds>(options.connectTimeout).count()) +
           " ms, routingRedirectLimit: " + std::to_string(options.routingRedirectLimit) +
           ", retryCount: " + std::to_string(retryCount) + ", retryDelay: " + std::to_string(retryDelay) + " s)";
}

std::ostream& operator<<(std::ostream& stream, const TDSConnectionConfiguration& configuration) {
    return stream << configuration.description();
}

bool isIPAddress(const std::string& text) {
    // A NUL inside would cut the text short for inet_pton.
    if (text.find('\0') != std::string::npos)
        return false;
    // Sized for an IPv6 address, which leaves room for the four bytes of an IPv4 one. The parsed
    // bytes are thrown away; only the result counts.
    unsigned char address[sizeof(in6_addr)];
    return inet_pton(AF_INET, text.c_str(), address) == 1 || inet_pton(AF_INET6, text.c_str(), address) == 1;
}

} // namespace zezuzu
