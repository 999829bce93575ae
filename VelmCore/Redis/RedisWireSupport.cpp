/*
 * Turns parsed Redis replies into text, integers, SQL values and result rows. Cell values pass
 * through emitValue, which picks null, integer, text or bytes from the kind of reply and hands it
 * to a callback; sqlValue and appendValue differ only in where that callback puts the value. The
 * decode functions walk a reply's elements and append cells in the column order that columns()
 * gives for the key type, closing each row with finishRow, so the two must change together. No
 * state is kept between calls: scan progress comes in and goes out through the arguments and
 * result of advanceScan.
 */
#include "Redis/RedisWireSupport.h"

#include "Base/IntegerText.h"
#include "Base/Unicode.h"
#include "Base/VelmError.h"

#include <algorithm>
#include <charconv>
#include <span>
#include <type_traits>

namespace velm {

namespace {

// Encodes one code point in one to four bytes: the lead byte carries the length mark and the top
// bits, each following byte six more bits under 0x80. U+20AC takes the three-byte branch and gives
// E2 82 AC.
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

// For display only, since the result may differ from the stored bytes. Anything that must name the
// same key or value on the server again has to use reply.text() instead.
std::string repairedUTF8(const std::string& bytes) {
    if (unicode::isValidUTF8(bytes))
        return bytes;
    std::string out;
    out.reserve(bytes.size() + 8);
    // The loop has no step of its own: nextCharacter takes i by reference and moves it past what
    // it read.
    for (std::size_t i = 0; i < bytes.size();)
        appendUTF8(unicode::nextCharacter(bytes, i), out);
    return out;
}

// The bytes of a string that is not UTF-8, handed over apart from text.
struct Bytes {
    // Borrowed from the reply, so a receiver must copy the bytes if it keeps them longer than the
    // reply lives.
    std::span<const std::uint8_t> bytes;
};

// Hands `cell` the value of a reply: nullptr for null, an int64 for an integer reply, a string_view
// of the text of a UTF-8 string (valid during the call) and Bytes for any other string. A string is
// never read as a number, whatever its text looks like: "007" is the text 007.
template <class Cell> void emitValue(const RedisReply& reply, Cell&& cell) {
    switch (reply.kind()) {
    case RedisReply::Kind::null: cell(nullptr); return;
    case RedisReply::Kind::integer: cell(reply.integerValue()); return;
    case RedisReply::Kind::simpleString:
    case RedisReply::Kind::bulkString:
        if (unicode::isValidUTF8(reply.text()))
            cell(std::string_view(reply.text()));
        else
            cell(Bytes{{reinterpret_cast<const std::uint8_t*>(reply.text().data()), reply.text().size()}});
        return;
    // The joined string is a temporary that lives until this call returns, so the callback must
    // not keep the view.
    case RedisReply::Kind::error: cell(std::string_view("(Redis) " + repairedUTF8(reply.text()))); return;
    case RedisReply::Kind::array: {
        std::string joined;
        bool first = true;
        // The outer array is joined with ", " and gets no brackets, while nested ones get them
        // from description: 1 and [2, 3] become "1, [2,3]".
        for (const RedisReply& element : reply.elements()) {
            if (!first)
                joined += ", ";
            first = false;
            joined += RedisWireSupport::description(element);
        }
        cell(std::string_view(joined));
        return;
    }
    }
}

// A score is a number by type; the server sends it as text ("1.5", "inf").
void appendScore(const RedisReply& reply, ResultRows& rows) {
    if (reply.kind() == RedisReply::Kind::bulkString || reply.kind() == RedisReply::Kind::simpleString) {
        const std::string& text = reply.text();
        double score = 0;
        const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), score);
        // The whole text must be consumed, so "1.5" is stored as a real but "1.5x" is not. Text
        // that fails, including a number out of range for a double, falls through to appendValue
        // and stays text.
        if (error == std::errc() && end == text.data() + text.size() && !text.empty()) {
            rows.appendReal(score);
            return;
        }
    }
    RedisWireSupport::appendValue(reply, rows);
}

