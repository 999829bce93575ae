#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Session/Capabilities.h"

namespace zezuzu {

// The session as the server announced it during and after login.
struct TDSSessionContext {
    // What an ENVCHANGE changed, so that the encoder, packetiser or events handler can follow.
    struct Change {
        struct TransactionDescriptor {
            Bytes descriptor;
            friend bool operator==(const TransactionDescriptor&, const TransactionDescriptor&) = default;
        };
        struct DatabaseCollation {
            Bytes collation;
            friend bool operator==(const DatabaseCollation&, const DatabaseCollation&) = default;
        };
        struct PacketSize {
            std::int64_t packetSize = 0;
            friend bool operator==(const PacketSize&, const PacketSize&) = default;
        };
        struct None {
            friend bool operator==(const None&, const None&) = default;
        };
        struct ResetConnection {
            friend bool operator==(const ResetConnection&, const ResetConnection&) = default;
        };
        using Value = std::variant<TransactionDescriptor, DatabaseCollation, PacketSize, None, ResetConnection>;
    };

    explicit TDSSessionContext(Capabilities capabilities) : capabilities(std::move(capabilities)) {}

    Change::Value apply(const TDSBackendMessage::EnvChange& envChange);

    Capabilities capabilities;
    std::optional<TDSBackendMessage::LoginAck> loginAck;
    // As announced; the packetiser bounds the size it uses.
    std::optional<std::int64_t> packetSize;
    // Empty outside a transaction.
    Bytes transactionDescriptor;
    std::optional<Bytes> databaseCollation;

    friend bool operator==(const TDSSessionContext&, const TDSSessionContext&) = default;
};

} // namespace zezuzu
