#pragma once

#include <cstdint>
#include <optional>
#include <variant>

#include "ZEZUZU/Base/Bytes.h"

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

    struct BeginAfterwards {
        IsolationLevel isolationLevel = IsolationLevel::current;
        Bytes name;
        friend bool operator==(const BeginAfterwards&, const BeginAfterwards&) = default;
    };

    // Bytes sent unchanged behind a 16-bit length (the distributed-transaction requests).
    struct VarBytes {
        Bytes bytes;
        friend bool operator==(const VarBytes&, const VarBytes&) = default;
    };
    struct Begin {
        IsolationLevel isolationLevel = IsolationLevel::current;
        Bytes name;
        friend bool operator==(const Begin&, const Begin&) = default;
    };
    struct CommitOrRollback {
        Bytes name;
        // Asks the server to begin a new transaction at once.
        std::optional<BeginAfterwards> beginAfterwards;
        friend bool operator==(const CommitOrRollback&, const CommitOrRollback&) = default;
    };
    struct Savepoint {
        Bytes name;
        friend bool operator==(const Savepoint&, const Savepoint&) = default;
    };
    struct None {
        friend bool operator==(const None&, const None&) = default;
    };
    using Payload = std::variant<VarBytes, Begin, CommitOrRollback, Savepoint, None>;

    // The request's RequestType on the wire (5 begins, 7 commits, 8 rolls back, 9 saves).
    std::uint16_t requestType = 0;
    Payload payload = None{};

    friend bool operator==(const TDSTransactionManagerRequest&, const TDSTransactionManagerRequest&) = default;
};

} // namespace zezuzu
