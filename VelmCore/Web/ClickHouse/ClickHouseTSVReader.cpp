#include "Web/ClickHouse/ClickHouseTSVReader.h"

#include "Base/OutOfMemory.h"
#include "Base/VelmError.h"
#include "Web/ClickHouse/ClickHouseTypeName.h"

#include <charconv>
#include <cstring>

namespace velm {
namespace {

// Arrays, tuples and maps are written in the server's own quoted form, which holds no tab or line end
// of its own: the value is the text as written (['a','b\'c']), not read for escapes again.
bool isComposite(std::string_view type) {
    type = clickHouseInnerType(type);
    for (std::string_view prefix : {"Array(", "Tuple(", "Map(", "Nested("})
        if (type.starts_with(prefix))
            return true;
    return false;
}

bool isIntegral(std::string_view type) {
    type = clickHouseInnerType(type);
    for (std::string_view name : {"Int8", "Int16", "Int32", "Int64", "UInt8", "UInt16", "UInt32"})
        if (type == name)
            return true;
    return false;
}

// The server writes an error met after its first rows into the reply itself, after a status 200, as
// the reply's last line: "Code: 394, e.displayText() = DB::Exception: Query was cancelled, e.what() =
// DB::Exception" (newer servers: "Code: 394. DB::Exception: ..."). A String value may read the same.
constexpr std::string_view errorStart = "Code: ";

bool isServerError(std::string_view text) {
    return text.size() > 6 && text.starts_with("Code: ") && text[6] >= '0' && text[6] <= '9' &&
           text.find("DB::Exception") != std::string_view::npos;
}

// The whole line in the shape of the server's error, from its first byte, and without a tab (the
// server does not escape its error's text; a row of several values has tabs).
bool isServerErrorLine(std::string_view text) {
    if (!text.starts_with(errorStart) || text.find('\t') != std::string_view::npos)
        return false;
    std::size_t at = errorStart.size();
    while (at < text.size() && text[at] >= '0' && text[at] <= '9')
        ++at;
    std::string_view rest = text.substr(at);
    return at > errorStart.size() &&
           (rest.starts_with(", e.displayText() = DB::Exception: ") || rest.starts_with(". DB::Exception: "));
}

// Whether the text of a value of `type` may start as the server's error does: any text may (String,
// FixedString, an Enum, a type not known here); a number, a date or time, a UUID, an address, or the
// bracket of an array, tuple or map cannot.
bool mayReadAsError(std::string_view type) {
    type = clickHouseInnerType(type);
    for (std::string_view prefix : {"Int", "UInt", "Float", "Decimal", "Date", "UUID", "IPv4", "IPv6", "Bool", "Array(",
                                    "Tuple(", "Map(", "Nested("})
        if (type.starts_with(prefix))
            return false;
    return true;
}

[[noreturn]] void serverError(std::string_view text) {
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
        text.remove_suffix(1);
    throw VelmError::message(std::string(text));
}

} // namespace

ClickHouseTSVReader::ClickHouseTSVReader(std::int64_t rowLimit, bool headed, std::string lineColumn)
    : rowLimit_(rowLimit), headed_(headed) {
    if (!headed_) {
        columns_.push_back(std::move(lineColumn));
        types_.emplace_back("String");
        integral_.push_back(false);
        composite_.push_back(true);
        freeText_.push_back(true);
        headerLines_ = 2;
    }
    rows_.reserve(rowLimit);
}

bool ClickHouseTSVReader::feed(std::string_view piece) {
    if (done_)
        return false;
    try {
        const char* at = piece.data();
        const char* end = at + piece.size();
        if (!carry_.empty()) {
            const void* newline = std::memchr(at, '\n', piece.size());
            if (!newline) {
                carry_.append(piece);
                return true;
            }
            const char* lineEnd = static_cast<const char*>(newline);
            carry_.append(at, lineEnd);
            at = lineEnd + 1;
            line(carry_);
            carry_.clear();
        }
        while (at < end && !done_) {
            const void* newline = std::memchr(at, '\n', static_cast<std::size_t>(end - at));
            if (!newline) {
                carry_.assign(at, end);
                break;
            }
            const char* lineEnd = static_cast<const char*>(newline);
            line(std::string_view(at, static_cast<std::size_t>(lineEnd - at)));
            at = lineEnd + 1;
        }
    } catch (const std::bad_alloc&) {
        throw outOfMemoryError();
    }
    return !done_;
}

void ClickHouseTSVReader::finish() {
    if (done_)
        return;
    if (!carry_.empty()) {
        // Every line the server writes ends with a line feed: a rest without one is cut short or an error.
        std::string last = std::move(carry_);
        carry_.clear();
        line(last);
    }
    // No line followed the one in the shape of the server's error: it is the error.
    if (!held_.empty())
        serverError(held_);
}

void ClickHouseTSVReader::line(std::string_view text) {
    if (headerLines_ < 2) {
        if (isServerError(text))
            serverError(text);
        std::vector<std::string>& target = headerLines_ == 0 ? columns_ : types_;
        target.clear();
        for (;;) {
            std::size_t tab = text.find('\t');
            target.emplace_back(unescaped(text.substr(0, tab)));
            if (tab == std::string_view::npos)
                break;
            text.remove_prefix(tab + 1);
        }
        if (++headerLines_ == 2) {
            if (types_.size() != columns_.size())
                malformed(text);
            for (const std::string& type : types_) {
                integral_.push_back(isIntegral(type));
                composite_.push_back(isComposite(type));
                freeText_.push_back(mayReadAsError(type));
            }
            if (rowLimit_ <= 0)
                done_ = true;
        }
        return;
    }
    if (!held_.empty()) {
        // Another line follows the one held back: that one was a row.
        std::string held = std::move(held_);
        held_.clear();
        keep(held);
        if (done_)
            return;
    }
    // The server's error after its rows can also be a row of text: it is held back until the next line.
    if (isServerErrorLine(text) && (!headed_ || isRow(text))) {
        held_.assign(text);
        return;
    }
    keep(text);
}

void ClickHouseTSVReader::keep(std::string_view text) {
    // The server's error after its rows, on a line of its own or within a row it was writing; also where
    // a row past the limit would have come.
    if (headed_ && text.find(errorStart) != std::string_view::npos && !isRow(text))
        malformed(text);
    if (kept_ >= rowLimit_) {
        more_ = true;
        done_ = true;
        return;
    }
    if (headed_) {
        row(text);
    } else {
        rows_.appendText(text);
        rows_.finishRow();
    }
    ++kept_;
}

bool ClickHouseTSVReader::isRow(std::string_view text) const {
    for (std::size_t column = 0; column < columns_.size(); ++column) {
        std::size_t tab = text.find('\t');
        if ((tab == std::string_view::npos) != (column + 1 == columns_.size()))
            return false;
        std::string_view field = text.substr(0, tab);
        if (!freeText_[column] && field.size() > errorStart.size() && field.starts_with(errorStart) &&
            field[errorStart.size()] >= '0' && field[errorStart.size()] <= '9')
            return false;
        std::int64_t integer = 0;
        if (integral_[column] && field != "\\N" &&
            (field.empty() ||
             std::from_chars(field.data(), field.data() + field.size(), integer).ptr != field.data() + field.size()))
            return false;
        text.remove_prefix(tab == std::string_view::npos ? text.size() : tab + 1);
    }
    return true;
}

void ClickHouseTSVReader::row(std::string_view text) {
    const char* at = text.data();
    const char* end = at + text.size();
    std::size_t count = columns_.size();
    for (std::size_t column = 0;; ++column) {
        const void* tab = std::memchr(at, '\t', static_cast<std::size_t>(end - at));
        const char* fieldEnd = tab ? static_cast<const char*>(tab) : end;
        std::string_view field(at, static_cast<std::size_t>(fieldEnd - at));
        if (column >= count)
            malformed(text);
        if (field.size() == 2 && field[0] == '\\' && field[1] == 'N') {
            rows_.appendNull();
        } else {
            std::string_view value = composite_[column] ? field : unescaped(field);
            std::int64_t integer = 0;
            if (integral_[column] &&
                std::from_chars(value.data(), value.data() + value.size(), integer).ptr == value.data() + value.size() &&
                !value.empty())
                rows_.appendInteger(integer);
            else
                rows_.appendText(value);
        }
        if (!tab) {
            if (column + 1 != count)
                malformed(text);
            break;
        }
        at = fieldEnd + 1;
    }
    rows_.finishRow();
}

std::string_view ClickHouseTSVReader::unescaped(std::string_view field) {
    const void* slash = std::memchr(field.data(), '\\', field.size());
    if (!slash)
        return field;
    std::size_t first = static_cast<std::size_t>(static_cast<const char*>(slash) - field.data());
    scratch_.assign(field.data(), first);
    for (std::size_t i = first; i < field.size(); ++i) {
        char c = field[i];
        if (c != '\\' || i + 1 == field.size()) {
            scratch_.push_back(c);
            continue;
        }
        switch (char next = field[++i]) {
        case 'b': scratch_.push_back('\b'); break;
        case 'f': scratch_.push_back('\f'); break;
        case 'n': scratch_.push_back('\n'); break;
        case 'r': scratch_.push_back('\r'); break;
        case 't': scratch_.push_back('\t'); break;
        case '0': scratch_.push_back('\0'); break;
        case 'a': scratch_.push_back('\a'); break;
        case 'v': scratch_.push_back('\v'); break;
        default: scratch_.push_back(next); break; // \\, \', and any other character as itself
        }
    }
    return scratch_;
}

void ClickHouseTSVReader::malformed(std::string_view text) const {
    if (std::size_t at = text.find(errorStart); at != std::string_view::npos && isServerError(text.substr(at)))
        serverError(text.substr(at));
    throw VelmError::message("The data couldn't be read because it isn't in the correct format. (a ClickHouse "
                             "row does not have one value for each of its " +
                             std::to_string(columns_.size()) + " columns)");
}

} // namespace velm
