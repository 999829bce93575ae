#pragma once

#include "Base/UUID.h"
#include "Store/QueryHistoryStore.h"
#include "Store/SavedQueryStore.h"
#include "VelmUI/DialogService.h"

#include <optional>
#include <string>
#include <vector>

namespace velm::ui {

// The saved queries and the history of one profile, as the sidebar lists them, and saving the
// editor's query into the library. Knows no widget.
class LibraryLists {
public:
    LibraryLists(UUID connectionID, std::string profileName, SavedQueryStore saved, QueryHistoryStore history,
                 DialogService& dialogs);

    // Reads both lists again; a list that cannot be read is shown empty, without a message.
    void reload();

    const std::vector<SavedQuery>& savedQueries() const { return savedQueries_; }
    const std::vector<QueryRecord>& historyRecords() const { return historyRecords_; }
    // The saved queries' titles: a favourite's name follows a star.
    std::vector<std::string> queryTitles() const;

    // The statement of a row of either list; none for a row outside it.
    std::optional<std::string> savedSQL(int row) const;
    std::optional<std::string> historySQL(int row) const;

    // Saves `editorText` (none without a query tab) under a name asked for; true when it was saved.
    // A blank query or name and a failed write are shown as errors.
    bool saveQuery(const std::optional<std::string>& editorText);

private:
    UUID connectionID_;
    std::string profileName_;
    SavedQueryStore saved_;
    QueryHistoryStore history_;
    DialogService& dialogs_;
    std::vector<SavedQuery> savedQueries_;
    std::vector<QueryRecord> historyRecords_;
};

} // namespace velm::ui
