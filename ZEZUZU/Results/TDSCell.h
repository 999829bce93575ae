#pragma once

#include <cstdint>
#include <source_location>
#include <string>

#include "ZEZUZU/Results/TDSColumn.h"
#include "ZEZUZU/Values/TDSDecodable.h"

namespace zezuzu {

// One value with its column's description.
struct TDSCell {
    TDSData value;
    // The column's type, whatever the value's case.
    TDSDataType dataType = TDSDataType::null;
    std::string columnName;
    // From 0.
    std::int64_t columnIndex = 0;
    TDSColumn::Metadata columnMetadata;

    // The value as a T. A TDSDecodingError of the conversion is thrown again with this cell's column
    // name, position and type and the caller's location; other errors pass through unchanged.
    template <TDSDecodableType T>
    T decode(const std::source_location& location = std::source_location::current()) const {
        try {
            return TDSDecodable<T>::decode(value);
        } catch (const TDSDecodingError& error) {
            throw TDSDecodingError(error.code, columnName, columnIndex, dataType, sourceFileIdentifier(location),
                                   location.line());
        }
    }

    auto fields() const { return std::tie(value, dataType, columnName, columnIndex, columnMetadata); }
    friend bool operator==(const TDSCell& a, const TDSCell& b);
    void hash(Hasher& hasher) const;
};

} // namespace zezuzu
