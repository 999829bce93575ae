/*
 * Looks up output parameters in a buffered result by ordinal or name and hashes the whole result.
 * Lookups scan in stored order and return a copy, or nothing when none matches.
 */
#include "ZEZUZU/Results/TDSQueryResult.h"

#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Base/UnicodeText.h"

namespace zezuzu {
namespace {

std::string_view withoutAt(std::string_view name) {
    if (name.starts_with('@'))
        name.remove_prefix(1);
    // Drops one "@" at most, so "@@x" becomes "@x". The view still points into the caller's
    // characters.
    return name;
}

} // namespace

std::optional<TDSOutputParameter> TDSQueryResult::outputParameter(std::uint16_t ordinal) const {
    for (const TDSOutputParameter& parameter : outputParameters)
        if (parameter.ordinal == ordinal)
            return parameter;
    return std::nullopt;
}

std::optional<TDSOutputParameter> TDSQueryResult::outputParameter(std::string_view name) const {
    std::string_view wanted = withoutAt(name);
    for (const TDSOutputParameter& parameter : outputParameters)
        if (canonicallyEqual(withoutAt(parameter.name), wanted))
            return parameter;
    return std::nullopt;
}

TDSDecodingError TDSQueryResult::missingOutputParameter(std::string_view name, const std::source_location& location) {
    // No parameter was found, so the error carries the name but neither position nor type.
    return TDSDecodingError(TDSDecodingError::Code::missingOutputParameter(std::string(name)), std::string(name),
                            std::nullopt, std::nullopt, sourceFileIdentifier(location), location.line());
}

void TDSQueryResult::hash(Hasher& hasher) const {
    // Lists every data member by hand; a new one enters the defaulted == by itself but the hash
    // only when added here.
    hasher.combine(std::tie(columns, rows, rowsAffected, offsets, alternateResultSets, returnStatus, outputParameters,
                            resultSets));
}

} // namespace zezuzu
