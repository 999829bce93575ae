// The welcome window's list: search, New, Edit, Duplicate, Delete and the form's Save.
#include "VelmUI/WelcomeWindow/WelcomeController.h"

#include "FormFixture.h"
#include "TempFolder.h"
#include "VelmUI/ConnectionWindow/ConnectionFormRows.h"

#include <gtest/gtest.h>

#include <fstream>

namespace velm::ui {
namespace {

using D = DatabaseDriver;

// These tests drive a welcome controller over a store in a temporary folder and compare what it
// lists, what the profiles file holds and which secrets the in-memory keychain has. The controller
// reads the store when it is built, so a test saves its profiles first and creates the controller
// afterwards; saving later stands for a change made elsewhere. Rows passed to it count within the
// list as filtered by the search. The helper here overwrites files to bring about read and write
// failures.
void writeText(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

class WelcomeControllerTest : public test::UIFixture {
protected:
    void SetUp() override {
        UIFixture::SetUp();
        // The store is held by pointer so that a test can put one over another folder in its place
        // before it builds the controller.
        store = std::make_unique<ConnectionStore>(folder.path());
    }
    SavedConnection make(const std::string& name, D driver, const std::string& tag = "") {
        auto p = newProfile(driver, UUID::random(), now, "mochi");
        p.name = name;
        p.tag = tag;
        // The path is only text and no such file is made. Server drivers get one too, which has no
        // effect on these tests.
        p.filePath = "/data/" + name + ".sqlite";
        return p;
    }
    std::unique_ptr<WelcomeController> controller() {
        // Call this after the profiles are saved and after any change of `store`, because the
        // controller works with the store it is given here.
        auto c = std::make_unique<WelcomeController>(*store, dialogs, [this] { return now; }, "mochi");
        // Stands in for the form window: it records the profile and the tag suggestions, so a test
        // can see what would have been shown.
        c->showForm = [this](const SavedConnection& p, const std::vector<std::string>& tags) {
            formShown.push_back(p);
            formTags = tags;
        };
        return c;
    }
    // Keeps the order of the list, so the comparisons check the sorting and the position of new
    // rows as well as the names.
    static std::vector<std::string> names(const std::vector<SavedConnection>& list) {
        std::vector<std::string> out;
        for (const auto& c : list)
            out.push_back(c.name);
        return out;
    }

    test::TempFolder folder;
    std::unique_ptr<ConnectionStore> store;
    Date now = std::chrono::system_clock::now();
    std::vector<SavedConnection> formShown;
    std::vector<std::string> formTags;
};

TEST_F(WelcomeControllerTest, SearchMatchesNameTargetTagAndDriverIgnoringCase) {
    auto pg = make("Orders", D::postgresql, "staging");
    pg.host = "db.example.com";
    store->save({make("Analytics", D::duckdb, "reports"), pg, make("Émile", D::sqlite)});
    auto c = controller();
    // The saved order was Analytics, Orders, Émile; the list is sorted by name when read. É sorts
    // with E, whereas a comparison by bytes would put it after "Orders".
    EXPECT_EQ(names(c->visible()), (std::vector<std::string>{"Analytics", "Émile", "Orders"}));
    const std::vector<std::pair<std::string, std::vector<std::string>>> cases{
        {"STAGING", {"Orders"}},            // tag
        {"DB.EXAMPLE", {"Orders"}},         // endpoint
        {"postgresql", {"Orders"}},         // driver title
        {"duckdb", {"Analytics"}},
        {"émile", {"Émile"}},               // beyond ASCII
        {"   ", {"Analytics", "Émile", "Orders"}},
        {"  ORDERS  ", {"Orders"}},
        {"nothing", {}},
    };
    // One controller takes the searches in turn, so each must start from the full list: "duckdb"
    // finds Analytics although the search before it left only Orders. Spaces around the text are
    // ignored, and a text of spaces alone shows everything.
    for (const auto& [text, expected] : cases) {
        c->setSearchText(text);
        EXPECT_EQ(names(c->visible()), expected) << "search '" << text << "'";
    }
}

TEST_F(WelcomeControllerTest, NewShowsTheFormWithTheDriversDefaultsAndStoresNothing) {
    store->save({make("A", D::sqlite, "prod"), make("B", D::sqlite, "dev"), make("C", D::sqlite, "prod")});
    auto c = controller();
    c->createConnection(); // the chooser is cancelled
    EXPECT_TRUE(formShown.empty());
    // The script holds one answer and chooseDriver() uses it up, so a further call would count as
    // cancelled again.
    dialogs.driverAnswers = {D::redshift};
    c->createConnection();
    ASSERT_EQ(formShown.size(), 1u);
    EXPECT_EQ(formShown[0].driver, D::redshift);
    EXPECT_EQ(formShown[0].port, 5439);
    EXPECT_EQ(formShown[0].user, "mochi");
    // The tags prod, dev, prod are offered once each and in sorted order.
    EXPECT_EQ(formTags, (std::vector<std::string>{"dev", "prod"}));
    // New only opens the form; a profile reaches the store through formSaved().
    EXPECT_EQ(store->load().size(), 3u);

    c->editRow(5); // out of range: nothing
    // Row 1 of A, B, C is B. It is read from the back of the record because the new Redshift
    // profile is still at the front.
    c->editRow(1);
    EXPECT_EQ(formShown.back().name, "B");
}

TEST_F(WelcomeControllerTest, FormSaveReplacesByIdOrAppendsAndKeepsProfilesStoredMeanwhile) {
    auto a = make("A", D::sqlite), b = make("B", D::sqlite);
    store->save({a, b});
    auto c = controller();
    // A file opened while the window lives is stored behind its back.
    auto fromFile = make("Orders", D::sqlite);
    // Loading and saving without the controller puts "Orders" into the file while the controller's
    // own list still ends at "B".
    auto onDisk = store->load();
    onDisk.push_back(fromFile);
    store->save(onDisk);

    c->setSearchText("orders");
    EXPECT_TRUE(c->visible().empty()) << "the list is read once";

    a.name = "A renamed";
    // The id is unchanged, so the renamed profile takes A's place. The next one has a new id and
    // goes to the end.
    c->formSaved(a);
    auto fresh = make("Zed", D::postgresql);
    c->formSaved(fresh);
    // "Orders" must come through both saves: writing the controller's old list as it stood would
    // have removed it from the file.
    EXPECT_EQ(names(c->connections()), (std::vector<std::string>{"A renamed", "B", "Orders", "Zed"}));
    std::vector<std::string> stored;
    for (const auto& p : store->load())
        stored.push_back(p.name);
    EXPECT_EQ(stored, (std::vector<std::string>{"A renamed", "B", "Orders", "Zed"}));
    // The search text set earlier still applies after the saves, so the profile taken in from disk
    // now shows up.
    EXPECT_EQ(names(c->visible()), std::vector<std::string>{"Orders"});
}

TEST_F(WelcomeControllerTest, ProfilesStoredMeanwhileAreTakenInAtTheEnd) {
    store->save({make("B", D::sqlite)});
    auto c = controller();
    auto onDisk = store->load();
    // On disk the new profile comes first, yet it is shown last: rows already listed keep their
    // places, so a selected row does not shift.
    onDisk.insert(onDisk.begin(), make("A", D::sqlite));
    store->save(onDisk);
    c->takeInStoredProfiles();
    EXPECT_EQ(names(c->visible()), (std::vector<std::string>{"B", "A"}));
    writeText(store->fileURL(), "broken");
    // A file that cannot be read at this point changes nothing and raises no alert, unlike one
    // that is unreadable when the controller is built.
    c->takeInStoredProfiles();
    EXPECT_EQ(names(c->visible()), (std::vector<std::string>{"B", "A"}));
    EXPECT_TRUE(dialogs.alerts.empty());
}

TEST_F(WelcomeControllerTest, DuplicateCopiesTheProfileAndItsSecretsUnderANewId) {
    auto main = make("Main", D::sqlite);
    KeychainStore::save(KeychainStore::databaseAccount(main.id), "pw");
    KeychainStore::save(KeychainStore::passphraseAccount(main.id), "pass");
    KeychainStore::save(KeychainStore::sshAccount(main.id), "ssh");
    KeychainStore::save(KeychainStore::apiTokenAccount(main.id), "token");
    store->save({main});
    auto c = controller();
    c->duplicateRow(0);
    // The search matches both Main and its copy, with Main still first, so row 0 duplicates Main
    // again and not the copy.
    c->setSearchText("Main");
    c->duplicateRow(0);
    const auto list = store->load();
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(names(list), (std::vector<std::string>{"Main", "Main copy", "Main copy"}));
    // Two copies may share a name; the id is what tells the profiles apart and what their secrets
    // are filed under.
    EXPECT_NE(list[1].id, list[2].id);
    for (const auto& copy : {list[1], list[2]}) {
        EXPECT_NE(copy.id, main.id);
        EXPECT_EQ(KeychainStore::load(KeychainStore::databaseAccount(copy.id)), "pw");
        EXPECT_EQ(KeychainStore::load(KeychainStore::passphraseAccount(copy.id)), "pass");
        EXPECT_EQ(KeychainStore::load(KeychainStore::sshAccount(copy.id)), "ssh");
        // The token was stored for the original, but a SQLite profile has no use for one, so the
        // copy does not get it.
        EXPECT_EQ(KeychainStore::load(KeychainStore::apiTokenAccount(copy.id)), std::nullopt);
    }
}

TEST_F(WelcomeControllerTest, DeleteAsksThenRemovesTheProfileAndThenItsSecrets) {
    auto main = make("Main", D::postgresql), other = make("Other", D::sqlite);
    store->save({main, other});
    // Five secrets for the profile to be deleted and one for the other make the six items counted
    // after Cancel.
    for (const auto& account : {KeychainStore::databaseAccount(main.id), KeychainStore::passphraseAccount(main.id),
                                KeychainStore::sshAccount(main.id), KeychainStore::apiTokenAccount(main.id),
                                KeychainStore::privateKeyAccount(main.id)})
        KeychainStore::save(account, "secret");
    KeychainStore::save(KeychainStore::databaseAccount(other.id), "keep");
    auto c = controller();

    // Answers are button positions, so 1 is the second button.
    dialogs.alertAnswers = {1}; // Cancel
    c->deleteRow(0);
    ASSERT_EQ(dialogs.alerts.size(), 1u);
    EXPECT_EQ(dialogs.alerts[0].message, "Remove Main?");
    EXPECT_EQ(dialogs.alerts[0].informative, "This removes the saved connection. The database file stays on disk.");
    EXPECT_EQ(dialogs.alerts[0].buttons, (std::vector<std::string>{"Remove", "Cancel"}));
    EXPECT_EQ(store->load().size(), 2u);
    EXPECT_EQ(keychain->items().size(), 6u);

    // The scripted answer is used up, so the question now gets button 0, which removes the
    // profile.
    c->deleteRow(0); // Remove
    EXPECT_EQ(names(store->load()), std::vector<std::string>{"Other"});
    // Comparing the whole map shows both that all five secrets went and that the other profile's
    // stayed.
    EXPECT_EQ(keychain->items(), (std::map<std::string, std::string>{{KeychainStore::databaseAccount(other.id), "keep"}}));
    EXPECT_EQ(names(c->visible()), std::vector<std::string>{"Other"});
}

TEST_F(WelcomeControllerTest, AFailedWriteOnDeleteKeepsTheProfileAndItsSecrets) {
    // An unreadable profiles file stops the write before anything is removed.
    auto main = make("Main", D::sqlite);
    store->save({main});
    KeychainStore::save(KeychainStore::passphraseAccount(main.id), "secret");
    auto c = controller();
    // The file is spoilt after the controller has read its list, so the trouble only shows when
    // the deletion reads it again.
    writeText(store->fileURL(), "{ not json");
    c->deleteRow(0);
    // The question about removing is an alert as well, but errors() counts only those titled
    // "Velm".
    EXPECT_EQ(dialogs.errors().size(), 1u);
    // The unreadable text stays as it was and is not replaced by the controller's list, which
    // could lose profiles that the file still holds.
    EXPECT_EQ(test::readFile(store->fileURL()), "{ not json");
    EXPECT_EQ(KeychainStore::load(KeychainStore::passphraseAccount(main.id)), "secret");
    EXPECT_EQ(names(c->visible()), std::vector<std::string>{"Main"});
}

TEST_F(WelcomeControllerTest, AFailedWriteOnSaveKeepsTheProfileListedAndSaysSo) {
    // An inner folder can be swapped for a file while the outer one stays in place for the
    // clean-up.
    const auto inner = folder.path() / "inner";
    std::filesystem::create_directory(inner);
    store = std::make_unique<ConnectionStore>(inner);
    store->save({make("Main", D::sqlite)});
    auto c = controller();
    // The folder gives way to a file: nothing can be written there any more.
    std::filesystem::remove_all(inner);
    writeText(inner, "x");
    auto fresh = make("Orders", D::postgresql);
    c->formSaved(fresh);
    ASSERT_EQ(dialogs.errors().size(), 1u);
    // Searching backwards from position 0 matches only at the start, so this checks the beginning
    // of the message and leaves the system's reason after it open.
    EXPECT_EQ(dialogs.errors()[0].rfind("The connection list could not be written to " + store->fileURL().string(), 0),
              0u)
        << dialogs.errors()[0];
    EXPECT_EQ(names(c->visible()), (std::vector<std::string>{"Main", "Orders"}));
    fresh.name = "Orders renamed";
    // The profile is in memory only, and saving it again must still find it by id: two rows
    // remain, not three.
    c->formSaved(fresh);
    EXPECT_EQ(names(c->visible()), (std::vector<std::string>{"Main", "Orders renamed"}));
}

TEST_F(WelcomeControllerTest, AnUnreadableStoreShowsTheErrorAndAnEmptyList) {
    writeText(store->fileURL(), "[ broken");
    auto c = controller();
    EXPECT_EQ(dialogs.errors().size(), 1u);
    EXPECT_TRUE(c->visible().empty());
    // Rows beyond either end are ignored without a question, so the one alert is still the error
    // from building the controller.
    c->openRow(0);
    c->duplicateRow(-1);
    c->deleteRow(0);
    EXPECT_EQ(dialogs.alerts.size(), 1u);
}

TEST_F(WelcomeControllerTest, OpenHandsTheSelectedVisibleProfileOn) {
    store->save({make("A", D::sqlite), make("B", D::sqlite)});
    auto c = controller();
    std::vector<std::string> opened;
    c->onOpen = [&](const SavedConnection& p) { opened.push_back(p.name); };
    c->setSearchText("b");
    c->openRow(0);
    // Row 1 exists in the full list but not in the filtered one, so nothing opens. Row 0 gave B
    // and not A because rows count among the visible profiles.
    c->openRow(1);
    EXPECT_EQ(opened, std::vector<std::string>{"B"});
}

} // namespace
} // namespace velm::ui
