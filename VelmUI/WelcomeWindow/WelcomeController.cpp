/*
 * Keeps the full profile list, a lower-cased search key for each profile, and the filtered copy
 * that the window shows. Row actions index that filtered copy, but changes are made on a copy of
 * the full list and go through writeMerged(), which merges in what the store holds before saving.
 * applySearch() then rebuilds the visible rows and emits listChanged. Code that changes
 * connections_ must clear keys_ before the next applySearch(), or the filter may work with old
 * keys.
 */
#include "VelmUI/WelcomeWindow/WelcomeController.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Model/DriverCatalogue.h"
#include "Store/KeychainStore.h"
#include "VelmUI/ConnectionWindow/ConnectionFormRows.h"
#include "VelmUI/UIHelpers.h"

#include <algorithm>
#include <set>

namespace velm::ui {

using unicode::lowercased;
using unicode::trimmed;

WelcomeController::WelcomeController(ConnectionStore& store, DialogService& dialogs, Clock clock,
                                     std::string userName)
    : store_(store), dialogs_(dialogs), clock_(std::move(clock)), userName_(std::move(userName)) {
    // A failed load is shown and leaves the list empty; the controller still starts.
    reportingErrors(dialogs_, [&] { connections_ = store_.load(); });
    applySearch();
}

WelcomeController::SearchKey WelcomeController::keyOf(const SavedConnection& c) {
    // The separator stops a match from running across two fields: with name "ab" and target "cd",
    // the search "bc" finds nothing.
    return {lowercased(c.name + '\x1f' + c.endpoint() + '\x1f' + c.tag + '\x1f' + title(c.driver))};
}

void WelcomeController::setSearchText(const std::string& text) {
    search_ = text;
    applySearch();
}

void WelcomeController::applySearch() {
    // Only a difference in count is noticed here. An edited profile leaves the count alone, so its
    // writer has to clear keys_ to get fresh keys.
    if (keys_.size() != connections_.size()) {
        keys_.clear();
        keys_.reserve(connections_.size());
        for (const auto& c : connections_)
            keys_.push_back(keyOf(c));
    }
    // The text " Prod " becomes "prod", matching the lower-cased keys; text of blanks alone
    // becomes empty and lets every profile through.
    const std::string needle = lowercased(trimmed(search_));
    visible_.clear();
    for (std::size_t i = 0; i < connections_.size(); ++i) {
        if (needle.empty() || keys_[i].text.find(needle) != std::string::npos)
            visible_.push_back(connections_[i]);
    }
    emit listChanged();
}

std::vector<std::string> WelcomeController::knownTags() const {
    std::set<std::string> tags;
    for (const auto& c : connections_)
        if (!c.tag.empty())
            tags.insert(c.tag);
    return {tags.begin(), tags.end()};
}

void WelcomeController::appendUnknown(std::vector<SavedConnection>& list, const std::vector<SavedConnection>& stored,
                                      const UUID* removed) {
    for (const auto& profile : stored) {
        // The store still holds the profile being deleted at this point; without this skip the
        // merge would bring it back.
        if (removed && profile.id == *removed)
            continue;
        // Profiles are matched by id alone, and the version in the list wins, so a fresh edit is
        // not replaced by the stored one.
        const bool known = std::any_of(list.begin(), list.end(), [&](const auto& c) { return c.id == profile.id; });
        if (!known)
            list.push_back(profile);
    }
}

void WelcomeController::takeInStoredProfiles() {
    std::vector<SavedConnection> stored;
    try {
        stored = store_.load();
    } catch (const std::exception&) {
        return; // the next write reports it
    }
    const std::size_t before = connections_.size();
    appendUnknown(connections_, stored, nullptr);
    // The merge can only append, so an equal size means nothing new; then the rows stay as they
    // are and no signal goes out.
    if (connections_.size() != before) {
        keys_.clear();
        applySearch();
    }
}

// Saves the list together with stored profiles it lacks; `removed` is null for an add or edit. On
// success it updates connections_ but not visible_, so the caller must run applySearch(). On
// failure it has shown the error and refreshed the rows itself where needed.
bool WelcomeController::writeMerged(std::vector<SavedConnection> list, const UUID* removed) {
    // Another part of the application (a file opened while this window lives) may have stored
    // profiles since the list was read: keep them.
    std::vector<SavedConnection> stored;
    try {
        stored = store_.load();
    } catch (const std::exception& error) {
        // Writing over a file that cannot be read would lose the profiles in it.
        showError(dialogs_, error);
        return false;
    }
    appendUnknown(list, stored, removed);
    try {
        store_.save(list);
    } catch (const std::exception& error) {
        // A new or edited profile stays in the list for this run; a removed one stays too, with
        // its secrets, since the file still holds it.
        if (!removed) {
            connections_ = std::move(list);
            keys_.clear();
            applySearch();
        }
        std::string reason = error.what();
        // The reason goes inside brackets followed by a full stop, so "Disk full." must read
        // "(Disk full). " in the sentence.
        if (reason.ends_with('.'))
            reason.pop_back();
        showError(dialogs_, VelmError::message("The connection list could not be written to " +
                                               store_.fileURL().string() + " (" + reason + "). " +
                                               (removed ? "The connection stays in the list."
                                                        : "The change is shown here but is lost when Velm quits.")));
        return false;
    }
    connections_ = std::move(list);
    keys_.clear();
    return true;
}

void WelcomeController::openRow(int row) {
    if (row < 0 || row >= static_cast<int>(visible_.size()))
        return;
    if (onOpen)
        onOpen(visible_[static_cast<std::size_t>(row)]);
}

void WelcomeController::editRow(int row) {
    if (row < 0 || row >= static_cast<int>(visible_.size()))
        return;
    if (showForm)
        showForm(visible_[static_cast<std::size_t>(row)], knownTags());
}

void WelcomeController::formSaved(const SavedConnection& connection) {
    // Work on a copy: connections_ changes only when writeMerged() takes the new list over.
    auto list = connections_;
    auto found = std::find_if(list.begin(), list.end(), [&](const auto& c) { return c.id == connection.id; });
    if (found != list.end())
        *found = connection;
    else
        list.push_back(connection);
    if (writeMerged(std::move(list), nullptr))
        applySearch();
}

void WelcomeController::duplicateRow(int row) {
    if (row < 0 || row >= static_cast<int>(visible_.size()))
        return;
    const SavedConnection original = visible_[static_cast<std::size_t>(row)];
    SavedConnection copy = original;
    // Keychain accounts are named from the profile id, so a new id keeps the copy's secrets apart
    // from the original's.
    copy.id = UUID::random();
    copy.name += " copy";
    copy.createdAt = clock_();
    try {
        KeychainStore::persist(copy, KeychainStore::password(original),
                               KeychainStore::load(KeychainStore::passphraseAccount(original.id)).value_or(""),
                               KeychainStore::load(KeychainStore::sshAccount(original.id)).value_or(""), "", "");
    } catch (const std::exception&) {
        // The copy is saved without its secrets.
    }
    auto list = connections_;
    list.push_back(copy);
    if (writeMerged(std::move(list), nullptr))
        applySearch();
}

void WelcomeController::deleteRow(int row) {
    if (row < 0 || row >= static_cast<int>(visible_.size()))
        return;
    // Held by value, so rows rebuilt while the question is open cannot change which profile is
    // removed.
    const SavedConnection profile = visible_[static_cast<std::size_t>(row)];
    // The answer is the index of the button: 0 is Remove, and anything else leaves the profile
    // alone.
    if (dialogs_.alert("Remove " + profile.name + "?", "This removes the saved connection. The database file stays on disk.",
                       {"Remove", "Cancel"}) != 0)
        return;
    auto list = connections_;
    std::erase_if(list, [&](const auto& c) { return c.id == profile.id; });
    // The list is written first: when that fails, the profile and its secrets both stay.
    if (!writeMerged(std::move(list), &profile.id))
        return;
    for (const auto& account :
         {KeychainStore::databaseAccount(profile.id), KeychainStore::passphraseAccount(profile.id),
          KeychainStore::sshAccount(profile.id), KeychainStore::apiTokenAccount(profile.id),
          KeychainStore::privateKeyAccount(profile.id)}) {
        try {
            KeychainStore::remove(account);
        } catch (const std::exception&) {
            // The next account is removed anyway.
        }
    }
    // Until this call visible_ still holds the deleted profile, as writeMerged() renewed only the
    // full list.
    applySearch();
}

void WelcomeController::createConnection() {
    auto driver = dialogs_.chooseDriver();
    if (!driver)
        return;
    // Nothing is stored yet: the new profile enters the list only through formSaved().
    if (showForm)
        showForm(newProfile(*driver, UUID::random(), clock_(), userName_), knownTags());
}

} // namespace velm::ui
