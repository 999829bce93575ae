/*
 * Presents a Redis server as a browsable database: keys become tables, their contents become rows
 * in pages, and console scripts become result pages. Listing the keys fills a cache of names and
 * types that the column lookup uses, while reading and editing a key ask the server for its type
 * anew. Hash rows carry IDs that encode the field name, and edits decode them to build the
 * command; the same builders serve both running an edit and showing it as text. Streams keep marks
 * between calls so that later pages need not read from the beginning.
 */
#include "Redis/RedisDriverDatabase.h"

#include "Base/HexDigit.h"
#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/ScriptStoppedError.h"
#include "Redis/RedisCommandParser.h"
#include "Redis/RedisServerError.h"
#include "Redis/RedisWireSupport.h"

#include <algorithm>
#include <iterator>
#include <limits>

namespace velm {

namespace {

constexpr std::string_view fieldPrefix = "field = '";

// offset + count without overflow.
std::int64_t addSaturating(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    // A sum can overflow only when both numbers have the same sign, so the sign of b tells which
    // end to stop at: 10 plus the largest int64 stays the largest int64.
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// The bytes a hash field has on the server, taken from the reply, never from the shown value (a
// field that is not UTF-8 is shown as a blob).
std::string fieldBytes(const RedisReply& field) {
    if (field.kind() == RedisReply::Kind::simpleString || field.kind() == RedisReply::Kind::bulkString)
        return field.text();
    return RedisWireSupport::sqlValue(field).displayText();
}

// The bytes a grid value is stored as: a blob's own bytes, else its text.
std::string storedBytes(const SQLValue& value) {
    if (value.valueCase() == SQLValue::Case::blob) {
        const auto bytes = value.blobValue();
        return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
    }
    return value.displayText();
}

// Must apply the same test as matchingRows. fetchTable uses this answer to choose between reading
// one page and reading the whole key, so a filter missed here would not be applied to lists,
// sorted sets and streams.
bool hasActiveFilter(const std::vector<RowPredicate>& predicates) {
    return std::any_of(predicates.begin(), predicates.end(),
                       [](const RowPredicate& filter) { return filter.enabled && !filter.value.empty(); });
}

// The rows the first usable filter keeps (enabled, with a value), by index: those whose cell in the
// filter's column, or in the first column when the type has no column of that name, contains the
// value in any letter case. All rows without such a filter.
std::vector<std::size_t> matchingRows(const std::vector<RowPredicate>& filters, const std::vector<std::string>& columns,
                                      const ResultRows& rows) {
    std::vector<std::size_t> kept;
    kept.reserve(rows.size());
    auto predicate = std::find_if(filters.begin(), filters.end(),
                                  [](const RowPredicate& filter) { return filter.enabled && !filter.value.empty(); });
    const auto named = predicate == filters.end() ? columns.end()
                                                  : std::find(columns.begin(), columns.end(), predicate->column);
    const std::size_t column = named == columns.end() ? 0 : static_cast<std::size_t>(named - columns.begin());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (predicate != filters.end()) {
            const RowView row = rows[i];
            if (column >= row.size() || !unicode::caseInsensitiveContains(row[column].displayText(), predicate->value))
                continue;
        }
        // Positions are kept instead of rows, so that a hash row can still be traced to its field
        // in the raw reply.
        kept.push_back(i);
    }
    return kept;
}

// The kept rows from max(offset, 0) on, at most `count` of them.
std::vector<std::size_t> window(const std::vector<std::size_t>& kept, std::int64_t offset, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(kept.size());
    // With 250 kept rows, offset 200 and count 100, the start is 200 and the end min(250, 300) =
    // 250, so 50 rows come back; an offset past the end gives none. The count must not be
    // negative, or the end would lie before the start.
    const std::int64_t start = std::clamp<std::int64_t>(offset, 0, size);
    const std::int64_t end = std::min(size, addSaturating(start, count));
    return {kept.begin() + start, kept.begin() + end};
}

ResultRows rowsAt(const ResultRows& rows, const std::vector<std::size_t>& indices) {
    ResultRows selected;
    selected.reserve(static_cast<std::int64_t>(indices.size()));
    for (std::size_t i : indices)
        selected.push_back(rows[i]);
    return selected;
}

// Commands after which the server sends on its own (messages, the command feed, a replication
// stream), so replies no longer answer commands one to one.
bool turnsIntoAStream(const std::string& name) {
    static constexpr std::string_view names[] = {"MONITOR", "PSUBSCRIBE", "PSYNC", "SSUBSCRIBE", "SUBSCRIBE", "SYNC"};
    return std::find(std::begin(names), std::end(names), name) != std::end(names);
}

// Commands the console does not send, each with the reason.
void refuseInConsole(const RedisCommand& command) {
    RedisKeysPolicy::validate(command.name);
    if (turnsIntoAStream(command.name))
        throw VelmError::message(command.name +
                                 " is not supported in the command console: what the server sends after it "
                                 "would be taken for the replies of later commands.");
    if (command.name == "SELECT")
        throw VelmError::message("SELECT cannot run in the command console: this window browses and edits the "
                                 "database its connection profile names. Change the profile's database to work "
                                 "in another one.");
    if (command.name == "HELLO")
        throw VelmError::message("HELLO cannot run in the command console: it would change how this window's "
                                 "connection talks to the server.");
}

bool isScan(const std::string& name) {
    return name == "SCAN" || name == "HSCAN" || name == "SSCAN" || name == "ZSCAN";
}

std::int64_t countOr(const RedisReply& reply, std::size_t fallback) {
    if (auto text = RedisWireSupport::stringForm(reply))
        if (auto count = parseInt64(*text))
            return *count;
    return static_cast<std::int64_t>(fallback);
}

} // namespace

RedisConfiguration RedisDriverDatabase::configuration(const SavedConnection& connection, const std::string& password,
                                                      const std::string& host, std::int64_t port) {
    RedisConfiguration configuration;
    configuration.host = host;
    configuration.port = port;
    // An empty user or password is left unset, and without a password no AUTH is sent. Neither is
    // trimmed, since white space may belong to a secret.
    if (!connection.user.empty())
        configuration.username = connection.user;
    if (!password.empty())
        configuration.password = password;
    // A database name that does not parse as a number leaves the index unset, so no SELECT is sent
    // and the server's default database stays in use.
    configuration.databaseIndex = parseInt64(unicode::trimmed(connection.databaseName));
    if (connection.sslMode != SSLMode::disable) {
        std::string serverName = unicode::trimmed(connection.tlsServerName);
        configuration.tlsServerName = serverName.empty() ? host : serverName;
    }
    return configuration;
}

RedisDriverDatabase::RedisDriverDatabase(const SavedConnection& connection, const std::string& password,
                                         const std::string& host, std::int64_t port)
    : RedisDriverDatabase(configuration(connection, password, host, port)) {}

RedisDriverDatabase::RedisDriverDatabase(const RedisConfiguration& configuration)
    : connection_(std::make_unique<RedisConnection>(configuration)) {}

RedisDriverDatabase::~RedisDriverDatabase() = default;

void RedisDriverDatabase::close() { connection_->close(); }

void RedisDriverDatabase::interrupt() noexcept { connection_->interrupt(); }

bool RedisDriverDatabase::connectionLost() const noexcept { return connection_->isLost(); }

RedisReply RedisDriverDatabase::send(std::vector<std::string> arguments) { return connection_->send(arguments); }

// An error reply, or one without a text form, counts as string; a lost connection still throws.
std::string RedisDriverDatabase::typeOf(const std::string& key) {
    try {
        return RedisWireSupport::stringForm(send({"TYPE", key})).value_or("string");
    } catch (const RedisServerError&) {
        return "string";
    }
}

std::string RedisDriverDatabase::cachedTypeOf(const std::string& key) {
    // The cache holds what the last listing saw, so a key changed since then keeps its old type
    // here until the next listing. A key that was not listed is asked for.
    for (const auto& [name, type] : keyCache_)
        if (name == key)
            return type;
    return typeOf(key);
}

// Only quotes are escaped: the field it's becomes field = 'it\'s'. A backslash of the field's own
// needs nothing, because each quote inside the field has the added backslash directly before it,
// and reading drops just that one.
std::string RedisDriverDatabase::hashRowID(const std::string& field) {
    std::string rowID(fieldPrefix);
    for (char c : field) {
        if (c == '\'')
            rowID += '\\';
        rowID += c;
    }
    rowID += '\'';
    return rowID;
}

std::optional<std::string> RedisDriverDatabase::fieldOfRowID(const std::string& rowID) {
    // The prefix is 9 characters and itself ends in a quote, so the shortest ID, that of an empty
    // field, has 10. Without the length test the prefix alone would pass and the length computed
    // below would wrap around.
    if (rowID.size() < fieldPrefix.size() + 1 || !rowID.starts_with(fieldPrefix) || rowID.back() != '\'')
        return std::nullopt;
    const std::string_view quoted(rowID.data() + fieldPrefix.size(), rowID.size() - fieldPrefix.size() - 1);
    std::string field;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        // A backslash not followed by a quote belongs to the field, also at the very end, where
        // the closing quote was already cut off.
        if (quoted[i] == '\\' && i + 1 < quoted.size() && quoted[i + 1] == '\'')
            ++i;
        field += quoted[i];
    }
    return field;
}

