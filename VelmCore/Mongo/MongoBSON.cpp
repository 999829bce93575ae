/*
 * Converts in both directions between JSON or display text and BSON, reaching the library's
 * functions through libbson(). Console bodies pass through widenedIntegers and readOne, which
 * yields exactly one owned document or throws; the pipeline check reads a body the same way and
 * then walks the result for writing stages. In the other direction, raw bytes are viewed in place
 * without a copy, and appendMembersFrom, appendMembers and appendValue call one another to write
 * nested values, passing a depth that bounds the recursion. Reading reports failure by throwing,
 * while rendering falls back to empty or partial text.
 */
#include "Mongo/MongoBSON.h"

#include "Base/Unicode.h"
#include "Model/SQLValue.h"
#include "Mongo/MongoError.h"
#include "Mongo/MongoLibrary.h"

#include <cctype>
#include <cstdio>

namespace velm {
namespace {

// Deeper documents show as "[…]": the renderer recurses, and a hostile reply must not exhaust the stack.
constexpr int maximumDepth = 100;

// The BSON library reads an integer literal beyond the 64-bit range wrongly (some wrap around
// silently), so such literals are given a fraction and read as doubles. Strings are left alone.
std::string widenedIntegers(std::string_view json) {
    // Copies the text while tracking whether it is inside a string, and adds ".0" only to integers
    // that do not fit. For example 9223372036854775808 becomes 9223372036854775808.0, while
    // -9223372036854775808 stays, because the negative limit is one larger.
    std::string out;
    out.reserve(json.size());
    bool inString = false;
    for (std::size_t i = 0; i < json.size();) {
        char c = json[i];
        if (inString) {
            out.push_back(c);
            // The escaped character is copied together with its backslash, so that an escaped
            // quote does not end the string and expose later digits to rewriting.
            if (c == '\\' && i + 1 < json.size()) {
                out.push_back(json[i + 1]);
                i += 2;
                continue;
            }
            inString = c != '"';
            ++i;
            continue;
        }
        if (c == '"') {
            inString = true;
            out.push_back(c);
            ++i;
            continue;
        }
        bool startsNumber = (c >= '0' && c <= '9') || (c == '-' && i + 1 < json.size() && json[i + 1] >= '0' &&
                                                       json[i + 1] <= '9');
        // Digits that continue a word, a fraction or an exponent are copied one by one. In 1.25
        // the token is "1"; the "2" then follows a period and the "5" follows a digit, so a long
        // fraction is never taken for a large integer and given a second ".0".
        bool afterWord = !out.empty() && (std::isalnum(static_cast<unsigned char>(out.back())) || out.back() == '_' ||
                                          out.back() == '.');
        if (!startsNumber || afterWord) {
            out.push_back(c);
            ++i;
            continue;
        }
        std::size_t end = i + (c == '-' ? 1 : 0);
        while (end < json.size() && json[end] >= '0' && json[end] <= '9')
            ++end;
        std::string_view token = json.substr(i, end - i);
        bool integral = end >= json.size() || (json[end] != '.' && json[end] != 'e' && json[end] != 'E');
        out += token;
        if (integral) {
            std::string_view digits = token.front() == '-' ? token.substr(1) : token;
            // Leading zeros would distort the length comparison below. For a literal of zeros
            // alone the search finds nothing, and the minimum turns that into the full length,
            // leaving no digits and so no widening.
            std::size_t firstNonZero = std::min(digits.find_first_not_of('0'), digits.size());
            digits.remove_prefix(firstNonZero);
            std::string_view limit = token.front() == '-' ? "9223372036854775808" : "9223372036854775807";
            // With leading zeros gone, a longer number is larger, and at equal length the order of
            // the texts is the order of the numbers; no conversion that could overflow is needed.
            if (digits.size() > limit.size() || (digits.size() == limit.size() && digits > limit))
                out += ".0";
        }
        i = end;
    }
    return out;
}

MongoError readerError(const bson_error_t& error) { return MongoError(error.message, error.domain, error.code); }

// Exactly one JSON value of the given bracket; trailing text is an error rather than ignored.
MongoBSONDocument readOne(std::string_view json, char opening, const char* what) {
    std::string text = widenedIntegers(json);
    std::string trimmed = unicode::trimmed(text);
    // The bracket is checked before the reader runs, so that an array given as a filter, or an
    // object given as a pipeline, is refused with a message naming the expected form.
    if (trimmed.empty() || trimmed.front() != opening)
        throw MongoError(std::string("Expected ") + what + ".", BSON_ERROR_JSON, BSON_JSON_ERROR_READ_INVALID_PARAM);
    bson_json_reader_t* reader = libbson().bson_json_data_reader_new(false, 0);
    if (!reader)
        throw MongoError("Could not create the JSON reader.", BSON_ERROR_JSON, 0);
    // From here on the reader is released on every path, including the throws below.
    std::unique_ptr<bson_json_reader_t, void (*)(bson_json_reader_t*)> owner(reader,
                                                                             libbson().bson_json_reader_destroy);
    libbson().bson_json_data_reader_ingest(reader, reinterpret_cast<const uint8_t*>(trimmed.data()), trimmed.size());
    MongoBSONDocument document(libbson().bson_new());
    bson_t* into = document.get();
    bson_error_t error{};
    int read = libbson().bson_json_reader_read(reader, into, &error);
    if (read < 0)
        throw readerError(error);
    // Zero means that the input ended before a whole value was read, which the library does not
    // report as an error of its own.
    if (read == 0)
        throw MongoError("Incomplete JSON", BSON_ERROR_JSON, BSON_JSON_ERROR_READ_CORRUPT_JS);
    // The second read must find nothing. Both a further value, as in "{} {}", and unreadable text
    // give a nonzero result; the scratch document is destroyed before the check so that the throw
    // cannot leak it.
    bson_t extra = BSON_INITIALIZER;
    read = libbson().bson_json_reader_read(reader, &extra, &error);
    libbson().bson_destroy(&extra);
    if (read != 0)
        throw MongoError(std::string("Unexpected text after ") + what + ".", BSON_ERROR_JSON,
                         BSON_JSON_ERROR_READ_CORRUPT_JS);
    return document;
}

// Writes the text quoted and escaped. nextCharacter moves i past the character it returns, so
// [start, i) holds its original bytes and each continue goes straight on to the next character.
void appendEscaped(std::string& out, std::string_view text) {
    out.push_back('"');
    for (std::size_t i = 0; i < text.size();) {
        std::size_t start = i;
        char32_t c = unicode::nextCharacter(text, i);
        switch (c) {
        case '"': out += "\\\""; continue;
        case '\\': out += "\\\\"; continue;
        case '\n': out += "\\n"; continue;
        case '\r': out += "\\r"; continue;
        case '\t': out += "\\t"; continue;
        case 0: out += "\\0"; continue;
        default: break;
        }
        if (c < 0x20 || c == 0x7F) {
            char buffer[16];
            std::snprintf(buffer, sizeof buffer, "\\u{%X}", static_cast<unsigned>(c));
            // The decoder returns U+FFFD both for a broken byte and for a genuine replacement
            // character. Only the three-byte original is genuine and is copied as it stands;
            // anything else is substituted, which keeps the output valid UTF-8.
            out += buffer;
        } else if (c == 0xFFFD && !(i - start == 3 && text.substr(start, 3) == "\xEF\xBF\xBD")) {
            out += "\xEF\xBF\xBD"; // an ill-formed byte
        } else {
            out += text.substr(start, i - start);
        }
    }
    out.push_back('"');
}

std::string oidText(const bson_iter_t& iter) {
    // An object id has 24 hexadecimal digits, and the library adds a terminating zero.
    char hex[25];
    libbson().bson_oid_to_string(libbson().bson_iter_oid(&iter), hex);
    return hex;
}

// The BSON library's relaxed extended JSON of one value, for the types the grid has no form of its own for.
std::string libraryText(const bson_iter_t& iter) {
    // The library renders whole documents, so the value is wrapped under the key "v" and the
    // wrapper is cut off again: { "v" : null } has 14 characters, and without the 8 in front and 2
    // behind, null remains. If any step fails, the result is empty.
    bson_t holder = BSON_INITIALIZER;
    std::string out;
    if (libbson().bson_append_iter(&holder, "v", 1, &iter)) {
        std::size_t length = 0;
        if (char* json = libbson().bson_as_relaxed_extended_json(&holder, &length)) {
            std::string_view text(json, length);
            constexpr std::string_view prefix = "{ \"v\" : ";
            constexpr std::string_view suffix = " }";
            if (text.starts_with(prefix) && text.ends_with(suffix) && text.size() >= prefix.size() + suffix.size())
                out = text.substr(prefix.size(), text.size() - prefix.size() - suffix.size());
            libbson().bson_free(json);
        }
    }
    libbson().bson_destroy(&holder);
    return out;
}

// Declared ahead because values contain members and members contain values.
void appendValue(std::string& out, const bson_iter_t& iter, int depth);

// The members after `iter`'s position: a document's as {"key": value, ...}, an array's as [value, ...].
void appendMembersFrom(std::string& out, bson_iter_t& iter, bool withKeys, int depth) {
    out.push_back(withKeys ? '{' : '[');
    bool first = true;
    // The iterator must stand before the first member. It stops in the same way at the end and at
    // malformed bytes, so the closing bracket is written in either case.
    while (libbson().bson_iter_next(&iter)) {
        if (!first)
            out += ", ";
        first = false;
        if (withKeys) {
            appendEscaped(out, libbson().bson_iter_key(&iter));
            out += ": ";
        }
        appendValue(out, iter, depth + 1);
    }
    out.push_back(withKeys ? '}' : ']');
}

void appendMembers(std::string& out, const bson_iter_t& parent, bool withKeys, int depth) {
    bson_iter_t child;
    // The depth is tested before descending, so a container at the limit costs no further stack
    // and shows as an ellipsis.
    if (depth >= maximumDepth)
        out += withKeys ? "{…}" : "[…]";
    else if (libbson().bson_iter_recurse(&parent, &child))
        appendMembersFrom(out, child, withKeys, depth);
    else
        out += withKeys ? "{}" : "[]";
}

void appendValue(std::string& out, const bson_iter_t& iter, int depth) {
    switch (libbson().bson_iter_type(&iter)) {
    case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        const char* text = libbson().bson_iter_utf8(&iter, &length);
        appendEscaped(out, std::string_view(text, length));
        break;
    }
    case BSON_TYPE_INT32:
        out += std::to_string(libbson().bson_iter_int32(&iter));
        break;
    case BSON_TYPE_INT64:
        out += std::to_string(libbson().bson_iter_int64(&iter));
        break;
    case BSON_TYPE_DOUBLE:
        out += shortestDoubleText(libbson().bson_iter_double(&iter));
        break;
    case BSON_TYPE_BOOL:
        out += libbson().bson_iter_bool(&iter) ? "true" : "false";
        break;
    case BSON_TYPE_OID: out += "ObjectId(\"" + oidText(iter) + "\")"; break;
    case BSON_TYPE_DOCUMENT: appendMembers(out, iter, true, depth); break;
    case BSON_TYPE_ARRAY: appendMembers(out, iter, false, depth); break;
    default: out += libraryText(iter); break;
    }
}

// The document only views the bytes: they must outlive it and any iterator over it, and it needs
// no bson_destroy. An empty span is refused before its pointer is used.
bool initStatic(bson_t* document, std::span<const std::uint8_t> bytes) {
    return !bytes.empty() && libbson().bson_init_static(document, bytes.data(), bytes.size());
}

} // namespace

