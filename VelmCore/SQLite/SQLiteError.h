#pragma once

#include "Base/VelmError.h"

#include <string>

namespace velm {

// A failure reported by the SQLite library, with its message (sqlite3_errmsg) unchanged as the text and
// its result code. The connection stays usable after it.
class SQLiteError : public VelmError {
public:
    SQLiteError(int code, std::string message) : VelmError(std::move(message)), code_(code) {}

    int code() const noexcept { return code_; }

private:
    int code_;
};

} // namespace velm