std::vector<SchemaObject> RedisDriverDatabase::schemaObjects() {
    std::vector<std::pair<std::string, std::string>> keys;
    std::string cursor = "0";
    // The cursor "0" both begins and ends a SCAN, so the test comes after the first round. A page
    // may hold no keys while the cursor goes on; that alone does not end the loop.
    do {
        const RedisReply reply = send({"SCAN", cursor, "COUNT", "500"});
        auto page =
            RedisWireSupport::advanceScan(cursor, reply, scanLimit_, static_cast<std::int64_t>(keys.size()));
        if (!page)
            break;
        // One round trip for the page's TYPE commands instead of one per key.
        std::vector<std::vector<std::string>> typeCommands;
        typeCommands.reserve(page->keys.size());
        for (const auto& key : page->keys)
            typeCommands.push_back({"TYPE", key});
        const std::vector<RedisReply> types = connection_->sendEach(typeCommands);
        // The reply at i answers the TYPE of the key at i, as sendEach keeps the order. An error
        // reply costs only that key's type, and the key is listed as string.
        for (std::size_t i = 0; i < page->keys.size(); ++i) {
            std::optional<std::string> type;
            if (!types[i].isError())
                type = RedisWireSupport::stringForm(types[i]);
            keys.emplace_back(std::move(page->keys[i]), type.value_or("string"));
        }
        cursor = std::move(page->nextCursor);
    } while (cursor != "0" && static_cast<std::int64_t>(keys.size()) < scanLimit_);

    std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) {
        return unicode::localizedCaseInsensitiveCompare(a.first, b.first) < 0;
    });
    // Replaced only after the scan loop is done, so an exception midway leaves the earlier cache
    // in place.
    keyCache_ = std::move(keys);
    std::vector<SchemaObject> objects;
    objects.reserve(keyCache_.size());
    for (const auto& [name, type] : keyCache_)
        objects.push_back(SchemaObject{SchemaObject::Kind::key, name, std::nullopt, type});
    return objects;
}

