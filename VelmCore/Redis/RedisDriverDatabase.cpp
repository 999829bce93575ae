#include "Redis/RedisDriverDatabase.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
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
    if (__builtin_add_overflow(a, b, &sum))
        return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
    return sum;
}

// A SCAN-family reply (a cursor and a list) shows its list; nested ones too.
const RedisReply& shownPart(const RedisReply& reply) {
    const RedisReply* shown = &reply;
    while (shown->isArray() && shown->elements().size() == 2 && RedisWireSupport::stringForm(shown->elements()[0]) &&
           shown->elements()[1].isArray())
        shown = &shown->elements()[1];
    return *shown;
}

// The bytes a hash field has on the server. A field such as "007" is shown as the integer 7, so its
// identity is taken from the reply, never from the shown value.
std::string fieldBytes(const RedisReply& field) {
    if (field.kind() == RedisReply::Kind::simpleString || field.kind() == RedisReply::Kind::bulkString)
        return field.text();
    return RedisWireSupport::sqlValue(field).displayText();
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
        kept.push_back(i);
    }
    return kept;
}

// The kept rows from max(offset, 0) on, at most `count` of them.
std::vector<std::size_t> window(const std::vector<std::size_t>& kept, std::int64_t offset, std::int64_t count) {
    const auto size = static_cast<std::int64_t>(kept.size());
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
    if (!connection.user.empty())
        configuration.username = connection.user;
    if (!password.empty())
        configuration.password = password;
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

std::string RedisDriverDatabase::typeOf(const std::string& key) {
    try {
        return RedisWireSupport::stringForm(send({"TYPE", key})).value_or("string");
    } catch (const RedisServerError&) {
        return "string";
    }
}

std::string RedisDriverDatabase::cachedTypeOf(const std::string& key) {
    for (const auto& [name, type] : keyCache_)
        if (name == key)
            return type;
    return typeOf(key);
}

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
    if (rowID.size() < fieldPrefix.size() + 1 || !rowID.starts_with(fieldPrefix) || rowID.back() != '\'')
        return std::nullopt;
    const std::string_view quoted(rowID.data() + fieldPrefix.size(), rowID.size() - fieldPrefix.size() - 1);
    std::string field;
    for (std::size_t i = 0; i < quoted.size(); ++i) {
        if (quoted[i] == '\\' && i + 1 < quoted.size() && quoted[i + 1] == '\'')
            ++i;
        field += quoted[i];
    }
    return field;
}

