#pragma once

#include "Model/SavedConnection.h"
#include "Store/ConnectionStore.h"
#include "VelmUI/DatabaseOpener.h"
#include "VelmUI/DialogService.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace velm::ui {

// The logic of the welcome window: the saved profiles, the search over them, and New, Edit,
// Duplicate, Delete and Open on the selected one. No widgets: the form is shown by `showForm`.
class WelcomeController : public QObject {
    Q_OBJECT
public:
    WelcomeController(ConnectionStore& store, DialogService& dialogs, Clock clock, std::string userName);

    const std::vector<SavedConnection>& connections() const { return connections_; }
    const std::vector<SavedConnection>& visible() const { return visible_; }
    const std::string& searchText() const { return search_; }

    // Filters by name, target, tag and driver title, ignoring case; blank text shows everything.
    void setSearchText(const std::string& text);

    // Actions on visible()[row]; a row out of range does nothing.
    void openRow(int row);
    void editRow(int row);
    void duplicateRow(int row);
    void deleteRow(int row);
    void createConnection();

    // Takes in the profiles stored by someone else since the list was read (a file opened from the
    // command line), at the end of the list; a store that cannot be read changes nothing.
    void takeInStoredProfiles();

    // The form's Save: replaces the profile with the same id or appends it, then writes the list.
    void formSaved(const SavedConnection& connection);

    std::function<void(const SavedConnection&)> onOpen;
    // Shows the connection form for a profile with the known tags; the form's Save must reach
    // formSaved() and its Connect onOpen.
    std::function<void(const SavedConnection&, const std::vector<std::string>& tags)> showForm;

    // The distinct non-empty tags of all profiles, sorted.
    std::vector<std::string> knownTags() const;

signals:
    // visible() changed.
    void listChanged();

private:
    struct SearchKey {
        std::string text; // name, target, tag and driver title, lower-cased, apart by U+001F
    };
    bool writeMerged(std::vector<SavedConnection> list, const UUID* removed);
    // Appends the profiles of `stored` that `list` does not have (nor `removed`).
    static void appendUnknown(std::vector<SavedConnection>& list, const std::vector<SavedConnection>& stored,
                              const UUID* removed);
    void applySearch();
    static SearchKey keyOf(const SavedConnection& connection);

    ConnectionStore& store_;
    DialogService& dialogs_;
    Clock clock_;
    std::string userName_;
    std::vector<SavedConnection> connections_;
    std::vector<SearchKey> keys_; // one per connection
    std::vector<SavedConnection> visible_;
    std::string search_;
};

} // namespace velm::ui