std::vector<TableColumn> RedisDriverDatabase::columns(const std::string& key) {
    const std::string type = cachedTypeOf(key);
    std::vector<TableColumn> result;
    const auto names = RedisWireSupport::columns(type);
    for (std::size_t i = 0; i < names.size(); ++i) {
        TableColumn column;
        column.position = static_cast<std::int64_t>(i);
        column.name = names[i];
        column.type = type;
        column.notNull = i == 0;
        column.primaryKey = i == 0 ? 1 : 0;
        result.push_back(std::move(column));
    }
    return result;
}

// Sends nothing; one refused command fails the call for the whole script. A malformed line is
// listed all the same and is rejected only by run.
std::vector<StatementEffect> RedisDriverDatabase::effects(const std::string& script) {
    std::vector<StatementEffect> result;
    for (const RedisCommand& command : RedisCommandParser::commands(script)) {
        refuseInConsole(command);
        result.push_back(StatementEffect{command.raw, command.isReadOnly()});
    }
    return result;
}

std::vector<QueryPage> RedisDriverDatabase::execute(const std::string& script, std::int64_t rowLimit) {
    std::vector<QueryPage> pages;
    // Like redis-cli, each command runs after the ones before it; unlike it, the first failure ends
    // the script, and the pages of the commands that ran are handed on with the failure.
    auto stop = [&](const VelmError& error) {
        // The bare throw rethrows the error being handled, so this may be called only from inside
        // a catch block. With no page yet, the error goes out as it is; if the third command
        // fails, two pages travel with it.
        if (pages.empty())
            throw;
        throw ScriptStoppedError(error, std::move(pages));
    };
    for (const RedisCommand& command : RedisCommandParser::commands(script)) {
        try {
            refuseInConsole(command);
            pages.push_back(run(command, rowLimit));
        } catch (const VelmError& error) {
            if (error.isCancelled())
                throw;
            stop(error);
        }
    }
    return pages;
}

