#pragma once

#include "Postgres/Protocol/PostgresResult.h"

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// The client side of SCRAM-SHA-256 as PostgreSQL uses it. Pure computation: randomness comes in as
// bytes, so an exchange repeats exactly under test.
struct SCRAM {
    SCRAM() = delete;

    struct ClientFirst {
        std::string bare;    // "n=<user>,r=<nonce>"
        std::string message; // "n,," + bare
    };

    struct Proof {
        std::string clientFirstBare;
        std::string clientFinal;     // what to send
        std::string serverSignature; // Base64; the server's final message must carry exactly this
    };

    // A server may ask for any count; more than this would freeze the caller for seconds.
    static constexpr std::int64_t defaultMaximumIterations = 1'000'000;

    // Base64 of 18 random bytes with "+" and "/" dropped: at most 24 letters and digits.
    static std::string clientNonce(std::span<const std::uint8_t, 18> randomBytes);
    static ClientFirst clientFirst(std::string_view username, std::string_view nonce);
    // Name to value, the last occurrence winning; pieces without a name or a value are skipped.
    static std::map<std::string, std::string> attributes(std::string_view message);
    // `gs2Header` ("n,," or "y,,") is the header sent in the client-first message.
    static PostgresResult<Proof> proof(std::string_view password, std::string_view clientFirstBare,
                                       std::string_view serverFirst, std::string_view gs2Header,
                                       std::int64_t maximumIterations = defaultMaximumIterations);
    // Whether the server-final message carries the expected, non-empty signature ("v").
    static bool serverFinalMatches(std::string_view serverFinal, std::string_view expectedSignature);

    static std::string base64Encode(std::span<const std::uint8_t> bytes);
    // Strict: standard alphabet, padded to whole groups, nothing else (no white space).
    static std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);
};

} // namespace velm
