#pragma once

#include "Mongo/MongoCommand.h"

#include <optional>
#include <string_view>
#include <vector>

namespace velm {

// Reads the MongoDB console's language, one command per line, in two forms:
//   db.orders.find({"status": "open"}, {"name": 1})    db.orders.aggregate([{"$match": {}}])
//   FIND orders {"status": "open"}                     AGGREGATE orders [{"$match": {}}]
// "db." and the keywords match in any letter case, the method names only in lower case; a
// collection name may hold periods (db.with.dot.find({}) reads the collection "with.dot"). Pure; any thread.
struct MongoCommandParser {
    MongoCommandParser() = delete;

    // Every line of the script in order, comments and blank lines left out; a line in neither form
    // is a command of kind `unreadable`.
    static std::vector<MongoCommand> commands(std::string_view script);
    // One line's command; none for a blank line.
    static std::optional<MongoCommand> parse(std::string_view line);
};

} // namespace velm