QueryPage RedisDriverDatabase::run(const RedisCommand& command, std::int64_t rowLimit) {
    // Must come before sending, since a malformed command has lost its arguments: SET k "v would
    // go out as a bare SET.
    if (command.isMalformed)
        throw VelmError::message("Invalid argument(s) in \"" + command.raw +
                                 "\": a quote is not closed, or a closing quote is followed by more text.");
    RedisKeysPolicy::validate(command.name);
    if (turnsIntoAStream(command.name))
        throw VelmError::message(command.name +
                                 " is not supported in the command console: what the server sends after it "
                                 "would be taken for the replies of later commands.");
    std::vector<std::string> arguments{command.name};
    arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
    const RedisReply reply = send(std::move(arguments));

    // A negative limit is raised to 0 before the cast, where -1 would become the largest size.
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(rowLimit, 0));
    QueryPage page;
    page.sql = command.raw;
    page.columns = {"value"};
    page.readOnly = command.isReadOnly();
    // A SCAN-family reply is the cursor to continue with and a list: the cursor is shown on every row.
    const RedisReply* cursor = nullptr;
    const RedisReply* shown = &reply;
    if (isScan(command.name) && reply.isArray() && reply.elements().size() == 2 && reply.elements()[1].isArray()) {
        cursor = &reply.elements()[0];
        shown = &reply.elements()[1];
        page.columns = {"cursor", "value"};
    }
    if (shown->isArray()) {
        const auto& elements = shown->elements();
        const std::size_t count = std::min(elements.size(), limit);
        page.rows.reserve(static_cast<std::int64_t>(count));
        for (std::size_t i = 0; i < count; ++i) {
            if (cursor)
                RedisWireSupport::appendValue(*cursor, page.rows);
            RedisWireSupport::appendValue(elements[i], page.rows);
            page.rows.finishRow();
        }
        page.truncated = elements.size() > limit;
        // An empty list does not mean the scan is over, so the cursor gets a row of its own, with
        // a null value, to go on from.
        if (cursor && elements.empty()) {
            RedisWireSupport::appendValue(*cursor, page.rows);
            page.rows.appendNull();
            page.rows.finishRow();
        }
    } else {
        RedisWireSupport::appendValue(*shown, page.rows);
        page.rows.finishRow();
    }
    return page;
}

