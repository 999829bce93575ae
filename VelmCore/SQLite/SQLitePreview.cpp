// The safe-mode preview of SQLiteDatabase: what each statement of a script would do, found by
// running its writes inside a savepoint that is rolled back, bounded in time.
#include "SQLite/SQLiteDatabase.h"

#include "Base/Unicode.h"
#include "Databases/SQLScript.h"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <string_view>
#include <utility>

namespace velm {
namespace {

bool startsWithVacuum(const std::string& text) {
    std::string_view rest = SQLScript::withoutLeadingComments(text);
    std::size_t end = 0;
    while (end < rest.size() && std::isalpha(static_cast<unsigned char>(rest[end])))
        ++end;
    return unicode::uppercased(rest.substr(0, end)) == "VACUUM";
}

// PRAGMAs whose argument only names what they read.
bool pragmaReadsItsArgument(std::string_view name) {
    static constexpr std::array<std::string_view, 10> readers = {
        "table_info",       "table_xinfo",       "index_info",      "index_xinfo", "index_list",
        "foreign_key_list", "foreign_key_check", "integrity_check", "quick_check", "table_list"};
    std::string lower = unicode::lowercased(name);
    return std::find(readers.begin(), readers.end(), lower) != readers.end();
}

// While a preview runs, notes what the statement being prepared would do beyond its own rows: end or
// open a transaction, attach or detach a database (running one would make the preview's changes
// permanent), or be a PRAGMA, which changes the connection or the file outside any savepoint; a PRAGMA
// that sets a value is kept from taking effect.
struct PreviewWatch {
    bool touchesTransaction = false;
    bool isPragma = false;
    bool setsPragma = false;

    static int authorize(void* data, int action, const char* name, const char* argument, const char*,
                         const char*) noexcept {
        auto* watch = static_cast<PreviewWatch*>(data);
        if (action == SQLITE_TRANSACTION || action == SQLITE_SAVEPOINT || action == SQLITE_ATTACH ||
            action == SQLITE_DETACH)
            watch->touchesTransaction = true;
        if (action == SQLITE_PRAGMA) {
            watch->isPragma = true;
            // Many PRAGMAs take effect while they are prepared; ignoring one makes it a statement that
            // does nothing.
            if (argument && !(name && pragmaReadsItsArgument(name))) {
                watch->setsPragma = true;
                return SQLITE_IGNORE;
            }
        }
        return SQLITE_OK;
    }
    // What was seen since the last call; the library also prepares again while stepping.
    PreviewWatch take() { return std::exchange(*this, PreviewWatch{}); }
};

// Interrupts the statements of a preview once its time is up. Installed only around stepping, so
// preparing (which may read the schema) and the final rollback are never interrupted.
struct PreviewDeadline {
    std::chrono::steady_clock::time_point end;
    bool interrupted = false;

    bool passed() const { return std::chrono::steady_clock::now() >= end; }
    static int check(void* data) noexcept {
        auto* deadline = static_cast<PreviewDeadline*>(data);
        if (!deadline->passed())
            return 0;
        deadline->interrupted = true;
        return 1;
    }
};

class ProgressScope {
public:
    ProgressScope(sqlite3* handle, PreviewDeadline& deadline) : handle_(handle) {
        sqlite3_progress_handler(handle_, 1000, &PreviewDeadline::check, &deadline);
    }
    ~ProgressScope() { sqlite3_progress_handler(handle_, 0, nullptr, nullptr); }
    ProgressScope(const ProgressScope&) = delete;
    ProgressScope& operator=(const ProgressScope&) = delete;

private:
    sqlite3* handle_;
};

// Whether `text` holds anything besides white space, comments and semicolons.
bool holdsStatement(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        if (std::isspace(c) || c == ';') {
            ++i;
        } else if (text.substr(i, 2) == "--") {
            std::size_t end = text.find('\n', i);
            i = end == std::string_view::npos ? text.size() : end + 1;
        } else if (text.substr(i, 2) == "/*") {
            std::size_t end = text.find("*/", i + 2);
            i = end == std::string_view::npos ? text.size() : end + 2;
        } else {
            return true;
        }
    }
    return false;
}

// Cuts `text` into statements by the library's own completeness rule (which keeps trigger bodies
// whole) without preparing them: they may name tables that an unfinished statement was to create.
std::vector<std::string> unpreparedStatements(std::string_view text) {
    std::vector<std::string> statements;
    std::string pending;
    for (char c : text) {
        pending += c;
        if (c != ';' || !sqlite3_complete(pending.c_str()))
            continue;
        if (holdsStatement(pending))
            statements.push_back(std::move(pending));
        pending.clear();
    }
    if (holdsStatement(pending))
        statements.push_back(std::move(pending));
    return statements;
}

// Whether a statement that is not run only reads: the library says so (`libraryReadsOnly`), and
// preparing it showed no transaction, attachment or PRAGMA setting. VACUUM rewrites the file.
bool judgedRead(const PreviewWatch& seen, bool libraryReadsOnly, const std::string& text) {
    return libraryReadsOnly && !seen.touchesTransaction && !seen.setsPragma && !startsWithVacuum(text);
}

// The statements of `sql` from `walked` on, where the judgement stopped, each counted as a write.
void countRestAsWrites(std::vector<StatementEffect>& effects, const std::string& sql, std::size_t walked) {
    if (walked < sql.size())
        for (std::string& text : unpreparedStatements(std::string_view(sql).substr(walked)))
            effects.push_back(StatementEffect{std::move(text), false});
}

class AuthorizerScope {
public:
    AuthorizerScope(sqlite3* handle, PreviewWatch& watch) : handle_(handle) {
        sqlite3_set_authorizer(handle_, &PreviewWatch::authorize, &watch);
    }
    ~AuthorizerScope() { sqlite3_set_authorizer(handle_, nullptr, nullptr); }
    AuthorizerScope(const AuthorizerScope&) = delete;
    AuthorizerScope& operator=(const AuthorizerScope&) = delete;

private:
    sqlite3* handle_;
};

} // namespace

