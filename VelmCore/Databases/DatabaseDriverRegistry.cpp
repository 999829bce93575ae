/*
 * Answers which drivers belong to which family of access, sign-in or addressing. Small families
 * compare the driver directly, while larger ones test a bit in a set built once, on the first
 * call. Families overlap, so a new driver may have to be entered in several of them.
 */
#include "Databases/DatabaseDriverRegistry.h"

#include <bitset>
#include <initializer_list>

namespace velm {
namespace {

using D = DatabaseDriver;
using DriverSet = std::bitset<26>;

// The enum's numeric value is the bit position, so DriverSet must have a bit for each driver
// passed in; set and test throw std::out_of_range past its 26 bits.
DriverSet setOf(std::initializer_list<DatabaseDriver> drivers) {
    DriverSet set;
    for (DatabaseDriver d : drivers)
        set.set(static_cast<std::size_t>(d));
    return set;
}

bool contains(const DriverSet& set, DatabaseDriver driver) {
    return set.test(static_cast<std::size_t>(driver));
}

} // namespace

bool DatabaseDriverRegistry::usesPostgresWire(DatabaseDriver driver) {
    static const DriverSet set = setOf({D::postgresql, D::cockroachdb, D::redshift, D::greenplum, D::vertica});
    return contains(set, driver);
}

bool DatabaseDriverRegistry::usesMySQLWire(DatabaseDriver driver) {
    static const DriverSet set = setOf({D::mysql, D::mariadb, D::singlestore});
    return contains(set, driver);
}

bool DatabaseDriverRegistry::usesRedisWire(DatabaseDriver driver) {
    return driver == D::redis || driver == D::valkey;
}

bool DatabaseDriverRegistry::usesTDSWire(DatabaseDriver driver) {
    return driver == D::sqlserver || driver == D::azuresql;
}

bool DatabaseDriverRegistry::usesMongoWire(DatabaseDriver driver) {
    return driver == D::mongodb;
}

bool DatabaseDriverRegistry::usesCassandraWire(DatabaseDriver driver) {
    return driver == D::cassandra || driver == D::scylladb;
}

bool DatabaseDriverRegistry::usesOracleWire(DatabaseDriver driver) {
    return driver == D::oracle;
}

bool DatabaseDriverRegistry::usesSearchHTTP(DatabaseDriver driver) {
    return driver == D::elasticsearch || driver == D::opensearch;
}

bool DatabaseDriverRegistry::usesBigQueryAPI(DatabaseDriver driver) {
    return driver == D::bigquery;
}

bool DatabaseDriverRegistry::usesDynamoAPI(DatabaseDriver driver) {
    return driver == D::dynamodb;
}

bool DatabaseDriverRegistry::usesSnowflakeAPI(DatabaseDriver driver) {
    return driver == D::snowflake;
}

bool DatabaseDriverRegistry::usesSQLiteDialect(DatabaseDriver driver) {
    return driver == D::sqlite || driver == D::libsql || driver == D::d1;
}

// Not the same as the SQLite dialect: duckdb is a local file without that dialect, while libsql
// and d1 have the dialect without a local file.
bool DatabaseDriverRegistry::usesLocalFile(DatabaseDriver driver) {
    return driver == D::sqlite || driver == D::duckdb;
}

bool DatabaseDriverRegistry::usesPassphrase(DatabaseDriver driver) {
    return driver == D::sqlite;
}

bool DatabaseDriverRegistry::usesAPIToken(DatabaseDriver driver) {
    // This is the only predicate here that names clickhouse.
    static const DriverSet set = setOf({D::libsql, D::d1, D::clickhouse, D::bigquery});
    return contains(set, driver);
}

bool DatabaseDriverRegistry::usesPrivateKey(DatabaseDriver driver) {
    return driver == D::snowflake;
}

bool DatabaseDriverRegistry::usesDatabasePassword(DatabaseDriver driver) {
    // Differs from the network endpoint set both ways: snowflake and dynamodb are only here, while
    // redis, valkey, mongodb, elasticsearch and opensearch are only there.
    static const DriverSet set =
        setOf({D::postgresql, D::cockroachdb, D::redshift, D::greenplum, D::mysql, D::mariadb, D::singlestore,
               D::sqlserver, D::azuresql, D::cassandra, D::scylladb, D::vertica, D::snowflake, D::dynamodb, D::oracle});
    return contains(set, driver);
}

bool DatabaseDriverRegistry::usesNetworkEndpoint(DatabaseDriver driver) {
    // Equals the union of the wire families and the search HTTP family above, so a driver added to
    // one of those belongs here too.
    static const DriverSet set =
        setOf({D::postgresql, D::cockroachdb, D::redshift, D::greenplum, D::mysql, D::mariadb, D::singlestore,
               D::redis, D::valkey, D::sqlserver, D::azuresql, D::mongodb, D::cassandra, D::scylladb, D::vertica,
               D::elasticsearch, D::opensearch, D::oracle});
    return contains(set, driver);
}

} // namespace velm
