#pragma once

#include <string>
#include <vector>

#include "ZEZUZU/Values/TDSData.h"

namespace zezuzu {

class TDSQuery;

// A call of a stored procedure by name with its parameters, as the RPC request carries it.
struct TDSRPC {
    struct Parameter {
        // Normally begins with "@"; the encoder puts one in front of a name without it.
        std::string name;
        TDSData value;
        // Asks the server to return the parameter's final value.
        bool isOutput = false;

        friend bool operator==(const Parameter&, const Parameter&) = default;
    };

    // The call of sp_executesql that runs the query: "@stmt" (its SQL), "@params" (the declarations
    // of its bindings), then the bindings unchanged.
    static TDSRPC executeSQL(const TDSQuery& query);

    std::string procedure;
    std::vector<Parameter> parameters;

    friend bool operator==(const TDSRPC&, const TDSRPC&) = default;
};

} // namespace zezuzu
