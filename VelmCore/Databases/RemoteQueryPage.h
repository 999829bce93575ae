#pragma once

#include "Model/SQLValue.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// One statement's raw result from a web service that speaks the SQLite dialect (D1, libSQL).
struct RemoteQueryPage {
    std::string sql; // the statement that produced the page, or empty
    std::vector<std::string> columns;
    std::vector<std::vector<SQLValue>> rows;
    bool truncated = false; // rows past the kept ones existed

    friend bool operator==(const RemoteQueryPage&, const RemoteQueryPage&) = default;
};

// Row identities of remote SQLite-dialect tables: a stored id is always the canonical decimal text
// of a 64-bit rowid (no "+", no leading zeros, no spaces).
namespace SQLiteRemoteRowID {

// The stored id for a rowid value the service returned: integers, and texts that are already the
// canonical decimal form once trimmed. None for anything else.
std::optional<std::string> storedID(const SQLValue& value);

// `rowIDName` (rowid, or _rowid_ or oid where a column takes that name), " = " and the decimal rowid,
// for the WHERE clause of an edit. Accepts the bare number (with an optional sign) or a text that
// already begins with "rowid = " in any case; fails with "Missing row id".
std::string whereClause(const std::string& storedID, std::string_view rowIDName = "rowid");

} // namespace SQLiteRemoteRowID

} // namespace velm
