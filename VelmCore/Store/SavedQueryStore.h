#pragma once

#include "Store/SavedQuery.h"

#include <filesystem>
#include <functional>
#include <string_view>
#include <vector>

namespace velm {

// The saved queries of every profile in "saved-queries.json", read whole by each call and
// rewritten whole by each change. Main thread only.
//
// Errors are those of QueryHistoryStore: std::system_error when the file cannot be read, the JSON
// library's error when it does not decode (the file is then left untouched), and the folder
// creation's or the atomic write's error when it cannot be written.
class SavedQueryStore {
public:
    using Clock = std::function<Date()>;

    // "saved-queries.json" in `directory`; nothing is created until the first save. `clock` gives
    // the saving time; the system clock when not given.
    explicit SavedQueryStore(const std::filesystem::path& directory, Clock clock = {});

    const std::filesystem::path& file() const { return file_; }

    // Adds a query at the end of the library and returns it. An empty text or name (after
    // trimming) fails with VelmError before the file is read.
    SavedQuery save(const UUID& connectionID, std::string_view name, std::string_view sql) const;
    // The profile's queries: favourites first, then by name in the user's locale ignoring case;
    // equal names keep the order of saving.
    std::vector<SavedQuery> queries(const UUID& connectionID) const;
    // Sets the flag of the query with this id; an unknown id changes nothing and is no error.
    void setFavorite(const UUID& id, bool favorite) const;

private:
    std::vector<SavedQuery> read() const;
    void write(const std::vector<SavedQuery>& queries) const;

    std::filesystem::path file_;
    Clock clock_;
};

} // namespace velm
