#include "Redis/RedisDriverDatabase.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Redis/RedisCommandParser.h"
#include "Redis/RedisServerError.h"
#include "Redis/RedisWireSupport.h"

#include <algorithm>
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

// Keeps the rows (and their identities, when given) that the first usable filter matches: enabled,
// with a value; on its column, or on the first one when its column is not the key type's.
void applyFilter(const std::vector<RowPredicate>& filters, const std::vector<std::string>& columns,
                 std::vector<SQLRow>& rows, std::vector<std::optional<std::string>>* rowIDs) {
    auto predicate = std::find_if(filters.begin(), filters.end(),
                                  [](const RowPredicate& filter) { return filter.enabled && !filter.value.empty(); });
    if (predicate == filters.end())
        return;
    const auto named = std::find(columns.begin(), columns.end(), predicate->column);
    const std::size_t column = named == columns.end() ? 0 : static_cast<std::size_t>(named - columns.begin());
    std::size_t kept = 0;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const bool matches =
            column < rows[i].size() && unicode::caseInsensitiveContains(rows[i][column].displayText(), predicate->value);
        if (!matches)
            continue;
        if (kept != i) {
            rows[kept] = std::move(rows[i]);
            if (rowIDs)
                (*rowIDs)[kept] = std::move((*rowIDs)[i]);
        }
        ++kept;
    }
    rows.resize(kept);
    if (rowIDs)
        rowIDs->resize(kept);
}

// The rows from max(offset, 0) on, at most `count`; their identities alike when given.
void cutWindow(std::int64_t offset, std::int64_t count, std::vector<SQLRow>& rows,
               std::vector<std::optional<std::string>>* rowIDs) {
    const auto size = static_cast<std::int64_t>(rows.size());
    const std::int64_t start = std::clamp<std::int64_t>(offset, 0, size);
    const std::int64_t end = std::min(size, addSaturating(start, count));
    rows.erase(rows.begin() + end, rows.end());
    rows.erase(rows.begin(), rows.begin() + start);
    if (rowIDs) {
        rowIDs->erase(rowIDs->begin() + end, rowIDs->end());
        rowIDs->erase(rowIDs->begin(), rowIDs->begin() + start);
    }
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
            reserveRows(page.rows, static_cast<std::int64_t>(count));
            for (std::size_t i = 0; i < count; ++i)
                page.rows.push_back(SQLRow{RedisWireSupport::sqlValue(elements[i])});
            page.truncated = elements.size() > limit;
        } else {
            page.rows.push_back(SQLRow{RedisWireSupport::sqlValue(shown)});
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
        page.rows = RedisWireSupport::decodeHashFields(reply);
        const auto& elements = reply.elements();
        for (std::size_t i = 0; i + 1 < elements.size(); i += 2)
            page.rowIDs.emplace_back(hashRowID(fieldBytes(elements[i])));
        applyFilter(filters, page.columns, page.rows, &page.rowIDs);
        page.totalCount = static_cast<std::int64_t>(page.rows.size());
        cutWindow(start, pageSize, page.rows, &page.rowIDs);
        page.editable = true;
        return page;
    }
    if (type == "list") {
        const std::int64_t last = std::max<std::int64_t>(addSaturating(start, limit) - 1, 0);
        const RedisReply reply = send({"LRANGE", key, std::to_string(start), std::to_string(last)});
        page.rows = RedisWireSupport::decodeListValues(reply, start);
        page.totalCount = countOr(send({"LLEN", key}), page.rows.size());
    } else if (type == "set") {
        page.rows = RedisWireSupport::decodeSetMembers(send({"SMEMBERS", key}));
        applyFilter(filters, page.columns, page.rows, nullptr);
        page.totalCount = static_cast<std::int64_t>(page.rows.size());
        cutWindow(start, pageSize, page.rows, nullptr);
    } else if (type == "zset") {
        const std::int64_t last = std::max<std::int64_t>(addSaturating(start, limit) - 1, start);
        const RedisReply reply =
            send({"ZRANGE", key, std::to_string(start), std::to_string(last), "WITHSCORES"});
        page.rows = RedisWireSupport::decodeZSetMembers(reply);
        applyFilter(filters, page.columns, page.rows, nullptr);
        page.totalCount = countOr(send({"ZCARD", key}), page.rows.size());
    } else if (type == "stream") {
        page.rows = RedisWireSupport::decodeStreamEntries(send({"XRANGE", key, "-", "+", "COUNT", std::to_string(pageSize)}));
        applyFilter(filters, page.columns, page.rows, nullptr);
        page.totalCount = static_cast<std::int64_t>(page.rows.size());
        cutWindow(start, pageSize, page.rows, nullptr);
    } else {
        page.rows.push_back(SQLRow{RedisWireSupport::sqlValue(send({"GET", key}))});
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
