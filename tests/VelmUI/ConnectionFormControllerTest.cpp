// Reading the connection form back, its validation, Test, Save and Connect.
#include "VelmUI/ConnectionWindow/ConnectionFormController.h"

#include "FormFixture.h"
#include "Model/DriverCatalogue.h"
#include "TempFolder.h"
#include "VelmUI/ConnectionWindow/ConnectionFormRows.h"

#include <gtest/gtest.h>

namespace velm::ui {
namespace {

using D = DatabaseDriver;

// Checks how the connection form turns a stored profile into editable values and back into a
// profile with its secrets. A test prepares a profile, hands it to a controller through form(),
// edits values() as typing would, then calls collect(), save() or testConnection(). The dialogs,
// the opener and the keychain come from the fixture and record what reached them, so a test can
// compare the errors shown, the connections opened and the secrets stored. Profile fields and
// keychain items have to be set before form(), since the tests expect values() to hold them from
// the start.
class ConnectionFormControllerTest : public test::UIFixture {
protected:
    std::unique_ptr<ConnectionFormController> form(const SavedConnection& profile) {
        return std::make_unique<ConnectionFormController>(profile, std::vector<std::string>{"prod"}, dialogs,
                                                          recordingOpener());
    }
    // The random id gives each profile its own keychain accounts. The name is filled in because
    // newProfile() leaves it empty, and collect() would then stop at the missing name before it
    // reached the field under test.
    SavedConnection profile(D driver) {
        auto p = newProfile(driver, UUID::random(), std::chrono::system_clock::now(), "mochi");
        p.name = "Main";
        return p;
    }
    // Turns the outcome of collect() into a string that can be compared: the error's text when it
    // throws a VelmError, an empty string when the form is valid. Another kind of exception is not
    // caught here and fails the test.
    static std::string failure(ConnectionFormController& f) {
        try {
            f.collect();
        } catch (const VelmError& e) {
            return e.text();
        }
        return "";
    }
};

// Reads the drivers from the enum's own case table, so a driver added there is covered by the
// loops below without a change here.
std::vector<D> allDrivers() {
    std::vector<D> drivers;
    for (const auto& [driver, raw] : RawEnumTraits<D>::cases)
        drivers.push_back(driver);
    return drivers;
}

TEST_F(ConnectionFormControllerTest, EachLayoutRequiresItsOwnFieldWithItsMessage) {
    // A fresh form for each driver keeps the fields cleared for one layout from leaking into the
    // next.
    for (D driver : allDrivers()) {
        SCOPED_TRACE(title(driver));
        auto f = form(profile(driver));
        // Clear everything a layout may require.
        f->values().filePath = f->values().host = f->values().httpURL = f->values().region = "  ";
        std::string expected;
        switch (formLayout(driver)) {
        case ConnectionFormLayout::sqliteFile:
        case ConnectionFormLayout::duckdbFile:
            expected = "Choose a database file.";
            break;
        case ConnectionFormLayout::httpSQL:
            expected = "Enter the HTTP URL.";
            break;
        case ConnectionFormLayout::mongoWire:
            expected = "Enter a host or connection URI.";
            break;
        case ConnectionFormLayout::searchHTTP:
            expected = "Enter a host or base URL.";
            break;
        case ConnectionFormLayout::snowflakeAPI:
            expected = "Enter a Snowflake account identifier.";
            break;
        case ConnectionFormLayout::dynamoAPI:
            expected = "Enter an AWS region.";
            break;
        case ConnectionFormLayout::cloudflareD1:
        case ConnectionFormLayout::bigQueryAPI:
            // An empty expectation matches what failure() returns when collect() succeeds, so
            // these two layouts must accept a form with the four cleared fields blank.
            expected = ""; // nothing is required
            break;
        // The remaining layouts need a host. A layout added later lands here too, and the test
        // fails for it until it gets its own case or asks for a host with this sentence.
        default:
            expected = "Enter a host.";
        }
        EXPECT_EQ(failure(*f), expected);

        // A blank name is reported first, whatever else is missing.
        f->values().name = " \t ";
        // The four fields are still blank at this point, so this proves the order of the checks as
        // well as the message. The name holds a space and a tab, which shows that whitespace alone
        // counts as blank.
        EXPECT_EQ(failure(*f), "Enter a connection name.");
    }
}

TEST_F(ConnectionFormControllerTest, APortThatIsNotADecimalNumberFallsBackToTheDriversDefault) {
    for (D driver : allDrivers()) {
        // Keeps the drivers whose first row starts its trailing views with the port. The two
        // empty() tests must come first, because indexing an empty vector is undefined.
        if (driverRows(driver).empty() || driverRows(driver)[0].trailing.empty() ||
            driverRows(driver)[0].trailing[0] != FormTrailing::port)
            continue;
        SCOPED_TRACE(title(driver));
        // The whole text has to be digits: "54x" is not read as 54, and the leading space in "
        // 5432" is not trimmed away as it is in the text fields.
        for (const char* typed : {"abc", "", " 5432", "54x", "-"}) {
            auto f = form(profile(driver));
            f->values().host = "db.example.com";
            // The URL has to be empty, because a MongoDB or search profile with an override does
            // not read the port field at all.
            f->values().httpURL = "";
            f->values().port = typed;
            EXPECT_EQ(f->collect().connection.port, defaultPort(driver)) << "typed '" << typed << "'";
        }
        auto f = form(profile(driver));
        f->values().port = "6000";
        f->values().httpURL = "";
        EXPECT_EQ(f->collect().connection.port, 6000);
    }
    auto f = form(profile(D::postgresql));
    // An empty SSH port ends up as 22, not as PostgreSQL's own 5432.
    f->values().sshPort = "";
    EXPECT_EQ(f->collect().connection.ssh.port, 22);
}

TEST_F(ConnectionFormControllerTest, ReadsTheFieldsBackTrimmedWithTheTildeExpanded) {
    test::ScopedXDGHome home;
    auto f = form(profile(D::sqlite));
    f->values().name = "  Orders ";
    f->values().tag = " prod ";
    f->values().filePath = "~/data/app.sqlite";
    f->values().bootstrap = "\nPRAGMA foreign_keys = ON;\n\n";
    // The form holds the safe mode as a number, and 3 has to come back as SafeMode::safeAll.
    // Reordering the modes would break this pairing.
    f->values().safeMode = 3;
    f->pickColor(StatusColor::pink);
    auto collected = f->collect();
    EXPECT_EQ(collected.connection.name, "Orders");
    EXPECT_EQ(collected.connection.tag, "prod");
    // The expected path is built from HOME while `home` is still in scope, so both sides see the
    // same environment.
    EXPECT_EQ(collected.connection.filePath, std::string(std::getenv("HOME")) + "/data/app.sqlite");
    // Bootstrap SQL keeps its line breaks exactly, unlike the name and the tag, which are trimmed.
    EXPECT_EQ(collected.connection.bootstrapSQL, "\nPRAGMA foreign_keys = ON;\n\n");
    EXPECT_EQ(collected.connection.safeMode, SafeMode::safeAll);
    EXPECT_EQ(collected.connection.statusColor, StatusColor::pink);
    EXPECT_EQ(f->connection(), collected.connection) << "the working profile follows a successful read";
}

TEST_F(ConnectionFormControllerTest, PostgresFieldsSSHAndOptionsAreReadBack) {
    auto f = form(profile(D::postgresql));
    auto& v = f->values();
    v.host = " db.internal ";
    v.user = " app ";
    v.database = " shop ";
    v.password = " secret ";
    // These choices are stored as numbers too: password mode 1 means ask, SSL mode 5 verifyFull
    // and negotiation 1 direct, as the checks below confirm.
    v.passwordMode = 1;
    v.sslMode = 5;
    v.negotiation = 1;
    v.poolerMode = true;
    v.tlsServerName = " sni.example ";
    v.sshHost = " bastion ";
    v.sshUser = " ops ";
    // This flips the current state. A new profile starts with SSH off, so a single call turns it
    // on.
    f->toggleSSH();
    auto collected = f->collect();
    const auto& c = collected.connection;
    EXPECT_EQ(c.host, "db.internal");
    EXPECT_EQ(c.user, "app");
    EXPECT_EQ(c.databaseName, "shop");
    EXPECT_EQ(c.passwordStorage, PasswordStorage::ask);
    EXPECT_EQ(c.sslMode, SSLMode::verifyFull);
    EXPECT_EQ(c.sslNegotiation, SSLNegotiation::direct);
    EXPECT_TRUE(c.disableNamedPreparedStatements);
    EXPECT_EQ(c.tlsServerName, "sni.example");
    EXPECT_TRUE(c.ssh.enabled);
    EXPECT_EQ(c.ssh.host, "bastion");
    EXPECT_EQ(c.ssh.user, "ops");
    // Slot 0 holds the database password. Trimming it would change a password that really begins
    // or ends with a space.
    EXPECT_EQ(collected.secrets[0], " secret ") << "secrets are taken as typed";
}

TEST_F(ConnectionFormControllerTest, ADriverWithoutSSHIsReadBackWithSSHOff) {
    auto p = profile(D::d1);
    // Simulates a stored profile that has SSH on although its driver offers none. Reading the form
    // back must switch it off instead of carrying the flag along.
    p.ssh.enabled = true;
    auto f = form(p);
    EXPECT_FALSE(f->sshAvailable());
    EXPECT_FALSE(f->sshBoxVisible());
    auto collected = f->collect();
    EXPECT_FALSE(collected.connection.ssh.enabled);
    EXPECT_EQ(collected.connection.cloudflareAccountID, "");
}

TEST_F(ConnectionFormControllerTest, AConnectionURIOrBaseURLReplacesHostAndEmptyingItClearsIt) {
    for (D driver : {D::mongodb, D::elasticsearch}) {
        SCOPED_TRACE(title(driver));
        auto p = profile(driver);
        p.host = "old-host";
        p.port = 1234;
        auto f = form(p);
        // An empty host would normally be refused, but the override given below takes its place,
        // so collect() succeeds.
        f->values().host = "";
        f->values().port = "9";
        // The same text serves both drivers. Only the trimming and the choice between override and
        // host are tested here, not the scheme.
        f->values().httpURL = " mongodb://cluster.example/db ";
        auto withURI = f->collect().connection;
        EXPECT_EQ(withURI.httpURL, "mongodb://cluster.example/db");
        EXPECT_EQ(withURI.host, "old-host") << "host and port are not read when the override is given";
        EXPECT_EQ(withURI.port, 1234);

        // collect() has updated the working profile with the URI by now, so this also checks that
        // an empty field overwrites it instead of leaving the old value.
        f->values().httpURL = "";
        f->values().host = "new-host";
        auto withHost = f->collect().connection;
        EXPECT_EQ(withHost.httpURL, "") << "an emptied override no longer points the profile elsewhere";
        EXPECT_EQ(withHost.host, "new-host");
        EXPECT_EQ(withHost.port, 9);
    }
}

TEST_F(ConnectionFormControllerTest, FillsTheSecretsFromTheKeychain) {
    auto p = profile(D::clickhouse);
    // The items are stored under the profile's id before the form exists, so that the form can
    // find them when it fills its values.
    KeychainStore::save(KeychainStore::databaseAccount(p.id), "db-secret");
    KeychainStore::save(KeychainStore::apiTokenAccount(p.id), "token");
    KeychainStore::save(KeychainStore::sshAccount(p.id), "ssh-secret");
    auto f = form(p);
    EXPECT_EQ(f->values().password, "db-secret");
    EXPECT_EQ(f->values().apiToken, "token");
    EXPECT_EQ(f->values().sshPassword, "ssh-secret");
    // Nothing was stored for the passphrase, and a missing item shows as an empty field, not as an
    // error.
    EXPECT_EQ(f->values().passphrase, "");

    // The hidden token field of a ClickHouse profile is written back on Save.
    f->values().httpURL = "http://127.0.0.1:8123";
    ASSERT_TRUE(f->save(false));
    EXPECT_EQ(keychain->items().at(KeychainStore::apiTokenAccount(p.id)), "token");
}

TEST_F(ConnectionFormControllerTest, SaveStoresOrDeletesEachSecretAndConnectStoresOnlyWhatOpened) {
    auto p = profile(D::postgresql);
    KeychainStore::save(KeychainStore::databaseAccount(p.id), "old");
    auto f = form(p);
    std::vector<std::string> calls;
    // Read by reference each time onConnect runs, so changing it later changes the next result. It
    // hides the fixture's list of the same name inside this test.
    bool opens = false;
    f->onSave = [&](const SavedConnection& c) { calls.push_back("save " + c.name); };
    f->onConnect = [&](const SavedConnection& c) {
        calls.push_back("connect " + c.name);
        return opens;
    };
    f->values().password = "new-secret";
    f->values().sshPassword = "tunnel";
    // A profile that does not open keeps the form open and is not stored.
    EXPECT_FALSE(f->save(true));
    // Connecting is tried first, and a false result ends the save there, so onSave is not called.
    EXPECT_EQ(calls, (std::vector<std::string>{"connect Main"}));
    opens = true;
    calls.clear();
    ASSERT_TRUE(f->save(true));
    EXPECT_EQ(calls, (std::vector<std::string>{"connect Main", "save Main"}));
    // Comparing the whole map also proves that the empty secrets left no entries and that "old"
    // was replaced.
    EXPECT_EQ(keychain->items(), (std::map<std::string, std::string>{
                                     {KeychainStore::databaseAccount(p.id), "new-secret"},
                                     {KeychainStore::sshAccount(p.id), "tunnel"}}));

    // "Ask every time" removes the stored password.
    f->values().passwordMode = 1;
    // The password field still holds "new-secret", so it is the mode, not an empty field, that
    // removes the item.
    ASSERT_TRUE(f->save(false));
    EXPECT_EQ(keychain->items().count(KeychainStore::databaseAccount(p.id)), 0u);

    // A libSQL profile with an emptied token loses its stored one.
    auto lib = profile(D::libsql);
    KeychainStore::save(KeychainStore::apiTokenAccount(lib.id), "tok");
    auto g = form(lib);
    g->values().httpURL = "https://db.example";
    g->values().apiToken = "";
    ASSERT_TRUE(g->save(false));
    EXPECT_EQ(keychain->items().count(KeychainStore::apiTokenAccount(lib.id)), 0u);
}

TEST_F(ConnectionFormControllerTest, AFailedValidationOrKeychainWriteShowsTheErrorAndKeepsTheFormOpen) {
    auto f = form(profile(D::postgresql));
    bool saved = false;
    f->onSave = [&](const SavedConnection&) { saved = true; };
    f->values().host = "";
    EXPECT_FALSE(f->save(false));
    // The validation error reaches the user through the dialogs, while save() itself just returns
    // false.
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"Enter a host."});

