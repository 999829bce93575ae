/*
 * Builds, reads, compares and hashes a tagged value whose tag is the index of the alternative held
 * in `storage_`. Kind is cast from that index and back, so the enumerators and the variant's
 * alternatives must stay in the same order. Equality and hashing both start from the tag and then
 * treat the payload by its type.
 */
#include "ZEZUZU/Values/TDSData.h"

#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Values/TDSTableValuedParameter.h"

#include <stdexcept>

namespace zezuzu {
namespace {

template <class T> bool samePayload(const T& a, const T& b) {
    // A change to equality here must be matched in hash(), because equal values must hash alike.
    if constexpr (std::is_same_v<T, std::string>)
        return canonicallyEqual(a, b);
    else if constexpr (std::is_same_v<T, std::shared_ptr<const TDSTableValuedParameter>>)
        return a == b || *a == *b;
    else
        return a == b; // IEEE comparison for the floating-point cases
}

// Compares by position: several cases share a payload type.
template <class Storage, std::size_t... index>
bool samePayloadAt(const Storage& a, const Storage& b, std::index_sequence<index...>) {
    bool equal = false;
    // The comma expression yields true at the matching index even when the payloads differ, which
    // stops the fold; the result travels in `equal`. For two decimals, indices 0 to 8 fail and
    // index 9 compares the texts. Both values must hold the same index, or std::get on `b` throws.
    static_cast<void>(
        ((a.index() == index ? (equal = samePayload(std::get<index>(a), std::get<index>(b)), true) : false) || ...));
    return equal;
}

} // namespace

TDSData TDSData::table(TDSTableValuedParameter value) {
    return make<Kind::table>(std::make_shared<const TDSTableValuedParameter>(std::move(value)));
}

void TDSData::checkKind(Kind expected) const {
    if (kind() != expected)
        throw std::logic_error("The TDS value holds another case than the one asked for.");
}

const std::string& TDSData::asText() const {
    switch (kind()) {
    case Kind::decimal:
        return std::get<static_cast<std::size_t>(Kind::decimal)>(storage_);
    case Kind::money:
        return std::get<static_cast<std::size_t>(Kind::money)>(storage_);
    default:
        // Every remaining case goes through the checked accessor, so anything but a string throws
        // here.
        return payload<Kind::string>();
    }
}

const TDSDateTime& TDSData::asDateTime() const {
    if (kind() == Kind::datetime)
        return std::get<static_cast<std::size_t>(Kind::datetime)>(storage_);
    return payload<Kind::datetime2>();
}

const Bytes& TDSData::asBytes() const {
    switch (kind()) {
    case Kind::xml:
        return std::get<static_cast<std::size_t>(Kind::xml)>(storage_);
    case Kind::json:
        return std::get<static_cast<std::size_t>(Kind::json)>(storage_);
    default:
        return payload<Kind::bytes>();
    }
}

bool operator==(const TDSData& a, const TDSData& b) {
    if (a.storage_.index() != b.storage_.index())
        return false;
    return samePayloadAt(a.storage_, b.storage_, std::make_index_sequence<std::variant_size_v<TDSData::Storage>>());
}

void TDSData::hash(Hasher& hasher) const {
    // The kind goes in first so that a decimal and a string with the same text feed the hasher
    // different input.
    hasher.combine(kind());
    std::visit(
        [&hasher](const auto& payload) {
            using T = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return;
            else if constexpr (std::is_same_v<T, std::shared_ptr<const TDSTableValuedParameter>>)
                payload->hash(hasher);
            else
                hasher.combine(payload);
        },
        storage_);
}

} // namespace zezuzu

std::size_t std::hash<zezuzu::TDSData>::operator()(const zezuzu::TDSData& value) const {
    return zezuzu::hashValue(value);
}
