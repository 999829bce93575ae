#pragma once

#include "Cassandra/Protocol/CassandraByteReader.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace velm {

// The type of a result column, as the [option] of the rows metadata describes it.
struct CassandraType {
    enum class Kind : std::uint16_t {
        custom = 0x0000,
        ascii = 0x0001,
        bigint = 0x0002,
        blob = 0x0003,
        boolean = 0x0004,
        counter = 0x0005,
        decimal = 0x0006,
        doubleType = 0x0007,
        floatType = 0x0008,
        intType = 0x0009,
        timestamp = 0x000B,
        uuid = 0x000C,
        varchar = 0x000D,
        varint = 0x000E,
        timeuuid = 0x000F,
        inet = 0x0010,
        date = 0x0011,
        time = 0x0012,
        smallint = 0x0013,
        tinyint = 0x0014,
        duration = 0x0015,
        list = 0x0020,
        map = 0x0021,
        set = 0x0022,
        udt = 0x0030,
        tuple = 0x0031,
    };

    Kind kind = Kind::blob;
    std::string customClass;             // custom
    std::vector<CassandraType> elements; // list/set: 1; map: key, value; tuple: each; udt: each field
    std::vector<std::string> fieldNames; // udt, one per element
    std::string udtKeyspace;
    std::string udtName;

    // Reads one [option]. Nesting is limited, so a hostile type cannot exhaust the stack; an unknown
    // id, a cut option or nesting too deep gives none (the reader's position is then undefined).
    static std::optional<CassandraType> read(CassandraByteReader& reader);

    static constexpr int maximumDepth = 32;
};

} // namespace velm
