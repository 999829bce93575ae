/*
 * Holds a caller's own copy of a SESSIONSTATE token, filled once by the constructor and read
 * through const accessors. The status byte is kept raw, and recoverability is worked out from it
 * on request.
 */
#pragma once

#include <cstdint>
#include <vector>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Protocol/TDSBackendMessage.h"

namespace zezuzu {

// A SESSIONSTATE token as handed to the caller's session-state handler.
class TDSSessionStateMessage {
public:
    struct Entry {
        std::uint8_t stateID = 0;
        Bytes value;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    // Entries keep the token's order, and repeated state ids are neither merged nor rejected.
    explicit TDSSessionStateMessage(const TDSBackendMessage::SessionState& token)
        : sequenceNumber_(token.sequenceNumber), status_(token.status.rawValue) {
        entries_.reserve(token.entries.size());
        for (const auto& entry : token.entries) {
            entries_.push_back(Entry{entry.stateID, entry.value});
        }
    }

    std::uint32_t sequenceNumber() const { return sequenceNumber_; }
    // The status byte as received.
    std::uint8_t status() const { return status_; }
    const std::vector<Entry>& entries() const { return entries_; }
    // Looks only at the recoverable mask; other bits set in the status do not affect the answer.
    bool isRecoverable() const { return (status_ & TDSBackendMessage::SessionState::Status::recoverable) != 0; }

    friend bool operator==(const TDSSessionStateMessage&, const TDSSessionStateMessage&) = default;

private:
    std::uint32_t sequenceNumber_;
    std::uint8_t status_;
    std::vector<Entry> entries_;
};

} // namespace zezuzu
