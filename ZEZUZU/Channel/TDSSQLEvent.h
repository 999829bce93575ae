/*
 * Gives the handlers of a connection one value type for what they tell each other: a tagged choice
 * of six alternatives, some carrying data and some whose type alone is the message. The receiver
 * learns which it holds from the variant's active alternative.
 */
#pragma once

#include <cstdint>
#include <variant>

#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Protocol/TDSProtocolVersion.h"

namespace zezuzu {

// Events sent along a TDS connection's pipeline between its own handlers.
struct TDSSQLEvent {
    struct StartupDone {
        TDSProtocolVersion version = TDSProtocolVersion::v7_4;
        std::int64_t sessionID = 0;
        std::int64_t serialNumber = 0;
        friend bool operator==(const StartupDone&, const StartupDone&) = default;
    };
    using Routing = TDSBackendMessage::EnvChange::Routing;
    // The packet size in bytes that the server announced.
    struct PacketSizeChanged {
        std::int64_t size = 0;
        friend bool operator==(const PacketSizeChanged&, const PacketSizeChanged&) = default;
    };
    struct ReadyForQuery {
        friend bool operator==(const ReadyForQuery&, const ReadyForQuery&) = default;
    };
    struct ResetConnection {
        friend bool operator==(const ResetConnection&, const ResetConnection&) = default;
    };
    struct ResetConnectionOnNextRequest {
        friend bool operator==(const ResetConnectionOnNextRequest&, const ResetConnectionOnNextRequest&) = default;
    };

    // A default-made event holds the first alternative, a StartupDone with version v7_4 and zero
    // ids; putting another one in front changes that default.
    std::variant<StartupDone, Routing, PacketSizeChanged, ReadyForQuery, ResetConnection, ResetConnectionOnNextRequest>
        value;

    // Comparing the variants needs operator== on every alternative, Routing included.
    friend bool operator==(const TDSSQLEvent&, const TDSSQLEvent&) = default;
};

} // namespace zezuzu
