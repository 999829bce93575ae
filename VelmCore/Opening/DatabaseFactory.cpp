#include "Opening/DatabaseFactory.h"

#include "Base/TildePath.h"
#include "Base/VelmError.h"
#include "Cassandra/CassandraDriverDatabase.h"
#include "DuckDB/DuckDBDatabase.h"
#include "Model/DriverCatalogue.h"
#include "Mongo/MongoDriverDatabase.h"
#include "MySQL/MySQLDriverDatabase.h"
#include "Opening/OracleDriverLinker.h"
#include "Postgres/PostgresDatabase.h"
#include "Redis/RedisDriverDatabase.h"
#include "SQLServerDatabase/SQLServerDatabase.h"
#include "SQLite/SQLiteDatabase.h"
#include "Web/BigQuery/BigQueryDatabase.h"
#include "Web/ClickHouse/ClickHouseDatabase.h"
#include "Web/HTTP/CurlHTTPTransport.h"
#include "Web/D1/D1Database.h"
#include "Web/DynamoDB/DynamoDBDatabase.h"
#include "Web/LibSQL/LibSQLDatabase.h"
#include "Web/Search/SearchDatabase.h"
#include "Web/Snowflake/SnowflakeDatabase.h"

#include <filesystem>
#include <mutex>
#include <system_error>

namespace velm {
namespace {

// The local databases (SQLite and DuckDB files, and in-memory ones) this process opened. While a call
// still runs on one of them (one left running after Cancel), it is not opened a second time: a file
// would have two handles, one of them still writing, and an in-memory database would be replaced by a
// new, empty one.
struct LocalOpening {
    std::string key;
    std::weak_ptr<SQLDatabase> adapter;
    bool (*runsCall)(const SQLDatabase&);
};

std::mutex localOpeningsMutex;
std::vector<LocalOpening> localOpenings;

template <class Adapter> bool adapterRunsCall(const SQLDatabase& database) {
    return static_cast<const Adapter&>(database).runsCall();
}

// A file by its full path, an in-memory database by the profile it belongs to.
std::string localKey(const SavedConnection& connection, const std::string& path) {
    if (path == ":memory:")
        return "memory " + connection.id.uuidString();
    std::error_code error;
    std::filesystem::path full = std::filesystem::weakly_canonical(std::filesystem::absolute(path, error), error);
    return "file " + (error ? path : full.string());
}

template <class Adapter, class Open>
std::shared_ptr<SQLDatabase> openLocal(const SavedConnection& connection, const std::string& path, Open open) {
    const std::string key = localKey(connection, path);
    {
        std::lock_guard lock(localOpeningsMutex);
        std::erase_if(localOpenings, [](const LocalOpening& opening) { return opening.adapter.expired(); });
        for (const LocalOpening& opening : localOpenings) {
            std::shared_ptr<SQLDatabase> adapter = opening.adapter.lock();
            if (opening.key == key && adapter && opening.runsCall(*adapter))
                throw VelmError::message(connection.name + " is still running a statement, so Velm does not open it " +
                                         "a second time beside it. Try again once that statement has stopped.");
        }
    }
    std::shared_ptr<Adapter> adapter = open();
    std::lock_guard lock(localOpeningsMutex);
    localOpenings.push_back(LocalOpening{key, adapter, &adapterRunsCall<Adapter>});
    return adapter;
}

} // namespace

std::shared_ptr<SQLDatabase> DatabaseFactory::openDatabase(const SavedConnection& connection,
                                                           const std::string& password, const std::string& passphrase,
                                                           const std::string& apiToken,
                                                           const std::string& privateKeyPEM, const std::string& host,
                                                           std::int64_t port) {
    switch (connection.driver) {
    case DatabaseDriver::sqlite: {
        const std::string path = expandingTilde(connection.filePath);
        return openLocal<SQLiteDatabase>(connection, path,
                                         [&] { return std::make_shared<SQLiteDatabase>(path, passphrase); });
    }
    case DatabaseDriver::duckdb: {
        const std::string path = expandingTilde(connection.filePath);
        return openLocal<DuckDBDatabase>(connection, path, [&] { return std::make_shared<DuckDBDatabase>(path); });
    }
    case DatabaseDriver::oracle:
        return OracleDriverLinker::open(connection, password, host, port);
    case DatabaseDriver::postgresql:
    case DatabaseDriver::cockroachdb:
    case DatabaseDriver::redshift:
    case DatabaseDriver::greenplum:
    case DatabaseDriver::vertica:
        return std::make_shared<PostgresDatabase>(connection, password, host, port,
                                                  PostgresWireProfile(connection.driver));
    case DatabaseDriver::redis:
    case DatabaseDriver::valkey:
        return std::make_shared<RedisDriverDatabase>(connection, password, host, port);
    case DatabaseDriver::mongodb:
        return std::make_shared<MongoDriverDatabase>(connection, password, host, port);
    case DatabaseDriver::mysql:
    case DatabaseDriver::mariadb:
    case DatabaseDriver::singlestore:
        return std::make_shared<MySQLDriverDatabase>(connection, password, host, port);
    case DatabaseDriver::sqlserver:
    case DatabaseDriver::azuresql:
        return std::make_shared<SQLServerDatabase>(connection, password, host, port);
    case DatabaseDriver::cassandra:
    case DatabaseDriver::scylladb:
        return std::make_shared<CassandraDriverDatabase>(connection, password, host, port);
    case DatabaseDriver::clickhouse:
        // The ClickHouse secret is the password; an API token is not read.
        return std::make_shared<ClickHouseDatabase>(connection.httpURL, connection.user, password,
                                                    connection.databaseName, CurlHTTPTransport::shared(),
                                                    connection.sslMode);
    case DatabaseDriver::libsql:
        return std::make_shared<LibSQLDatabase>(connection.httpURL, apiToken, CurlHTTPTransport::shared());
    case DatabaseDriver::d1:
        return std::make_shared<D1Database>(connection.cloudflareAccountID, connection.cloudflareDatabaseID, apiToken,
                                            CurlHTTPTransport::shared());
    case DatabaseDriver::bigquery:
        // The API token is the whole service-account key file; one token request is sent while opening.
        return std::make_shared<BigQueryDatabase>(connection.gcpProjectID, connection.databaseName, apiToken,
                                                  CurlHTTPTransport::shared());
    case DatabaseDriver::snowflake:
        return std::make_shared<SnowflakeDatabase>(connection, password, privateKeyPEM, CurlHTTPTransport::shared());
    case DatabaseDriver::dynamodb:
        // The access key ID is the profile's user, the secret access key its password.
        return std::make_shared<DynamoDBDatabase>(connection.awsRegion, connection.user, password,
                                                  CurlHTTPTransport::shared());
    case DatabaseDriver::elasticsearch:
    case DatabaseDriver::opensearch: {
        // Through an SSH tunnel the requests connect to its local end; the URL still names the
        // cluster, so TLS verifies the cluster's own certificate.
        std::optional<HTTPEndpoint> tunnel;
        if (connection.ssh.enabled && capabilities(connection.driver).supportsSSH)
            tunnel = HTTPEndpoint{host, port};
        return std::make_shared<SearchDatabase>(connection, password, CurlHTTPTransport::shared(), tunnel);
    }
    }
    // Every driver has its case above, so a new one is flagged by -Wswitch; only a value outside the
    // enumeration gets here.
    throw VelmError::message(title(connection.driver) + " is not available in this build of Velm.");
}

} // namespace velm
