#pragma once

#include "Databases/SQLDatabase.h"
#include "Model/SavedConnection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <span>
#include <string>

struct _mongoc_client_t;
struct _mongoc_database_t;
struct _mongoc_cursor_t;
struct _mongoc_uri_t;

namespace velm {

struct MongoCommand;
class MongoReplyGuard;

// The adapter for MongoDB: collections are its tables, every document one text cell (its JSON
// text), and the console runs find and aggregate lines; a script holding any other line fails
// before anything runs. It only reads: the grid's three edits always fail.
// The client's calls block the calling thread; one thread at a time.
class MongoDriverDatabase final : public SQLDatabase {
public:
    // Connects with the profile's connection text (see MongoConnectionText::build) and checks that
    // the server answers; throws MongoError with the client's message, never showing the password.
    MongoDriverDatabase(const SavedConnection& connection, const std::string& password, const std::string& host,
                        std::int64_t port);
    ~MongoDriverDatabase() override;
    MongoDriverDatabase(const MongoDriverDatabase&) = delete;
    MongoDriverDatabase& operator=(const MongoDriverDatabase&) = delete;

    static std::string connectionString(const SavedConnection& connection, const std::string& password,
                                        const std::string& host, std::int64_t port);

    const std::string& databaseName() const { return databaseName_; }

    void close() override;
    // Asks the server to kill the find, aggregate or count in flight: on a connection of its own,
    // bounded to a few seconds, currentOp finds the operation by the comment it carries and killOp
    // ends it. The call then fails with the server's "operation was interrupted", its connection
    // surviving. After a cancel any other failure counts as one whose connection did not survive: the
    // operation may still run on the server (a user may not kill it, an old server cannot). Either
    // way no later operation of the call starts; it fails as cancelled.
    void cancel() noexcept override;
    std::vector<SchemaObject> schemaObjects() override;
    // The two fixed columns "_id" and "document", whatever the name; the server is not asked.
    std::vector<TableColumn> columns(const std::string& table) override;
    std::vector<StatementEffect> effects(const std::string& sql) override;
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override;
    // The total counts the collection's documents; with a filter, those whose document text holds
    // the first usable filter's value, the page being a window of them.
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    void insertDefaultRow(const std::string& table) override;
    void deleteRow(const std::string& rowID, const std::string& table) override;
    void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;
    using SQLDatabase::fetchTable;

private:
    static void requireTLSAnswer(const std::string& host, std::int64_t port);
    struct ClientCloser {
        void operator()(_mongoc_client_t* client) const noexcept;
    };
    struct DatabaseCloser {
        void operator()(_mongoc_database_t* database) const noexcept;
    };
    struct UriCloser {
        void operator()(_mongoc_uri_t* uri) const noexcept;
    };
    class Operation;
    struct CommandResult {
        ResultRows rows;
        bool truncated = false;
    };

    CommandResult runCommand(const MongoCommand& command, std::int64_t rowLimit);
    // Reads at most `wanted` documents and hands the first `kept` to `each`; returns how many came.
    std::int64_t drain(_mongoc_cursor_t* cursor, std::int64_t wanted, std::int64_t kept,
                       const std::function<void(std::span<const std::uint8_t>)>& each);
    // Starts a call: a cancel asked during an earlier one no longer counts.
    _mongoc_database_t* openDatabase();
    // Finds the operation carrying `comment` on the server and kills it; the reply to killOp is not
    // the confirmation: the operation's own failure is.
    void killOperation(const std::string& comment) const;
    // A client error with the password hidden.
    [[noreturn]] void fail(const void* error) const;

    std::string password_;
    std::string databaseName_;
    // Declared before the client, which holds its streams and so must go first.
    std::unique_ptr<MongoReplyGuard> guard_;
    std::unique_ptr<_mongoc_client_t, ClientCloser> client_;
    std::unique_ptr<_mongoc_database_t, DatabaseCloser> database_;
    // What cancel() connects with: the client's address and options, with short timeouts.
    std::unique_ptr<_mongoc_uri_t, UriCloser> cancelURI_;
    // Each operation's comment is this prefix and its number, unique on the server.
    std::string operationPrefix_;
    std::uint64_t operations_ = 0;
    // Shared with cancel() on another thread.
    mutable std::mutex runningMutex_;
    std::string runningComment_; // the operation in flight; empty between operations
    bool cancelAsked_ = false;   // during the current call
};

} // namespace velm