TablePage RedisDriverDatabase::fetchTable(const std::string& key, std::int64_t limit, std::int64_t offset,
                                          const std::vector<RowPredicate>& filters) {
    const std::string returnedType = typeOf(key);
    const std::string type = unicode::lowercased(returnedType);
    // At least one row per page, which keeps the inclusive end indexes below from falling before
    // the start.
    const std::int64_t pageSize = std::max<std::int64_t>(limit, 1);
    // Pages start at the first row or later; a negative offset would count from the end on the server.
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    TablePage page;
    page.columns = RedisWireSupport::columns(type);
    // A filter holds over the whole key: the key is read whole and filtered here, then cut into pages.
    auto filteredPage = [&](const ResultRows& all) {
        const auto kept = matchingRows(filters, page.columns, all);
        page.totalCount = static_cast<std::int64_t>(kept.size());
        page.rows = rowsAt(all, window(kept, start, pageSize));
    };
    const bool isFiltered = hasActiveFilter(filters);

    if (type == "hash") {
        // Hashes are read whole for every page, filtered or not, since HGETALL takes no range.
        const RedisReply reply = send({"HGETALL", key});
        const ResultRows all = RedisWireSupport::decodeHashFields(reply);
        const auto kept = matchingRows(filters, page.columns, all);
        page.totalCount = static_cast<std::int64_t>(kept.size());
        const auto shown = window(kept, start, pageSize);
        page.rows = rowsAt(all, shown);
        const auto& elements = reply.elements();
        // HGETALL answers field, value, field, value, so row i has its field at element 2 * i: row
        // 3 at element 6. This relies on the decoder keeping one row per pair, in order.
        for (std::size_t i : shown)
            page.rowIDs.emplace_back(hashRowID(fieldBytes(elements[2 * i])));
        page.editable = true;
        return page;
    }
    if (type == "list") {
        if (isFiltered) {
            filteredPage(RedisWireSupport::decodeListValues(send({"LRANGE", key, "0", "-1"}), 0));
        } else {
            // LRANGE includes its end index: start 200 with a page of 100 asks for 200 to 299.
            const std::int64_t last = std::max<std::int64_t>(addSaturating(start, pageSize) - 1, 0);
            const RedisReply reply = send({"LRANGE", key, std::to_string(start), std::to_string(last)});
            page.rows = RedisWireSupport::decodeListValues(reply, start);
            page.totalCount = countOr(send({"LLEN", key}), page.rows.size());
        }
    } else if (type == "set") {
        // SMEMBERS has no range either, so the page is cut here; without an active filter every
        // member passes.
        filteredPage(RedisWireSupport::decodeSetMembers(send({"SMEMBERS", key})));
    } else if (type == "zset") {
        if (isFiltered) {
            filteredPage(RedisWireSupport::decodeZSetMembers(send({"ZRANGE", key, "0", "-1", "WITHSCORES"})));
        } else {
            const std::int64_t last = std::max<std::int64_t>(addSaturating(start, pageSize) - 1, start);
            page.rows = RedisWireSupport::decodeZSetMembers(
                send({"ZRANGE", key, std::to_string(start), std::to_string(last), "WITHSCORES"}));
            page.totalCount = countOr(send({"ZCARD", key}), page.rows.size());
        }
    } else if (type == "stream") {
        if (isFiltered) {
            filteredPage(RedisWireSupport::decodeStreamEntries(send({"XRANGE", key, "-", "+"})));
        } else {
            // XLEN counts entries, not the rows of their fields: the pager finds the end itself.
            page.rows = streamRows(key, start, pageSize);
            page.totalCount = std::nullopt;
        }
    } else {
        // Types not handled above end here, including none, which TYPE answers for a missing key.
        // A type GET cannot read fails with the server's error, and only an exact string makes the
        // page editable.
        RedisWireSupport::appendValue(send({"GET", key}), page.rows);
        page.rows.finishRow();
        page.totalCount = 1;
        page.editable = returnedType == "string";
    }
    page.rowIDs.assign(page.rows.size(), std::nullopt);
    return page;
}

