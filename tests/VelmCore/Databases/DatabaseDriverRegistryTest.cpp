/*
 * Holds the driver registry to its facts and to itself. The first test spells out titles, ports,
 * form layouts and capabilities for selected drivers. The second walks over the drivers and checks
 * that separate answers, such as wire family, form layout, port and password, never contradict
 * each other. A driver added to the catalogue has to satisfy these shared rules as well as the
 * total count.
 */
#include "Databases/DatabaseDriverRegistry.h"

#include <gtest/gtest.h>

#include <set>

using velm::ConnectionFormLayout;
using velm::DatabaseDriver;
using velm::DatabaseDriverRegistry;
using D = DatabaseDriver;
using L = ConnectionFormLayout;

TEST(DatabaseDriverRegistry, CatalogueFactsThatAreEasyToGetWrong) {
    EXPECT_EQ(velm::title(D::cassandra), "Apache Cassandra");
    EXPECT_EQ(velm::title(D::redshift), "Amazon Redshift");
    EXPECT_EQ(velm::title(D::libsql), "libSQL / Turso");
    EXPECT_EQ(velm::title(D::azuresql), "Azure SQL");

    // Port 0 means no port is used, which covers libsql and d1 as well as the drivers that open a
    // local file.
    for (D d : {D::sqlite, D::libsql, D::d1, D::duckdb})
        EXPECT_EQ(DatabaseDriverRegistry::defaultPort(d), 0) << velm::rawValue(d);
    for (D d : {D::postgresql, D::cockroachdb, D::greenplum})
        EXPECT_EQ(DatabaseDriverRegistry::defaultPort(d), 5432) << velm::rawValue(d);
    EXPECT_EQ(DatabaseDriverRegistry::defaultPort(D::vertica), 5433);
    EXPECT_EQ(DatabaseDriverRegistry::defaultPort(D::redshift), 5439);
    EXPECT_EQ(DatabaseDriverRegistry::defaultPort(D::mongodb), 27017);
    std::set<L> apiLayouts;
    for (D d : {D::snowflake, D::bigquery, D::dynamodb}) {
        EXPECT_EQ(DatabaseDriverRegistry::defaultPort(d), 443);
        // Three drivers that share port 443 must still have three different layouts; the set drops
        // repeats, so a shared one would leave fewer than 3.
        apiLayouts.insert(DatabaseDriverRegistry::formLayout(d));
    }
    EXPECT_EQ(apiLayouts.size(), 3u);

    EXPECT_EQ(DatabaseDriverRegistry::formLayout(D::libsql), L::httpSQL);
    EXPECT_EQ(DatabaseDriverRegistry::formLayout(D::clickhouse), L::httpSQL);
    EXPECT_EQ(DatabaseDriverRegistry::formLayout(D::duckdb), L::duckdbFile);
    // Vertica has the PostgreSQL form although its port is 5433, so a layout cannot be inferred
    // from the port.
    EXPECT_EQ(DatabaseDriverRegistry::formLayout(D::vertica), L::postgresWire);

    // DuckDB opens a local file without speaking SQLite's dialect, so neither answer may stand in
    // for the other.
    EXPECT_TRUE(DatabaseDriverRegistry::usesLocalFile(D::duckdb));
    EXPECT_FALSE(DatabaseDriverRegistry::usesSQLiteDialect(D::duckdb));
    EXPECT_TRUE(DatabaseDriverRegistry::usesAPIToken(D::clickhouse));
    EXPECT_FALSE(DatabaseDriverRegistry::usesNetworkEndpoint(D::clickhouse));

    auto redshift = DatabaseDriverRegistry::capabilities(D::redshift);
    EXPECT_FALSE(redshift.supportsTransactions);
    // The capabilities are given by position, so these lists depend on the order of the struct's
    // fields. Reordering fields of the same type would still compile but change what each value
    // claims.
    EXPECT_EQ(DatabaseDriverRegistry::capabilities(D::vertica), (velm::DriverCapabilities{true, true, true, true, true, true}));
    EXPECT_EQ(DatabaseDriverRegistry::capabilities(D::sqlite),
              (velm::DriverCapabilities{false, true, true, false, false, true}));
    EXPECT_EQ(DatabaseDriverRegistry::capabilities(D::clickhouse),
              (velm::DriverCapabilities{true, false, false, false, true, false}));
}