// Documents come from libbson with the alignment bson_t asks for; named as bson_t, the pointers say so.
void MongoBSONDeleter::operator()(_bson_t* document) const noexcept {
    bson_t* owned = document;
    libbson().bson_destroy(owned);
}

MongoBSONDocument MongoBSON::filterDocument(std::string_view json) {
    if (unicode::trimmed(json).empty())
        return MongoBSONDocument(libbson().bson_new());
    return readOne(json, '{', "one JSON object");
}

MongoBSONDocument MongoBSON::pipelineStages(std::string_view json) {
    // Only a body without any bytes is the empty pipeline; blanks alone go on to readOne and are
    // refused, unlike in filterDocument.
    if (json.empty())
        return MongoBSONDocument(libbson().bson_new());
    MongoBSONDocument stages = readOne(json, '[', "a JSON array of stage objects");
    bson_iter_t iter;
    if (libbson().bson_iter_init(&iter, stages.get())) {
        // The library stores the array as a document with the keys "0", "1" and so on, so one pass
        // over the members visits each stage.
        while (libbson().bson_iter_next(&iter))
            if (libbson().bson_iter_type(&iter) != BSON_TYPE_DOCUMENT)
                throw MongoError("Each pipeline stage must be a JSON object.", BSON_ERROR_JSON,
                                 BSON_JSON_ERROR_READ_INVALID_PARAM);
    }
    return stages;
}

