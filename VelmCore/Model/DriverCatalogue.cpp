/*
 * Answers what is fixed about each driver from a table built at compile time. The driver's enum
 * value is the row index, so title, port, form layout and capabilities are plain lookups through
 * entry(). The starting text of a new query is chosen by a switch instead, because most drivers
 * share one default.
 */
#include "Model/DriverCatalogue.h"

#include <array>
#include <string_view>

namespace velm {
namespace {

using L = ConnectionFormLayout;

// Rows fill these fields by position, so reordering them, or those of DriverCapabilities, changes
// what the rows mean. Port 0 marks the rows that carry no port number, such as SQLite and DuckDB.
struct Entry {
    std::string_view title;
    std::int64_t port;
    ConnectionFormLayout layout;
    DriverCapabilities capabilities; // schemas, row editing, transactions, SSH, SSL, bootstrap SQL
};

// Short names keep the six flags of a row aligned: SQLite's {n, y, y, n, n, y} means row editing,
// transactions and bootstrap SQL, but no schemas, SSH or SSL.
constexpr bool y = true, n = false;

// One entry per driver, in the declaration order of DatabaseDriver.
constexpr std::array<Entry, 26> catalogue{{
    {"SQLite", 0, L::sqliteFile, {n, y, y, n, n, y}},
    {"PostgreSQL", 5432, L::postgresWire, {y, y, y, y, y, y}},
    {"CockroachDB", 5432, L::postgresWire, {y, y, y, y, y, y}},
    {"Amazon Redshift", 5439, L::postgresWire, {y, y, n, y, y, y}},
    {"Greenplum", 5432, L::postgresWire, {y, y, y, y, y, y}},
    {"libSQL / Turso", 0, L::httpSQL, {n, y, y, n, n, y}},
    {"Cloudflare D1", 0, L::cloudflareD1, {n, y, y, n, n, y}},
    {"ClickHouse", 8123, L::httpSQL, {y, n, n, n, y, n}},
    {"DuckDB", 0, L::duckdbFile, {n, y, y, n, n, y}},
    {"MySQL", 3306, L::mysqlWire, {y, y, y, y, y, y}},
    {"MariaDB", 3306, L::mysqlWire, {y, y, y, y, y, y}},
    {"SingleStore", 3306, L::mysqlWire, {y, y, y, y, y, y}},
    {"Redis", 6379, L::redisWire, {y, y, n, y, y, n}},
    {"Valkey", 6379, L::redisWire, {y, y, n, y, y, n}},
    {"SQL Server", 1433, L::tdsWire, {y, n, y, y, y, y}},
    {"Azure SQL", 1433, L::tdsWire, {y, n, y, y, y, y}},
    {"MongoDB", 27017, L::mongoWire, {y, n, n, y, y, n}},
    {"Apache Cassandra", 9042, L::cassandraWire, {y, n, n, y, y, n}},
    {"ScyllaDB", 9042, L::cassandraWire, {y, n, n, y, y, n}},
    {"Vertica", 5433, L::postgresWire, {y, y, y, y, y, y}},
    {"Snowflake", 443, L::snowflakeAPI, {y, n, n, n, y, n}},
    {"BigQuery", 443, L::bigQueryAPI, {y, n, n, n, y, n}},
    {"DynamoDB", 443, L::dynamoAPI, {y, n, n, n, y, n}},
    {"Elasticsearch", 9200, L::searchHTTP, {y, n, n, y, y, n}},
    {"OpenSearch", 9200, L::searchHTTP, {y, n, n, y, y, n}},
    {"Oracle", 1521, L::oracleWire, {y, n, y, y, y, y}},
}};

// Stops the build when the declared size, 26, differs from the number of driver cases. It sees
// neither the order of the rows nor how many are written out, so add a row at its driver's place
// when raising the size.
static_assert(catalogue.size() == RawEnumTraits<DatabaseDriver>::cases.size());

// Needs enum values that count up from 0 without gaps, as the index is not range-checked.
const Entry& entry(DatabaseDriver driver) {
    return catalogue[static_cast<std::size_t>(driver)];
}

} // namespace

std::string title(DatabaseDriver driver) {
    return std::string(entry(driver).title);
}

std::string newQueryText(DatabaseDriver driver) {
    switch (driver) {
    case DatabaseDriver::redis:
    case DatabaseDriver::valkey: return "PING";
    case DatabaseDriver::mongodb:
    case DatabaseDriver::dynamodb:
    case DatabaseDriver::elasticsearch:
    case DatabaseDriver::opensearch: return "";
    // CQL has no SELECT without a FROM clause, so this reads a system table instead of using the
    // default.
    case DatabaseDriver::cassandra:
    case DatabaseDriver::scylladb: return "SELECT release_version FROM system.local;";
    default: return "SELECT 1;";
    }
}

DriverCapabilities capabilities(DatabaseDriver driver) {
    return entry(driver).capabilities;
}

std::int64_t defaultPort(DatabaseDriver driver) {
    return entry(driver).port;
}

ConnectionFormLayout formLayout(DatabaseDriver driver) {
    return entry(driver).layout;
}

} // namespace velm
