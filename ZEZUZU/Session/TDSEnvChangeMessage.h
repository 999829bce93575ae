#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"

namespace zezuzu {

// One ENVCHANGE token as handed to the caller's message handlers.
struct TDSEnvChangeMessage {
    struct String {
        std::string newValue;
        std::string oldValue;
        friend bool operator==(const String&, const String&) = default;
    };
    struct ByteValues {
        Bytes newValue;
        Bytes oldValue;
        friend bool operator==(const ByteValues&, const ByteValues&) = default;
    };
    using Routing = TDSBackendMessage::EnvChange::Routing;
    // The token's bytes after the type byte, for a type this client does not read.
    struct Unknown {
        Bytes bytes;
        friend bool operator==(const Unknown&, const Unknown&) = default;
    };
    using Value = std::variant<String, ByteValues, Routing, Unknown>;

    explicit TDSEnvChangeMessage(const TDSBackendMessage::EnvChange& token);
    TDSEnvChangeMessage(std::uint8_t type, Value value) : type(type), value(std::move(value)) {}

    std::uint8_t type = 0;
    Value value;
    friend bool operator==(const TDSEnvChangeMessage&, const TDSEnvChangeMessage&) = default;
};

} // namespace zezuzu
