#pragma once

#include "Databases/SQLDatabase.h"
#include "Model/SavedConnection.h"
#include "Redis/RedisCommandParser.h"
#include "Redis/RedisConnection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velm {

// The adapter of Redis and Valkey. Every key is a schema object of kind `key` whose schema is its
// type; a key's contents are a grid whose columns follow the type, holding each value as stored (a
// string's text, or its bytes when they are not UTF-8); the query pane is a command console, one
// command per line. Hash field values and string values can be edited, hash fields deleted; nothing
// is added from the grid. Key names are bytes, kept as SCAN sent them.
class RedisDriverDatabase : public SQLDatabase {
public:
    // Connects, authenticates (with the profile's user as an ACL user when given) and selects the
    // database index the profile's databaseName holds, if it holds one.
    RedisDriverDatabase(const SavedConnection& connection, const std::string& password, const std::string& host,
                        std::int64_t port);
    // Over a configuration made by the caller.
    explicit RedisDriverDatabase(const RedisConfiguration& configuration);
    ~RedisDriverDatabase() override;

    // The configuration a profile gives for `host` and `port`.
    static RedisConfiguration configuration(const SavedConnection& connection, const std::string& password,
                                            const std::string& host, std::int64_t port);

    void close() override;
    // Redis has no way to stop a command but closing its connection.
    void interrupt() noexcept override;
    bool connectionLost() const noexcept override;
    // The first 10,000 keys SCAN finds, each with its TYPE, sorted by name ignoring case.
    std::vector<SchemaObject> schemaObjects() override;
    std::vector<TableColumn> columns(const std::string& key) override;
    std::vector<StatementEffect> effects(const std::string& script) override;
    // Runs the commands in order, one page each; KEYS, lines whose quotes do not pair up, and the
    // commands after which the server sends on its own (SUBSCRIBE, MONITOR...), are refused when their
    // turn comes. The first failure ends the script: alone when it is the first command, else as a
    // ScriptStoppedError holding the pages of the commands that ran. A SCAN-family page has the
    // columns "cursor" (the cursor to go on with) and "value".
    std::vector<QueryPage> execute(const std::string& script, std::int64_t rowLimit) override;
    TablePage fetchTable(const std::string& key, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    void insertDefaultRow(const std::string& key) override;
    // Deletes one hash field; never the key itself.
    void deleteRow(const std::string& rowID, const std::string& key) override;
    void updateCell(const std::string& key, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;
    std::vector<DetailLine> relationDetails(const SchemaObject& object) override;
    std::string insertDefaultRowStatement(const std::string& key) override;
    std::string deleteRowStatement(const std::string& rowID, const std::string& key) override;
    std::string updateCellStatement(const std::string& key, const std::string& column, const std::string& rowID,
                                    const SQLValue& value) override;
    // The command as a console line, arguments quoted the way the console reads them back.
    static std::string commandLine(const std::vector<std::string>& arguments);

    using SQLDatabase::fetchTable;

    // The row identity of a hash field, and the field back from one (none for other texts).
    static std::string hashRowID(const std::string& field);
    static std::optional<std::string> fieldOfRowID(const std::string& rowID);

private:
    RedisReply send(std::vector<std::string> arguments);
    // The commands the grid's edits send; a cell edit that changes nothing has none.
    std::vector<std::string> deleteCommand(const std::string& rowID, const std::string& key);
    std::optional<std::vector<std::string>> cellCommand(const std::string& key, const std::string& column,
                                                        const std::string& rowID, const SQLValue& value);
    QueryPage run(const RedisCommand& command, std::int64_t rowLimit);
    std::string typeOf(const std::string& key);
    std::string cachedTypeOf(const std::string& key);
    // The rows [offset, offset + count) of a stream, one per field of an entry, read by entry ID from
    // the nearest entry whose first row is known.
    ResultRows streamRows(const std::string& key, std::int64_t offset, std::int64_t count);

    // An entry of the stream last paged and the number of field rows before it.
    struct StreamMark {
        std::int64_t rowsBefore = 0;
        std::string entryID; // "-" for the start
    };

    std::unique_ptr<RedisConnection> connection_;
    std::vector<std::pair<std::string, std::string>> keyCache_; // (name, type) of the last listing
    std::int64_t scanLimit_ = 10000;
    std::string streamKey_;
    std::vector<StreamMark> streamMarks_; // ordered by rowsBefore

};

} // namespace velm
