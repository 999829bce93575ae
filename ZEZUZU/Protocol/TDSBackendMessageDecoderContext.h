#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Protocol/TDSPacket.h"

namespace zezuzu {

// What the inbound side of one connection remembers between packets and messages: the message being
// reassembled and the metadata later rows need. Used only on the connection's event loop.
class TDSBackendMessageDecoderContext {
public:
    // The status of the last packet that ended a message.
    TDSPacket::Status packetStatus;
    // The last COLMETADATA's columns, for the rows of this and later messages.
    std::vector<TDSBackendMessage::ColMetadata::Column> columns;
    // The same columns shared by the rows that refer to them; refreshed when `columns` changes.
    std::shared_ptr<const std::vector<TDSBackendMessage::ColMetadata::Column>> rowColumns;
    std::map<std::uint16_t, std::vector<TDSBackendMessage::AltMetadata::Column>> altColumns;
    // Acknowledged at login; 1 until then.
    std::uint8_t dataClassificationVersion = 1;
    // Present together while a message is open: its type and the part of its body not decoded yet.
    std::optional<TDSPacket::MessageType> partialPacketType;
    std::optional<Bytes> partialPayload;
};

} // namespace zezuzu
