// Opening a profile: remembering it, gathering its secrets, and files given on the command line.
#include "VelmUI/AppDelegate/AppController.h"

#include "FormFixture.h"
#include "TempFolder.h"
#include "VelmUI/ConnectionWindow/ConnectionFormRows.h"
#include "VelmUI/OpenDatabaseRegistry.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace velm::ui {
namespace {

using D = DatabaseDriver;

// Runs the controller with a store in a temporary folder; the dialogs and the opener are doubles
// that answer from a script and record what they were asked. opens holds what reached the opener,
// windows the names of the profiles handed to onOpened.
class AppControllerTest : public test::UIFixture {
protected:
    void SetUp() override {
        UIFixture::SetUp();
        app = std::make_unique<AppController>(ConnectionStore(folder.path()), dialogs, recordingOpener(),
                                              [] { return Date{} + std::chrono::hours(1); });
        app->onOpened = [this](const SavedConnection& c, std::shared_ptr<OpenedDatabase> db) {
            windows.push_back(c.name);
            db->close();
        };
    }
    SavedConnection profile(D driver, const std::string& name) {
        auto p = newProfile(driver, UUID::random(), Date{}, "mochi");
        p.name = name;
        return p;
    }

    // Declared before app and so destroyed after it: the store's folder outlasts the controller.
    test::TempFolder folder;
    std::unique_ptr<AppController> app;
    std::vector<std::string> windows;
};

TEST_F(AppControllerTest, AskingProfilesPromptForThePasswordThenTheSSHPassword) {
    auto p = profile(D::postgresql, "Main");
    p.passwordStorage = PasswordStorage::ask;
    p.ssh = {true, "bastion", 22, "ops", ""};
    // Answers are used up in order. The empty SSH password is still an answer and lets the open go
    // on; once the list is empty, the next prompt counts as cancelled.
    dialogs.promptAnswers = {std::string("typed"), std::string("")};
    app->open(p, false);
    EXPECT_EQ(dialogs.prompts, (std::vector<std::string>{"Password for Main", "SSH password for Main"}));
    ASSERT_EQ(opens.size(), 1u);
    EXPECT_EQ(opens[0].secrets, (std::array<std::string, 5>{"typed", "", "", "", ""}));
    EXPECT_EQ(windows, std::vector<std::string>{"Main"});
    EXPECT_TRUE(keychain->items().empty()) << "a prompted password is never stored";

    // Cancelling the first prompt ends the call: no second prompt, no alert, no open.
    dialogs.prompts.clear();
    app->open(p, false);
    EXPECT_EQ(dialogs.prompts, std::vector<std::string>{"Password for Main"});
    EXPECT_TRUE(dialogs.alerts.empty());
    EXPECT_EQ(opens.size(), 1u);
}

TEST_F(AppControllerTest, StoredSecretsAreReadPerDriverWithoutPrompting) {
    auto sqlite = profile(D::sqlite, "Local");
    KeychainStore::save(KeychainStore::passphraseAccount(sqlite.id), "x'00'");
    KeychainStore::save(KeychainStore::databaseAccount(sqlite.id), "db");
    auto duck = profile(D::duckdb, "Duck");
    // Saved, yet the secrets passed for DuckDB stay empty: the driver decides which accounts are
    // read.
    KeychainStore::save(KeychainStore::passphraseAccount(duck.id), "never read");
    // Nothing is saved for this profile: a missing secret is passed as an empty string and causes
    // no prompt.
    auto tunnelled = profile(D::mysql, "Tunnel");
    tunnelled.ssh = {true, "bastion", 22, "ops", "/home/ops/.ssh/id_ed25519"};
    auto lib = profile(D::libsql, "Lib");
    KeychainStore::save(KeychainStore::apiTokenAccount(lib.id), "tok");
    // With storage set to none the saved database password is passed over, but the API token is
    // still read.
    lib.passwordStorage = PasswordStorage::none;
    KeychainStore::save(KeychainStore::databaseAccount(lib.id), "ignored");

    for (const auto& p : {sqlite, duck, tunnelled, lib})
        app->open(p, false);
    EXPECT_TRUE(dialogs.prompts.empty());
    ASSERT_EQ(opens.size(), 4u);
    // Slot 0 is the database password, slot 1 the passphrase and slot 3 the API token; a secret
    // that is not there leaves its slot empty and does not shift the others.
    EXPECT_EQ(opens[0].secrets, (std::array<std::string, 5>{"db", "x'00'", "", "", ""}));
    EXPECT_EQ(opens[1].secrets, (std::array<std::string, 5>{"", "", "", "", ""}));
    EXPECT_EQ(opens[2].secrets, (std::array<std::string, 5>{"", "", "", "", ""}));
    EXPECT_EQ(opens[3].secrets, (std::array<std::string, 5>{"", "", "", "tok", ""}));
}

TEST_F(AppControllerTest, RememberStoresByEndpointOnlyAProfileThatOpened) {
    auto orders = SavedConnection::legacy(UUID::random(), "Orders", "/data/Orders.sqlite", "", Date{});
    openFailure = "unable to open database file";
    EXPECT_FALSE(app->open(orders, true));
    EXPECT_EQ(dialogs.errors(), std::vector<std::string>{"unable to open database file"});
    // Remembering waits for the open to succeed, so a failed try leaves no profile behind.
    EXPECT_TRUE(app->store().load().empty());
    EXPECT_TRUE(windows.empty());

    openFailure.clear();
    EXPECT_TRUE(app->open(orders, true));
    EXPECT_EQ(app->store().load().size(), 1u);
    auto again = SavedConnection::legacy(UUID::random(), "Other name", "/data/Orders.sqlite", "", Date{});
    app->open(again, true);
    EXPECT_EQ(app->store().load().size(), 1u) << "the same endpoint is not stored twice";
    EXPECT_EQ(windows, (std::vector<std::string>{"Orders", "Other name"})) << "the given profile is the one opened";

    app->open(profile(D::sqlite, "Not remembered"), false);
    EXPECT_EQ(app->store().load().size(), 1u);
}

TEST_F(AppControllerTest, ArgumentsThatAreFilesBecomeSQLiteProfilesNamedAfterThem) {
    const auto cwd = std::filesystem::current_path();
    // The bare name Orders.sqlite is resolved against the working directory. That belongs to the
    // whole process, so it is set back right after the call.
    std::filesystem::current_path(folder.path());
    // Made on disk because "notes:" reads like a URL scheme: as an existing file it is kept, while
    // the mailto argument is dropped.
    std::ofstream("notes:2024.sqlite") << "";
    // The file URL loses its scheme, and its %20 becomes a space. Orders.sqlite is returned
    // although it does not exist yet; openFiles is what refuses missing files.
    const auto files = AppController::filesFromArguments(
        {"https://example.com/a.sqlite", "file:///data/Sales%20Q1.db", "Orders.sqlite", "/abs/x.sqlite3",
         "notes:2024.sqlite", "mailto:someone@example.com", ""});
    std::filesystem::current_path(cwd);
    const std::vector<std::filesystem::path> expected{"/data/Sales Q1.db", folder.path() / "Orders.sqlite",
                                                      "/abs/x.sqlite3", folder.path() / "notes:2024.sqlite"};
    EXPECT_EQ(files, expected);

    const auto path = folder.path() / "Orders.sqlite";
    std::ofstream(path) << "";
    // Naming a file twice opens it twice but stores one profile.
    app->openFiles({"https://example.com/a.sqlite", path.string(), path.string()});
    EXPECT_EQ(windows, (std::vector<std::string>{"Orders", "Orders"}));
    auto stored = app->store().load();
    ASSERT_EQ(stored.size(), 1u);
    EXPECT_EQ(stored[0].driver, D::sqlite);
    EXPECT_EQ(stored[0].filePath, path.string());
    EXPECT_EQ(stored[0].createdAt, Date{} + std::chrono::hours(1));

    // The saved profile of a file is the one that opens, under its own name and id (its history is
    // kept under that id), also when the path is written another way.
    stored[0].name = "Sales";
    app->store().save(stored);
    app->openFiles({(folder.path() / "." / "Orders.sqlite").string()});
    ASSERT_EQ(opens.size(), 3u);
    EXPECT_EQ(opens.back().connection.id, stored[0].id);
    EXPECT_EQ(windows.back(), "Sales");
    EXPECT_EQ(app->store().load().size(), 1u);
}

TEST_F(AppControllerTest, AFileArgumentOpensOnlyAFileThatExists) {
    // SQLite by default creates a file that is missing, so a misspelled name has to be caught
    // before the opener runs.
    const auto missing = folder.path() / "Ordres.sqlite";
    std::filesystem::create_directory(folder.path() / "folder.db");
    // The first bad argument does not stop the second from being examined: each gets its own
    // message.
    app->openFiles({missing.string(), (folder.path() / "folder.db").string()});
    EXPECT_EQ(dialogs.errors(),
              (std::vector<std::string>{"There is no file at " + missing.string() +
                                            ". Check the name; a new database is made from the Connections window.",
                                        (folder.path() / "folder.db").string() +
                                            " is not a database file. Open a SQLite or DuckDB file."}));
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_TRUE(opens.empty());
    EXPECT_TRUE(app->store().load().empty());
}

TEST(OpenDatabaseRegistryTest, KeepsEntriesInOrderAndNotifiesOnEveryChange) {
    OpenDatabaseRegistry registry;
    int notified = 0;
    registry.observers.push_back([&] { ++notified; });
    const UUID a = UUID::random(), b = UUID::random(), c = UUID::random();
    int focusedA = 0;
    registry.registerDatabase(a, "Main", [&] { ++focusedA; });
    registry.registerDatabase(b, "Main", [] {});
    EXPECT_EQ(registry.entries(), (std::vector<OpenDatabaseRegistry::Entry>{{a, "Main"}, {b, "Main"}}));
    registry.focus(a);
    registry.unregister(a);
    // After unregistering, focus finds nothing to call, so focusedA stays at 1.
    registry.focus(a);
    EXPECT_EQ(focusedA, 1);
    registry.unregister(c); // never registered: nothing removed, still notified
    EXPECT_EQ(registry.entries(), (std::vector<OpenDatabaseRegistry::Entry>{{b, "Main"}}));
    // Two registrations and two removals; the two focus calls do not notify.
    EXPECT_EQ(notified, 4);
}

// With no private folder to be had (the data home cannot be made, nothing can be made in the
// temporary folder, and its "Velm" is a link someone planted), the profile store is refused rather
// than placed in that planted folder, where its owner could read and replace the profiles.
TEST(AppControllerStoreTest, NoPrivateFolderMeansNoStoreRatherThanAPlantedOne) {
    test::TempFolder root;
    ::chmod(root.path().c_str(), 0755);
    const auto planted = root / "planted";
    const auto temporary = root / "tmp";
    // Made writable for everyone, so that only the refusal keeps the store out: were the link
    // followed, saving would succeed and the child would exit with 2.
    std::filesystem::create_directory(planted);
    ::chmod(planted.c_str(), 0777);
    std::filesystem::create_directory(temporary);
    // Has to come before the folder is closed to writing below.
    std::filesystem::create_directory_symlink(planted, temporary / "Velm");
    // Root may write anywhere, so the store is asked for as another user, to whom the folder is closed.
    const bool asRoot = ::geteuid() == 0;
    if (!asRoot)
        ::chmod(temporary.c_str(), 0555);

    // The environment and the user are changed in a child process, so the other tests keep theirs.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The group goes first: once user 0 is given up, the process may not change its group.
        // Exit code 3 tells this failed setup from a store that was made.
        if (asRoot && (::setgid(65534) != 0 || ::setuid(65534) != 0))
            ::_exit(3);
        ::setenv("TMPDIR", temporary.c_str(), 1);
        ::setenv("XDG_DATA_HOME", (temporary / "data").c_str(), 1);
        ::unsetenv("HOME");
        // Either call may refuse. _exit ends the child without running destructors or the rest of
        // the test program, which belong to the parent.
        try {
            ConnectionStore store = AppController::makeStore();
            store.save({});
            ::_exit(2);
        } catch (const std::exception&) {
            ::_exit(0);
        }
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ::chmod(temporary.c_str(), 0755);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "2: a store was made anyway";
    EXPECT_TRUE(std::filesystem::is_empty(planted));
}

} // namespace
} // namespace velm::ui
