#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "ZEZUZU/Requests/TDSRPC.h"
#include "ZEZUZU/Values/TDSData.h"

namespace zezuzu {

// The values bound to a query, in order, each under its parameter name.
class TDSBindings {
public:
    TDSBindings() = default;

    // Appends {name, value, not output} and returns the name used. Without a name it is "@p" and the
    // number of parameters before this one, so named and generated parameters share one count. A
    // given name is stored exactly as written (the caller includes the "@").
    std::string append(TDSData value, std::optional<std::string> name = std::nullopt);

    void reserve(std::size_t count) { parameters_.reserve(count); }

    const std::vector<TDSRPC::Parameter>& parameters() const { return parameters_; }
    std::size_t count() const { return parameters_.size(); }
    bool isEmpty() const { return parameters_.empty(); }

    // "@p0 bigint, @p1 nvarchar(max)": each name with its value's declared type; empty for none.
    std::string parameterDeclarations() const;

    // The parameters as "[@p0: 1, @p1 (output): 'a']".
    std::string description() const;
    std::string debugDescription() const;

    friend bool operator==(const TDSBindings&, const TDSBindings&) = default;

private:
    std::vector<TDSRPC::Parameter> parameters_;
};

} // namespace zezuzu
