#pragma once

#include "Model/TableColumn.h"
#include "QueryTools/Assistant/AIMention.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace velm {

// Reads the mentions of a request to the assistant, completes them while typed and writes the
// schema context lines for the model. Pure, on any thread.
//
// Texts are UTF-8. A "character" is a user-perceived character (grapheme cluster); identifier
// characters are letters and numbers by their Unicode properties and "_". An identifier starts
// with a letter or "_"; a table name is an identifier, optionally "." and a second identifier; a
// column follows the table name after "->". An at sign right after an identifier character opens
// nothing.
struct AIMentions {
    using ColumnNames = std::map<std::string, std::vector<std::string>>;
    using TableColumns = std::map<std::string, std::vector<TableColumn>>;

    // Every mention in text order, repeats kept.
    static std::vector<AIMention> mentions(std::string_view text);
    // What is being typed after the last at sign of `textBeforeCursor`, if it can still become a
    // mention. The replaced range is the prefix's UTF-16 length before the cursor.
    static std::optional<MentionCompletion> completion(std::string_view textBeforeCursor);
    // The names that complete `completion`, sorted in the user's locale ignoring case. Column
    // completions look the table up ignoring case, or by the last part of a "schema.table" key.
    static std::vector<std::string> suggestions(const MentionCompletion& completion,
                                                const std::vector<std::string>& tables, const ColumnNames& columns);
    // One line per distinct mentioned table or column ("Table …", "Column …", "Unknown …"),
    // joined by line feeds; empty without mentions.
    static std::string context(std::string_view text, const TableColumns& columns);
};

} // namespace velm
