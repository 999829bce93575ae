#pragma once

#include "Store/QueryRecord.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace velm {

// Every query text run, per connection profile, in "query-history.json". Each call reads the
// whole file and each change rewrites it whole, so stores on the same file see each other's
// changes. Main thread only.
//
// Errors: a file that cannot be read throws std::system_error; one that does not decode throws
// the JSON library's error (nlohmann::json::exception). Either way nothing is written, so a
// damaged history is never replaced. Write failures come from the folder creation
// (std::filesystem::filesystem_error) or the atomic write (VelmError) and leave the old file.
class QueryHistoryStore {
public:
    using Clock = std::function<Date()>;

    // The default file in the application's data folder.
    QueryHistoryStore();
    // "query-history.json" in `directory`. Nothing is created until the first change. `clock`
    // gives "now" for the records' times; the system clock when not given.
    explicit QueryHistoryStore(const std::filesystem::path& directory, Clock clock = {});

    const std::filesystem::path& file() const { return file_; }

    // All records: favourites first, newest first within each group; ties keep the file order.
    std::vector<QueryRecord> load() const;
    // Records that `sql` was run. Text empty after trimming: nothing is read or written. An
    // existing record with the same text (canonically equal) and connection is moved to now;
    // otherwise a new one is added.
    void remember(std::string_view sql, std::optional<UUID> connectionID) const;
    // The records of one profile, sorted as by load(). Records without a profile never appear.
    std::vector<QueryRecord> records(const UUID& connectionID) const;
    // Remembers the text, then sets its record's flag.
    void setFavorite(std::string_view sql, bool favorite, std::optional<UUID> connectionID) const;

private:
    void save(const std::vector<QueryRecord>& records) const;
    Date now() const;

    std::filesystem::path file_;
    Clock clock_;
};

} // namespace velm
