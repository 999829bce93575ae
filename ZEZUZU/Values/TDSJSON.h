#pragma once

#include <source_location>
#include <string>

#include <nlohmann/json.hpp>

#include "ZEZUZU/Base/Bytes.h"
#include "ZEZUZU/Values/TDSBindable.h"
#include "ZEZUZU/Values/TDSDecodable.h"

namespace zezuzu {

// A JSON document in UTF-8, encoded from a value of type `Encoded` (which only records what was
// encoded), bound as a json parameter.
template <class Encoded> struct TDSJSON {
    TDSJSON() = default;
    // Encodes with nlohmann::json's serializer for the type; its errors pass through unchanged.
    explicit TDSJSON(const Encoded& value) {
        std::string text = nlohmann::json(value).dump();
        bytes.assign(text.begin(), text.end());
    }

    Bytes bytes;

    friend bool operator==(const TDSJSON&, const TDSJSON&) = default;
};

template <class Encoded> struct TDSBindable<TDSJSON<Encoded>> {
    static TDSSQLType tdsSQLType() { return TDSSQLType::json(); }
    static TDSData tdsData(const TDSJSON<Encoded>& value) { return TDSData::json(value.bytes); }
};

// Reads a `Value` from the JSON document in json, bytes or xml values (their bytes) or in a string
// (its UTF-8 text). A document that does not parse or does not hold a `Value` raises
// valueOutOfRange; the parser's own error is not kept.
template <class Value>
Value decodeJSON(const TDSData& from, const std::source_location& location = std::source_location::current()) {
    std::string text;
    switch (from.kind()) {
    case TDSData::Kind::json:
    case TDSData::Kind::bytes:
    case TDSData::Kind::xml:
        text.assign(from.asBytes().begin(), from.asBytes().end());
        break;
    case TDSData::Kind::string:
        text = from.asText();
        break;
    default:
        throwNotAccepted("JSON", from, location);
    }
    try {
        return nlohmann::json::parse(text).template get<Value>();
    } catch (const nlohmann::json::exception&) {
        throw decodingError(TDSDecodingError::Code::valueOutOfRange("JSON", from), location);
    }
}

// A JSON column decoded into a `Value`.
template <class Value> struct TDSJSONValue {
    explicit TDSJSONValue(Value value) : value(std::move(value)) {}

    Value value;
};

template <class Value> struct TDSDecodable<TDSJSONValue<Value>> {
    static TDSJSONValue<Value> decode(const TDSData& from) { return TDSJSONValue<Value>(decodeJSON<Value>(from)); }
};

} // namespace zezuzu
