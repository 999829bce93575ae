#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Values/TDSData.h"

namespace zezuzu {

// The columns and rows of one bulk load message. The statement that opens the bulk insert on the
// server is the caller's.
struct TDSBulkLoadRequest {
    struct Column {
        // The column's wire type and the TDSData case that fills its cells. A maxBytes of 65535 is
        // the unlimited (max) form.
        class DataType {
        public:
            enum class Kind : std::uint8_t {
                nVarChar,  // cells are TDSData::string
                varBinary, // cells are TDSData::bytes
                int_,      // INTN of 8 bytes; cells are TDSData::int_ (or a narrower integer)
                bit,       // BITN; cells are TDSData::bool_
            };

            static DataType nVarChar(std::uint16_t maxBytes, Bytes collation) {
                return DataType(Kind::nVarChar, maxBytes, std::move(collation));
            }
            static DataType varBinary(std::uint16_t maxBytes) { return DataType(Kind::varBinary, maxBytes, {}); }
            static DataType int_() { return DataType(Kind::int_, 0, {}); }
            static DataType bit() { return DataType(Kind::bit, 0, {}); }

            Kind kind() const { return kind_; }
            // 0 for int and bit.
            std::uint16_t maxBytes() const { return maxBytes_; }
            // The column's raw five collation bytes; empty but for nVarChar.
            const Bytes& collation() const { return collation_; }

            friend bool operator==(const DataType&, const DataType&) = default;
            void hash(Hasher& hasher) const {
                hasher.combine(kind_);
                hasher.combine(maxBytes_);
                hasher.combine(collation_);
            }

        private:
            DataType(Kind kind, std::uint16_t maxBytes, Bytes collation)
                : kind_(kind), maxBytes_(maxBytes), collation_(std::move(collation)) {}

            Kind kind_;
            std::uint16_t maxBytes_;
            Bytes collation_;
        };

        Column(std::string name, DataType dataType, std::uint32_t userType, std::uint16_t flags)
            : name(std::move(name)), dataType(std::move(dataType)), userType(userType), flags(flags) {}

        std::string name;
        DataType dataType;
        std::uint32_t userType;
        // COLMETADATA's column flags (nullable, updatable, ...), sent unchanged.
        std::uint16_t flags;

        friend bool operator==(const Column&, const Column&) = default;
        void hash(Hasher& hasher) const {
            hasher.combine(name);
            hasher.combine(dataType);
            hasher.combine(userType);
            hasher.combine(flags);
        }
    };

    std::vector<Column> columns;
    // The cells of each row in column order.
    std::vector<std::vector<TDSData>> rows;

    friend bool operator==(const TDSBulkLoadRequest&, const TDSBulkLoadRequest&) = default;
    void hash(Hasher& hasher) const {
        hasher.combine(columns);
        hasher.combine(rows);
    }
};

} // namespace zezuzu

template <> struct std::hash<zezuzu::TDSBulkLoadRequest> : zezuzu::StdHash<zezuzu::TDSBulkLoadRequest> {};
