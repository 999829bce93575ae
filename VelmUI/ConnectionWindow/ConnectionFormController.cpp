/*
 * Moves a connection profile through its form: fill copies the profile and its keychain secrets
 * into plain values, the panel handlers edit those values, and collect validates them and builds a
 * new profile. testConnection and save both start from collect, then open the profile or store its
 * secrets and call the owner's callbacks. The working profile and the form values live side by
 * side, and typed text reaches the profile when collect succeeds. The owner must therefore copy
 * its controls into the values before calling an action.
 */
#include "VelmUI/ConnectionWindow/ConnectionFormController.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Databases/DatabaseDriverRegistry.h"
#include "Store/KeychainStore.h"
#include "VelmUI/ConnectionWindow/ConnectionFormRows.h"
#include "VelmUI/UIHelpers.h"

#include <charconv>
#include <cstdlib>
#include <filesystem>

namespace velm::ui {

using unicode::trimmed;

namespace {

// Gives the position of a value in its enum's case table, which is the number the form values
// hold. A value missing from the table gives 0, the first case. caseAt is the inverse, so both
// must read the same table.
template <typename E> int indexOf(E value) {
    const auto& cases = RawEnumTraits<E>::cases;
    for (std::size_t i = 0; i < cases.size(); ++i)
        if (cases[i].first == value)
            return static_cast<int>(i);
    return 0;
}

// An index outside the table, such as the -1 a Qt combo box reports for no selection, gives the
// first case. The table needs at least one entry for that.
template <typename E> E caseAt(int index) {
    const auto& cases = RawEnumTraits<E>::cases;
    if (index < 0 || static_cast<std::size_t>(index) >= cases.size())
        return cases[0].first;
    return cases[static_cast<std::size_t>(index)].first;
}

// A decimal integer exactly as typed (no spaces or signs), else `fallback`.
std::int64_t portOr(const std::string& text, std::int64_t fallback) {
    std::int64_t value = 0;
    if (text.empty())
        return fallback;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    // Both checks are needed: from_chars reports no error for "5432x" but stops at the x, while a
    // number too large for 64 bits sets the error.
    if (error != std::errc() || end != text.data() + text.size())
        return fallback;
    return value;
}

// With HOME set to /home/me, "~/a.db" becomes "/home/me/a.db". A path such as "~other/a.db" comes
// back unchanged, and so does "~/a.db" when HOME is unset.
std::string expandTilde(const std::string& path) {
    if (path == "~" || path.starts_with("~/")) {
        if (const char* home = std::getenv("HOME"))
            return std::string(home) + path.substr(1);
    }
    return path;
}

} // namespace

// The dialog service is held by reference, so it must outlive the controller.
ConnectionFormController::ConnectionFormController(SavedConnection connection, std::vector<std::string> tags,
                                                   DialogService& dialogs, DatabaseOpener opener)
    : connection_(std::move(connection)), tags_(std::move(tags)), dialogs_(dialogs), opener_(std::move(opener)) {
    fill();
}

std::string ConnectionFormController::windowTitle() const {
    return title(connection_.driver) + " Connection";
}

bool ConnectionFormController::sshAvailable() const {
    return DatabaseDriverRegistry::capabilities(connection_.driver).supportsSSH;
}

void ConnectionFormController::fill() {
    const auto& c = connection_;
    FormValues v;
    v.name = c.name;
    v.tag = c.tag;
    v.safeMode = indexOf(c.safeMode);
    v.filePath = c.filePath;
    v.host = c.host;
    v.port = std::to_string(c.port);
    v.user = c.user;
    v.passwordMode = indexOf(c.passwordStorage);
    v.database = c.databaseName;
    v.sslMode = indexOf(c.sslMode);
    v.negotiation = indexOf(c.sslNegotiation);
    v.loadSystemSchemas = c.loadSystemSchemas;
    v.disableChannelBinding = c.disableChannelBinding;
    v.poolerMode = c.disableNamedPreparedStatements;
    v.bootstrap = c.bootstrapSQL;
    v.sshOn = c.ssh.enabled;
    v.sshHost = c.ssh.host;
    v.sshPort = std::to_string(c.ssh.port);
    v.sshUser = c.ssh.user;
    v.sshIdentity = c.ssh.identityFile;
    v.httpURL = c.httpURL;
    v.accountID = c.cloudflareAccountID;
    v.d1DatabaseID = c.cloudflareDatabaseID;
    v.warehouse = c.snowflakeWarehouse;
    v.role = c.snowflakeRole;
    v.region = c.awsRegion;
    v.gcpProject = c.gcpProjectID;
    v.schema = c.schemaName;
    v.tlsServerName = c.tlsServerName;
    v.sslKeyPath = c.sslKeyPath;
    v.sslCertPath = c.sslCertPath;
    v.sslCAPath = c.sslCAPath;
    v.serverPublicKeyPath = c.serverPublicKeyPath;
    // A missing keychain item shows as an empty field. This account name is derived from the
    // profile's id, so the id must be settled before the controller is built.
    v.passphrase = KeychainStore::load(KeychainStore::passphraseAccount(c.id)).value_or("");
    v.password = KeychainStore::password(c);
    v.sshPassword = KeychainStore::load(KeychainStore::sshAccount(c.id)).value_or("");
    v.apiToken = KeychainStore::apiToken(c);
    v.privateKey = KeychainStore::privateKey(c);
    values_ = std::move(v);
}

// The profile's flag is the one that sshBoxVisible and collect read. sshOn mirrors it for the
// window, so changing sshOn alone does not alter the collected profile.
void ConnectionFormController::toggleSSH() {
    connection_.ssh.enabled = !connection_.ssh.enabled;
    values_.sshOn = connection_.ssh.enabled;
    emit valuesChanged();
}

void ConnectionFormController::chooseFile(bool create) {
    auto path = create ? dialogs_.saveFile("database.sqlite") : dialogs_.openFile(DialogService::FileKind::database);
    if (!path || path->empty())
        return;
    values_.filePath = *path;
    // The stem drops the folder and the last extension, so "/data/shop.sqlite" gives "shop". A
    // name already entered is kept.
    if (values_.name.empty())
        values_.name = std::filesystem::path(*path).stem().string();
    emit valuesChanged();
}

void ConnectionFormController::chooseIdentity() {
    if (auto path = dialogs_.openFile(DialogService::FileKind::any); path && !path->empty()) {
        values_.sshIdentity = *path;
        emit valuesChanged();
    }
}

// sslButtonTitle must map the slots the same way, or a button would show another file's name. A
// cancelled panel leaves the stored path alone and emits nothing.
void ConnectionFormController::chooseSSL(int slot) {
    auto path = dialogs_.openFile(DialogService::FileKind::any);
    if (!path || path->empty())
        return;
    (slot == 1 ? values_.sslKeyPath : slot == 2 ? values_.sslCertPath : values_.sslCAPath) = *path;
    emit valuesChanged();
}

void ConnectionFormController::clearSSL() {
    values_.sslKeyPath.clear();
    values_.sslCertPath.clear();
    values_.sslCAPath.clear();
    emit valuesChanged();
}

std::string ConnectionFormController::sslButtonTitle(int slot) const {
    const std::string& path = slot == 1 ? values_.sslKeyPath : slot == 2 ? values_.sslCertPath : values_.sslCAPath;
    if (path.empty())
        return slot == 1 ? "Key..." : slot == 2 ? "Cert..." : "CA Cert...";
    return std::filesystem::path(path).filename().string();
}

void ConnectionFormController::chooseServerPublicKey() {
    if (auto path = dialogs_.openFile(DialogService::FileKind::any); path && !path->empty()) {
        values_.serverPublicKeyPath = *path;
        emit valuesChanged();
    }
}

void ConnectionFormController::clearServerPublicKey() {
    values_.serverPublicKeyPath.clear();
    emit valuesChanged();
}

std::string ConnectionFormController::serverPublicKeyButtonTitle() const {
    if (values_.serverPublicKeyPath.empty())
        return "Public Key...";
    return std::filesystem::path(values_.serverPublicKeyPath).filename().string();
}

CollectedProfile ConnectionFormController::collect() {
    const FormValues& v = values_;
    const std::string name = trimmed(v.name);
    if (name.empty())
        throw VelmError::message("Enter a connection name.");

    // Starting from a copy keeps what the form values do not carry, such as the id, driver and
    // status color, along with fields that the driver's layout does not read.
    SavedConnection c = connection_;
    c.name = name;
    c.tag = trimmed(v.tag);
    c.safeMode = caseAt<SafeMode>(v.safeMode);
    c.bootstrapSQL = v.bootstrap;
    // The switch comes from the profile, not from sshOn. A driver without SSH support ends up with
    // it off even if the stored profile had it on.
    c.ssh.enabled = sshAvailable() && connection_.ssh.enabled;
    c.ssh.host = trimmed(v.sshHost);
    c.ssh.port = portOr(v.sshPort, 22);
    c.ssh.user = trimmed(v.sshUser);
    c.ssh.identityFile = trimmed(v.sshIdentity);
    c.sslKeyPath = v.sslKeyPath;
    c.sslCertPath = v.sslCertPath;
    c.sslCAPath = v.sslCAPath;
    c.serverPublicKeyPath = v.serverPublicKeyPath;
    c.loadSystemSchemas = v.loadSystemSchemas;
    c.disableChannelBinding = v.disableChannelBinding;
    c.disableNamedPreparedStatements = v.poolerMode;
    c.tlsServerName = trimmed(v.tlsServerName);

    const auto require = [](const std::string& text, const char* message) {
        std::string value = trimmed(text);
        if (value.empty())
            throw VelmError::message(message);
        return value;
    };
    // An empty or unreadable port falls back to the driver's registry default, the same number
    // that portText gives as a hint.
    const auto hostAndPort = [&] {
        c.host = trimmed(v.host);
        c.port = portOr(v.port, DatabaseDriverRegistry::defaultPort(c.driver));
    };
    const auto storage = [&] { c.passwordStorage = caseAt<PasswordStorage>(v.passwordMode); };

    switch (DatabaseDriverRegistry::formLayout(c.driver)) {
    case ConnectionFormLayout::sqliteFile:
    case ConnectionFormLayout::duckdbFile:
        c.filePath = expandTilde(require(v.filePath, "Choose a database file."));
        break;
    case ConnectionFormLayout::httpSQL:
        c.httpURL = require(v.httpURL, "Enter the HTTP URL.");
        // ClickHouse is the one driver in this layout with user, database and SSL mode rows. For
        // the others those stored fields stay as they were.
        if (c.driver == DatabaseDriver::clickhouse) {
            c.user = trimmed(v.user);
            c.databaseName = trimmed(v.database);
            c.sslMode = caseAt<SSLMode>(v.sslMode);
        }
        break;
    case ConnectionFormLayout::cloudflareD1:
        c.cloudflareAccountID = trimmed(v.accountID);
        c.cloudflareDatabaseID = trimmed(v.d1DatabaseID);
        break;
    case ConnectionFormLayout::mongoWire:
    case ConnectionFormLayout::searchHTTP: {
        const bool mongo = c.driver == DatabaseDriver::mongodb;
        const std::string override = trimmed(v.httpURL);
        if (override.empty() && trimmed(v.host).empty())
            throw VelmError::message(mongo ? "Enter a host or connection URI." : "Enter a host or base URL.");
        // An emptied override field clears the stored one, so the profile no longer reaches it.
        c.httpURL = override;
        // With an override filled in, the host and port typed in the form are not read and the
        // profile keeps its earlier ones.
        if (override.empty())
            hostAndPort();
        c.user = trimmed(v.user);
        if (mongo)
            c.databaseName = trimmed(v.database);
        storage();
        c.sslMode = caseAt<SSLMode>(v.sslMode);
        break;
    }
    case ConnectionFormLayout::snowflakeAPI:
        c.host = require(v.host, "Enter a Snowflake account identifier.");
        c.user = trimmed(v.user);
        c.snowflakeWarehouse = trimmed(v.warehouse);
        c.snowflakeRole = trimmed(v.role);
        c.databaseName = trimmed(v.database);
        c.schemaName = trimmed(v.schema);
        storage();
        break;
    case ConnectionFormLayout::bigQueryAPI:
        c.gcpProjectID = trimmed(v.gcpProject);
        c.databaseName = trimmed(v.database);
        break;
    case ConnectionFormLayout::dynamoAPI:
        c.awsRegion = require(v.region, "Enter an AWS region.");
        c.user = trimmed(v.user);
        storage();
        break;
    case ConnectionFormLayout::postgresWire:
    case ConnectionFormLayout::mysqlWire:
    case ConnectionFormLayout::redisWire:
    case ConnectionFormLayout::tdsWire:
    case ConnectionFormLayout::cassandraWire:
    case ConnectionFormLayout::oracleWire:
        // Called for its check alone, since hostAndPort reads and trims the host again.
        require(v.host, "Enter a host.");
        hostAndPort();
        c.user = trimmed(v.user);
        c.databaseName = trimmed(v.database);
        storage();
        c.sslMode = caseAt<SSLMode>(v.sslMode);
        // Other drivers get no negotiation selector, so their stored setting is left alone.
        if (isPostgresFamily(c.driver))
            c.sslNegotiation = caseAt<SSLNegotiation>(v.negotiation);
        break;
    }

    // Assigned after the checks that can throw, so a rejected form leaves the working profile as
    // it was.
    connection_ = c;
    // The order matters: testConnection and save pick the secrets by index, from s[0] for the
    // password to s[4] for the private key. They are passed on exactly as typed, without trimming.
    return {c, {v.password, v.passphrase, v.sshPassword, v.apiToken, v.privateKey}};
}

void ConnectionFormController::testConnection() {
    bool opened = reportingErrors(dialogs_, [&] {
        auto collected = collect();
        const auto& s = collected.secrets;
        auto database = openWaiting(collected.connection, {s[0], s[1], s[2], s[3]}, s[4], opener_,
                                    "Connecting to " + collected.connection.endpoint());
        // Closing inside the reported block means that an error thrown here is handled like a
        // failure to open. By this point collect has already replaced the working profile,
        // whatever the outcome of the test.
        database->close();
    });
    if (opened)
        dialogs_.alert("Connection succeeded", "", {});
}

bool ConnectionFormController::save(bool connect) {
    // Declared outside the lambda because the callbacks below need the profile after the block
    // ends.
    CollectedProfile collected;
    bool stored = reportingErrors(dialogs_, [&] {
        collected = collect();
        const auto& s = collected.secrets;
        // The secrets are written before onConnect runs, since the callbacks receive the profile
        // without them.
        KeychainStore::persist(collected.connection, s[0], s[1], s[2], s[3], s[4]);
    });
    if (!stored)
        return false;
    // A profile that does not open is neither stored nor closed: the form stays with the error shown,
    // for the user to mend.
    if (connect && (!onConnect || !onConnect(collected.connection)))
        return false;
    if (onSave)
        onSave(collected.connection);
    return true;
}

} // namespace velm::ui
