// The application against real things: a SQLite file, the test PostgreSQL (SCRAM over TLS), the
// scripted TDS peer, the test sshd and the Secret Service of scripts/servers/session-wrapper.
#include "SQLServerPeerScript.h"
#include "ScriptedDialogs.h"
#include "Store/KeychainStore.h"
#include "TempFolder.h"
#include "VelmUI/AppDelegate/AppController.h"
#include "VelmUI/ConnectionWindow/ConnectionFormController.h"
#include "VelmUI/ConnectionWindow/ConnectionFormRows.h"
#include "VelmUI/WelcomeWindow/WelcomeController.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <sstream>

namespace velm::ui {
namespace {

using D = DatabaseDriver;

// These tests run connection forms, the application controller and the welcome controller against
// real databases and servers, with scripted dialogs in place of the user. A form's outcome comes
// back only as an alert, so most tests set the form's values, run its Test and read the recorded
// alert as a short text. The shared fixture keeps secrets in memory and gives each test its own
// dialogs and temporary folder. The PostgreSQL tests add server details taken from the
// environment. The last test stands outside that fixture because it checks what really lands in
// the keyring.
SavedConnection profile(D driver, const std::string& name) {
    auto p = newProfile(driver, UUID::random(), std::chrono::system_clock::now(), "mochi");
    p.name = name;
    return p;
}

// The texts a form's Test reported: "ok" for success, else the error's text.
std::string testOutcome(ConnectionFormController& form, test::ScriptedDialogs& dialogs) {
    // Dropping earlier alerts makes the count below cover this run alone, so one form can be
    // tested several times in a row with the same dialogs.
    dialogs.alerts.clear();
    form.testConnection();
    // A Test is expected to raise exactly one alert. Another count comes back as text, for example
    // "(2 alerts)", so a comparison with "ok" fails and prints the number.
    if (dialogs.alerts.size() != 1)
        return "(" + std::to_string(dialogs.alerts.size()) + " alerts)";
    if (dialogs.alerts[0].message == "Connection succeeded")
        return "ok";
    return dialogs.alerts[0].informative;
}

// Holds the dialogs and the folder that a test's forms and application share. gtest builds a new
// fixture object for each test, so recorded alerts and files do not carry over.
class FormServerTest : public ::testing::Test {
protected:
    // The switch is static and outlives the fixture object, so TearDown has to turn it off again
    // for tests that want the real keyring.
    void SetUp() override { KeychainStore::setUsesMemoryOnly(true); }
    void TearDown() override { KeychainStore::setUsesMemoryOnly(false); }

    std::unique_ptr<ConnectionFormController> form(const SavedConnection& p, DatabaseOpener opener = defaultOpener()) {
        return std::make_unique<ConnectionFormController>(p, std::vector<std::string>{}, dialogs, std::move(opener));
    }

    // Makes a database file through a form's Test with `sql` as the bootstrap.
    bool seedFile(D driver, const std::filesystem::path& path, const std::string& sql) {
        // Test opens the path, which creates the database file, and then runs the bootstrap on it.
        // The seeding profile is not handed to a store, so a profile found later comes from the
        // application being tested.
        auto f = form(profile(driver, "Seed"));
        f->values().filePath = path.string();
        f->values().bootstrap = sql;
        return testOutcome(*f, dialogs) == "ok";
    }
    AppController application() {
        // The profiles live in a subfolder, apart from the database files that tests put directly
        // in `folder`. The controller is built in place in the caller's variable, so it needs no
        // move.
        return AppController(ConnectionStore(folder / "profiles"), dialogs, defaultOpener(),
                             [] { return std::chrono::system_clock::now(); });
    }

