/*
 * Keeps the named queries of all profiles in one JSON array, in the order they were saved. save()
 * and setFavorite() read the whole array, change it and write it back, other profiles' queries
 * included; queries() filters and sorts a copy, so the display order never reaches the file.
 */
#include "Store/SavedQueryStore.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "Store/StoreFile.h"

#include <algorithm>

namespace velm {
namespace {

using nlohmann::json;

// Unlike a history record, a saved query must have a connectionID; a missing key or wrong type in
// one entry fails the whole read().
SavedQuery decodeQuery(const json& object) {
    SavedQuery query;
    query.id = storefile::requireUUID(object, "id");
    query.connectionID = storefile::requireUUID(object, "connectionID");
    query.name = object.at("name").get<std::string>();
    query.sql = object.at("sql").get<std::string>();
    query.favorite = object.at("favorite").get<bool>();
    query.updatedAt = storefile::requireDate(object, "updatedAt");
    return query;
}

json encodeQuery(const SavedQuery& query) {
    return json{
        {"id", query.id.uuidString()}, {"connectionID", query.connectionID.uuidString()},
        {"name", query.name},          {"sql", query.sql},
        {"favorite", query.favorite},  {"updatedAt", storefile::referenceSeconds(query.updatedAt)},
    };
}

} // namespace

SavedQueryStore::SavedQueryStore(const std::filesystem::path& directory, Clock clock)
    : file_(directory / "saved-queries.json"), clock_(std::move(clock)) {}

SavedQuery SavedQueryStore::save(const UUID& connectionID, std::string_view name, std::string_view sql) const {
    // Both checks come before read(), so bad input costs no file access. When text and name are
    // both empty, the text's message is the one thrown.
    std::string text = unicode::trimmed(sql);
    if (text.empty())
        throw VelmError::message("Enter a query before saving it.");
    std::string trimmedName = unicode::trimmed(name);
    if (trimmedName.empty())
        throw VelmError::message("Name the saved query.");
    auto queries = read();
    // The time is rounded to its stored form first, so the returned query equals the one a later
    // read() decodes.
    Date now = clock_ ? storefile::storable(clock_()) : storefile::storableNow();
    // A fresh id is drawn each time: saving the same name and text twice gives two entries, told
    // apart by id.
    SavedQuery query{UUID::random(), connectionID, std::move(trimmedName), std::move(text), false, now};
    queries.push_back(query);
    write(queries);
    return query;
}

std::vector<SavedQuery> SavedQueryStore::queries(const UUID& connectionID) const {
    auto all = read();
    std::vector<SavedQuery> mine;
    for (auto& query : all)
        if (query.connectionID == connectionID)
            mine.push_back(std::move(query));
    // A stable sort is needed for ties: names that compare equal, such as "Users" and "users",
    // stay in file order.
    std::stable_sort(mine.begin(), mine.end(), [](const SavedQuery& a, const SavedQuery& b) {
        if (a.favorite != b.favorite)
            return a.favorite;
        return unicode::localizedCaseInsensitiveCompare(a.name, b.name) < 0;
    });
    return mine;
}

void SavedQueryStore::setFavorite(const UUID& id, bool favorite) const {
    auto queries = read();
    auto found = std::find_if(queries.begin(), queries.end(), [&](const SavedQuery& q) { return q.id == id; });
    if (found == queries.end())
        return;
    // updatedAt stays as it was, since it holds the time of saving; in the history, setting a flag
    // does move the time.
    found->favorite = favorite;
    write(queries);
}

std::vector<SavedQuery> SavedQueryStore::read() const {
    std::vector<SavedQuery> queries;
    auto contents = storefile::readIfPresent(file_);
    if (!contents)
        return queries;
    json array = json::parse(*contents);
    storefile::requireArray(array);
    queries.reserve(array.size());
    for (const auto& object : array)
        queries.push_back(decodeQuery(object));
    return queries;
}

void SavedQueryStore::write(const std::vector<SavedQuery>& queries) const {
    json array = json::array();
    for (const auto& query : queries)
        array.push_back(encodeQuery(query));
    storefile::write(file_, array);
}

} // namespace velm
