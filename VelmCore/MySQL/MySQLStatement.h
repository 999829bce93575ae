#pragma once

#include <set>
#include <string>
#include <string_view>

namespace velm {

// What the text of one MySQL-family statement shows about what it does. The adapter's one verdict on
// a statement is built from these: what the safe-mode gate judges, what runs held read-only, and what
// may be stopped at the row limit.
struct MySQLStatement {
    MySQLStatement() = delete;

    // Whether the statement only reads by its text: it passes the shared read-only test, and it takes
    // no lock the session keeps (FOR UPDATE, LOCK IN SHARE MODE, GET_LOCK and friends).
    static bool readsOnly(std::string_view statement);

    // Whether the text shows an effect of its own on each row it makes, which a stop part way would
    // leave half done: a user variable assigned (":="), a sequence stepped or set, LAST_INSERT_ID set,
    // a named lock taken or given back.
    static bool actsPerRow(std::string_view text);

    // Every name the text may hold, lower-cased: each run of letters, digits, "_" and "$" (bytes past
    // ASCII included) anywhere in the text, and the inside of each quote, since a name may be written
    // in any quote and the text's quoting depends on the session's SQL mode. Texts longer than a
    // name can be (64 characters) are left out.
    static std::set<std::string> names(std::string_view text);

    // The names of names() that stand before "(" (white space and comments between), as in a call.
    // A name before an executable comment ("/*!", "/*M!") counts as called.
    static std::set<std::string> calledNames(std::string_view text);
};

} // namespace velm
