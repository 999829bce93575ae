#pragma once

#include "Base/VelmError.h"

namespace velm {

// A statement judged a read that ran held read-only, and that the server refused because it writes
// (PostgreSQL's read_only_sql_transaction, say). Nothing of it was kept, and it is not run again by
// itself: the caller takes it to the safe-mode gate as a write and runs it, without holding it
// read-only, only when the user confirms.
class ReadRefusedAsWriteError : public VelmError {
public:
    explicit ReadRefusedAsWriteError(const VelmError& refusal)
        : VelmError(refusal.kind(), refusal.text(), refusal.connectionSurvived()) {}
};

} // namespace velm
