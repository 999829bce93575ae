#pragma once

#include "Base/Date.h"
#include "Base/RawEnum.h"
#include "Base/UUID.h"
#include "Model/DriverCapabilities.h"

#include <cstdint>
#include <string>

namespace velm {

// The kind of database, in the order a new profile offers them.
enum class DatabaseDriver {
    sqlite,
    postgresql,
    cockroachdb,
    redshift,
    greenplum,
    libsql,
    d1,
    clickhouse,
    duckdb,
    mysql,
    mariadb,
    singlestore,
    redis,
    valkey,
    sqlserver,
    azuresql,
    mongodb,
    cassandra,
    scylladb,
    vertica,
    snowflake,
    bigquery,
    dynamodb,
    elasticsearch,
    opensearch,
    oracle,
};

// The colour mark of a profile in the welcome window.
enum class StatusColor { green, mint, gray, blue, yellow, pink };

// What a workspace window does before it sends statements.
enum class SafeMode { silent, alertAll, alertWrites, safeAll, safeWrites };

// Where the database password comes from when a profile is opened.
enum class PasswordStorage { none, ask, keychain };

// The TLS requirement of network drivers, named after PostgreSQL's sslmode values.
enum class SSLMode { disable, allow, prefer, require, verifyCA, verifyFull };

// How the PostgreSQL client starts TLS: its own SSL request first, or TLS from the first byte.
enum class SSLNegotiation { postgres, direct };

std::string title(SafeMode mode);
std::string shortTitle(SafeMode mode);
std::string title(PasswordStorage storage);
std::string title(SSLMode mode);
std::string title(SSLNegotiation negotiation);

// The SSH tunnel of a profile.
struct SSHSettings {
    bool enabled = false;
    std::string host;
    std::int64_t port = 22;
    std::string user;
    std::string identityFile; // private-key file; empty when none

    friend bool operator==(const SSHSettings&, const SSHSettings&) = default;
};

// The connection profile: one flat record for every kind of database; each driver reads the
// fields that concern it. Secrets are not fields: they live in the keychain under `id`.
struct SavedConnection {
    UUID id;
    std::string name;
    DatabaseDriver driver = DatabaseDriver::sqlite;
    StatusColor statusColor = StatusColor::green;
    std::string tag;
    SafeMode safeMode = SafeMode::silent;
    std::string filePath;
    std::string host = "127.0.0.1";
    std::int64_t port = 5432;
    std::string user;
    std::string databaseName;
    PasswordStorage passwordStorage = PasswordStorage::keychain;
    SSLMode sslMode = SSLMode::prefer;
    SSLNegotiation sslNegotiation = SSLNegotiation::postgres;
    std::string sslKeyPath;
    std::string sslCertPath;
    std::string sslCAPath;
    // The MySQL family: the PEM file of the server's RSA public key, which lets a login that sends the
    // password itself (caching_sha2_password's full exchange, sha256_password) run without TLS.
    std::string serverPublicKeyPath;
    bool loadSystemSchemas = false;
    bool disableChannelBinding = false;
    std::string tlsServerName;
    bool disableNamedPreparedStatements = false;
    std::string httpURL;
    std::string cloudflareAccountID;
    std::string cloudflareDatabaseID;
    std::string snowflakeWarehouse;
    std::string snowflakeRole;
    std::string awsRegion;
    std::string gcpProjectID;
    std::string schemaName;
    SSHSettings ssh;
    std::string bootstrapSQL;
    Date createdAt{};

    // The legacy form: a sqlite profile for `path` with every other field at its legacy value
    // (the member defaults above). Throws VelmError for a path that is not UTF-8 (see setPath).
    static SavedConnection legacy(const UUID& id, std::string name, std::string path, std::string startupSQL,
                                  Date createdAt);

    // Where the profile points, as one line for display and comparison; never connected to.
    std::string endpoint() const;
    // The legacy name of the file path: `filePath` for sqlite and duckdb, `endpoint()` otherwise.
    std::string path() const;
    // Linux file names are bytes, but profiles are saved as JSON text: a path that is not valid UTF-8
    // is refused with a VelmError sentence.
    void setPath(std::string value);
    static void checkFilePath(const std::string& path);
    // The catalogue's capabilities of the profile's driver.
    DriverCapabilities capabilities() const;
    const std::string& startupSQL() const { return bootstrapSQL; }
    void setStartupSQL(std::string value) { bootstrapSQL = std::move(value); }

    friend bool operator==(const SavedConnection&, const SavedConnection&) = default;
};

template <> struct RawEnumTraits<DatabaseDriver> {
    using D = DatabaseDriver;
    static constexpr std::array<std::pair<D, std::string_view>, 26> cases{{
        {D::sqlite, "sqlite"},
        {D::postgresql, "postgresql"},
        {D::cockroachdb, "cockroachdb"},
        {D::redshift, "redshift"},
        {D::greenplum, "greenplum"},
        {D::libsql, "libsql"},
        {D::d1, "d1"},
        {D::clickhouse, "clickhouse"},
        {D::duckdb, "duckdb"},
        {D::mysql, "mysql"},
        {D::mariadb, "mariadb"},
        {D::singlestore, "singlestore"},
        {D::redis, "redis"},
        {D::valkey, "valkey"},
        {D::sqlserver, "sqlserver"},
        {D::azuresql, "azuresql"},
        {D::mongodb, "mongodb"},
        {D::cassandra, "cassandra"},
        {D::scylladb, "scylladb"},
        {D::vertica, "vertica"},
        {D::snowflake, "snowflake"},
        {D::bigquery, "bigquery"},
        {D::dynamodb, "dynamodb"},
        {D::elasticsearch, "elasticsearch"},
        {D::opensearch, "opensearch"},
        {D::oracle, "oracle"},
    }};
};

template <> struct RawEnumTraits<StatusColor> {
    using C = StatusColor;
    static constexpr std::array<std::pair<C, std::string_view>, 6> cases{{
        {C::green, "green"},
        {C::mint, "mint"},
        {C::gray, "gray"},
        {C::blue, "blue"},
        {C::yellow, "yellow"},
        {C::pink, "pink"},
    }};
};

template <> struct RawEnumTraits<SafeMode> {
    using S = SafeMode;
    static constexpr std::array<std::pair<S, std::string_view>, 5> cases{{
        {S::silent, "silent"},
        {S::alertAll, "alertAll"},
        {S::alertWrites, "alertWrites"},
        {S::safeAll, "safeAll"},
        {S::safeWrites, "safeWrites"},
    }};
};

template <> struct RawEnumTraits<PasswordStorage> {
    using P = PasswordStorage;
    static constexpr std::array<std::pair<P, std::string_view>, 3> cases{{
        {P::none, "none"},
        {P::ask, "ask"},
        {P::keychain, "keychain"},
    }};
};

template <> struct RawEnumTraits<SSLMode> {
    using M = SSLMode;
    static constexpr std::array<std::pair<M, std::string_view>, 6> cases{{
        {M::disable, "disable"},
        {M::allow, "allow"},
        {M::prefer, "prefer"},
        {M::require, "require"},
        {M::verifyCA, "verifyCA"},
        {M::verifyFull, "verifyFull"},
    }};
};

template <> struct RawEnumTraits<SSLNegotiation> {
    using N = SSLNegotiation;
    static constexpr std::array<std::pair<N, std::string_view>, 2> cases{{
        {N::postgres, "postgres"},
        {N::direct, "direct"},
    }};
};

} // namespace velm
