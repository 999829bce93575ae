#pragma once

#include "Mongo/MongoCommand.h"

#include <optional>
#include <string_view>
#include <vector>

namespace velm {

// Reads the MongoDB console's language, one command per line, in two forms:
//   db.orders.find({"status": "open"})      db.orders.aggregate([{"$match": {}}])
//   FIND orders {"status": "open"}          AGGREGATE orders [{"$match": {}}]
// "db." and the keywords match in any letter case, the method names only in lower case. Pure; any thread.
struct MongoCommandParser {
    MongoCommandParser() = delete;

    // The script's commands in order; lines that are no command are left out without failure.
    static std::vector<MongoCommand> commands(std::string_view script);
    // One line's command, or none when the line is not one.
    static std::optional<MongoCommand> parse(std::string_view line);
};

} // namespace velm
