#pragma once

#include "Databases/SQLDatabase.h"
#include "Databases/SQLDialectSource.h"
#include "Web/ClickHouse/ClickHouseClient.h"
#include "Web/ClickHouse/ClickHouseNativeReader.h"
#include "Web/HTTP/HTTPTransport.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace velm {

// ClickHouse over its HTTP interface. Holds no connection: every operation is one or more
// independent requests, each with a query id of its own; the catalogue comes from system.tables and
// system.columns. Rows cannot be edited. What the server and the account are (release, time zone,
// readonly setting, the settings that change text) is asked with the first statement, and again with the
// next one for as long as the server does not answer it.
class ClickHouseDatabase : public SQLDatabase, public SQLDialectSource {
public:
    // `baseURL` is the saved address (normalised here, its scheme checked against `sslMode`); user,
    // password and database are kept as given.
    ClickHouseDatabase(const std::string& baseURL, std::string user, std::string password, std::string database,
                       std::shared_ptr<HTTPTransport> transport, SSLMode sslMode = SSLMode::prefer);

    const std::string& baseURL() const { return baseURL_; }

    std::shared_ptr<const SQLDialect> sqlDialect() const override;
    void close() override {}
    // Kills the statement in flight by its query id (KILL QUERY, on a request of its own); a call
    // between two requests sends no further one. The call then fails as cancelled only where the
    // server answered that the query was cancelled. A transfer that breaks after its statement went out
    // (cut by interrupt() or by the network) fails as a lost connection: the statement may still run.
    void cancel() noexcept override;
    // The transfer of the running statement ends at once; the statement may go on on the server.
    void interrupt() noexcept override { stop_->store(true); }
    std::vector<SchemaObject> schemaObjects() override;
    std::vector<TableColumn> columns(const std::string& table) override;
    std::vector<StatementEffect> effects(const std::string& sql) override;
    std::vector<QueryPage> execute(const std::string& sql, std::int64_t rowLimit) override;
    // A read goes with the readonly setting on its request, unless the account's own setting already
    // holds every request read-only (and would refuse it); a read refused as a write throws
    // ReadRefusedAsWriteError.
    std::vector<QueryPage> executeStatement(const StatementEffect& statement, std::int64_t rowLimit,
                                            bool holdReads) override;
    TablePage fetchTable(const std::string& table, std::int64_t limit, std::int64_t offset,
                         const std::vector<RowPredicate>& filters) override;
    void insertDefaultRow(const std::string& table) override;
    void deleteRow(const std::string& rowID, const std::string& table) override;
    void updateCell(const std::string& table, const std::string& column, const std::string& rowID,
                    const SQLValue& value) override;
    using SQLDatabase::fetchTable;

    // The catalogue statement for a table's columns. Nullability is read from the type, since
    // system.columns does not report it.
    static std::string columnsSQL(const std::string& database, const std::string& table);

private:
    // What the server and the account are.
    struct ServerFacts {
        // How the server writes text, where the Native reader models it.
        std::optional<ClickHouseNativeReader::TextForm> textForm;
        bool zoneIsUTC = false;
        // The account's readonly setting is not 0: the server holds every request read-only and
        // refuses a readonly setting on one.
        bool accountReadOnly = false;
    };
    struct Result {
        ClickHouseClient::JSONResult rows;
        bool more = false; // a row past the limit came
    };
    class Call;

    std::shared_ptr<std::atomic<bool>> stop_ = std::make_shared<std::atomic<bool>>(false);
    // A query (see ClickHouseClient::readsInNative) whose every described column the Native reader
    // writes comes in that format, any other statement in the text format: each runs once. `limit`
    // rows are kept; a read stops at the first row past them, any other statement is read to its end.
    Result runQuery(const std::string& sql, std::int64_t rowLimit, bool readOnly = false, bool native = false);
    // The columns of a query, by name and type, as DESCRIBE TABLE gives them without running it;
    // none when the server does not describe it.
    std::optional<std::vector<std::pair<std::string, std::string>>> describe(const std::string& sql, bool readOnly);
    // Sends `sql` in `format` and feeds the reply to `reader` as it arrives, as one request of the call.
    template <class Reader>
    void readReply(const std::string& sql, bool readOnly, std::string_view format, Reader& reader);
    // Kept once the server answered; nothing known (the text format, no account readonly setting) while
    // its answer is an error.
    ServerFacts serverFacts();
    std::vector<QueryPage> pagesOf(const std::string& sql, std::int64_t rowLimit, bool readOnly);
    // "db.table" split at its first "."; a bare name belongs to the adapter's database or "default".
    std::pair<std::string, std::string> splitName(const std::string& table) const;

    std::string baseURL_;
    std::string user_;
    std::string password_;
    std::string database_;
    std::shared_ptr<HTTPTransport> transport_;
    std::optional<ServerFacts> serverFacts_;

    // Shared with cancel(), which may come from another thread.
    std::mutex mutex_;
    int callDepth_ = 0; // of the running call; operations that call each other nest
    bool cancelRequested_ = false; // during the running call
    std::string inFlight_;         // the query id of the request being answered, if any
};

} // namespace velm
