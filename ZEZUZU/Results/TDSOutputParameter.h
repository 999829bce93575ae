#pragma once

#include <cstdint>
#include <source_location>
#include <string>

#include "ZEZUZU/Results/TDSColumn.h"
#include "ZEZUZU/Values/TDSDecodable.h"

namespace zezuzu {

// A value returned for an output parameter (a RETURNVALUE token).
struct TDSOutputParameter {
    std::uint16_t ordinal = 0;
    // Without its leading "@".
    std::string name;
    std::uint8_t status = 0;
    std::uint32_t userType = 0;
    std::uint16_t flags = 0;
    TDSDataType dataType = TDSDataType::null;
    // Its userType and flags equal the two fields above.
    TDSColumn::Metadata metadata;
    TDSData value;

    // The value as a T. A TDSDecodingError of the conversion is thrown again with the parameter's
    // name, ordinal and type and the caller's location; other errors pass through unchanged.
    template <TDSDecodableType T>
    T decode(const std::source_location& location = std::source_location::current()) const {
        try {
            return TDSDecodable<T>::decode(value);
        } catch (const TDSDecodingError& error) {
            throw TDSDecodingError(error.code, name, std::int64_t{ordinal}, dataType, sourceFileIdentifier(location),
                                   location.line());
        }
    }

    auto fields() const { return std::tie(ordinal, name, status, userType, flags, dataType, metadata, value); }
    friend bool operator==(const TDSOutputParameter& a, const TDSOutputParameter& b);
    void hash(Hasher& hasher) const;
};

} // namespace zezuzu
