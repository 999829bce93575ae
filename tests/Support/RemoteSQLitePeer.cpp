/*
 * Answers HTTP requests by running their SQL on one SQLite connection and shaping the outcome as
 * one of two JSON forms. The server hands each request to answer(), which checks the token, the
 * method and the path, then calls pipeline() or raw(). Both go through run(), which builds the
 * cells in both forms at once, so each caller just picks its own. An SQL error becomes part of a
 * reply with status 200, while a malformed request throws and becomes a 400.
 */
#include "RemoteSQLitePeer.h"

#include "Base/Base64.h"

#include <nlohmann/json.hpp>
#include <sqlite3.h>

#include <stdexcept>

namespace velm::test {
namespace {

using nlohmann::json;

// Frees the statement on each way out of run(), also when building a JSON value throws. A
// statement left open would keep sqlite3_close from closing the database.
struct Finalize {
    void operator()(sqlite3_stmt* statement) const noexcept { sqlite3_finalize(statement); }
};

// One statement's outcome: column names, rows of cells and the change count, or SQLite's error.
struct Outcome {
    std::vector<std::string> columns;
    std::vector<std::vector<json>> hranaRows; // value objects
    std::vector<std::vector<json>> plainRows; // bare JSON values
    std::int64_t changes = 0;
    // When set, rows read before the failure may still be in the lists, so callers look at this
    // first.
    std::optional<std::string> error;
};

// Runs the first statement in `sql`; the null tail argument means that text after it is not looked
// at. SQL errors come back in the outcome and are not thrown.
Outcome run(sqlite3* db, const std::string& sql) {
    Outcome outcome;
    sqlite3_stmt* raw = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &raw, nullptr) != SQLITE_OK) {
        // Copied at once, because SQLite owns the message and a later call on the connection may
        // replace it.
        outcome.error = sqlite3_errmsg(db);
        return outcome;
    }
    std::unique_ptr<sqlite3_stmt, Finalize> statement(raw);
    // SQLite reports success with a null statement here, so the outcome is empty and has no error.
    if (!statement) // only white space or a comment
        return outcome;
    int count = sqlite3_column_count(raw);
    for (int i = 0; i < count; ++i)
        outcome.columns.push_back(sqlite3_column_name(raw, i));
    int step;
    while ((step = sqlite3_step(raw)) == SQLITE_ROW) {
        std::vector<json> hrana, plain;
        for (int i = 0; i < count; ++i) {
            // Chosen by the type of the stored value, not of the column, so one column may give
            // different types from row to row.
            switch (sqlite3_column_type(raw, i)) {
            case SQLITE_INTEGER:
                // Sent as a string, since a JSON reader that uses doubles loses digits above 2^53:
                // 9007199254740993 would arrive as 9007199254740992.
                hrana.push_back({{"type", "integer"}, {"value", std::to_string(sqlite3_column_int64(raw, i))}});
                plain.push_back(sqlite3_column_int64(raw, i));
                break;
            case SQLITE_FLOAT:
                hrana.push_back({{"type", "float"}, {"value", sqlite3_column_double(raw, i)}});
                plain.push_back(sqlite3_column_double(raw, i));
                break;
            case SQLITE_TEXT: {
                // The length comes from SQLite, so text with a zero byte inside is kept whole.
                std::string text(reinterpret_cast<const char*>(sqlite3_column_text(raw, i)),
                                 static_cast<std::size_t>(sqlite3_column_bytes(raw, i)));
                hrana.push_back({{"type", "text"}, {"value", text}});
                plain.push_back(text);
                break;
            }
            case SQLITE_BLOB: {
                const auto* bytes = static_cast<const std::uint8_t*>(sqlite3_column_blob(raw, i));
                // An empty blob may come as a null pointer with length 0, which makes an empty
                // span. The bytes 01 ff become "Af8=" in the first form and [1, 255] in the
                // second.
                std::span<const std::uint8_t> blob(bytes, static_cast<std::size_t>(sqlite3_column_bytes(raw, i)));
                hrana.push_back({{"type", "blob"}, {"base64", base64::encode(blob)}});
                // The raw endpoint sends a blob as an array of byte values.
                plain.push_back(json(std::vector<int>(blob.begin(), blob.end())));
                break;
            }
            default:
                hrana.push_back({{"type", "null"}});
                plain.push_back(nullptr);
            }
        }
        outcome.hranaRows.push_back(std::move(hrana));
        outcome.plainRows.push_back(std::move(plain));
    }
    // The loop ends on any code but SQLITE_ROW; only SQLITE_DONE means that the statement ran to
    // its end.
    if (step != SQLITE_DONE) {
        outcome.error = sqlite3_errmsg(db);
        return outcome;
    }
    outcome.changes = sqlite3_changes64(db);
    return outcome;
}