std::vector<SchemaObject> RedisDriverDatabase::schemaObjects() {
    std::vector<std::pair<std::string, std::string>> keys;
    std::string cursor = "0";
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

std::vector<StatementEffect> RedisDriverDatabase::effects(const std::string& script) {
    std::vector<StatementEffect> result;
    for (const RedisCommand& command : RedisCommandParser::commands(script))
        result.push_back(StatementEffect{command.raw, command.isReadOnly()});
    return result;
}

std::vector<QueryPage> RedisDriverDatabase::execute(const std::string& script, std::int64_t rowLimit) {
    std::vector<QueryPage> pages;
    const std::size_t limit = static_cast<std::size_t>(std::max<std::int64_t>(rowLimit, 0));
    for (const RedisCommand& command : RedisCommandParser::commands(script)) {
        RedisKeysPolicy::validate(command.name);
        if (turnsIntoAStream(command.name))
            throw VelmError::message(command.name +
                                     " is not supported in the command console: what the server sends after it "
                                     "would be taken for the replies of later commands.");
        std::vector<std::string> arguments{command.name};
        arguments.insert(arguments.end(), command.arguments.begin(), command.arguments.end());
        const RedisReply reply = send(std::move(arguments));

        QueryPage page;
        page.sql = command.raw;
        page.columns = {"value"};
        page.readOnly = command.isReadOnly();
        const RedisReply& shown = shownPart(reply);
        if (shown.isArray()) {
            const auto& elements = shown.elements();
            const std::size_t count = std::min(elements.size(), limit);
            page.rows.reserve(static_cast<std::int64_t>(count));
            for (std::size_t i = 0; i < count; ++i) {
                RedisWireSupport::appendValue(elements[i], page.rows);
                page.rows.finishRow();
            }
            page.truncated = elements.size() > limit;
        } else {
            RedisWireSupport::appendValue(shown, page.rows);
            page.rows.finishRow();
        }
        pages.push_back(std::move(page));
    }
    return pages;
}

TablePage RedisDriverDatabase::fetchTable(const std::string& key, std::int64_t limit, std::int64_t offset,
                                          const std::vector<RowPredicate>& filters) {
    const std::string returnedType = typeOf(key);
    const std::string type = unicode::lowercased(returnedType);
    const std::int64_t pageSize = std::max<std::int64_t>(limit, 1);
    // Pages start at the first row or later; a negative offset would count from the end on the server.
    const std::int64_t start = std::max<std::int64_t>(offset, 0);
    TablePage page;
    page.columns = RedisWireSupport::columns(type);

    if (type == "hash") {
        const RedisReply reply = send({"HGETALL", key});
        const ResultRows all = RedisWireSupport::decodeHashFields(reply);
        const auto kept = matchingRows(filters, page.columns, all);
        page.totalCount = static_cast<std::int64_t>(kept.size());
        const auto shown = window(kept, start, pageSize);
        page.rows = rowsAt(all, shown);
        const auto& elements = reply.elements();
        for (std::size_t i : shown)
            page.rowIDs.emplace_back(hashRowID(fieldBytes(elements[2 * i])));
        page.editable = true;
        return page;
    }
    if (type == "list") {
        const std::int64_t last = std::max<std::int64_t>(addSaturating(start, limit) - 1, 0);
        const RedisReply reply = send({"LRANGE", key, std::to_string(start), std::to_string(last)});
        page.rows = RedisWireSupport::decodeListValues(reply, start);
        page.totalCount = countOr(send({"LLEN", key}), page.rows.size());
    } else if (type == "set" || type == "stream") {
        const ResultRows all =
            type == "set"
                ? RedisWireSupport::decodeSetMembers(send({"SMEMBERS", key}))
                : RedisWireSupport::decodeStreamEntries(send({"XRANGE", key, "-", "+", "COUNT", std::to_string(pageSize)}));
        const auto kept = matchingRows(filters, page.columns, all);
        page.totalCount = static_cast<std::int64_t>(kept.size());
        page.rows = rowsAt(all, window(kept, start, pageSize));
    } else if (type == "zset") {
        const std::int64_t last = std::max<std::int64_t>(addSaturating(start, limit) - 1, start);
        const ResultRows returned = RedisWireSupport::decodeZSetMembers(
            send({"ZRANGE", key, std::to_string(start), std::to_string(last), "WITHSCORES"}));
        page.rows = rowsAt(returned, matchingRows(filters, page.columns, returned));
        page.totalCount = countOr(send({"ZCARD", key}), page.rows.size());
    } else {
        RedisWireSupport::appendValue(send({"GET", key}), page.rows);
        page.rows.finishRow();
        page.totalCount = 1;
        page.editable = returnedType == "string";
    }
    page.rowIDs.assign(page.rows.size(), std::nullopt);
    return page;
}

void RedisDriverDatabase::insertDefaultRow(const std::string&) {
    throw VelmError::message("Use the command console to add Redis values.");
}

void RedisDriverDatabase::deleteRow(const std::string& rowID, const std::string& key) {
    const auto field = fieldOfRowID(rowID);
    if (!field)
        throw VelmError::message("Only hash fields can be deleted from the table grid.");
    if (typeOf(key) != "hash")
        throw VelmError::message("The key is no longer a hash, so the field was not deleted.");
    send({"HDEL", key, *field});
}

void RedisDriverDatabase::updateCell(const std::string& key, const std::string& column, const std::string& rowID,
                                     const SQLValue& value) {
    const std::string type = unicode::lowercased(typeOf(key));
    const auto field = fieldOfRowID(rowID);
    if (type == "hash") {
        if (column != "value" || !field)
            return;
        send({"HSET", key, *field, value.displayText()});
    } else if (type == "string") {
        // A field's row means the grid showed a hash: writing it would replace the whole value.
        if (field)
            throw VelmError::message("The key is no longer a hash, so the field was not changed.");
        send({"SET", key, value.displayText()});
    } else {
        throw VelmError::message("This Redis type cannot be edited from the table grid.");
    }
}

std::vector<DetailLine> RedisDriverDatabase::relationDetails(const SchemaObject& object) {
    if (object.kind != SchemaObject::Kind::key)
        return {};
    const std::string ttl = RedisWireSupport::stringForm(send({"TTL", object.name})).value_or("-2");
    std::string memory = "0";
    try {
        memory = RedisWireSupport::stringForm(send({"MEMORY", "USAGE", object.name})).value_or("0");
    } catch (const RedisServerError&) {
    }
    return {{"type", object.schema}, {"ttl", ttl}, {"memory_bytes", memory}};
}

} // namespace velm
