#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <utility>
#include <variant>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Base/UnicodeText.h"

namespace zezuzu {

// One transaction-manager request: begin, commit, roll back, save a point, or a distributed-
// transaction request. Names are UTF-16LE bytes without a length or terminator; empty for none.
struct TDSTransactionManagerRequest {
    enum class IsolationLevel : std::uint8_t {
        current = 0, // keep the session's level
        readUncommitted = 1,
        readCommitted = 2,
        repeatableRead = 3,
        serializable = 4,
        snapshot = 5,
    };

    // The level for a raw value 0 to 5; nothing for any other.
    static std::optional<IsolationLevel> isolationLevel(std::uint8_t rawValue) {
        if (rawValue > static_cast<std::uint8_t>(IsolationLevel::snapshot)) {
            return std::nullopt;
        }
        return static_cast<IsolationLevel>(rawValue);
    }
    static std::uint8_t rawValue(IsolationLevel level) { return static_cast<std::uint8_t>(level); }

    struct BeginAfterwards {
        IsolationLevel isolationLevel = IsolationLevel::current;
        Bytes name;
        friend bool operator==(const BeginAfterwards&, const BeginAfterwards&) = default;
        void hash(Hasher& hasher) const { hasher.combine(isolationLevel); hasher.combine(name); }
    };

    // Bytes sent unchanged behind a 16-bit length (the distributed-transaction requests).
    struct VarBytes {
        Bytes bytes;
        friend bool operator==(const VarBytes&, const VarBytes&) = default;
        void hash(Hasher& hasher) const { hasher.combine(bytes); }
    };
    struct Begin {
        IsolationLevel isolationLevel = IsolationLevel::current;
        Bytes name;
        friend bool operator==(const Begin&, const Begin&) = default;
        void hash(Hasher& hasher) const { hasher.combine(isolationLevel); hasher.combine(name); }
    };
    struct CommitOrRollback {
        Bytes name;
        // Asks the server to begin a new transaction at once.
        std::optional<BeginAfterwards> beginAfterwards;
        friend bool operator==(const CommitOrRollback&, const CommitOrRollback&) = default;
        void hash(Hasher& hasher) const { hasher.combine(name); hasher.combine(beginAfterwards); }
    };
    struct Savepoint {
        Bytes name;
        friend bool operator==(const Savepoint&, const Savepoint&) = default;
        void hash(Hasher& hasher) const { hasher.combine(name); }
    };
    struct None {
        friend bool operator==(const None&, const None&) = default;
        void hash(Hasher&) const {}
    };
    using Payload = std::variant<VarBytes, Begin, CommitOrRollback, Savepoint, None>;

    // The request's RequestType on the wire (5 begins, 7 commits, 8 rolls back, 9 saves).
    std::uint16_t requestType = 0;
    Payload payload = None{};

    friend bool operator==(const TDSTransactionManagerRequest&, const TDSTransactionManagerRequest&) = default;
    void hash(Hasher& hasher) const {
        hasher.combine(requestType);
        hasher.combine(static_cast<std::uint64_t>(payload.index()));
        std::visit([&](const auto& fields) { hasher.combine(fields); }, payload);
    }

    // A name as it travels: each UTF-16 code unit as two bytes, low byte first. No length limit here.
    static Bytes nameBytes(std::string_view name) { return utf16LEBytes(name); }

    // The new transaction a commit or rollback may ask for, its name as text.
    struct BeginAfterwardsText {
        IsolationLevel isolationLevel = IsolationLevel::current;
        std::string_view name;
    };

    static TDSTransactionManagerRequest getDTCAddress() { return {0, VarBytes{}}; }
    static TDSTransactionManagerRequest propagateDTCTransaction(Bytes bytes) { return {1, VarBytes{std::move(bytes)}}; }

    static TDSTransactionManagerRequest begin(IsolationLevel level, Bytes name) {
        return {5, Begin{level, std::move(name)}};
    }
    static TDSTransactionManagerRequest begin(IsolationLevel level, std::string_view name) {
        return begin(level, nameBytes(name));
    }

    static TDSTransactionManagerRequest promote() { return {6, None{}}; }

    static TDSTransactionManagerRequest commit(Bytes name, std::optional<BeginAfterwards> beginAfterwards) {
        return {7, CommitOrRollback{std::move(name), std::move(beginAfterwards)}};
    }
    static TDSTransactionManagerRequest commit(std::string_view name,
                                               std::optional<BeginAfterwardsText> beginAfterwards) {
        return commit(nameBytes(name), toBytes(beginAfterwards));
    }

    static TDSTransactionManagerRequest rollback(Bytes name, std::optional<BeginAfterwards> beginAfterwards) {
        return {8, CommitOrRollback{std::move(name), std::move(beginAfterwards)}};
    }
    static TDSTransactionManagerRequest rollback(std::string_view name,
                                                 std::optional<BeginAfterwardsText> beginAfterwards) {
        return rollback(nameBytes(name), toBytes(beginAfterwards));
    }

    static TDSTransactionManagerRequest savepoint(Bytes name) { return {9, Savepoint{std::move(name)}}; }
    static TDSTransactionManagerRequest savepoint(std::string_view name) { return savepoint(nameBytes(name)); }

private:
    static std::optional<BeginAfterwards> toBytes(const std::optional<BeginAfterwardsText>& text) {
        if (!text) {
            return std::nullopt;
        }
        return BeginAfterwards{text->isolationLevel, nameBytes(text->name)};
    }
};

} // namespace zezuzu

template <> struct std::hash<zezuzu::TDSTransactionManagerRequest> : zezuzu::StdHash<zezuzu::TDSTransactionManagerRequest> {};
