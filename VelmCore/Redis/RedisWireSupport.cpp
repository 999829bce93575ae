#include "Redis/RedisWireSupport.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"

#include <algorithm>

namespace velm {

namespace {

void appendUTF8(char32_t c, std::string& out) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

std::string repairedUTF8(const std::string& bytes) {
    if (unicode::isValidUTF8(bytes))
        return bytes;
    std::string out;
    out.reserve(bytes.size() + 8);
    for (std::size_t i = 0; i < bytes.size();)
        appendUTF8(unicode::nextCharacter(bytes, i), out);
    return out;
}

const std::vector<RedisReply>& elementsOf(const RedisReply& reply) {
    static const std::vector<RedisReply> none;
    return reply.isArray() ? reply.elements() : none;
}

} // namespace

std::optional<std::string> RedisWireSupport::stringForm(const RedisReply& reply) {
    switch (reply.kind()) {
    case RedisReply::Kind::simpleString:
    case RedisReply::Kind::bulkString: return repairedUTF8(reply.text());
    case RedisReply::Kind::error: return "(Redis) " + repairedUTF8(reply.text());
    case RedisReply::Kind::integer: return std::to_string(reply.integerValue());
    case RedisReply::Kind::null:
    case RedisReply::Kind::array: return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::int64_t> RedisWireSupport::integerForm(const RedisReply& reply) {
    switch (reply.kind()) {
    case RedisReply::Kind::integer: return reply.integerValue();
    case RedisReply::Kind::simpleString:
    case RedisReply::Kind::bulkString:
        // Digits are ASCII, so the bytes themselves decide; no UTF-8 repair is needed first.
        return parseInt64(reply.text());
    case RedisReply::Kind::error:
    case RedisReply::Kind::null:
    case RedisReply::Kind::array: return std::nullopt;
    }
    return std::nullopt;
}

std::string RedisWireSupport::description(const RedisReply& reply) {
    switch (reply.kind()) {
    case RedisReply::Kind::null: return "NULL";
    case RedisReply::Kind::array: {
        std::string out = "[";
        bool first = true;
        for (const RedisReply& element : reply.elements()) {
            if (!first)
                out += ',';
            first = false;
            out += description(element);
        }
        out += ']';
        return out;
    }
    default: return *stringForm(reply);
    }
}

SQLValue RedisWireSupport::sqlValue(const RedisReply& reply) {
    if (reply.isNull())
        return SQLValue::null();
    if (auto number = integerForm(reply))
        return SQLValue::integer(*number);
    if (auto text = stringForm(reply))
        return SQLValue::text(*text);
    std::string joined;
    bool first = true;
    for (const RedisReply& element : reply.elements()) {
        if (!first)
            joined += ", ";
        first = false;
        joined += description(element);
    }
    return SQLValue::text(joined);
}

std::vector<std::string> RedisWireSupport::columns(std::string_view keyType) {
    const std::string type = unicode::lowercased(keyType);
    if (type == "hash")
        return {"field", "value"};
    if (type == "list")
        return {"index", "value"};
    if (type == "set" || type == "zset")
        return {"member"};
    if (type == "stream")
        return {"entry_id", "field", "value"};
    return {"value"};
}

std::vector<SQLRow> RedisWireSupport::decodeHashFields(const RedisReply& reply) {
    const auto& elements = elementsOf(reply);
    std::vector<SQLRow> rows;
    rows.reserve(elements.size() / 2);
    for (std::size_t i = 0; i + 1 < elements.size(); i += 2)
        rows.push_back(SQLRow{sqlValue(elements[i]), sqlValue(elements[i + 1])});
    return rows;
}

std::vector<SQLRow> RedisWireSupport::decodeListValues(const RedisReply& reply, std::int64_t offset) {
    const auto& elements = elementsOf(reply);
    std::vector<SQLRow> rows;
    rows.reserve(elements.size());
    for (std::size_t i = 0; i < elements.size(); ++i)
        rows.push_back(SQLRow{SQLValue::integer(offset + static_cast<std::int64_t>(i)), sqlValue(elements[i])});
    return rows;
}

std::vector<SQLRow> RedisWireSupport::decodeSetMembers(const RedisReply& reply) {
    const auto& elements = elementsOf(reply);
    std::vector<SQLRow> rows;
    rows.reserve(elements.size());
    for (const RedisReply& element : elements)
        rows.push_back(SQLRow{sqlValue(element)});
    return rows;
}

std::vector<SQLRow> RedisWireSupport::decodeZSetMembers(const RedisReply& reply) {
    const auto& elements = elementsOf(reply);
    std::vector<SQLRow> rows;
    rows.reserve((elements.size() + 1) / 2);
    for (std::size_t i = 0; i < elements.size(); i += 2)
        rows.push_back(SQLRow{sqlValue(elements[i])});
    return rows;
}

std::vector<SQLRow> RedisWireSupport::decodeStreamEntries(const RedisReply& reply) {
    struct Entry {
        std::string id;
        const std::vector<RedisReply>* items;
    };
    std::vector<Entry> entries;
    for (const RedisReply& element : elementsOf(reply)) {
        const auto& pair = element.elements();
        if (!element.isArray() || pair.size() < 2)
            continue;
        const RedisReply& second = pair[1];
        const bool isStreamOfEntries = second.isArray() && !second.elements().empty() &&
                                       second.elements()[0].isArray() && second.elements()[0].elements().size() >= 2 &&
                                       second.elements()[0].elements()[1].isArray();
        if (isStreamOfEntries) {
            for (const RedisReply& entry : second.elements()) {
                if (!entry.isArray() || entry.elements().size() < 2)
                    continue;
                auto id = stringForm(entry.elements()[0]);
                if (!id || !entry.elements()[1].isArray())
                    continue;
                entries.push_back({std::move(*id), &entry.elements()[1].elements()});
            }
        } else if (auto id = stringForm(pair[0]); id && second.isArray()) {
            entries.push_back({std::move(*id), &second.elements()});
        }
    }
    std::vector<SQLRow> rows;
    for (const Entry& entry : entries) {
        const auto& items = *entry.items;
        for (std::size_t j = 0; j + 1 < items.size(); j += 2)
            rows.push_back(SQLRow{SQLValue::text(entry.id), sqlValue(items[j]), sqlValue(items[j + 1])});
    }
    return rows;
}

std::optional<RedisWireSupport::ScanPage> RedisWireSupport::advanceScan(const std::string&, const RedisReply& response,
                                                                        std::int64_t limit, std::int64_t collected) {
    if (!response.isArray() || response.elements().size() < 2)
        return std::nullopt;
    ScanPage page;
    page.nextCursor = stringForm(response.elements()[0]).value_or("0");
    const std::int64_t room = std::max<std::int64_t>(limit - collected, 0);
    for (const RedisReply& key : elementsOf(response.elements()[1])) {
        if (static_cast<std::int64_t>(page.keys.size()) >= room)
            break;
        auto name = stringForm(key);
        if (name && !name->empty())
            page.keys.push_back(std::move(*name));
    }
    return page;
}

void RedisKeysPolicy::validate(std::string_view commandName) {
    if (unicode::uppercased(commandName) == "KEYS")
        throw VelmError::message("KEYS is disabled. Use SCAN in the key browser instead.");
}

} // namespace velm
