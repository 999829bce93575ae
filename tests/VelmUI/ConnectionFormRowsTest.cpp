// The rows the connection form shows for each driver, and the defaults of a new profile.
#include "VelmUI/ConnectionWindow/ConnectionFormRows.h"

#include "Model/DriverCatalogue.h"

#include <gtest/gtest.h>

#include <map>

namespace velm::ui {
namespace {

using D = DatabaseDriver;

// Pins down, driver by driver, what the form displays and what a new profile contains, using
// tables written out by hand. The first two tests flatten or search the result of driverRows() to
// compare labels, placeholders and trailing views, and the last one compares newProfile() with
// fixed values. Both tables are checked against the enum's own list of drivers, so a new driver
// fails until it has an entry in each.
std::vector<D> allDrivers() {
    std::vector<D> drivers;
    for (const auto& [driver, raw] : RawEnumTraits<D>::cases)
        drivers.push_back(driver);
    return drivers;
}

// "Label=placeholder" for each row, in order.
std::vector<std::string> describe(const std::vector<FormRow>& rows) {
    // Joining label and placeholder lets one comparison cover the text, the number and the order
    // of the rows. A row without a placeholder ends in "=", as in "SSL mode=".
    std::vector<std::string> out;
    for (const auto& row : rows)
        out.push_back(row.label + "=" + row.placeholder);
    return out;
}

// The rows shared by the drivers reached over a host and port. Only the database placeholder
// varies: Oracle asks for a "service name", the others for a "database name".
const std::vector<std::string> networkRows(const std::string& database) {
    return {"Host/Socket=127.0.0.1", "User=user name", "Password=password", "Database=" + database,
            "TLS SNI=TLS server name (SNI)", "SSL mode=", "SSL keys="};
}

// The MySQL family adds the server's public key file below the SSL files.
std::vector<std::string> mysqlRows() {
    auto rows = networkRows("database name");
    // The order counts in the comparison, so this row has to come last, after "SSL keys=".
    rows.push_back("Server key=");
    return rows;
}

TEST(ConnectionFormRowsTest, EveryDriverShowsItsLayoutsLabelsAndPlaceholders) {
    const std::vector<std::string> sqlite{"File path=file path...",
                                          "Passphrase=x'7A41C3E09B25D86F14E0A9C37B52F81D60E4A9B37C15D28'"};
    const std::vector<std::string> duckdb{"File path=file path...", "Bootstrap="};
    // Redis and Valkey have no "SSL keys" row, and their database is a numbered index, so they
    // cannot use networkRows().
    const std::vector<std::string> redis{"Host/Socket=127.0.0.1",        "User=ACL user (optional)",
                                         "Password=password",            "DB index=DB index (0)",
                                         "TLS SNI=TLS server name (SNI)", "SSL mode="};
    const std::vector<std::string> mongo{"Host/Socket=127.0.0.1",
                                         "User=user name (optional)",
                                         "Password=password",
                                         "Database=database name",
                                         "Connection URI=mongodb:// or mongodb+srv:// URI (optional override)",
                                         "TLS SNI=TLS server name (SNI)",
                                         "SSL mode="};
    // The label here is "Host" and not "Host/Socket", and there is neither a database nor an SNI
    // row.
    const std::vector<std::string> search{"Host=127.0.0.1", "User=user name (optional)", "Password=password",
                                          "Base URL override=https://search.example.com:9200 (optional override)",
                                          "SSL mode="};
    const std::map<D, std::vector<std::string>> expected{
        {D::sqlite, sqlite},
        {D::duckdb, duckdb},
        {D::postgresql, networkRows("database name")},
        {D::cockroachdb, networkRows("database name")},
        {D::redshift, networkRows("database name")},
        {D::greenplum, networkRows("database name")},
        {D::vertica, networkRows("database name")},
        {D::mysql, mysqlRows()},
        {D::mariadb, mysqlRows()},
        {D::singlestore, mysqlRows()},
        {D::sqlserver, networkRows("database name")},
        {D::azuresql, networkRows("database name")},
        {D::cassandra, networkRows("database name")},
        {D::scylladb, networkRows("database name")},
        {D::oracle, networkRows("service name")},
        {D::redis, redis},
        {D::valkey, redis},
        {D::libsql, {"URL=https://my-database-my-team.turso.io", "Auth token=API token"}},
        {D::clickhouse,
         {"HTTP URL=http://127.0.0.1:8123", "User=default", "Password=password", "Database=default", "SSL mode="}},
        {D::d1, {"Account ID=Cloudflare account ID", "Database ID=D1 database ID", "API token=API token"}},
        {D::mongodb, mongo},
        {D::snowflake,
         {"Account=xy12345.us-east-2.aws", "User=user name", "Password=password (optional with key pair)",
          "Private key=RSA private key PEM (optional)", "Warehouse=warehouse", "Database=database"}},
        {D::bigquery,
         {"Project ID=GCP project ID", "Dataset=dataset (optional)", "Service account JSON=Service account JSON key"}},
        {D::dynamodb,
         {"Region=us-east-1", "Access key ID=AWS access key ID", "Secret access key=AWS secret access key"}},
        {D::elasticsearch, search},
        {D::opensearch, search},
    };
    for (D driver : allDrivers()) {
        SCOPED_TRACE(title(driver));
        // Stops with the driver's title in the trace when the table lacks an entry. Without it,
        // at() would throw std::out_of_range and say less.
        ASSERT_TRUE(expected.count(driver));
        EXPECT_EQ(describe(driverRows(driver)), expected.at(driver));
    }
}

TEST(ConnectionFormRowsTest, TrailingViewsFollowTheDriver) {
    // Finds a row by its label and returns a copy of its trailing views. An empty list is a valid
    // answer for a row without any, so a missing row has to return something else, or the checks
    // against an empty list would pass for a row that is not there.
    auto trailing = [](D driver, const std::string& label) {
        for (const auto& row : driverRows(driver))
            if (row.label == label)
                return row.trailing;
        return std::vector<FormTrailing>{FormTrailing::sshPort}; // marks "no such row"
    };
    using T = FormTrailing;
    // The port placeholder is the driver's own default port.
    for (D driver : {D::postgresql, D::redshift, D::vertica, D::mysql, D::sqlserver, D::cassandra, D::oracle,
                     D::elasticsearch}) {
        // The port belongs to the first row, the host. Drivers from different layouts and families
        // are sampled here, not the whole list.
        const auto rows = driverRows(driver);
        EXPECT_EQ(rows[0].trailingPlaceholder, std::to_string(defaultPort(driver))) << title(driver);
    }
    EXPECT_EQ(trailing(D::postgresql, "SSL mode"), std::vector<T>{T::negotiation});
    EXPECT_EQ(trailing(D::vertica, "SSL mode"), std::vector<T>{T::negotiation});
    // The SSL mode row exists for SQL Server but carries no negotiation choice, unlike PostgreSQL
    // and Vertica above.
    EXPECT_EQ(trailing(D::sqlserver, "SSL mode"), std::vector<T>{});
    EXPECT_EQ(trailing(D::clickhouse, "Password"), std::vector<T>{});
    EXPECT_EQ(trailing(D::clickhouse, "Database"), std::vector<T>{});
    EXPECT_EQ(trailing(D::duckdb, "Bootstrap"), std::vector<T>{T::bootstrap});
    EXPECT_EQ(trailing(D::snowflake, "Warehouse"), std::vector<T>{T::role});
    EXPECT_EQ(trailing(D::snowflake, "Database"), std::vector<T>{T::schema});

    EXPECT_EQ(otherOptions(D::sqlserver), std::vector<FormOption>{FormOption::loadSystemSchemas});
    // Only the number of options is fixed here, so swapping one for another would go unnoticed by
    // this line.
    EXPECT_EQ(otherOptions(D::vertica).size(), 3u);
    EXPECT_TRUE(otherOptions(D::redis).empty());
    EXPECT_EQ(title(FormOption::poolerMode), "PgBouncer / pooler mode (simple protocol)");
}

TEST(ConnectionFormRowsTest, ANewProfileHasItsDriversDefaults) {
    struct Expected {
        std::string user, database;
        std::int64_t port;
    };
    // Stands for the login name passed to newProfile(). It is a fixed text so that the result does
    // not depend on who runs the tests.
    const std::string me = "mochi";
    // Many server drivers start with the login name as both user and database, so PostgreSQL gives
    // "mochi", "mochi" and 5432. Redis starts with no user and index "0", and MongoDB with the
    // database "admin". Drivers without a port of their own, such as SQLite or Snowflake, still
    // carry 5432, so a port in a profile does not mean that its driver uses one.
    const std::map<D, Expected> table{
        {D::postgresql, {me, me, 5432}},   {D::cockroachdb, {me, me, 5432}}, {D::greenplum, {me, me, 5432}},
        {D::redshift, {me, me, 5439}},     {D::vertica, {me, me, 5433}},     {D::mysql, {me, me, 3306}},
        {D::mariadb, {me, me, 3306}},      {D::singlestore, {me, me, 3306}}, {D::sqlserver, {me, me, 1433}},
        {D::azuresql, {me, me, 1433}},     {D::cassandra, {me, me, 9042}},   {D::scylladb, {me, me, 9042}},
        {D::mongodb, {me, "admin", 27017}}, {D::redis, {"", "0", 6379}},     {D::valkey, {"", "0", 6379}},
        {D::elasticsearch, {"", "", 9200}}, {D::opensearch, {"", "", 9200}}, {D::oracle, {"", "", 1521}},
        {D::snowflake, {"", "", 5432}},    {D::dynamodb, {"", "", 5432}},    {D::sqlite, {"", "", 5432}},
        {D::duckdb, {"", "", 5432}},       {D::libsql, {"", "", 5432}},      {D::d1, {"", "", 5432}},
        {D::clickhouse, {"", "", 5432}},   {D::bigquery, {"", "", 5432}},
    };
    // The id and the time are passed in and not created by newProfile(), which is what makes an
    // exact comparison possible below.
    const UUID id = UUID::random();
    const Date now = std::chrono::system_clock::now();
    for (D driver : allDrivers()) {
        SCOPED_TRACE(title(driver));
        // Guards the at() calls below, which would throw for a driver without an entry.
        ASSERT_TRUE(table.count(driver));
        const SavedConnection p = newProfile(driver, id, now, me);
        EXPECT_EQ(p.user, table.at(driver).user);
        EXPECT_EQ(p.databaseName, table.at(driver).database);
        EXPECT_EQ(p.port, table.at(driver).port);
        EXPECT_EQ(p.id, id);
        EXPECT_EQ(p.createdAt, now);
        // The same host is set for drivers that never show a host row, such as SQLite.
        EXPECT_EQ(p.host, "127.0.0.1");
        EXPECT_EQ(p.passwordStorage, PasswordStorage::keychain);
        EXPECT_EQ(p.sslMode, SSLMode::prefer);
        EXPECT_FALSE(p.ssh.enabled);
        EXPECT_EQ(p.ssh.port, 22);
        // The name is left for the user to enter, and the form refuses to save until that is done.
        EXPECT_EQ(p.name, "");
        // Two fields have a default for a single driver: the schema for Snowflake and the region
        // for DynamoDB. For the others they must stay empty.
        EXPECT_EQ(p.schemaName, driver == D::snowflake ? "PUBLIC" : "");
        EXPECT_EQ(p.awsRegion, driver == D::dynamodb ? "us-east-1" : "");
    }
}

} // namespace
} // namespace velm::ui