// Undoes what the preview ran. A statement that fails or is interrupted may already have rolled back
// the whole transaction, savepoint included; then nothing is left to undo.
void SQLiteDatabase::endPreview() {
    if (sqlite3_get_autocommit(liveHandle()))
        return;
    exec("ROLLBACK TO velm_preview");
    exec("RELEASE velm_preview");
}

std::vector<StatementEffect> SQLiteDatabase::effects(const std::string& sql) {
    LocalCallStop::Call call(stop_);
    sqlite3* handle = liveHandle();
    // Writes run only where their rollback is certain: without a journal nothing is undone, and an
    // interrupted statement rolls back the whole transaction, a transaction of the user's included.
    bool mayRun = sqlite3_get_autocommit(handle) && keepsRollbackJournals();
    exec("SAVEPOINT velm_preview");
    std::vector<StatementEffect> effects;
    PreviewDeadline deadline{std::chrono::steady_clock::now() + previewTimeLimit_};
    bool timedOut = false;
    // A statement that may change what later ones see (a table it creates, a database it attaches, a
    // setting) was not run: a later one that cannot be prepared, or fails, may depend on it, so the
    // judgement stops there instead of failing.
    bool leftUnrun = false;
    bool stopped = false;
    std::size_t walked = 0;
    try {
        PreviewWatch watch;
        AuthorizerScope scope(handle, watch);
        walked = forEachStatement(
            sql,
            [&](sqlite3_stmt* statement, const std::string& text) {
                PreviewWatch seen = watch.take();
                // Statements that touch a transaction, an attachment or a PRAGMA, and reads, never run:
                // nothing later in the script could see what they do inside the savepoint. VACUUM
                // refuses to run inside it.
                if (seen.touchesTransaction || seen.isPragma || sqlite3_stmt_readonly(statement) != 0 ||
                    startsWithVacuum(text)) {
                    bool readOnly = judgedRead(seen, readsOnly(statement, text), text);
                    effects.push_back(StatementEffect{text, readOnly});
                    leftUnrun = leftUnrun || !readOnly;
                    return;
                }
                effects.push_back(StatementEffect{text, false});
                if (!mayRun) {
                    leftUnrun = true;
                    return;
                }
                if (deadline.passed()) {
                    timedOut = true;
                    return;
                }
                int rc;
                {
                    ProgressScope progress(handle, deadline);
                    while ((rc = sqlite3_step(statement)) == SQLITE_ROW) {
                    }
                }
                watch.take();
                const int primary = rc & 0xff;
                if (primary == SQLITE_INTERRUPT && deadline.interrupted && !stop_.asked()) {
                    timedOut = true;
                    return;
                }
                if (rc == SQLITE_DONE)
                    return;
                if (!leftUnrun || primary == SQLITE_INTERRUPT || primary == SQLITE_NOMEM)
                    failWithLibraryMessage(rc);
                stopped = true;
            },
            [&] { return !timedOut && !stopped; }, [&] { return leftUnrun; });
    } catch (...) {
        if (!sqlite3_get_autocommit(handle)) {
            try {
                exec("ROLLBACK TO velm_preview");
            } catch (const std::exception&) {
            }
            try {
                exec("RELEASE velm_preview");
            } catch (const std::exception&) {
            }
        }
        throw;
    }
    endPreview();
    // Once time is up, or the judgement stopped, whatever the script still holds counts as a write.
    countRestAsWrites(effects, sql, walked);
    return effects;
}

std::vector<StatementEffect> SQLiteDatabase::unjudgedEffects(const std::string& sql) {
    LocalCallStop::Call call(stop_);
    sqlite3* handle = liveHandle();
    std::vector<StatementEffect> effects;
    std::size_t walked = 0;
    {
        // Keeps a PRAGMA that sets a value from taking effect while it is prepared.
        PreviewWatch watch;
        AuthorizerScope scope(handle, watch);
        walked = forEachStatement(
            sql,
            [&](sqlite3_stmt* statement, const std::string& text) {
                effects.push_back(StatementEffect{text, judgedRead(watch.take(), readsOnly(statement, text), text)});
            },
            {}, [] { return true; });
    }
    countRestAsWrites(effects, sql, walked);
    return effects;
}

} // namespace velm
