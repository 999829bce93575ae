#pragma once

#include <cstdint>
#include <optional>
#include <source_location>
#include <string_view>
#include <vector>

#include "ZEZUZU/Base/Hasher.h"
#include "ZEZUZU/Results/TDSOutputParameter.h"
#include "ZEZUZU/Results/TDSResultSet.h"

namespace zezuzu {

// The buffered answer to one request: every result set in arrival order, the first one repeated in
// the top-level fields, the last return status and the output parameters.
struct TDSQueryResult {
    // The first result set's fields; empty when there is none.
    std::vector<TDSColumn> columns;
    std::vector<TDSRow> rows;
    std::optional<std::uint64_t> rowsAffected;
    std::vector<TDSOffset> offsets;
    std::vector<TDSAlternateResultSet> alternateResultSets;
    // Of the last RETURNSTATUS token.
    std::optional<std::int32_t> returnStatus;
    std::vector<TDSOutputParameter> outputParameters;
    std::vector<TDSResultSet> resultSets;

    // The first output parameter with the ordinal.
    std::optional<TDSOutputParameter> outputParameter(std::uint16_t ordinal) const;
    // The first output parameter of the name, one leading "@" ignored on either side.
    std::optional<TDSOutputParameter> outputParameter(std::string_view name) const;

    // The named output parameter's value as a T; missingOutputParameter (with the name as given)
    // when there is none.
    template <TDSDecodableType T>
    T decodeOutputParameter(std::string_view name,
                            const std::source_location& location = std::source_location::current()) const {
        std::optional<TDSOutputParameter> parameter = outputParameter(name);
        if (!parameter)
            throw missingOutputParameter(name, location);
        return parameter->decode<T>(location);
    }

    template <TDSRowDecodable T> std::vector<T> decodeRows() const { return zezuzu::decodeRows<T>(rows); }

    friend bool operator==(const TDSQueryResult&, const TDSQueryResult&) = default;
    void hash(Hasher& hasher) const;

private:
    static TDSDecodingError missingOutputParameter(std::string_view name, const std::source_location& location);
};

} // namespace zezuzu
