#pragma once

#include "Base/RawEnum.h"

#include <string>

namespace velm {

// One line of the MongoDB console: a find or an aggregate on one collection, or a line that is
// neither and cannot run.
struct MongoCommand {
    enum class Kind { find, aggregate, unreadable };

    std::string raw; // the line, trimmed; reported as the statement's text
    Kind kind = Kind::find;
    std::string collection; // as written, periods included; may be empty in the db.collection form
    // Not validated here: a filter document for find, a pipeline array for aggregate.
    std::string jsonBody;
    // A find's second argument, the fields to return; empty for all of them.
    std::string projection;

    // A find only reads; an aggregate reads unless a stage writes its result ($out, $merge). A
    // pipeline that cannot be read counts as writing.
    bool isReadOnly() const;

    friend bool operator==(const MongoCommand&, const MongoCommand&) = default;
};

template <> struct RawEnumTraits<MongoCommand::Kind> {
    using K = MongoCommand::Kind;
    static constexpr std::array<std::pair<K, std::string_view>, 3> cases{{
        {K::find, "find"},
        {K::aggregate, "aggregate"},
        {K::unreadable, "unreadable"},
    }};
};

} // namespace velm