    test::ScriptedDialogs dialogs;
    test::TempFolder folder;
};

TEST_F(FormServerTest, TestOpensASQLiteFileAndReportsAFailingBootstrapStatement) {
    auto p = profile(D::sqlite, "Local");
    auto f = form(p);
    // Test works on the form's current values, so the path and the bootstrap are set there and can
    // be changed between runs without building a new form.
    f->values().filePath = (folder / "app.sqlite").string();
    f->values().bootstrap = "CREATE TABLE IF NOT EXISTS notes(body TEXT);";
    EXPECT_EQ(testOutcome(*f, dialogs), "ok");
    EXPECT_TRUE(std::filesystem::exists(folder / "app.sqlite"));

    // The misspelt keyword makes SQLite refuse the statement although the file itself opens, so
    // the failure must come from the bootstrap step.
    f->values().bootstrap = "SELEC 1";
    const std::string outcome = testOutcome(*f, dialogs);
    EXPECT_NE(outcome, "ok");
    EXPECT_NE(outcome.find("syntax error"), std::string::npos) << outcome;
}

TEST_F(FormServerTest, TestLogsIntoSQLServerAndReportsARefusedLogin) {
    VELM_REQUIRE_PYTHON();
    // One peer serves both drivers, so the batches it records add up over the whole loop and are
    // compared once at the end.
    zezuzu::test::TDSPeerProcess peer(test::peerScript(test::Json::array()), "not-sup");
    for (auto driver : {D::sqlserver, D::azuresql}) {
        SCOPED_TRACE(std::string(rawValue(driver)));
        auto f = form(profile(driver, "SQL Server"));
        // This is a reference into the form, so the password changed further down is what the
        // second Test uses.
        auto& v = f->values();
        v.host = "127.0.0.1";
        v.port = std::to_string(peer.port());
        v.user = test::peerUser;
        v.password = test::peerPassword;
        v.database = "shop";
        v.sslMode = 0; // disable: the peer has no TLS
        v.bootstrap = "SET NOCOUNT ON";
        EXPECT_EQ(testOutcome(*f, dialogs), "ok");

        // Only the password changes. The bootstrap stays set, so a batch sent despite the refused
        // login would show up in the peer's record.
        v.password = "Wrong-Pass-2";
        EXPECT_EQ(testOutcome(*f, dialogs), "Login failed for user 'velm'.");
    }
    // Two drivers with one accepted login each give two batches; the two refused logins add none.
    EXPECT_EQ(test::batchesReceived(peer), (std::vector<std::string>{"SET NOCOUNT ON", "SET NOCOUNT ON"}));
}

// Reads the server's details once into `values` and `pg`; a test builds a form from `pg` and then
// calls apply() to fill in the login.
class PostgresFormTest : public FormServerTest {
protected:
    // gtest calls only the most derived SetUp, so the base one is called by hand to keep secrets
    // in memory. Each requirement line declares the variable it names first, which the assignments
    // below then use.
    void SetUp() override {
        FormServerTest::SetUp();
        VELM_REQUIRE_ENV(host, "VELM_PG_HOST", "needs PostgreSQL from scripts/servers/postgres.start");
        VELM_REQUIRE_ENV(port, "VELM_PG_PORT", "needs PostgreSQL from scripts/servers/postgres.start");
        VELM_REQUIRE_ENV(user, "VELM_PG_SCRAM_USER", "needs PostgreSQL from scripts/servers/postgres.start");
        VELM_REQUIRE_SECRET(password, "VELM_PG_SCRAM_PASSWORD", "needs PostgreSQL from scripts/servers/postgres.start");
        VELM_REQUIRE_ENV(database, "VELM_PG_DATABASE", "needs PostgreSQL from scripts/servers/postgres.start");
        VELM_REQUIRE_ENV(ca, "VELM_PG_CA", "needs PostgreSQL from scripts/servers/postgres.start");
        pg = profile(D::postgresql, "Postgres");
        // The CA path belongs to the profile and apply() does not copy it, so a test that wants
        // another CA changes the profile before it builds the form.
        pg.sslCAPath = ca;
        values.host = host;
        values.port = port;
        values.user = user;
        values.password = password;
        values.database = database;
        // This mode checks the host name as well as the certificate chain, so the host from the
        // environment must be one the server's certificate names.
        values.sslMode = 5; // verify-full
        pgPassword = password;
    }
    // Copies the login and the TLS mode only. The bootstrap and the SSH values stay as the form
    // has them, so a test may set those before or after this call.
    void apply(ConnectionFormController& f) {
        auto& v = f.values();
        v.host = values.host;
        v.port = values.port;
        v.user = values.user;
        v.password = values.password;
        v.database = values.database;
        v.sslMode = values.sslMode;
    }

