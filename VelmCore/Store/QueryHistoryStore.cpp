/*
 * Keeps the query history as one JSON array that each call reads whole and sorts. remember() and
 * setFavorite() load the records, let findRecord() pick the one with the same text and connection,
 * and hand the whole list to save(); records() only filters. Nothing is cached between calls, so a
 * change lasts only once save() has run.
 */
#include "Store/QueryHistoryStore.h"

#include "Base/AppSupport.h"
#include "Base/Unicode.h"
#include "Store/StoreFile.h"

#include <algorithm>

namespace velm {
namespace {

using nlohmann::json;

constexpr const char* fileName = "query-history.json";

// Each key but connectionID is required: a missing key or a wrong type throws, so one bad record
// fails the whole load() instead of being skipped.
QueryRecord decodeRecord(const json& object) {
    QueryRecord record;
    record.id = storefile::requireUUID(object, "id");
    record.sql = object.at("sql").get<std::string>();
    record.favorite = object.at("favorite").get<bool>();
    record.updatedAt = storefile::requireDate(object, "updatedAt");
    record.connectionID = storefile::optionalUUID(object, "connectionID");
    return record;
}

json encodeRecord(const QueryRecord& record) {
    json object = {
        {"id", record.id.uuidString()},
        {"sql", record.sql},
        {"favorite", record.favorite},
        {"updatedAt", storefile::referenceSeconds(record.updatedAt)},
    };
    // Leaves the key out instead of writing null; decodeRecord() reads its absence as no profile.
    if (record.connectionID)
        object["connectionID"] = record.connectionID->uuidString();
    return object;
}

void sortRecords(std::vector<QueryRecord>& records) {
    std::stable_sort(records.begin(), records.end(), [](const QueryRecord& a, const QueryRecord& b) {
        // A favourite from 10:00 comes before a plain record from 12:00; time decides only when
        // both flags agree.
        if (a.favorite != b.favorite)
            return a.favorite;
        return a.updatedAt > b.updatedAt;
    });
}

// The first record holding this text for this connection; `records` is in sorted order.
QueryRecord* findRecord(std::vector<QueryRecord>& records, std::string_view sql,
                        const std::optional<UUID>& connectionID) {
    // Two absent ids compare equal, so text run without a profile has its own record, apart from
    // the same text run on a profile.
    auto found = std::find_if(records.begin(), records.end(), [&](const QueryRecord& record) {
        return record.connectionID == connectionID && unicode::canonicallyEqual(record.sql, sql);
    });
    return found == records.end() ? nullptr : &*found;
}

} // namespace

QueryHistoryStore::QueryHistoryStore() : QueryHistoryStore(applicationSupportFolder()) {}

QueryHistoryStore::QueryHistoryStore(const std::filesystem::path& directory, Clock clock)
    : file_(directory / fileName), clock_(std::move(clock)) {}

std::vector<QueryRecord> QueryHistoryStore::load() const {
    std::vector<QueryRecord> records;
    auto contents = storefile::readIfPresent(file_);
    if (!contents)
        return records;
    // An existing but empty file fails to parse here; only a missing file counts as an empty
    // history.
    json array = json::parse(*contents);
    storefile::requireArray(array);
    records.reserve(array.size());
    for (const auto& object : array)
        records.push_back(decodeRecord(object));
    sortRecords(records);
    return records;
}

void QueryHistoryStore::remember(std::string_view sql, std::optional<UUID> connectionID) const {
    std::string text = unicode::trimmed(sql);
    if (text.empty())
        return;
    auto records = load();
    // An update keeps the record's id and flag. A new record goes to the end, out of order until
    // the next load() sorts it.
    if (auto* existing = findRecord(records, text, connectionID))
        existing->updatedAt = now();
    else
        records.push_back(QueryRecord{UUID::random(), text, false, now(), connectionID});
    save(records);
}

std::vector<QueryRecord> QueryHistoryStore::records(const UUID& connectionID) const {
    auto all = load();
    std::vector<QueryRecord> mine;
    for (auto& record : all)
        if (record.connectionID == connectionID)
            mine.push_back(std::move(record));
    return mine;
}

void QueryHistoryStore::setFavorite(std::string_view sql, bool favorite, std::optional<UUID> connectionID) const {
    // Makes sure the record exists and stamps it with the current time. It saves its own copy of
    // the list, hence the fresh load() below before the flag is set.
    remember(sql, connectionID);
    auto records = load();
    std::string text = unicode::trimmed(sql);
    auto* record = text.empty() ? nullptr : findRecord(records, text, connectionID);
    if (!record)
        return;
    record->favorite = favorite;
    save(records);
}

void QueryHistoryStore::save(const std::vector<QueryRecord>& records) const {
    json array = json::array();
    for (const auto& record : records)
        array.push_back(encodeRecord(record));
    storefile::write(file_, array);
}

Date QueryHistoryStore::now() const {
    if (!clock_)
        return storefile::storableNow();
    return storefile::storable(clock_());
}

} // namespace velm
