#pragma once

#include "Base/RawEnum.h"

#include <string>

namespace velm {

// One line of the MongoDB console: a find or an aggregate on one collection.
struct MongoCommand {
    enum class Kind { find, aggregate };

    std::string raw; // the line, trimmed; reported as the statement's text
    Kind kind = Kind::find;
    std::string collection; // as written; may be empty in the db.collection form
    // Not validated here: a filter document for find, a pipeline array for aggregate.
    std::string jsonBody;

    // A find only reads; an aggregate reads unless a stage writes its result ($out, $merge). A
    // pipeline that cannot be read counts as writing.
    bool isReadOnly() const;

    friend bool operator==(const MongoCommand&, const MongoCommand&) = default;
};

template <> struct RawEnumTraits<MongoCommand::Kind> {
    using K = MongoCommand::Kind;
    static constexpr std::array<std::pair<K, std::string_view>, 2> cases{{
        {K::find, "find"},
        {K::aggregate, "aggregate"},
    }};
};

} // namespace velm