// Rows here are fields, not entries: an entry with 3 fields fills 3 rows, so an offset cannot be
// turned into an entry ID by counting. A call starts at a mark, an entry ID with the number of
// rows before it, walks forward in chunks, keeps the rows from offset up to offset + count, and
// may leave a mark for the next page.
ResultRows RedisDriverDatabase::streamRows(const std::string& key, std::int64_t offset, std::int64_t count) {
    // Row numbers hold for one key only, and the first page starts them over, as the stream may
    // have been trimmed since.
    if (streamKey_ != key || offset == 0) {
        streamKey_ = key;
        streamMarks_ = {{0, "-"}};
    }
    // Reading starts at the last known entry at or before the page, by its ID.
    const auto mark = std::prev(std::upper_bound(streamMarks_.begin(), streamMarks_.end(), offset,
                                                 [](std::int64_t row, const StreamMark& m) { return row < m.rowsBefore; }));
    // Counting resumes at the mark's row: with marks at 0, 98 and 199, offset 150 starts from 98.
    std::int64_t row = mark->rowsBefore;
    std::string from = mark->entryID;
    const std::int64_t end = addSaturating(offset, count);
    const std::int64_t chunk = std::clamp<std::int64_t>(count, 100, 1000);
    ResultRows rows;
    for (;;) {
        const RedisReply reply = send({"XRANGE", key, from, "+", "COUNT", std::to_string(chunk)});
        if (!reply.isArray() || reply.elements().empty())
            break;
        const ResultRows decoded = RedisWireSupport::decodeStreamEntries(reply);
        std::int64_t decodedRow = 0;
        std::string lastID;
        for (const RedisReply& entry : reply.elements()) {
            if (!entry.isArray() || entry.elements().size() < 2 || !entry.elements()[1].isArray())
                continue;
            const auto id = RedisWireSupport::stringForm(entry.elements()[0]);
            if (!id)
                continue;
            lastID = *id;
            // Names and values alternate in one list, so 10 elements are 5 rows. Such an entry
            // starting at row 98 holds row 100, so with a page ending there it is marked with 98,
            // and the next page skips its first two rows.
            const auto fields = static_cast<std::int64_t>(entry.elements()[1].elements().size() / 2);
            // The entry holding the next page's first row is where that page will start reading.
            if (fields > 0 && row <= end && end < row + fields && streamMarks_.back().rowsBefore < row)
                streamMarks_.push_back({row, *id});
            // Relies on the decoder giving rows for the same entries in the same order; the second
            // test keeps the index inside the decoded rows if it gave fewer.
            for (std::int64_t i = 0; i < fields && decodedRow < static_cast<std::int64_t>(decoded.size());
                 ++i, ++row, ++decodedRow) {
                if (row >= offset && row < end)
                    rows.push_back(decoded[static_cast<std::size_t>(decodedRow)]);
            }
        }
        // Fewer entries than asked for means the stream has ended. Without a usable ID there is
        // nothing to continue from.
        if (row >= end || lastID.empty() || static_cast<std::int64_t>(reply.elements().size()) < chunk)
            break;
        // The bracket makes the range start after that entry; reading it again would count its
        // rows twice.
        from = "(" + lastID;
    }
    return rows;
}

void RedisDriverDatabase::insertDefaultRow(const std::string&) {
    throw VelmError::message("Use the command console to add Redis values.");
}

// The ID is examined before the server is asked, so a row that is not a hash field costs no round
// trip. The type is checked anew because the key may have changed since the grid was loaded.
std::vector<std::string> RedisDriverDatabase::deleteCommand(const std::string& rowID, const std::string& key) {
    const auto field = fieldOfRowID(rowID);
    if (!field)
        throw VelmError::message("Only hash fields can be deleted from the table grid.");
    if (typeOf(key) != "hash")
        throw VelmError::message("The key is no longer a hash, so the field was not deleted.");
    return {"HDEL", key, *field};
}

// Builds the command without sending it. Only the value column of a hash and the value of a string
// key can be written; another hash column, or a hash row without a field ID, gives none.
std::optional<std::vector<std::string>> RedisDriverDatabase::cellCommand(const std::string& key,
                                                                         const std::string& column,
                                                                         const std::string& rowID,
                                                                         const SQLValue& value) {
    const std::string type = unicode::lowercased(typeOf(key));
    const auto field = fieldOfRowID(rowID);
    if (type == "hash") {
        if (column != "value" || !field)
            return std::nullopt;
        return std::vector<std::string>{"HSET", key, *field, storedBytes(value)};
    }
    if (type == "string") {
        // A field's row means the grid showed a hash: writing it would replace the whole value.
        if (field)
            throw VelmError::message("The key is no longer a hash, so the field was not changed.");
        // KEEPTTL: a new value keeps the key's expiry.
        return std::vector<std::string>{"SET", key, storedBytes(value), "KEEPTTL"};
    }
    throw VelmError::message("This Redis type cannot be edited from the table grid.");
}

void RedisDriverDatabase::deleteRow(const std::string& rowID, const std::string& key) {
    // The count HDEL answers is ignored: a field already gone is no failure.
    send(deleteCommand(rowID, key));
}

void RedisDriverDatabase::updateCell(const std::string& key, const std::string& column, const std::string& rowID,
                                     const SQLValue& value) {
    if (auto command = cellCommand(key, column, rowID, value))
        send(std::move(*command));
}

std::string RedisDriverDatabase::insertDefaultRowStatement(const std::string& key) {
    insertDefaultRow(key);
    return {};
}

