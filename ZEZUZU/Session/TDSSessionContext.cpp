/*
 * Applies ENVCHANGE tokens to the session's state and tells the caller what changed. The type byte
 * selects the field, and the value must also hold the variant case expected for that type. If the
 * case or the content does not fit, the context stays as it was and the result is None. Otherwise
 * the new value is both stored and returned, except for a reset acknowledgement, which is only
 * reported.
 */
#include "ZEZUZU/Session/TDSSessionContext.h"

#include <charconv>
#include <string>

namespace zezuzu {

namespace {

namespace EnvChangeType {
constexpr std::uint8_t packetSize = 4;
constexpr std::uint8_t sqlCollation = 7;
constexpr std::uint8_t beginTransaction = 8;
constexpr std::uint8_t commitTransaction = 9;
constexpr std::uint8_t rollbackTransaction = 10;
constexpr std::uint8_t resetConnectionAck = 18;
} // namespace EnvChangeType

constexpr std::size_t collationLength = 5;

// An optional sign and one or more ASCII digits, within 64 bits; nothing else.
std::optional<std::int64_t> decimalInteger(const std::string& text) {
    std::string_view digits = text;
    bool isNegative = false;
    // At most one sign is removed. In "+-5" the minus remains and fails the digit check below, as
    // do spaces and decimal points.
    if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
        isNegative = digits.front() == '-';
        digits.remove_prefix(1);
    }
    if (digits.empty()) {
        return std::nullopt;
    }
    for (const char c : digits) {
        if (c < '0' || c > '9') {
            return std::nullopt;
        }
    }
    // Parsed with the sign in place so that the lowest 64-bit value fits.
    const std::string signedDigits = (isNegative ? "-" : "") + std::string(digits);
    std::int64_t value = 0;
    const auto [end, error] = std::from_chars(signedDigits.data(), signedDigits.data() + signedDigits.size(), value);
    // Digits alone do not guarantee a fit: 9223372036854775808 is out of range and gives no value,
    // while -9223372036854775808 is accepted.
    if (error != std::errc() || end != signedDigits.data() + signedDigits.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

TDSSessionContext::Change::Value TDSSessionContext::apply(const TDSBackendMessage::EnvChange& envChange) {
    using Strings = TDSBackendMessage::EnvChange::StringValue;
    using ByteValues = TDSBackendMessage::EnvChange::BytesValue;
    switch (envChange.type) {
    case EnvChangeType::packetSize:
        if (const auto* strings = std::get_if<Strings>(&envChange.value)) {
            // The new size arrives as text: "4096" stores 4096, whereas "4096 " or an empty string
            // leaves the earlier size in place. No range is enforced, so zero and negative numbers
            // are stored too.
            if (const auto size = decimalInteger(strings->newValue)) {
                packetSize = *size;
                return Change::PacketSize{*size};
            }
        }
        return Change::None{};
    case EnvChangeType::sqlCollation:
        if (const auto* bytes = std::get_if<ByteValues>(&envChange.value)) {
            // A value of any other length, including an empty one, keeps the previous collation.
            if (bytes->newValue.size() == collationLength) {
                databaseCollation = bytes->newValue;
                return Change::DatabaseCollation{bytes->newValue};
            }
        }
        return Change::None{};
    case EnvChangeType::beginTransaction:
    case EnvChangeType::commitTransaction:
    case EnvChangeType::rollbackTransaction:
        if (const auto* bytes = std::get_if<ByteValues>(&envChange.value)) {
            // Begin, commit and rollback are treated alike: the new bytes replace the descriptor
            // whatever their length, and an empty value clears it.
            transactionDescriptor = bytes->newValue;
            return Change::TransactionDescriptor{bytes->newValue};
        }
        return Change::None{};
    case EnvChangeType::resetConnectionAck:
        // Nothing in the context is reset here; acting on the acknowledgement is left to the
        // caller.
        if (std::holds_alternative<ByteValues>(envChange.value)) {
            return Change::ResetConnection{};
        }
        return Change::None{};
    default:
        return Change::None{};
    }
}

} // namespace zezuzu
