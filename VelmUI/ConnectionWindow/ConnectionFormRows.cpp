/*
 * Describes the connection form as data: lists of rows chosen by the driver's form layout, where a
 * row has a label, a main control with its hint, and optional trailing controls with a text of
 * their own. Further functions list the extra switches and supply the starting values of a new
 * profile. They share no state, but they must agree with ConnectionFormController::collect, which
 * picks the fields to read back by the same layout. A control added to a layout here has to be
 * read there too before its value reaches the profile.
 */
#include "VelmUI/ConnectionWindow/ConnectionFormRows.h"

#include "Databases/DatabaseDriverRegistry.h"

namespace velm::ui {

using C = FormControl;
using T = FormTrailing;

std::vector<FormRow> commonRows() {
    return {
        {"Name", C::name, "Mochi", {}, ""},
        {"Status Color", C::statusColor, "", {T::tag}, "Tag"},
        {"Safe Mode", C::safeMode, "", {}, ""},
    };
}

// Governs three things together: the negotiation selector, the extra options, and whether collect
// stores the negotiation choice. A driver not listed counts as outside the family, so a new
// PostgreSQL-like driver must be added by hand.
bool isPostgresFamily(DatabaseDriver driver) {
    switch (driver) {
    case DatabaseDriver::postgresql:
    case DatabaseDriver::cockroachdb:
    case DatabaseDriver::redshift:
    case DatabaseDriver::greenplum:
    case DatabaseDriver::vertica:
        return true;
    default:
        return false;
    }
}

namespace {

std::string portText(DatabaseDriver driver) {
    return std::to_string(DatabaseDriverRegistry::defaultPort(driver));
}

// Serves the five wire layouts grouped in driverRows, with small differences by driver: Oracle
// asks for a service name, and the PostgreSQL family gains the negotiation selector. The port hint
// is the registry default, which collect also uses when the port is left blank.
std::vector<FormRow> networkSQLRows(DatabaseDriver driver) {
    const bool postgres = isPostgresFamily(driver);
    std::vector<FormRow> rows{
        {"Host/Socket", C::host, "127.0.0.1", {T::port}, portText(driver)},
        {"User", C::user, "user name", {T::otherOptions}, ""},
        {"Password", C::password, "password", {T::passwordMode}, ""},
        {"Database", C::database, driver == DatabaseDriver::oracle ? "service name" : "database name", {T::bootstrap},
         ""},
        {"TLS SNI", C::tlsServerName, "TLS server name (SNI)", {}, ""},
        {"SSL mode", C::sslMode, "", postgres ? std::vector<T>{T::negotiation} : std::vector<T>{}, ""},
        {"SSL keys", C::sslKeys, "", {}, ""},
    };
    // Without TLS, the MySQL logins that send the password itself encrypt it with this key only.
    if (DatabaseDriverRegistry::formLayout(driver) == ConnectionFormLayout::mysqlWire)
        rows.push_back({"Server key", C::serverPublicKey, "", {}, ""});
    return rows;
}

} // namespace

// The switch has no default label, so a compiler that warns about unhandled enumerators can point
// here when a layout is added. Until it has a case, such a layout gets the empty list at the end.
std::vector<FormRow> driverRows(DatabaseDriver driver) {
    switch (DatabaseDriverRegistry::formLayout(driver)) {
    case ConnectionFormLayout::sqliteFile:
        return {
            {"File path", C::filePath, "file path...", {T::fileButtons}, ""},
            {"Passphrase", C::passphrase, "x'7A41C3E09B25D86F14E0A9C37B52F81D60E4A9B37C15D28'", {T::bootstrap}, ""},
        };
    // There is no passphrase field here to carry the bootstrap control, so an empty label takes
    // the main place in that row.
    case ConnectionFormLayout::duckdbFile:
        return {
            {"File path", C::filePath, "file path...", {T::fileButtons}, ""},
            {"Bootstrap", C::emptyLabel, "", {T::bootstrap}, ""},
        };
    case ConnectionFormLayout::postgresWire:
    case ConnectionFormLayout::mysqlWire:
    case ConnectionFormLayout::tdsWire:
    case ConnectionFormLayout::cassandraWire:
    case ConnectionFormLayout::oracleWire:
        return networkSQLRows(driver);
    // The database field holds a numeric index here, and there are no rows for SSL key files.
    case ConnectionFormLayout::redisWire:
        return {
            {"Host/Socket", C::host, "127.0.0.1", {T::port}, "6379"},
            {"User", C::user, "ACL user (optional)", {}, ""},
            {"Password", C::password, "password", {T::passwordMode}, ""},
            {"DB index", C::database, "DB index (0)", {}, ""},
            {"TLS SNI", C::tlsServerName, "TLS server name (SNI)", {}, ""},
            {"SSL mode", C::sslMode, "", {}, ""},
        };
    case ConnectionFormLayout::httpSQL:
        // The password has no storage selector in this layout, in step with collect, which leaves
        // passwordStorage as stored.
        if (driver == DatabaseDriver::clickhouse)
            return {
                {"HTTP URL", C::httpURL, "http://127.0.0.1:8123", {}, ""},
                {"User", C::user, "default", {}, ""},
                {"Password", C::password, "password", {}, ""},
                {"Database", C::database, "default", {}, ""},
                {"SSL mode", C::sslMode, "", {}, ""},
            };
        return {
            {"URL", C::httpURL, "https://my-database-my-team.turso.io", {}, ""},
            {"Auth token", C::apiToken, "API token", {T::bootstrap}, ""},
        };
    case ConnectionFormLayout::cloudflareD1:
        return {
            {"Account ID", C::accountID, "Cloudflare account ID", {}, ""},
            {"Database ID", C::d1DatabaseID, "D1 database ID", {}, ""},
            {"API token", C::apiToken, "API token", {T::bootstrap}, ""},
        };
    // The URI travels in the httpURL field. When it is filled in, collect accepts an empty host.
    case ConnectionFormLayout::mongoWire:
        return {
            {"Host/Socket", C::host, "127.0.0.1", {T::port}, "27017"},
            {"User", C::user, "user name (optional)", {}, ""},
            {"Password", C::password, "password", {T::passwordMode}, ""},
            {"Database", C::database, "database name", {}, ""},
            {"Connection URI", C::httpURL, "mongodb:// or mongodb+srv:// URI (optional override)", {}, ""},
            {"TLS SNI", C::tlsServerName, "TLS server name (SNI)", {}, ""},
            {"SSL mode", C::sslMode, "", {}, ""},
        };
    // The account identifier travels in the host field, which collect requires for this layout.
    case ConnectionFormLayout::snowflakeAPI:
        return {
            {"Account", C::host, "xy12345.us-east-2.aws", {}, ""},
            {"User", C::user, "user name", {}, ""},
            {"Password", C::password, "password (optional with key pair)", {T::passwordMode}, ""},
            {"Private key", C::privateKey, "RSA private key PEM (optional)", {}, ""},
            {"Warehouse", C::warehouse, "warehouse", {T::role}, "role (optional)"},
            {"Database", C::database, "database", {T::schema}, "schema (default PUBLIC)"},
        };
    // The dataset travels as the database name, and the key's JSON as the API token secret.
    case ConnectionFormLayout::bigQueryAPI:
        return {
            {"Project ID", C::gcpProject, "GCP project ID", {}, ""},
            {"Dataset", C::database, "dataset (optional)", {}, ""},
            {"Service account JSON", C::apiToken, "Service account JSON key", {}, ""},
        };
    case ConnectionFormLayout::dynamoAPI:
        return {
            {"Region", C::region, "us-east-1", {}, ""},
            {"Access key ID", C::user, "AWS access key ID", {}, ""},
            {"Secret access key", C::password, "AWS secret access key", {T::passwordMode}, ""},
        };
    // There is no database row, which is why collect reads the database for MongoDB alone in the
    // branch the two layouts share.
    case ConnectionFormLayout::searchHTTP:
        return {
            {"Host", C::host, "127.0.0.1", {T::port}, portText(driver)},
            {"User", C::user, "user name (optional)", {}, ""},
            {"Password", C::password, "password", {T::passwordMode}, ""},
            {"Base URL override", C::httpURL, "https://search.example.com:9200 (optional override)", {}, ""},
            {"SSL mode", C::sslMode, "", {}, ""},
        };
    }
    return {};
}

// The port hint of 22 matches the fallback in collect, so a blank SSH port gives what the hint
// shows.
std::vector<FormRow> sshRows() {
    return {
        {"Host", C::sshHost, "SSH host", {T::sshPort}, "22"},
        {"User", C::sshUser, "SSH user", {}, ""},
        {"Identity file", C::sshIdentity, "Identity file", {T::chooseIdentity}, ""},
        {"Password", C::sshPassword, "SSH password", {}, ""},
    };
}

// The layouts listed are those built by networkSQLRows, whose User row carries the otherOptions
// control. PostgreSQL gets all three options, while MySQL gets just the system schemas one.
std::vector<FormOption> otherOptions(DatabaseDriver driver) {
    switch (DatabaseDriverRegistry::formLayout(driver)) {
    case ConnectionFormLayout::postgresWire:
    case ConnectionFormLayout::mysqlWire:
    case ConnectionFormLayout::tdsWire:
    case ConnectionFormLayout::cassandraWire:
    case ConnectionFormLayout::oracleWire:
        if (isPostgresFamily(driver))
            return {FormOption::loadSystemSchemas, FormOption::disableChannelBinding, FormOption::poolerMode};
        return {FormOption::loadSystemSchemas};
    default:
        return {};
    }
}

std::string title(FormOption option) {
    switch (option) {
    case FormOption::loadSystemSchemas:
        return "Load system schemas";
    case FormOption::disableChannelBinding:
        return "Disable channel binding";
    case FormOption::poolerMode:
        return "PgBouncer / pooler mode (simple protocol)";
    }
    return "";
}

// The id, time and user name come in as arguments, so nothing here reads the clock or the
// environment. Common defaults are set first and the switch then overrides them, so the two steps
// cannot be swapped.
SavedConnection newProfile(DatabaseDriver driver, const UUID& id, Date now, const std::string& userName) {
    SavedConnection p;
    p.id = id;
    p.driver = driver;
    p.statusColor = StatusColor::green;
    p.safeMode = SafeMode::silent;
    p.host = "127.0.0.1";
    // A starting value that stays for drivers whose case sets no port, such as Snowflake, DynamoDB
    // and the last group.
    p.port = 5432;
    p.passwordStorage = PasswordStorage::keychain;
    p.sslMode = SSLMode::prefer;
    p.sslNegotiation = SSLNegotiation::postgres;
    p.ssh = SSHSettings{false, "", 22, "", ""};
    p.createdAt = now;
    using D = DatabaseDriver;
    // Uses the login name for both user and database: for PostgreSQL and "ana" the profile starts
    // with user "ana", database "ana" and port 5432.
    auto named = [&](std::int64_t port) {
        p.user = userName;
        p.databaseName = userName;
        p.port = port;
    };
    switch (driver) {
    case D::postgresql:
    case D::cockroachdb:
    case D::greenplum:
        named(5432);
        break;
    case D::redshift:
        named(5439);
        break;
    case D::vertica:
        named(5433);
        break;
    case D::mysql:
    case D::mariadb:
    case D::singlestore:
        named(3306);
        break;
    case D::sqlserver:
    case D::azuresql:
        named(1433);
        break;
    case D::cassandra:
    case D::scylladb:
        named(9042);
        break;
    case D::mongodb:
        named(27017);
        // Must follow named, which has just set the database to the user name. The user itself
        // stays as named set it.
        p.databaseName = "admin";
        break;
    case D::redis:
    case D::valkey:
        // The database name is the index as text, matching the DB index row. No user is filled in,
        // as the ACL user is optional.
        p.databaseName = "0";
        p.port = 6379;
        break;
    case D::elasticsearch:
    case D::opensearch:
        p.port = 9200;
        break;
    case D::oracle:
        p.port = 1521;
        break;
    case D::snowflake:
        p.schemaName = "PUBLIC";
        break;
    case D::dynamodb:
        p.awsRegion = "us-east-1";
        break;
    case D::sqlite:
    case D::duckdb:
    case D::libsql:
    case D::d1:
    case D::clickhouse:
    case D::bigquery:
        break;
    }
    return p;
}

} // namespace velm::ui