// Lets the decoders treat a reply that is not an array as an empty one, giving no rows. The empty
// vector is static because a reference to it is returned; otherwise the reference points into the
// reply, which must outlive it.
const std::vector<RedisReply>& elementsOf(const RedisReply& reply) {
    static const std::vector<RedisReply> none;
    return reply.isArray() ? reply.elements() : none;
}

} // namespace

// Null and arrays have no string form, which callers use to tell them from an empty string.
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
    // An error reply gives no number even if its text consists of digits.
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
    // Dereferencing is sound because the two kinds for which stringForm returns nothing, null and
    // array, are handled above. A new kind without a string form needs its own case here.
    default: return *stringForm(reply);
    }
}

SQLValue RedisWireSupport::sqlValue(const RedisReply& reply) {
    SQLValue value;
    // The cell is taken by value so that decltype gives the plain type, without reference or
    // const, which the exact comparisons below need. Whatever matches none of them is the text
    // view.
    emitValue(reply, [&](auto cell) {
        using Cell = decltype(cell);
        if constexpr (std::is_same_v<Cell, std::nullptr_t>)
            value = SQLValue::null();
        else if constexpr (std::is_same_v<Cell, std::int64_t>)
            value = SQLValue::integer(cell);
        else if constexpr (std::is_same_v<Cell, Bytes>)
            value = SQLValue::blob(cell.bytes);
        else
            value = SQLValue::text(cell);
    });
    return value;
}

void RedisWireSupport::appendValue(const RedisReply& reply, ResultRows& rows) {
    emitValue(reply, [&](auto cell) {
        using Cell = decltype(cell);
        if constexpr (std::is_same_v<Cell, std::nullptr_t>)
            rows.appendNull();
        else if constexpr (std::is_same_v<Cell, std::int64_t>)
            rows.appendInteger(cell);
        else if constexpr (std::is_same_v<Cell, Bytes>)
            rows.appendBlob(cell.bytes);
        else
            rows.appendText(cell);
    });
}

// The type name is matched ignoring case. Strings, and types not listed here, get the single
// column "value".
std::vector<std::string> RedisWireSupport::columns(std::string_view keyType) {
    const std::string type = unicode::lowercased(keyType);
    if (type == "hash")
        return {"field", "value"};
    if (type == "list")
        return {"index", "value"};
    if (type == "set")
        return {"member"};
    if (type == "zset")
        return {"member", "score"};
    if (type == "stream")
        return {"entry_id", "field", "value"};
    return {"value"};
}

ResultRows RedisWireSupport::decodeHashFields(const RedisReply& reply) {
    const auto& elements = elementsOf(reply);
    ResultRows rows;
    rows.reserve(static_cast<std::int64_t>(elements.size() / 2));
    // Fields and values alternate in one flat array. Testing i + 1 skips a last field without a
    // value, so five elements give two rows, and it also holds for an empty array, where size() -
    // 1 would wrap around.
    for (std::size_t i = 0; i + 1 < elements.size(); i += 2) {
        appendValue(elements[i], rows);
        appendValue(elements[i + 1], rows);
        rows.finishRow();
    }
    return rows;
}

// The offset is the list index of the reply's first element: with offset 200 the third element
// gets index 202. It must match the start of the range that was requested.
ResultRows RedisWireSupport::decodeListValues(const RedisReply& reply, std::int64_t offset) {
    const auto& elements = elementsOf(reply);
    ResultRows rows;
    rows.reserve(static_cast<std::int64_t>(elements.size()));
    for (std::size_t i = 0; i < elements.size(); ++i) {
        rows.appendInteger(offset + static_cast<std::int64_t>(i));
        appendValue(elements[i], rows);
        rows.finishRow();
    }
    return rows;
}

ResultRows RedisWireSupport::decodeSetMembers(const RedisReply& reply) {
    const auto& elements = elementsOf(reply);
    ResultRows rows;
    rows.reserve(static_cast<std::int64_t>(elements.size()));
    for (const RedisReply& element : elements) {
        appendValue(element, rows);
        rows.finishRow();
    }
    return rows;
}