    SavedConnection pg;
    FormValues values;
    std::string pgPassword;
};

TEST_F(PostgresFormTest, TestLogsInWithSCRAMOverVerifiedTLSAndReportsAWrongPassword) {
    auto f = form(pg);
    apply(*f);
    f->values().bootstrap = "SET application_name = 'velm-form-test'";
    EXPECT_EQ(testOutcome(*f, dialogs), "ok");

    // The login is still right, so the error must come from the server's answer to the statement,
    // and it has to name the missing table.
    f->values().bootstrap = "SELECT * FROM no_such_table_here";
    EXPECT_NE(testOutcome(*f, dialogs).find("no_such_table_here"), std::string::npos);

    // With no bootstrap left, the wrong password is the only thing that can fail.
    f->values().bootstrap = "";
    f->values().password = "wrong-password";
    const std::string outcome = testOutcome(*f, dialogs);
    EXPECT_NE(outcome, "ok");
    EXPECT_EQ(outcome.find("wrong-password"), std::string::npos) << "a secret never reaches an error text";

    // A CA that did not sign the server's certificate is refused.
    if (const char* other = std::getenv("VELM_PG_OTHER_CA")) {
        // A copy keeps `pg` as it was. The login applied to the new form is correct, so the
        // refusal can only be due to the CA. Without the environment variable this part does not
        // run.
        auto p = pg;
        p.sslCAPath = other;
        auto g = form(p);
        apply(*g);
        EXPECT_NE(testOutcome(*g, dialogs), "ok");
    }
}

TEST_F(PostgresFormTest, TestReachesPostgresThroughTheSSHServer) {
    VELM_REQUIRE_ENV(sshPort, "VELM_SSHD_PORT", "needs sshd from scripts/servers/sshd.start");
    VELM_REQUIRE_ENV(sshUser, "VELM_SSHD_USER", "needs sshd from scripts/servers/sshd.start");
    VELM_REQUIRE_SECRET(sshPassword, "VELM_SSHD_PASSWORD", "needs sshd from scripts/servers/sshd.start");
    OpenedDatabase::Options options;
    // An empty configuration file and a known-hosts file in the test's folder keep ssh from
    // reading the user's own settings and from adding the test server to their known hosts.
    options.tunnel.extraOptions = {"-F", "/dev/null", "-o", "UserKnownHostsFile=" + (folder / "known_hosts").string()};
    // The options are captured by value, so the opener stays valid wherever the form keeps it.
    DatabaseOpener opener = [options](const SavedConnection& c, const std::string& password,
                                      const std::string& passphrase, const std::string& ssh,
                                      const std::string& apiToken, const std::string& key) {
        return OpenedDatabase::open(c, password, passphrase, ssh, apiToken, key, options);
    };
    auto f = form(pg, opener);
    apply(*f);
    f->toggleSSH();
    f->values().sshHost = "127.0.0.1";
    f->values().sshPort = sshPort;
    f->values().sshUser = sshUser;
    f->values().sshPassword = sshPassword;
    EXPECT_EQ(testOutcome(*f, dialogs), "ok");

    // The database login is unchanged, so this failure belongs to the SSH step, and its text must
    // not repeat the password.
    f->values().sshPassword = "not-the-ssh-password";
    const std::string outcome = testOutcome(*f, dialogs);
    EXPECT_NE(outcome, "ok");
    EXPECT_EQ(outcome.find("not-the-ssh-password"), std::string::npos);
}

TEST_F(FormServerTest, AFileArgumentOpensTheSQLiteFile) {
    const auto path = folder / "Orders.sqlite";
    ASSERT_TRUE(seedFile(D::sqlite, path, "CREATE TABLE orders(id INTEGER); INSERT INTO orders VALUES (1), (2);"));
    AppController app = application();
    std::vector<std::pair<std::string, std::int64_t>> opened;
    app.onOpened = [&](const SavedConnection& c, std::shared_ptr<OpenedDatabase> db) {
        // An ASSERT that fails here leaves only the callback, before anything is added to
        // `opened`, so the comparison after openFiles fails too.
        auto pages = db->database()->execute("SELECT count(*) FROM orders", 10);
        ASSERT_EQ(pages.size(), 1u);
        ASSERT_EQ(pages[0].rows.size(), 1u);
        opened.emplace_back(c.name, pages[0].rows[0][0].integerValue());
        db->close();
    };
    app.openFiles({"file://" + path.string()});
    // The message is evaluated only when the check fails, so front() is not called on an empty
    // list.
    EXPECT_TRUE(dialogs.errors().empty()) << dialogs.errors().front();
    EXPECT_EQ(opened, (std::vector<std::pair<std::string, std::int64_t>>{{"Orders", 2}}));
    EXPECT_EQ(app.store().load().at(0).filePath, path.string());
}

TEST_F(FormServerTest, ADuckDBFileArgumentBecomesADuckDBProfile) {
    const auto path = folder / "warehouse.duckdb";
    ASSERT_TRUE(seedFile(D::duckdb, path, "CREATE TABLE facts(id INTEGER)"));
    AppController app = application();
    std::vector<D> opened;
    app.onOpened = [&](const SavedConnection& c, std::shared_ptr<OpenedDatabase> db) {
        opened.push_back(c.driver);
        db->close();
    };
    // This time the argument is a plain path. The seeding form's profile was not stored, so the
    // driver has to be worked out from the file argument.
    app.openFiles({path.string()});
    EXPECT_TRUE(dialogs.errors().empty());
    EXPECT_EQ(opened, std::vector<D>{D::duckdb});
}

// Account -> secret of the keyring's items for `id`, as secret-tool sees them.
std::map<std::string, std::string> keyringItems(const UUID& id) {
    // Collects the command's whole standard output. If the pipe cannot be opened the result is
    // empty, which the callers see as no items.
    auto run = [](const std::string& command) {
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[4096];
            while (std::size_t n = std::fread(buffer, 1, sizeof buffer, pipe))
                out.append(buffer, n);
            ::pclose(pipe);
        }
        return out;
    };
    std::map<std::string, std::string> items;
    // The order of the redirections matters: standard error, which carries the attributes, goes to
    // the pipe first, and only then is standard output with the secrets dropped. The other way
    // round would drop both.
    std::istringstream lines(run("secret-tool search --all service local.velm.database 2>&1 >/dev/null"));
    std::string line;
    while (std::getline(lines, line)) {
        // The prefix is 20 characters long, so "attribute.account = db-<id>" leaves "db-<id>"
        // below. Items of other profiles are passed over because their account does not end with
        // this id.
        if (line.rfind("attribute.account = ", 0) != 0 || !line.ends_with(id.uuidString()))
            continue;
        const std::string account = line.substr(20);
        items[account] = run("secret-tool lookup service local.velm.database account " + account);
    }
    return items;
}

TEST(KeyringFormTest, SaveStoresExactlyTheProfilesSecretsAndDeleteRemovesThem) {
    VELM_REQUIRE_ENV(ready, "VELM_SECRET_SERVICE", "needs gnome-keyring from scripts/servers/session-wrapper");
    // Removes any backend set for tests, so that the form and secret-tool look at the same
    // keyring.
    KeychainStore::setBackend(nullptr);
    test::TempFolder folder;
    test::ScriptedDialogs dialogs;
    ConnectionStore store(folder.path());
    WelcomeController welcome(store, dialogs, [] { return std::chrono::system_clock::now(); }, "mochi");

    auto pg = profile(D::postgresql, "Keyring");
    ConnectionFormController form(pg, {}, dialogs, defaultOpener());
    // The form stores the secrets itself and passes the profile on here; the welcome controller
    // then writes it to the store.
    form.onSave = [&](const SavedConnection& c) { welcome.formSaved(c); };
    form.values().password = "db-secret";
    form.values().sshPassword = "ssh-secret";
    form.values().apiToken = "not for postgres";
    ASSERT_TRUE(form.save(false));
    // The whole map is compared, so an API token stored for a driver that does not use one would
    // fail here as an extra item.
    EXPECT_EQ(keyringItems(pg.id), (std::map<std::string, std::string>{
                                       {"db-" + pg.id.uuidString(), "db-secret"},
                                       {"ssh-" + pg.id.uuidString(), "ssh-secret"}}));
    // Both stored secrets contain the word "secret" and the profile's name does not, so one search
    // covers both.
    EXPECT_EQ(test::readFile(store.fileURL()).find("secret"), std::string::npos) << "no secret in the profiles file";

    // Asking every time removes the stored password.
    form.values().passwordMode = 1;
    ASSERT_TRUE(form.save(false));
    EXPECT_EQ(keyringItems(pg.id),
              (std::map<std::string, std::string>{{"ssh-" + pg.id.uuidString(), "ssh-secret"}}));

    // No answer is scripted, so the question gets its first button, which removes the profile.
    welcome.deleteRow(0);
    EXPECT_TRUE(keyringItems(pg.id).empty());
    EXPECT_TRUE(store.load().empty());
}

} // namespace
} // namespace velm::ui
