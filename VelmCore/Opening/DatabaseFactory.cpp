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

namespace velm {

std::shared_ptr<SQLDatabase> DatabaseFactory::openDatabase(const SavedConnection& connection,
                                                           const std::string& password, const std::string& passphrase,
                                                           const std::string& apiToken,
                                                           const std::string& privateKeyPEM, const std::string& host,
                                                           std::int64_t port) {
    switch (connection.driver) {
    case DatabaseDriver::sqlite:
        return std::make_shared<SQLiteDatabase>(expandingTilde(connection.filePath), passphrase);
    case DatabaseDriver::duckdb:
        return std::make_shared<DuckDBDatabase>(expandingTilde(connection.filePath));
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