    f->values().host = "db";
    f->values().password = "pw";
    // From here on the fake keychain refuses to store, with this message.
    keychain->failStores("The keyring refused the item.");
    EXPECT_FALSE(f->save(true));
    EXPECT_FALSE(saved);
    // The earlier validation error is still in the list, so only the last entry belongs to this
    // attempt.
    EXPECT_EQ(dialogs.errors().back(), "The keyring refused the item.");
}

TEST_F(ConnectionFormControllerTest, TestOpensWithTheTypedSecretsClosesAndStoresNothing) {
    auto p = profile(D::postgresql);
    p.bootstrapSQL = "SET search_path TO app";
    auto f = form(p);
    f->values().password = "pw";
    f->values().sshPassword = "ssh";
    bool saved = false;
    f->onSave = [&](const SavedConnection&) { saved = true; };
    f->testConnection();
    ASSERT_EQ(opens.size(), 1u);
    // Five slots in a fixed order: the database password is in slot 0 and the SSH password in slot
    // 2. Secrets that were not typed stay empty strings.
    EXPECT_EQ(opens[0].secrets, (std::array<std::string, 5>{"pw", "", "ssh", "", ""}));
    EXPECT_EQ(opens[0].connection.bootstrapSQL, "SET search_path TO app");
    // A test connection is closed again right away, so none is left open behind the form.
    EXPECT_EQ(adapter->closeCount, 1);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].message, "Connection succeeded");
    EXPECT_TRUE(keychain->items().empty());
    EXPECT_FALSE(saved);

    // Makes the next open fail with this text, which has to reach the user unchanged.
    openFailure = "password authentication failed for user \"mochi\"";
    f->testConnection();
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{openFailure});
    EXPECT_EQ(dialogs.alerts.size(), 2u) << "no success alert after a failure";
}

