#pragma once

#include "Opening/OpenedDatabase.h"
#include "Store/ConnectionStore.h"
#include "VelmUI/DatabaseOpener.h"
#include "VelmUI/DialogService.h"
#include "VelmUI/OpenDatabaseRegistry.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace velm::ui {


// What lives for the whole run, without any window: the profile store, the registry of open
// databases, and opening a profile or a file handed to the application. The windows that show an
// opened database are made by `onOpened`. Main thread only.
class AppController {
public:
    AppController(ConnectionStore store, DialogService& dialogs, DatabaseOpener opener, Clock clock);

    // The store in the application's folder (applicationSupportFolder(): this user's and closed to
    // others); throws VelmError when no such folder can be had.
    static ConnectionStore makeStore();

    ConnectionStore& store() { return store_; }
    OpenDatabaseRegistry& registry() { return registry_; }
    DialogService& dialogs() { return dialogs_; }
    const Clock& clock() const { return clock_; }
    const DatabaseOpener& opener() const { return opener_; }

    // Gathers the secrets, opens the profile and hands it to `onOpened`; with `remember` the profile
    // is stored first unless a saved one has the same endpoint. Failures are shown, never thrown;
    // false when nothing opened.
    bool open(const SavedConnection& connection, bool remember);

    // Each file among the command-line arguments opens, one after another: as the saved profile with
    // its path when there is one, else as a new SQLite profile (DuckDB for a DuckDB file) named after
    // it, stored once it has opened. A path with no file behind it is reported, never created.
    void openFiles(const std::vector<std::string>& arguments);

    // The files among the arguments: a file:// URL or a path; other URL schemes are skipped.
    static std::vector<std::filesystem::path> filesFromArguments(const std::vector<std::string>& arguments);

    std::function<void(const SavedConnection&, std::shared_ptr<OpenedDatabase>)> onOpened;
    // Called after opening stored a profile.
    std::function<void()> onStored;

private:
    void remember(const SavedConnection& connection);
    std::optional<SavedConnection> savedProfileOf(const std::filesystem::path& file) const;

    ConnectionStore store_;
    DialogService& dialogs_;
    DatabaseOpener opener_;
    Clock clock_;
    OpenDatabaseRegistry registry_;
};

} // namespace velm::ui