TEST(DatabaseDriverRegistry, AnswersAgreeWithEachOtherForEveryDriver) {
    std::set<std::string> titles;
    for (D d : velm::allCases<D>()) {
        SCOPED_TRACE(std::string(velm::rawValue(d)));
        auto caps = DatabaseDriverRegistry::capabilities(d);
        // The free function and the registry must give the same answer, so callers may use either.
        EXPECT_EQ(caps, velm::capabilities(d));
        EXPECT_EQ(caps.supportsSSL, caps.supportsSchemas);
        EXPECT_EQ(caps.supportsSSH, DatabaseDriverRegistry::usesNetworkEndpoint(d));
        EXPECT_EQ(DatabaseDriverRegistry::usesSnowflakeAPI(d), DatabaseDriverRegistry::usesPrivateKey(d));
        EXPECT_NE(velm::title(d), velm::rawValue(d));
        titles.insert(velm::title(d));

        // Each wire family has its own form layout.
        L layout = DatabaseDriverRegistry::formLayout(d);
        // Comparing two truth values checks both directions: a driver of the wire family must have
        // the layout, and a driver with the layout must belong to the family.
        EXPECT_EQ(DatabaseDriverRegistry::usesPostgresWire(d), layout == L::postgresWire);
        EXPECT_EQ(DatabaseDriverRegistry::usesMySQLWire(d), layout == L::mysqlWire);
        EXPECT_EQ(DatabaseDriverRegistry::usesRedisWire(d), layout == L::redisWire);
        EXPECT_EQ(DatabaseDriverRegistry::usesTDSWire(d), layout == L::tdsWire);
        EXPECT_EQ(DatabaseDriverRegistry::usesMongoWire(d), layout == L::mongoWire);
        EXPECT_EQ(DatabaseDriverRegistry::usesCassandraWire(d), layout == L::cassandraWire);
        EXPECT_EQ(DatabaseDriverRegistry::usesOracleWire(d), layout == L::oracleWire);
        EXPECT_EQ(DatabaseDriverRegistry::usesSearchHTTP(d), layout == L::searchHTTP);
        EXPECT_EQ(DatabaseDriverRegistry::usesBigQueryAPI(d), layout == L::bigQueryAPI);
        EXPECT_EQ(DatabaseDriverRegistry::usesDynamoAPI(d), layout == L::dynamoAPI);
        EXPECT_EQ(DatabaseDriverRegistry::usesSnowflakeAPI(d), layout == L::snowflakeAPI);
        EXPECT_EQ(DatabaseDriverRegistry::usesLocalFile(d), layout == L::sqliteFile || layout == L::duckdbFile);

        // Port 0 marks exactly the drivers without a network port.
        bool portless = DatabaseDriverRegistry::usesLocalFile(d) || DatabaseDriverRegistry::usesSQLiteDialect(d);
        EXPECT_EQ(DatabaseDriverRegistry::defaultPort(d) == 0, portless);
        // A password is asked of network drivers only.
        if (DatabaseDriverRegistry::usesDatabasePassword(d)) {
            EXPECT_FALSE(portless);
        }
    }
    // Titles are collected in a set, so two drivers with the same title fail here, and so does a
    // driver added or removed without changing this number.
    EXPECT_EQ(titles.size(), 26u);
    EXPECT_TRUE(DatabaseDriverRegistry::usesPassphrase(D::sqlite));
    EXPECT_FALSE(DatabaseDriverRegistry::usesPassphrase(D::duckdb));
    EXPECT_FALSE(DatabaseDriverRegistry::usesDatabasePassword(D::redis));
    EXPECT_TRUE(DatabaseDriverRegistry::usesDatabasePassword(D::dynamodb));
}
