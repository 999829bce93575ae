#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Values/TDSDataType.h"

namespace zezuzu {

class Hasher;

// One column of a result set: its name, wire type and whatever else the server said about it.
struct TDSColumn {
    // The rest of a column's description, also that of an output parameter. Fields are as received.
    struct Metadata {
        struct UDTInfo {
            std::string databaseName;
            std::string schemaName;
            std::string typeName;
            std::string assemblyQualifiedName;

            auto fields() const { return std::tie(databaseName, schemaName, typeName, assemblyQualifiedName); }
            friend bool operator==(const UDTInfo& a, const UDTInfo& b);
            void hash(Hasher& hasher) const;
        };

        struct XMLInfo {
            std::string databaseName;
            std::string owningSchema;
            std::string schemaCollection;

            auto fields() const { return std::tie(databaseName, owningSchema, schemaCollection); }
            friend bool operator==(const XMLInfo& a, const XMLInfo& b);
            void hash(Hasher& hasher) const;
        };

        // One data-classification entry: the sensitivity label and information type it names.
        struct SensitivityClassification {
            std::string labelName;
            std::string labelID;
            std::string informationTypeName;
            std::string informationTypeID;
            std::optional<std::int32_t> rank;

            auto fields() const { return std::tie(labelName, labelID, informationTypeName, informationTypeID, rank); }
            friend bool operator==(const SensitivityClassification& a, const SensitivityClassification& b);
            void hash(Hasher& hasher) const;
        };

        std::uint32_t userType = 0;
        std::uint16_t flags = 0;
        // The declared maximum in bytes of variable-length types (0xFFFF for the max form), a value's
        // byte length for date and time types; none where the type information has no length.
        std::optional<std::uint64_t> length;
        // Five bytes for character types, empty otherwise.
        Bytes collation;
        std::optional<std::uint8_t> precision;
        // Decimal scale, or fractional-second digits of time, datetime2 and datetimeoffset.
        std::optional<std::uint8_t> scale;
        // Of text, ntext and image columns, the name's parts joined with ".".
        std::optional<std::string> tableName;
        std::optional<std::string> baseTableName;
        // 1-based position in the TABNAME list.
        std::optional<std::uint8_t> tableNumber;
        // Present only when it differs from the result column's name.
        std::optional<std::string> baseColumnName;
        bool isExpression = false;
        bool isKey = false;
        bool isHidden = false;
        bool isOrderBy = false;
        // Of compute columns: the aggregate operator and the operand column, as received.
        std::optional<std::uint8_t> alternateOperation;
        std::optional<std::uint16_t> alternateOperand;
        std::vector<SensitivityClassification> sensitivityClassifications;
        std::optional<UDTInfo> udtInfo;
        // Present for xml columns bound to a schema collection.
        std::optional<XMLInfo> xmlInfo;

        auto fields() const {
            return std::tie(userType, flags, length, collation, precision, scale, tableName, baseTableName, tableNumber,
                            baseColumnName, isExpression, isKey, isHidden, isOrderBy, alternateOperation,
                            alternateOperand, sensitivityClassifications, udtInfo, xmlInfo);
        }
        friend bool operator==(const Metadata& a, const Metadata& b);
        void hash(Hasher& hasher) const;
    };

    std::string name;
    TDSDataType dataType = TDSDataType::null;
    Metadata metadata;

    auto fields() const { return std::tie(name, dataType, metadata); }
    friend bool operator==(const TDSColumn& a, const TDSColumn& b);
    void hash(Hasher& hasher) const;
};

} // namespace zezuzu
