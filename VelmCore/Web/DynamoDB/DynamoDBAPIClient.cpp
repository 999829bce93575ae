/*
 * Builds the signed requests and turns reply bodies into pages, cells and tables; sending is left
 * to the caller. Both request makers produce the finished JSON text first and pass it to
 * signedPost, because the signature covers those exact bytes. On the way back, parseStatementPage
 * yields raw items and a token, and tabulate turns items, from one page or several joined
 * together, into rows by way of attributeValue. The one thing kept between calls is a C locale for
 * reading numbers.
 */
#include "Web/DynamoDB/DynamoDBAPIClient.h"

#include "Base/OutOfMemory.h"
#include "Base/VelmError.h"
#include "Web/HTTP/HTTPClient.h"
#include "Web/HTTP/WebJSON.h"

#include <locale.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <iterator>
#include <set>

namespace velm::DynamoDBAPIClient {
namespace {

using nlohmann::json;

constexpr std::string_view targetPrefix = "DynamoDB_20120810.";

HTTPRequest signedPost(std::string_view region, const AWSSigV4::Credentials& credentials, std::string_view operation,
                       const std::string& body, Date now) {
    return AWSSigV4::signedRequest(endpointURL(region), "POST", "dynamodb", region, credentials, {}, body,
                                   std::string(targetPrefix) + std::string(operation), now);
}

// Created on first use and kept for the life of the process. strtod_l needs it so that "1.5" reads
// the same whatever decimal separator the process locale has.
locale_t cLocale() {
    static locale_t locale = ::newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return locale;
}

// A sign alone does not count: for "-" digitsFrom and the size are both 1, so the answer is false.
// "-12" passes, while "1e20" and "1.0" fail on a character that is no digit.
bool isWholeNumberText(std::string_view text) {
    std::size_t digitsFrom = !text.empty() && (text[0] == '+' || text[0] == '-') ? 1 : 0;
    return text.size() > digitsFrom && text.find_first_not_of("0123456789", digitsFrom) == std::string_view::npos;
}

// DynamoDB numbers carry up to 38 digits; a double keeps whole numbers exactly only up to 2^53.
SQLValue numberValue(const std::string& text) {
    // strtod_l skips leading white space, so " 5" would pass as a number, and for empty text it
    // stops where it began, which the end check would take for a complete 0.
    if (text.empty() || std::isspace(static_cast<unsigned char>(text.front())))
        return SQLValue::text(text);
    char* end = nullptr;
    double value = ::strtod_l(text.c_str(), &end, cLocale());
    // Anything left unread keeps the whole value as text, so "12abc" is not cut down to 12.
    if (end != text.c_str() + text.size())
        return SQLValue::text(text);
    if (isWholeNumberText(text) && std::fabs(value) > 9007199254740992.0)
        return SQLValue::text(text);
    return SQLValue::real(value);
}

std::optional<std::string> nonEmptyString(const json& object, const char* name) {
    const std::string* value = webjson::stringMember(object, name);
    if (!value || value->empty())
        return std::nullopt;
    return *value;
}

} // namespace

// The spelled-out ranges do not depend on the locale. Dots, slashes and colons fail, which matters
// because endpointURL puts the region into the host name without escaping it.
bool isValidRegion(std::string_view region) {
    return !region.empty() && std::ranges::all_of(region, [](char c) {
        return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    });
}

std::string endpointURL(std::string_view region) {
    std::string suffix = region.starts_with("cn-") ? ".amazonaws.com.cn" : ".amazonaws.com";
    return "https://dynamodb." + std::string(region) + suffix + "/";
}

HTTPRequest makeExecuteStatementRequest(std::string_view region, const AWSSigV4::Credentials& credentials,
                                        std::string_view statement, std::optional<std::int64_t> limit,
                                        const std::optional<std::string>& nextToken, Date now) {
    json body = {{"Statement", std::string(statement)}};
    // Unset options are left out of the object, not written as null.
    if (limit)
        body["Limit"] = *limit;
    if (nextToken)
        body["NextToken"] = *nextToken;
    std::string text;
    try {
        // dump throws on bytes that are not valid UTF-8, so such a statement ends here, before
        // anything is signed.
        text = body.dump();
    } catch (const json::exception& error) {
        throw VelmError::message(std::string("The statement could not be written as JSON. (") + error.what() + ")");
    }
    return signedPost(region, credentials, "ExecuteStatement", text, now);
}

HTTPRequest makeListTablesRequest(std::string_view region, const AWSSigV4::Credentials& credentials, Date now,
                                  const std::optional<std::string>& exclusiveStartTableName) {
    std::string body = "{}";
    if (exclusiveStartTableName)
        body = json{{"ExclusiveStartTableName", *exclusiveStartTableName}}.dump();
    return signedPost(region, credentials, "ListTables", body, now);
}

StatementPage parseStatementPage(std::string_view body) {
    json root = HTTPClient::decodeJSON(body);
    StatementPage page;
    if (root.is_array())
        return page;
    // Checked ahead of the items, so a reply holding both counts as a failure.
    if (const std::string* type = webjson::stringMember(root, "__type")) {
        const std::string* message = webjson::stringMember(root, "message");
        if (!message)
            message = webjson::stringMember(root, "Message");
        throw VelmError::message(message ? *message : *type);
    }
    if (webjson::arrayMember(root, "Items", json::value_t::object)) {
        // Taken from root again as a mutable reference, so the items can be moved out instead of
        // copied. The member is known to exist, so the [] adds nothing.
        json& items = root["Items"];
        page.items.assign(std::make_move_iterator(items.begin()), std::make_move_iterator(items.end()));
    }
    page.nextToken = nonEmptyString(root, "NextToken");
    return page;
}

// An attribute is an object whose key names its type, and only the first member is read.
// {"N":"12"} goes through numberValue and becomes the real 12, while {"L":[{"S":"a"}]} matches no
// branch and becomes that same JSON as text.
SQLValue attributeValue(const json& attribute) {
    if (!attribute.is_object() || attribute.empty())
        return SQLValue::null();
    auto member = attribute.begin();
    const std::string& type = member.key();
    const json& data = member.value();
    if (type == "NULL")
        return SQLValue::null();
    if (type == "S")
        return SQLValue::text(data.is_string() ? data.get<std::string>() : std::string());
    if (type == "N")
        return data.is_string() ? numberValue(data.get_ref<const std::string&>()) : SQLValue::text("");
    if (type == "BOOL")
        return SQLValue::text(data.is_boolean() && data.get<bool>() ? "true" : "false");
    // The replace handler swaps invalid UTF-8 for a replacement character, so dump does not throw
    // over one bad cell.
    return SQLValue::text(attribute.dump(-1, ' ', false, json::error_handler_t::replace));
}

// Works in two passes, since a row cannot be laid out before the names from every item are known.
// Items {b:1} and {a:2, b:3} give the columns a, b and the rows (null, 1) and (2, 3).
TabularResult tabulate(const std::vector<json>& items) {
    TabularResult result;
    try {
        std::set<std::string> names;
        for (const json& item : items)
            for (auto member = item.begin(); member != item.end(); ++member)
                names.insert(member.key());
        result.columns.assign(names.begin(), names.end());
        result.rows.reserve(static_cast<std::int64_t>(items.size()));
        for (const json& item : items) {
            for (const std::string& column : result.columns) {
                auto found = item.find(column);
                result.rows.append(found == item.end() ? SQLValue::null() : attributeValue(*found));
            }
            result.rows.finishRow();
        }
    } catch (const std::bad_alloc&) {
        throw outOfMemoryError();
    }
    return result;
}

// The page's token is dropped here, so a caller that wants further pages has to use
// parseStatementPage.
TabularResult parseExecuteStatement(std::string_view body) {
    return tabulate(parseStatementPage(body).items);
}

TablesPage parseListTables(std::string_view body) {
    json root = HTTPClient::decodeJSON(body);
    TablesPage page;
    if (const json* names = webjson::arrayMember(root, "TableNames", json::value_t::string))
        for (const json& name : *names)
            page.tableNames.push_back(name.get<std::string>());
    page.lastEvaluatedTableName = nonEmptyString(root, "LastEvaluatedTableName");
    return page;
}

} // namespace velm::DynamoDBAPIClient
