#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Values/TDSData.h"

namespace zezuzu {

// A whole table sent as one parameter, typed by a user-defined table type of the server. It only
// travels from client to server.
struct TDSTableValuedParameter {
    struct Column {
        // The column's wire type and the TDSData case that fills its cells.
        class DataType {
        public:
            enum class Kind : std::uint8_t {
                int_,      // INTN of maxBytes 1, 2, 4 or 8; cells are TDSData::int_
                bit,       // BITN; cells are TDSData::bool_
                nVarChar,  // NVARCHAR with a five-byte collation; cells are TDSData::string
                varBinary, // BIGVARBINARY; cells are TDSData::bytes
            };

            static DataType int_(std::uint8_t maxBytes) { return DataType(Kind::int_, maxBytes, {}); }
            static DataType bit() { return DataType(Kind::bit, 0, {}); }
            static DataType nVarChar(std::uint16_t maxBytes, Bytes collation) {
                return DataType(Kind::nVarChar, maxBytes, std::move(collation));
            }
            static DataType varBinary(std::uint16_t maxBytes) { return DataType(Kind::varBinary, maxBytes, {}); }

            Kind kind() const { return kind_; }
            // 0 for bit.
            std::uint16_t maxBytes() const { return maxBytes_; }
            // Empty but for nVarChar.
            const Bytes& collation() const { return collation_; }

            friend bool operator==(const DataType&, const DataType&) = default;
            void hash(Hasher& hasher) const;

        private:
            DataType(Kind kind, std::uint16_t maxBytes, Bytes collation)
                : kind_(kind), maxBytes_(maxBytes), collation_(std::move(collation)) {}

            Kind kind_;
            std::uint16_t maxBytes_;
            Bytes collation_;
        };

        Column(DataType dataType, std::uint32_t userType, std::uint16_t flags)
            : dataType(std::move(dataType)), userType(userType), flags(flags) {}

        DataType dataType;
        std::uint32_t userType;
        std::uint16_t flags;

        friend bool operator==(const Column&, const Column&) = default;
        void hash(Hasher& hasher) const;
    };

    TDSTableValuedParameter(std::string databaseName, std::string schemaName, std::string typeName,
                            std::vector<Column> columns, std::vector<std::vector<TDSData>> rows)
        : databaseName(std::move(databaseName)), schemaName(std::move(schemaName)), typeName(std::move(typeName)),
          columns(std::move(columns)), rows(std::move(rows)) {}

    // The type text of the parameter's declaration: "[schema].[type] READONLY", or "[type] READONLY"
    // without a schema. Names are quoted as identifiers ("]" doubled), so no name can end the
    // declaration early; the database name takes no part.
    std::string sqlTypeDeclaration() const;

    std::string databaseName;
    std::string schemaName;
    std::string typeName;
    std::vector<Column> columns;
    // The cells of each row in column order.
    std::vector<std::vector<TDSData>> rows;

    friend bool operator==(const TDSTableValuedParameter& a, const TDSTableValuedParameter& b);
    void hash(Hasher& hasher) const;
};

} // namespace zezuzu