namespace {

// Looks at each key before the type of its value, since "$out" may hold a plain string. In
// [{"$match": {}}, {"$out": "t"}] the outer keys are "0" and "1"; descending into "1" finds "$out"
// and ends the walk.
bool holdsWritingStage(bson_iter_t& iter, int depth) {
    while (libbson().bson_iter_next(&iter)) {
        const std::string_view key = libbson().bson_iter_key(&iter);
        if (key == "$out" || key == "$merge")
            return true;
        if (const bson_type_t type = libbson().bson_iter_type(&iter);
            type == BSON_TYPE_DOCUMENT || type == BSON_TYPE_ARRAY) {
            bson_iter_t child;
            // Past this depth the reader refuses the body anyway; what cannot be walked counts as writing.
            if (depth > 100 || !libbson().bson_iter_recurse(&iter, &child) || holdsWritingStage(child, depth + 1))
                return true;
        }
    }
    return false;
}

} // namespace

bool MongoBSON::pipelineWrites(std::string_view json) {
    try {
        MongoBSONDocument stages = pipelineStages(json);
        bson_iter_t iter;
        return !libbson().bson_iter_init(&iter, stages.get()) || holdsWritingStage(iter, 0);
    } catch (const std::exception&) {
        // A failed read gives the cautious answer, so isReadOnly does not report such an aggregate
        // as a read.
        return true;
    }
}