ScriptedReply jsonReply(int status, const json& body) {
    return ScriptedReply{status, body.dump(), {{"Content-Type", "application/json"}}};
}

// Gives one result per request, in order. A failed statement adds an error entry and the next ones
// still run, but an unknown type throws: the whole reply is then a 400, though statements before
// it have already taken effect.
json pipeline(sqlite3* db, const json& request) {
    json results = json::array();
    // Checked first because operator[] on a const object must not be given a missing key. A body
    // that is no object fails here too, as contains() is false for it.
    if (!request.contains("requests") || !request["requests"].is_array())
        throw std::invalid_argument("no requests");
    for (const json& step : request["requests"]) {
        std::string type = step.value("type", "");
        if (type == "close") {
            results.push_back({{"type", "ok"}, {"response", {{"type", "close"}}}});
            continue;
        }
        if (type != "execute")
            throw std::invalid_argument("unknown request " + type);
        Outcome outcome = run(db, step.at("stmt").at("sql").get<std::string>());
        if (outcome.error) {
            results.push_back({{"type", "error"}, {"error", {{"message", *outcome.error}, {"code", "SQLITE_ERROR"}}}});
            continue;
        }
        json cols = json::array();
        for (const auto& name : outcome.columns)
            cols.push_back({{"name", name}, {"decltype", nullptr}});
        results.push_back({{"type", "ok"},
                           {"response",
                            {{"type", "execute"},
                             {"result",
                              {{"cols", cols},
                               {"rows", outcome.hranaRows},
                               {"affected_row_count", outcome.changes},
                               {"last_insert_rowid", std::to_string(sqlite3_last_insert_rowid(db))}}}}}});
    }
    return {{"baton", nullptr}, {"base_url", nullptr}, {"results", results}};
}

// Takes a single statement from "sql". Failure shows in "success" and "errors" and not in the HTTP
// status; "rows_read" is the number of rows returned.
ScriptedReply raw(sqlite3* db, const json& request) {
    Outcome outcome = run(db, request.at("sql").get<std::string>());
    if (outcome.error)
        return jsonReply(200, {{"result", json::array()},
                               {"success", false},
                               {"errors", {{{"code", 7500}, {"message", *outcome.error + ": SQLITE_ERROR"}}}},
                               {"messages", json::array()}});
    json result = {{"results", {{"columns", outcome.columns}, {"rows", outcome.plainRows}}},
                   {"success", true},
                   {"meta", {{"changes", outcome.changes}, {"rows_read", outcome.plainRows.size()}}}};
    return jsonReply(200, {{"result", {result}}, {"success", true}, {"errors", json::array()}, {"messages", json::array()}});
}

} // namespace

void RemoteSQLitePeer::CloseDatabase::operator()(sqlite3* db) const noexcept { sqlite3_close(db); }

RemoteSQLitePeer::RemoteSQLitePeer(const std::string& databasePath, std::string token,
                                   std::optional<LoopbackHTTPServer::Identity> tls)
    : token_(std::move(token)) {
    sqlite3* db = nullptr;
    int status = sqlite3_open(databasePath.c_str(), &db);
    // Owned before the status is checked: SQLite usually gives a handle even when opening fails,
    // and it must be closed before the exception leaves.
    db_.reset(db);
    if (status != SQLITE_OK)
        throw std::runtime_error("cannot open " + databasePath);
    // Started last, since its handler uses db_ and token_.
    server_ = std::make_unique<LoopbackHTTPServer>([this](const RecordedRequest& request) { return answer(request); },
                                                   std::move(tls));
}

// The server goes first, while the database and token its handler uses still exist.
RemoteSQLitePeer::~RemoteSQLitePeer() { server_.reset(); }

ScriptedReply RemoteSQLitePeer::answer(const RecordedRequest& request) {
    // The token is checked before all else, so a wrong one gives 401 whatever the method or path.
    if (request.header("Authorization") != "Bearer " + token_)
        return jsonReply(401, {{"success", false}, {"errors", {{{"code", 10000}, {"message", "Authentication error"}}}}});
    if (request.method != "POST")
        return ScriptedReply{405, "method not allowed", {}};
    // Covers parsing, missing keys and wrong types, and also dump(), which throws on text that is
    // not UTF-8. As the body is parsed before the path is compared, bad JSON sent to an unknown
    // path gives 400 and not 404.
    try {
        json body = json::parse(request.body);
        if (request.target == "/v2/pipeline" || request.target == "/v3/pipeline")
            return jsonReply(200, pipeline(db_.get(), body));
        if (request.target.starts_with("/client/v4/accounts/") && request.target.ends_with("/raw"))
            return raw(db_.get(), body);
    } catch (const std::exception& error) {
        return ScriptedReply{400, std::string("bad request: ") + error.what(), {}};
    }
    return ScriptedReply{404, "no such endpoint", {}};
}

} // namespace velm::test
