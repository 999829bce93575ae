/*
 * Turns the rowid a remote service returned into a stored id and later turns that id back into the
 * condition of an edit. Both directions go through parseInt64.
 */
#include "Databases/RemoteQueryPage.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"

#include <cctype>

namespace velm {

namespace SQLiteRemoteRowID {

std::optional<std::string> storedID(const SQLValue& value) {
    switch (value.valueCase()) {
    case SQLValue::Case::integer:
        return std::to_string(value.integerValue());
    case SQLValue::Case::text: {
        std::string text = unicode::trimmed(value.textValue());
        auto number = parseInt64(text);
        // Only the canonical form round-trips: "+42", "042" and "-0" do not.
        if (number && std::to_string(*number) == text)
            return text;
        return std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::string whereClause(const std::string& storedID, std::string_view rowIDName) {
    static constexpr std::string_view prefix = "rowid = ";
    std::string text = unicode::trimmed(storedID);
    bool hasPrefix = text.size() >= prefix.size();
    // Only the text is lowered, as the prefix already is lower case; the cast keeps bytes above
    // 127 from reaching tolower as negative numbers.
    for (std::size_t i = 0; hasPrefix && i < prefix.size(); ++i)
        hasPrefix = std::tolower(static_cast<unsigned char>(text[i])) == prefix[i];
    if (hasPrefix)
        text = unicode::trimmed(std::string_view(text).substr(prefix.size()));
    auto number = parseInt64(text);
    if (!number)
        throw VelmError::message("Missing row id");
    // The condition is rebuilt from the parsed number, so none of the id's own text enters the
    // SQL: "ROWID = +7" gives "rowid = 7".
    return std::string(rowIDName) + " = " + std::to_string(*number);
}

} // namespace SQLiteRemoteRowID

} // namespace velm
