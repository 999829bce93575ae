/*
 * Converts a decoded ENVCHANGE token into the message type given to callers, keeping the type byte
 * and copying the value case by case.
 */
#include "ZEZUZU/Session/TDSEnvChangeMessage.h"

namespace zezuzu {

namespace {

// One overload for each case of the token's value; each names Value as its return type because
// std::visit needs the same result type from all of them.
struct PublicValue {
    TDSEnvChangeMessage::Value operator()(const TDSBackendMessage::EnvChange::StringValue& value) const {
        return TDSEnvChangeMessage::String{value.newValue, value.oldValue};
    }
    TDSEnvChangeMessage::Value operator()(const TDSBackendMessage::EnvChange::BytesValue& value) const {
        return TDSEnvChangeMessage::ByteValues{value.newValue, value.oldValue};
    }
    // Routing is the same type on both sides, so it converts straight into the variant.
    TDSEnvChangeMessage::Value operator()(const TDSBackendMessage::EnvChange::Routing& value) const { return value; }
    TDSEnvChangeMessage::Value operator()(const TDSBackendMessage::EnvChange::Unknown& value) const {
        return TDSEnvChangeMessage::Unknown{value.rest};
    }
};

} // namespace

TDSEnvChangeMessage::TDSEnvChangeMessage(const TDSBackendMessage::EnvChange& token)
    : type(token.type), value(std::visit(PublicValue{}, token.value)) {}

} // namespace zezuzu
