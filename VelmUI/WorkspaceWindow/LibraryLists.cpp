/*
 * Keeps in-memory copies of one profile's saved queries and history, and stores new queries.
 * reload() fills both lists, and the titles and row lookups answer from those copies without
 * touching the stores. Rows therefore refer to the last reload, and before the first one both
 * lists are empty.
 */
#include "VelmUI/WorkspaceWindow/LibraryLists.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "VelmUI/UIHelpers.h"

namespace velm::ui {

namespace {

// The caller names List, since it cannot be deduced from the callable; it also supplies the empty
// result used on failure.
template <typename List, typename Read>
List readOrNothing(Read read) {
    try {
        return read();
    } catch (const std::exception&) {
        return {}; // an unreadable list is shown empty
    }
}

template <typename Entry>
std::optional<std::string> sqlAt(const std::vector<Entry>& entries, int row) {
    if (row < 0 || static_cast<std::size_t>(row) >= entries.size())
        return std::nullopt;
    return entries[static_cast<std::size_t>(row)].sql;
}

} // namespace

LibraryLists::LibraryLists(UUID connectionID, std::string profileName, SavedQueryStore saved,
                           QueryHistoryStore history, DialogService& dialogs)
    : connectionID_(connectionID), profileName_(std::move(profileName)), saved_(std::move(saved)),
      history_(std::move(history)), dialogs_(dialogs) {}

void LibraryLists::reload() {
    savedQueries_ = readOrNothing<std::vector<SavedQuery>>([&] { return saved_.queries(connectionID_); });
    historyRecords_ = readOrNothing<std::vector<QueryRecord>>([&] { return history_.records(connectionID_); });
}

// Titles keep the order of savedQueries_, so a title's position can be passed to savedSQL.
std::vector<std::string> LibraryLists::queryTitles() const {
    std::vector<std::string> titles;
    for (const SavedQuery& query : savedQueries_)
        titles.push_back((query.favorite ? "\u2605 " : "") + query.name);
    return titles;
}

std::optional<std::string> LibraryLists::savedSQL(int row) const {
    return sqlAt(savedQueries_, row);
}

std::optional<std::string> LibraryLists::historySQL(int row) const {
    return sqlAt(historyRecords_, row);
}

// The text is checked before the prompt, so nobody is asked to name an empty query. Leaving the
// prompt without a name returns false with no error shown. The lists held here are not refreshed;
// a saved query appears in them after reload().
bool LibraryLists::saveQuery(const std::optional<std::string>& editorText) {
    if (!editorText || unicode::isBlank(*editorText)) {
        showError(dialogs_, VelmError::message("Enter a query before saving it."));
        return false;
    }
    const std::optional<std::string> name =
        dialogs_.promptText("Save query", "This query is saved with " + profileName_ + ".", "Name", "Save");
    if (!name)
        return false;
    return reportingErrors(dialogs_, [&] { saved_.save(connectionID_, *name, *editorText); });
}

} // namespace velm::ui
