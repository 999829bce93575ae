#pragma once

#include "Base/VelmError.h"

#include <string>

namespace velm {

// A failure reported by the DuckDB library, its text unchanged ("Catalog Error: ...").
class DuckDBError : public VelmError {
public:
    explicit DuckDBError(std::string message) : VelmError(std::move(message)) {}
};

} // namespace velm
