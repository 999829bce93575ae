#pragma once

#include "Cassandra/Protocol/CassandraType.h"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace velm {

// One value of a row as the adapter stores it: a NULL, a 32-bit int as an integer, and every other
// value as text (text types unchanged, the rest rendered by appendCassandraValueText).
struct CassandraCell {
    enum class Kind { null, integer, text };
    Kind kind = Kind::null;
    std::int64_t integer = 0;
    std::string_view text; // a view into the value's bytes or into the caller's scratch text
};

// The cell of one value of `type`; `value` is none for NULL. Rendered text goes to `scratch`, which
// the returned view then shows. Never fails: bytes that do not fit the type show as hexadecimal.
CassandraCell cassandraCell(const CassandraType& type, std::optional<std::span<const std::uint8_t>> value,
                            std::string& scratch);

// Appends the readable text of a value of `type`, in CQL's literal forms: 0x-prefixed hexadecimal
// blobs, ISO 8601 timestamps ("2024-02-29T12:34:56.789Z"), dates and times, 8-4-4-4-12 UUIDs,
// dotted and RFC 5952 addresses, durations such as "1y2mo3d4h5m6s7ms", and [..] lists, {..} sets,
// {k: v} maps, (..) tuples and {field: v} user types whose texts are quoted with '' doubled.
// Returns false, with `out` unchanged, when the bytes do not fit the type.
bool appendCassandraValueText(const CassandraType& type, std::span<const std::uint8_t> value, std::string& out);

} // namespace velm
