/*
 * Supplies the labels of the connection settings and the behaviour of the profile record. Both
 * legacy() and setPath() pass a path through checkFilePath() before storing it, so a refused path
 * never reaches filePath by these routes. endpoint() picks, by driver, the fields that say where
 * the profile points and joins them into one line, which path() reuses for drivers without a file.
 */
#include "Model/SavedConnection.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Model/DriverCatalogue.h"

namespace velm {

std::string title(SafeMode mode) {
    switch (mode) {
    case SafeMode::silent:
        return "Silent Mode - Send queries to the server without any warnings";
    case SafeMode::alertAll:
        return "Alert Mode 1 - Warn before sending queries to the server";
    case SafeMode::alertWrites:
        return "Alert Mode 2 - Warn before sending queries to the server except SELECT/EXPLAIN/SHOW queries";
    case SafeMode::safeAll:
        return "Safe Mode 1 - Prompt for password before sending queries to the server";
    case SafeMode::safeWrites:
        return "Safe Mode 2 - Prompt for password before sending queries to the server except SELECT/EXPLAIN/SHOW "
               "queries";
    }
    // Only a value outside the enumerators gets here and yields an empty label; the switches in
    // the other title functions end the same way.
    return {};
}

std::string shortTitle(SafeMode mode) {
    switch (mode) {
    case SafeMode::silent:
        return "Silent";
    case SafeMode::alertAll:
        return "Alert all queries";
    case SafeMode::alertWrites:
        return "Alert changes";
    case SafeMode::safeAll:
        return "Password for all queries";
    case SafeMode::safeWrites:
        return "Password for changes";
    }
    return {};
}

std::string title(PasswordStorage storage) {
    switch (storage) {
    case PasswordStorage::none:
        return "No password";
    case PasswordStorage::ask:
        return "Ask every time";
    case PasswordStorage::keychain:
        return "Store in keyring";
    }
    return {};
}

std::string title(SSLMode mode) {
    switch (mode) {
    case SSLMode::disable:
        return "DISABLE";
    case SSLMode::allow:
        return "ALLOW";
    case SSLMode::prefer:
        return "PREFER";
    case SSLMode::require:
        return "REQUIRE";
    case SSLMode::verifyCA:
        return "VERIFY-CA";
    case SSLMode::verifyFull:
        return "VERIFY-FULL";
    }
    return {};
}

std::string title(SSLNegotiation negotiation) {
    // Anything other than direct is labelled "POSTGRES", so a third enumerator would need its own
    // branch.
    return negotiation == SSLNegotiation::direct ? "DIRECT" : "POSTGRES";
}

SavedConnection SavedConnection::legacy(const UUID& id, std::string name, std::string path, std::string startupSQL,
                                        Date createdAt) {
    // Checked first, while path still holds its text; it is moved from below.
    checkFilePath(path);
    SavedConnection c;
    c.id = id;
    c.name = std::move(name);
    c.filePath = std::move(path);
    c.bootstrapSQL = std::move(startupSQL);
    c.createdAt = createdAt;
    return c;
}

void SavedConnection::checkFilePath(const std::string& path) {
    if (!unicode::isValidUTF8(path))
        throw VelmError::message("The file path is not valid UTF-8, so it cannot be kept in a connection. "
                                 "Rename the file or its folder and try again.");
}

void SavedConnection::setPath(std::string value) {
    // Throws before the assignment, so a refused path leaves the old filePath in place.
    checkFilePath(value);
    filePath = std::move(value);
}

std::string SavedConnection::endpoint() const {
    // The usual network form: user "ann", host "db", port 5432 and database "shop" give
    // "ann@db:5432/shop". An empty user or database drops its separator as well, leaving
    // "db:5432".
    auto network = [this] {
        std::string out;
        if (!user.empty())
            out += user + "@";
        out += host + ":" + std::to_string(port);
        if (!databaseName.empty())
            out += "/" + databaseName;
        return out;
    };
    switch (driver) {
    case DatabaseDriver::sqlite:
    case DatabaseDriver::duckdb:
        return filePath;
    case DatabaseDriver::libsql:
    case DatabaseDriver::clickhouse:
        return httpURL;
    case DatabaseDriver::d1:
        return "d1:" + cloudflareDatabaseID;
    case DatabaseDriver::redis:
    case DatabaseDriver::valkey: {
        std::string out;
        if (!user.empty())
            out += user + "@";
        out += host + ":" + std::to_string(port);
        if (!databaseName.empty())
            out += "#" + databaseName;
        return out;
    }
    case DatabaseDriver::mongodb:
    case DatabaseDriver::elasticsearch:
    case DatabaseDriver::opensearch: {
        // A URL takes precedence over host and port; one that is empty after trimming counts as
        // not set.
        std::string url = unicode::trimmed(httpURL);
        return url.empty() ? network() : url;
    }
    case DatabaseDriver::snowflake: {
        // The port is left out, and httpURL stands in when there is no host.
        std::string out = user + "@" + (host.empty() ? httpURL : host);
        if (!databaseName.empty())
            out += "/" + databaseName;
        return out;
    }
    case DatabaseDriver::bigquery: {
        // The parentheses matter: without them the prefix would join the condition and the choice
        // would go wrong. With no project the user is shown instead.
        std::string out = "bigquery:" + (gcpProjectID.empty() ? user : gcpProjectID);
        if (!databaseName.empty())
            out += "/" + databaseName;
        return out;
    }
    case DatabaseDriver::dynamodb:
        return "dynamodb://" + (awsRegion.empty() ? host : awsRegion);
    // Covers the remaining host-and-port drivers such as postgresql and mysql. A new driver lands
    // here silently, so one addressed in another way needs a case of its own.
    default:
        return network();
    }
}

DriverCapabilities SavedConnection::capabilities() const {
    // The velm:: qualifier is needed, because the plain name would find this member function and
    // not the catalogue's.
    return velm::capabilities(driver);
}

std::string SavedConnection::path() const {
    if (driver == DatabaseDriver::sqlite || driver == DatabaseDriver::duckdb)
        return filePath;
    return endpoint();
}

} // namespace velm
