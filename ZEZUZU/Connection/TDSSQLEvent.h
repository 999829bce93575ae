#pragma once

#include <cstdint>
#include <variant>

#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Protocol/TDSProtocolVersion.h"

namespace zezuzu {

// Events sent along a connection's pipeline between the channel handler, the packetiser and the
// events handler.
namespace TDSSQLEventCase {

// Login (and the startup batch) finished.
struct StartupDone {
    TDSProtocolVersion version = TDSProtocolVersion::v7_4;
    std::int64_t sessionID = 0;
    std::int64_t serialNumber = 0;
    friend bool operator==(const StartupDone&, const StartupDone&) = default;
};
// The server sent the client elsewhere.
struct Routing {
    TDSBackendMessage::EnvChange::Routing routing;
    friend bool operator==(const Routing&, const Routing&) = default;
};
// Outbound: the packetiser cuts later messages at this size.
struct PacketSizeChanged {
    std::int64_t packetSize = 0;
    friend bool operator==(const PacketSizeChanged&, const PacketSizeChanged&) = default;
};
// The connection became idle.
struct ReadyForQuery {
    friend bool operator==(const ReadyForQuery&, const ReadyForQuery&) = default;
};
// The server acknowledged a connection reset.
struct ResetConnection {
    friend bool operator==(const ResetConnection&, const ResetConnection&) = default;
};
// Outbound: the next request asks the server to reset the session first.
struct ResetConnectionOnNextRequest {
    friend bool operator==(const ResetConnectionOnNextRequest&, const ResetConnectionOnNextRequest&) = default;
};

} // namespace TDSSQLEventCase

using TDSSQLEvent = std::variant<TDSSQLEventCase::StartupDone, TDSSQLEventCase::Routing,
                                 TDSSQLEventCase::PacketSizeChanged, TDSSQLEventCase::ReadyForQuery,
                                 TDSSQLEventCase::ResetConnection, TDSSQLEventCase::ResetConnectionOnNextRequest>;

} // namespace zezuzu
