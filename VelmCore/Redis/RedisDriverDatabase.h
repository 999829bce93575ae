#pragma once

#include "Databases/SQLDatabase.h"
#include "Model/SavedConnection.h"
#include "Redis/RedisConnection.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace velm {

// The adapter of Redis and Valkey. Every key is a schema object of kind `key` whose schema is its
// type; a key's contents are a grid whose columns follow the type; the query pane is a command
// console, one command per line. Hash field values and string values can be edited, hash fields
// deleted; nothing is added from the grid.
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
    // Runs the commands in order, one page each; KEYS, and the commands after which the server sends
    // on its own (SUBSCRIBE, MONITOR...), are refused when their turn comes.
    std::vector<QueryPage> execute(const std::string& script, std::int64_t rowLimit) override;
    TablePage fetchTable(const std::string& key, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    void insertDefaultRow(const std::string& key) override;
    // Deletes one hash field; never the key itself.
    void deleteRow(const std::string& rowID, const std::string& key) override;
    void updateCell(const std::string& key, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;
    std::vector<DetailLine> relationDetails(const SchemaObject& object) override;

    using SQLDatabase::fetchTable;

    // The row identity of a hash field, and the field back from one (none for other texts).
    static std::string hashRowID(const std::string& field);
    static std::optional<std::string> fieldOfRowID(const std::string& rowID);

private:
    RedisReply send(std::vector<std::string> arguments);
    std::string typeOf(const std::string& key);
    std::string cachedTypeOf(const std::string& key);

    std::unique_ptr<RedisConnection> connection_;
    std::vector<std::pair<std::string, std::string>> keyCache_; // (name, type) of the last listing
    std::int64_t scanLimit_ = 10000;
};

} // namespace velm