std::string RedisDriverDatabase::deleteRowStatement(const std::string& rowID, const std::string& key) {
    return commandLine(deleteCommand(rowID, key));
}

std::string RedisDriverDatabase::updateCellStatement(const std::string& key, const std::string& column,
                                                     const std::string& rowID, const SQLValue& value) {
    auto command = cellCommand(key, column, rowID, value);
    return command ? commandLine(*command) : std::string();
}

std::string RedisDriverDatabase::commandLine(const std::vector<std::string>& arguments) {
    // redis-cli's own quoting: a word without white space, quotes or control bytes stands as it is;
    // any other goes in double quotes, with \" \\ \n \r \t and \xHH for the other control bytes (and for
    // every byte past ASCII when the text is not UTF-8), so the line pasted into redis-cli sends the same
    // bytes. The line also reads back the same in the command console, which trims Unicode white space
    // off a line's ends and breaks lines at U+0085, U+2028 and U+2029: a word holding any Unicode white
    // space is quoted, and those three go as the \xHH of their bytes.
    auto isControl = [](unsigned char c) { return c < 0x20 || c == 0x7F; };
    std::string line;
    for (const std::string& argument : arguments) {
        if (!line.empty())
            line += ' ';
        const bool utf8 = unicode::isValidUTF8(argument);
        // An empty argument needs quotes, or it would vanish from the line. A backslash does not
        // force them, because outside quotes the console's parser takes it as it is.
        bool plain = !argument.empty() && utf8;
        for (std::size_t i = 0; plain && i < argument.size();) {
            const char32_t c = unicode::nextCharacter(argument, i);
            plain = !(c == '\'' || c == '"' || c < 0x20 || c == 0x7F || unicode::isWhiteSpaceOrNewline(c));
        }
        if (plain) {
            line += argument;
            continue;
        }
        line += '"';
        for (std::size_t i = 0; i < argument.size();) {
            const std::size_t at = i;
            const char32_t character =
                utf8 ? unicode::nextCharacter(argument, i) : static_cast<unsigned char>(argument[i++]);
            if (character == 0x85 || character == 0x2028 || character == 0x2029) {
                // U+2028 is the bytes E2 80 A8, so it goes out as three \xHH escapes, which the
                // parser turns back into the same three bytes.
                for (std::size_t b = at; b < i; ++b) {
                    line += "\\x";
                    appendHexByte(line, static_cast<unsigned char>(argument[b]));
                }
                continue;
            }
            for (std::size_t b = at; b < i; ++b) {
                const char c = argument[b];
                const auto byte = static_cast<unsigned char>(c);
                switch (c) {
                case '"':
                    line += "\\\"";
                    break;
                case '\\':
                    line += "\\\\";
                    break;
                case '\n':
                    line += "\\n";
                    break;
                case '\r':
                    line += "\\r";
                    break;
                case '\t':
                    line += "\\t";
                    break;
                default:
                    // In valid UTF-8, bytes from 0x80 on are copied as they are, which keeps the
                    // character readable; in other text each is escaped, so the line itself stays
                    // valid text.
                    if (isControl(byte) || (byte >= 0x80 && !utf8)) {
                        line += "\\x";
                        appendHexByte(line, byte);
                    } else {
                        line += c;
                    }
                }
            }
        }
        line += '"';
    }
    return line;
}

std::vector<DetailLine> RedisDriverDatabase::relationDetails(const SchemaObject& object) {
    if (object.kind != SchemaObject::Kind::key)
        return {};
    // TTL answers -1 for a key without expiry and -2 for a missing key, which is why -2 stands in
    // for a reply without a text form.
    const std::string ttl = RedisWireSupport::stringForm(send({"TTL", object.name})).value_or("-2");
    std::string memory = "0";
    // The memory figure is optional: a server that refuses MEMORY USAGE leaves it at 0, while a
    // lost connection still fails.
    try {
        memory = RedisWireSupport::stringForm(send({"MEMORY", "USAGE", object.name})).value_or("0");
    } catch (const RedisServerError&) {
    }
    return {{"type", object.schema}, {"ttl", ttl}, {"memory_bytes", memory}};
}

} // namespace velm