TEST_F(ConnectionFormControllerTest, FilePanelsFillThePathAndTheEmptyNameOnly) {
    auto p = profile(D::sqlite);
    p.name = "";
    auto f = form(p);
    // Each panel takes the next answer in turn, and std::nullopt stands for a cancelled panel.
    dialogs.fileAnswers = {"/data/sales.db", std::nullopt, "/data/other.sqlite"};
    f->chooseFile(false);
    EXPECT_EQ(f->values().filePath, "/data/sales.db");
    // The name comes from the file name without its folder and extension: "/data/sales.db" gives
    // "sales".
    EXPECT_EQ(f->values().name, "sales");
    f->chooseFile(true); // cancelled: nothing changes
    EXPECT_EQ(f->values().filePath, "/data/sales.db");
    f->chooseFile(false);
    EXPECT_EQ(f->values().filePath, "/data/other.sqlite");
    // The name is no longer empty, so choosing "other.sqlite" changes the path and leaves the
    // name.
    EXPECT_EQ(f->values().name, "sales");
    // The cancelled panel is listed as well. The argument of chooseFile() picks the panel: true
    // asks where to save and suggests "database.sqlite", false opens an existing file.
    EXPECT_EQ(dialogs.panels, (std::vector<std::string>{"open", "save:database.sqlite", "open"}));

    dialogs.fileAnswers = {"/certs/client.key", "/certs/root.crt"};
    f->chooseSSL(1);
    // Number 1 sets the key file, while 7, which is outside the 1 to 3 used for the button titles,
    // sets the CA file.
    f->chooseSSL(7);
    EXPECT_EQ(f->values().sslKeyPath, "/certs/client.key");
    EXPECT_EQ(f->values().sslCAPath, "/certs/root.crt");
    EXPECT_EQ(f->sslButtonTitle(1), "client.key");
    // No certificate was chosen, so its button shows the generic title instead of a file name.
    EXPECT_EQ(f->sslButtonTitle(2), "Cert...");
    f->clearSSL();
    EXPECT_EQ(f->sslButtonTitle(3), "CA Cert...");
}

TEST_F(ConnectionFormControllerTest, TheMySQLServersKeyFileIsShownChosenClearedAndReadBack) {
    auto p = profile(D::mariadb);
    p.serverPublicKeyPath = "/keys/old.pem";
    auto f = form(p);
    EXPECT_EQ(f->values().serverPublicKeyPath, "/keys/old.pem");
    EXPECT_EQ(f->serverPublicKeyButtonTitle(), "old.pem");
    dialogs.fileAnswers = {std::nullopt, "/keys/server.pem"};
    f->chooseServerPublicKey(); // cancelled: nothing changes
    EXPECT_EQ(f->values().serverPublicKeyPath, "/keys/old.pem");
    f->chooseServerPublicKey();
    f->clearSSL(); // the SSL files' clear button leaves the server's key alone
    EXPECT_EQ(f->collect().connection.serverPublicKeyPath, "/keys/server.pem");
    f->clearServerPublicKey();
    EXPECT_EQ(f->serverPublicKeyButtonTitle(), "Public Key...");
    // Clearing has to reach the collected profile as well as the button, or the old path would
    // return with the next save.
    EXPECT_EQ(f->collect().connection.serverPublicKeyPath, "");
}

} // namespace
} // namespace velm::ui
