/*
 * Reads a column's type description from result metadata into a tree of CassandraType. Each type
 * starts with a two-byte id; collections, tuples and user types are followed by their element
 * types, which readType() reads by calling itself. All calls share one reader, so every part has
 * to be consumed exactly for the next column to start in the right place.
 */
#include "Cassandra/Protocol/CassandraType.h"

namespace velm {
namespace {

bool isKnownSimple(std::uint16_t id) {
    return (id >= 0x0001 && id <= 0x0015 && id != 0x000A) || id == 0x0000;
}

std::optional<CassandraType> readType(CassandraByteReader& reader, int depth) {
    // Bounds the recursion, as the nesting is dictated by the incoming bytes. The outermost type
    // has depth 0, and a type at exactly maximumDepth is still read.
    if (depth > CassandraType::maximumDepth)
        return std::nullopt;
    auto id = reader.readShort();
    if (!id)
        return std::nullopt;
    CassandraType type;
    type.kind = static_cast<CassandraType::Kind>(*id);
    // Reads one nested type a level deeper and appends it, so `elements` keeps wire order; a
    // failure inside makes the whole type fail.
    auto readElement = [&]() {
        auto element = readType(reader, depth + 1);
        if (!element)
            return false;
        type.elements.push_back(std::move(*element));
        return true;
    };
    switch (type.kind) {
    case CassandraType::Kind::custom: {
        auto name = reader.readString();
        if (!name)
            return std::nullopt;
        type.customClass = std::string(*name);
        return type;
    }
    case CassandraType::Kind::list:
    case CassandraType::Kind::set:
        if (!readElement())
            return std::nullopt;
        return type;
    case CassandraType::Kind::map:
        // The key type comes first, so elements[0] is the key and elements[1] the value.
        if (!readElement() || !readElement())
            return std::nullopt;
        return type;
    case CassandraType::Kind::tuple: {
        auto count = reader.readShort();
        if (!count)
            return std::nullopt;
        for (std::uint16_t i = 0; i < *count; ++i)
            if (!readElement())
                return std::nullopt;
        return type;
    }
    case CassandraType::Kind::udt: {
        auto keyspace = reader.readString();
        auto name = keyspace ? reader.readString() : std::nullopt;
        // Each read depends on the one before, so a present count proves that keyspace and name
        // are present too.
        auto count = name ? reader.readShort() : std::nullopt;
        if (!count)
            return std::nullopt;
        type.udtKeyspace = std::string(*keyspace);
        type.udtName = std::string(*name);
        for (std::uint16_t i = 0; i < *count; ++i) {
            auto field = reader.readString();
            if (!field)
                return std::nullopt;
            // Field name and type are appended in step: fieldNames[i] belongs to elements[i].
            type.fieldNames.emplace_back(*field);
            if (!readElement())
                return std::nullopt;
        }
        return type;
    }
    default:
        // An unknown id fails, because it is not known whether further bytes belong to it and the
        // reader could lose its place.
        if (!isKnownSimple(*id))
            return std::nullopt;
        return type;
    }
}

} // namespace

std::optional<CassandraType> CassandraType::read(CassandraByteReader& reader) {
    return readType(reader, 0);
}

} // namespace velm