// Expects the flat reply of members and scores in turn, as WITHSCORES gives it in RESP2; a member
// without a score at the end is dropped.
ResultRows RedisWireSupport::decodeZSetMembers(const RedisReply& reply) {
    const auto& elements = elementsOf(reply);
    ResultRows rows;
    rows.reserve(static_cast<std::int64_t>(elements.size() / 2));
    for (std::size_t i = 0; i + 1 < elements.size(); i += 2) {
        appendValue(elements[i], rows);
        appendScore(elements[i + 1], rows);
        rows.finishRow();
    }
    return rows;
}

ResultRows RedisWireSupport::decodeStreamEntries(const RedisReply& reply) {
    struct Entry {
        std::string id;
        // Points into the reply, which stays alive for the whole function, so the field lists are
        // not copied.
        const std::vector<RedisReply>* items;
    };
    std::vector<Entry> entries;
    for (const RedisReply& element : elementsOf(reply)) {
        const auto& pair = element.elements();
        if (!element.isArray() || pair.size() < 2)
            continue;
        const RedisReply& second = pair[1];
        // Two shapes are accepted. XRANGE sends [id, [field, value, ...]] per entry, XREAD sends
        // [key, [[id, [field, value, ...]], ...]] per stream. They are told apart by the first
        // item of the second element: a field name is a string, an entry is an array whose own
        // second element is an array.
        const bool isStreamOfEntries = second.isArray() && !second.elements().empty() &&
                                       second.elements()[0].isArray() && second.elements()[0].elements().size() >= 2 &&
                                       second.elements()[0].elements()[1].isArray();
        if (isStreamOfEntries) {
            for (const RedisReply& entry : second.elements()) {
                if (!entry.isArray() || entry.elements().size() < 2)
                    continue;
                auto id = stringForm(entry.elements()[0]);
                // Entries without a readable ID or without a field array are passed over, and the
                // rest are still decoded.
                if (!id || !entry.elements()[1].isArray())
                    continue;
                entries.push_back({std::move(*id), &entry.elements()[1].elements()});
            }
        } else if (auto id = stringForm(pair[0]); id && second.isArray()) {
            entries.push_back({std::move(*id), &second.elements()});
        }
    }
    ResultRows rows;
    for (const Entry& entry : entries) {
        const auto& items = *entry.items;
        // One row per field, repeating the ID: an entry with a=1 and b=2 gives two rows, and one
        // with no fields gives none.
        for (std::size_t j = 0; j + 1 < items.size(); j += 2) {
            rows.appendText(entry.id);
            appendValue(items[j], rows);
            appendValue(items[j + 1], rows);
            rows.finishRow();
        }
    }
    return rows;
}

std::optional<RedisWireSupport::ScanPage> RedisWireSupport::advanceScan(const std::string&, const RedisReply& response,
                                                                        std::int64_t limit, std::int64_t collected) {
    // No page means the reply does not have the form of a cursor followed by keys, which differs
    // from a page with no keys: SCAN may send an empty page before it is done.
    if (!response.isArray() || response.elements().size() < 2)
        return std::nullopt;
    ScanPage page;
    // "0" is the cursor with which SCAN reports its end, so a cursor without a string form ends
    // the scan too.
    page.nextCursor = stringForm(response.elements()[0]).value_or("0");
    // With limit 10000 and 9990 collected, ten more keys fit. The clamp keeps the room at zero
    // once collected has passed the limit. Keys SCAN sends twice are not merged here and each
    // takes up room.
    const std::int64_t room = std::max<std::int64_t>(limit - collected, 0);
    for (const RedisReply& key : elementsOf(response.elements()[1])) {
        if (static_cast<std::int64_t>(page.keys.size()) >= room)
            break;
        // A key name is bytes: kept as sent, also when it is not UTF-8 or empty.
        if (key.kind() == RedisReply::Kind::bulkString || key.kind() == RedisReply::Kind::simpleString)
            page.keys.push_back(key.text());
    }
    return page;
}

// Throws for KEYS in any letter case and returns quietly for other names. The argument must be the
// bare command name, since the whole text is compared.
void RedisKeysPolicy::validate(std::string_view commandName) {
    if (unicode::uppercased(commandName) == "KEYS")
        throw VelmError::message("KEYS is disabled. Use SCAN in the key browser instead.");
}

} // namespace velm
