#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <span>
#include <string_view>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Protocol/PreloginEncryption.h"
#include "ZEZUZU/Protocol/TDSEncodingError.h"
#include "ZEZUZU/Protocol/TDSLoginConfiguration.h"
#include "ZEZUZU/Protocol/TDSPacket.h"

namespace zezuzu {

// Writes each client message whole, behind a provisional 8-byte header; the packetiser cuts it into
// packets. Call one builder, then take the message.
class TDSFrontendMessageEncoder {
public:
    using PreloginEncryption = zezuzu::PreloginEncryption;
    // Fills a span with random bytes (TRACEID).
    using RandomBytes = std::function<void(std::span<std::uint8_t>)>;

    TDSFrontendMessageEncoder(std::size_t initialCapacity, std::uint32_t processID, RandomBytes randomBytes);

    void prelogin(std::optional<PreloginEncryption> encryption);
    // Fails, writing nothing, when the variable fields do not fit LOGIN7's 64 KiB offset range.
    std::optional<TDSEncodingError> login7(const TDSLoginConfiguration& configuration);

    // ALL_HEADERS, then the text as UTF-16LE, whole.
    void sqlBatch(std::string_view sql);

    // The message built since the last take.
    Bytes takeMessage();

    static Bytes featureExtensions(const TDSLoginConfiguration::Authentication& authentication, bool echo);
    // LOGIN7's password scrambling: each byte's halves swapped, then XOR 0xA5.
    static Bytes obfuscatedPassword(std::string_view password);

    // The 8-byte descriptor of the server's open transaction; empty outside one.
    Bytes transactionDescriptor;
    Bytes databaseCollation{0x09, 0x04, 0xD0, 0x00, 0x34};
    bool federatedAuthenticationEchoRequired = false;
    bool resetConnectionOnNextRequest = false;

private:
    enum class State { flushed, writable };

    void startMessage();
    void finishMessage(TDSPacket::MessageType type, TDSPacket::Status status);
    // The transaction-descriptor header that opens batches, RPCs and transaction-manager requests.
    void writeAllHeaders();

    Bytes buffer_;
    State state_ = State::writable;
    std::size_t initialCapacity_;
    std::uint32_t processID_;
    RandomBytes randomBytes_;
};

} // namespace zezuzu
