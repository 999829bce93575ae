/*
 * Turns raw header bytes into enum values by listing the accepted enumerators in a switch, with an
 * empty optional for the rest.
 */
#include "ZEZUZU/Protocol/TDSPacket.h"

namespace zezuzu::TDSPacket {

std::optional<MessageType> messageType(std::uint8_t rawValue) {
    // The enum's underlying type is fixed, so casting an unnamed byte such as 0x05 is well defined
    // and just matches no case. A new enumerator needs its own case here.
    switch (static_cast<MessageType>(rawValue)) {
    case MessageType::sqlBatch:
    case MessageType::preTDS7Login:
    case MessageType::rpc:
    case MessageType::preloginLoginOrTablularResponse:
    case MessageType::attentionSignal:
    case MessageType::bulkLoadData:
    case MessageType::federatedAuthenticationToken:
    case MessageType::transactionManagerRequest:
    case MessageType::tds7Login:
    case MessageType::sspi:
    case MessageType::prelogin:
    case MessageType::sslKickoff:
        return static_cast<MessageType>(rawValue);
    }
    return std::nullopt;
}

std::optional<StatusFlag> statusFlag(std::uint8_t rawValue) {
    // Combined bits match nothing: 0x09, eom with resetConnection, gives none.
    switch (static_cast<StatusFlag>(rawValue)) {
    case StatusFlag::normal:
    case StatusFlag::eom:
    case StatusFlag::ignoreThisEvent:
    case StatusFlag::resetConnection:
    case StatusFlag::resetConnectionSkipTran:
        return static_cast<StatusFlag>(rawValue);
    }
    return std::nullopt;
}

} // namespace zezuzu::TDSPacket