std::string MongoBSON::documentText(std::span<const std::uint8_t> bytes) {
    bson_t document;
    if (!initStatic(&document, bytes))
        return "{}";
    bson_iter_t iter;
    if (!libbson().bson_iter_init(&iter, &document))
        return "{}";
    std::string out;
    appendMembersFrom(out, iter, true, 0);
    return out;
}

std::string MongoBSON::idText(std::span<const std::uint8_t> bytes) {
    bson_t document;
    bson_iter_t iter;
    if (!initStatic(&document, bytes) || !libbson().bson_iter_init_find(&iter, &document, "_id"))
        return {};
    switch (libbson().bson_iter_type(&iter)) {
    case BSON_TYPE_OID: return oidText(iter);
    case BSON_TYPE_UTF8: {
        std::uint32_t length = 0;
        const char* text = libbson().bson_iter_utf8(&iter, &length);
        std::string_view view(text, length);
        // A string is returned bare, without quotes or escapes. Valid text is copied whole;
        // otherwise the loop below puts U+FFFD in place of each part that cannot be decoded.
        if (unicode::isValidUTF8(view))
            return std::string(view);
        std::string out;
        for (std::size_t i = 0; i < view.size();) {
            std::size_t start = i;
            char32_t c = unicode::nextCharacter(view, i);
            out += c == 0xFFFD ? std::string_view("\xEF\xBF\xBD") : view.substr(start, i - start);
        }
        return out;
    }
    default: {
        std::string out;
        // Depth 1 is what documentText gives a top-level value, so a nested _id is cut off at the
        // same level in both texts.
        appendValue(out, iter, 1);
        return out;
    }
    }
}

// The span points into the document and is valid only while that document lives unchanged.
std::span<const std::uint8_t> MongoBSON::bytes(const _bson_t* document) {
    const bson_t* read = document;
    return {libbson().bson_get_data(read), read->len};
}

} // namespace velm
