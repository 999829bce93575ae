/*
 * Decodes a reply in ClickHouse's Native format, which arrives in pieces of any size, into result
 * rows whose text matches what the server itself would write. Before the query runs, the server's
 * version and settings give a text form, and that form with a column's type gives a plan, or none
 * when the type is not modelled. feed() buffers bytes and lets step() scan them; a block stored
 * column by column is turned into rows once it is whole. The scan position is kept between calls,
 * so a block split over many pieces is not scanned again from its start. finish() must follow the
 * last piece, since it reports a reply cut short or an error the server wrote into it.
 */
#include "Web/ClickHouse/ClickHouseNativeReader.h"

#include "Base/OutOfMemory.h"
#include "Base/VelmError.h"
#include "Web/HTTP/HTTPTransport.h"

#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>

namespace velm {
namespace {

// A block larger than a whole reply may be cannot be complete: its counts are not believed.
constexpr std::uint64_t maxBlockBytes = maxDataReplyBytes;
// A LEB128 number at `at`; false when the buffer ends first. Throws for one longer than ten bytes.
bool readVarUInt(std::string_view bytes, std::size_t& at, std::uint64_t& value) {
    // Each byte carries seven bits, the lowest group first, and its high bit says that another
    // follows: 0xAC 0x02 is 44 + (2 << 7) = 300. `at` moves only when the number is complete, so a
    // caller can try again from the same place once more bytes have come.
    value = 0;
    for (std::size_t i = 0; i < 10; ++i) {
        if (at + i >= bytes.size())
            return false;
        auto byte = static_cast<std::uint8_t>(bytes[at + i]);
        value |= static_cast<std::uint64_t>(byte & 0x7f) << (7 * i);
        if (!(byte & 0x80)) {
            at += i + 1;
            return true;
        }
    }
    throw VelmError::message("The data couldn't be read because it isn't in the correct format. (a ClickHouse "
                             "block holds a number longer than ten bytes)");
}

template <typename T> T readLittle(const char* at) noexcept {
    T value;
    // Values lie in the buffer at any offset, so they are copied out instead of being read through
    // a cast pointer, which would need alignment.
    std::memcpy(&value, at, sizeof value); // the server writes little-endian, as this machine reads
    return value;
}

// Time zones that are UTC under another name: a DateTime in one of them is written in UTC.
bool isUTCName(std::string_view zone) {
    // The comparison is exact, letter case included. A zone that is not listed makes planOf() give
    // no plan for the type.
    static constexpr std::array<std::string_view, 18> names{
        "UTC",     "Etc/UTC",   "UCT",        "Etc/UCT",    "Universal", "Etc/Universal",
        "Zulu",    "Etc/Zulu",  "GMT",        "Etc/GMT",    "GMT0",      "Etc/GMT0",
        "GMT+0",   "Etc/GMT+0", "GMT-0",      "Etc/GMT-0",  "Greenwich", "Etc/Greenwich"};
    for (std::string_view name : names)
        if (zone == name)
            return true;
    return false;
}

// The number inside `text` when it is all digits (at most nine).
std::optional<std::uint32_t> smallNumber(std::string_view text) {
    // Nine digits at most keep the value below 2^32, so the conversion cannot overflow. Signs and
    // inner spaces stop it early and give nothing; callers trim the outer spaces first.
    std::uint32_t value = 0;
    if (text.empty() || text.size() > 9 || std::from_chars(text.data(), text.data() + text.size(), value).ptr !=
                                               text.data() + text.size())
        return std::nullopt;
    return value;
}

std::string_view trimmedSpaces(std::string_view text) {
    while (!text.empty() && text.front() == ' ')
        text.remove_prefix(1);
    while (!text.empty() && text.back() == ' ')
        text.remove_suffix(1);
    return text;
}

// The argument list of `type` when it is `name(...)`.
std::optional<std::string_view> argumentsOf(std::string_view type, std::string_view name) {
    // The length test comes first because it makes the index name.size() valid. Requiring the
    // parenthesis right after the name keeps longer names apart: "DateTime64(3)" is not taken for
    // "DateTime", as its next character is '6'. "Nullable(Int32)" gives "Int32".
    if (type.size() < name.size() + 2 || !type.starts_with(name) || type[name.size()] != '(' || type.back() != ')')
        return std::nullopt;
    return type.substr(name.size() + 1, type.size() - name.size() - 2);
}

// ---- the server's text for each value

// A value's text being written, on the stack: no value the renderers write is longer.
struct TextOut {
    // The appends do not check the capacity, so a new renderer must keep within it. The longest
    // value at present is a Decimal128 of 41 characters: a sign, 39 digits and a point.
    char data[96];
    std::size_t size = 0;
    void operator+=(char c) noexcept { data[size++] = c; }
    void operator+=(std::string_view text) noexcept { append(text.data(), text.size()); }
    void append(const char* text, std::size_t length) noexcept {
        std::memcpy(data + size, text, length);
        size += length;
    }
    void append(std::size_t count, char c) noexcept {
        std::memset(data + size, c, count);
        size += count;
    }
    std::string_view view() const noexcept { return {data, size}; }
};

// Floating-point numbers as the server writes them: the shortest digits that read back as the same
// number, in positional form while the decimal exponent is from -6 to 20 and as d.ddde±x beyond,
// "nan" whatever its sign, "inf" and "-inf", and a negative zero as -0.
template <typename Float> void appendFloat(TextOut& out, Float value) {
    // NaN is tested before the sign is written, since a NaN may have its sign bit set. The sign is
    // then taken from the bit and not from a comparison with 0, which would miss a negative zero.
    if (std::isnan(value)) {
        out += "nan";
        return;
    }
    if (std::signbit(value))
        out += '-';
    value = std::fabs(value);
    if (std::isinf(value)) {
        out += "inf";
        return;
    }
    if (value == 0) {
        out += '0';
        return;
    }
    // The shortest digits, in the form d.ddde±x.
    char scientific[64];
    auto written = std::to_chars(scientific, scientific + sizeof scientific, value, std::chars_format::scientific);
    std::string_view text(scientific, static_cast<std::size_t>(written.ptr - scientific));
    std::size_t e = text.find('e');
    char digits[32];
    std::size_t length = 0;
    for (char c : text.substr(0, e))
        if (c != '.')
            digits[length++] = c;
    int exponent = 0;
    // from_chars does not accept a leading '+', which to_chars writes for exponents of zero and
    // above.
    std::string_view exponentText = text.substr(e + 1);
    if (!exponentText.empty() && exponentText.front() == '+')
        exponentText.remove_prefix(1);
    std::from_chars(exponentText.data(), exponentText.data() + exponentText.size(), exponent);

    if (exponent < -6 || exponent >= 21) {
        out += digits[0];
        if (length > 1) {
            out += '.';
            out.append(digits + 1, length - 1);
        }
        // The exponent is written anew from the number because to_chars pads it to two digits:
        // 1e-07 becomes 1e-7, and 1e+21 becomes 1e21.
        out += 'e';
        char number[8];
        auto end = std::to_chars(number, number + sizeof number, exponent).ptr;
        out.append(number, static_cast<std::size_t>(end - number));
        return;
    }
    // Three cases follow. 0.00015 has the digits 15 and exponent -4, so point is -3 and three
    // zeros go after "0.". 1e20 has point 21 and gets twenty zeros after its one digit. 1234.5 has
    // the digits 12345 and point 4, so the point falls inside them.
    int point = exponent + 1; // digits before the decimal point
    if (point <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-point), '0');
        out.append(digits, length);
    } else if (static_cast<std::size_t>(point) >= length) {
        out.append(digits, length);
        out.append(static_cast<std::size_t>(point) - length, '0');
    } else {
        out.append(digits, static_cast<std::size_t>(point));
        out += '.';
        out.append(digits + point, length - static_cast<std::size_t>(point));
    }
}

// A Decimal's unscaled value with its scale: the whole part, then a point and exactly `scale` digits,
// or without `trailingZeros` only the fraction's digits up to its last that is not zero (and no point
// for a whole number).
void appendDecimal(TextOut& out, __int128 value, std::uint32_t scale, bool trailingZeros) {
    // The sign is removed in unsigned arithmetic, where even the most negative 128-bit value has a
    // magnitude; negating the signed value would overflow there.
    unsigned __int128 magnitude = static_cast<unsigned __int128>(value);
    if (value < 0) {
        out += '-';
        magnitude = 0 - magnitude;
    }
    // Digits are gathered lowest first, so digits[scale] is the one just before the decimal point.
    // A value of 5 with scale 3 is padded to four digits and comes out as 0.005.
    char digits[48];
    std::size_t count = 0;
    do {
        digits[count++] = static_cast<char>('0' + static_cast<int>(magnitude % 10));
        magnitude /= 10;
    } while (magnitude != 0);
    // At least one digit before the point.
    while (count < static_cast<std::size_t>(scale) + 1)
        digits[count++] = '0';
    // With scale 3 and no trailing zeros, 1500 skips its two lowest digits and gives 1.5, while
    // 2000 skips three, so last equals scale and no point is written.
    std::size_t last = 0; // the lowest digit written
    if (!trailingZeros)
        while (last < scale && digits[last] == '0')
            ++last;
    for (std::size_t i = count; i-- > last;) {
        out += digits[i];
        if (i == scale && scale > last)
            out += '.';
    }
}

// The last day the server writes a Date of by the calendar (2106-02-07), and the first second of a
// DateTime it no longer does (2106-02-07 00:00:00): its own date table ends there, and later days
// are written as its first, 1970-01-01.
constexpr std::uint32_t lastTabledDay = 49710;
// The product is 4294944000, which still fits 32 bits. The 23296 seconds left above it are those
// that appendDateTime() wraps.
constexpr std::uint32_t firstUntabledSecond = lastTabledDay * 86400u;

// Pads with zeros on the left to exactly `width` digits, which may be at most the eight that the
// buffer holds.
void appendDigits(TextOut& out, unsigned value, int width) {
    char text[8];
    for (int i = width; i-- > 0; value /= 10)
        text[i] = static_cast<char>('0' + value % 10);
    out.append(text, static_cast<std::size_t>(width));
}

// Day `days` after 1970-01-01 as YYYY-MM-DD (days from civil dates, proleptic Gregorian).
void appendCivilDate(TextOut& out, std::uint32_t days) {
    // Days are counted from 0000-03-01, so a leap day is the last day of its year and month
    // lengths follow one formula. Day 0 gives z = 719468, era 4, day 135080 of the era, year 369
    // and day 306 of that year; shifted month 10 is January, and the year is 369 + 1600 + 1 =
    // 1970.
    const std::int64_t z = static_cast<std::int64_t>(days) + 719468;
    const std::int64_t era = z / 146097;
    const auto dayOfEra = static_cast<unsigned>(z - era * 146097);
    const unsigned yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const unsigned dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const unsigned shiftedMonth = (5 * dayOfYear + 2) / 153;
    const unsigned day = dayOfYear - (153 * shiftedMonth + 2) / 5 + 1;
    const unsigned month = shiftedMonth < 10 ? shiftedMonth + 3 : shiftedMonth - 9;
    // January and February close the shifted year, so they belong to the next calendar year.
    const auto year = static_cast<unsigned>(static_cast<std::int64_t>(yearOfEra) + era * 400 + (month <= 2 ? 1 : 0));
    appendDigits(out, year, 4);
    out += '-';
    appendDigits(out, month, 2);
    out += '-';
    appendDigits(out, day, 2);
}

void appendDate(TextOut& out, std::uint16_t days) {
    // The zero day has a text of its own, so 1970-01-01 appears here just for days past the table.
    // Day 49710 is still written as 2106-02-07, and day 49711 as 1970-01-01.
    if (days == 0) {
        out += "0000-00-00";
        return;
    }
    appendCivilDate(out, days > lastTabledDay ? 0 : days);
}

void appendDateTime(TextOut& out, std::uint32_t seconds, ClickHouseNativeReader::DayText& day) {
    if (seconds == 0) {
        out += "0000-00-00 00:00:00";
        return;
    }
    // The time of day survives the wrap: 4294967295 leaves 23295 seconds, written as 1970-01-01
    // 06:28:15.
    if (seconds >= firstUntabledSecond)
        seconds -= firstUntabledSecond;
    // Times in a column are often of the same day: its date is written once.
    if (seconds / 86400 != day.number || !day.known) {
        // `known` is needed beside the number because day 0 is a real value here, for the seconds
        // after the zero one and for wrapped times. The number alone could not tell it from an
        // empty cache.
        day.number = seconds / 86400;
        TextOut date;
        appendCivilDate(date, day.number);
        std::memcpy(day.text, date.data, sizeof day.text);
        day.known = true;
    }
    out.append(day.text, sizeof day.text);
    unsigned inDay = seconds % 86400;
    out += ' ';
    appendDigits(out, inDay / 3600, 2);
    out += ':';
    appendDigits(out, inDay / 60 % 60, 2);
    out += ':';
    appendDigits(out, inDay % 60, 2);
}

void appendUnsigned(TextOut& out, std::uint64_t value) {
    char text[24];
    auto end = std::to_chars(text, text + sizeof text, value).ptr;
    out.append(text, static_cast<std::size_t>(end - text));
}

// The server writes an error met after its first blocks into the reply itself, after a status 200.
constexpr std::string_view errorStart = "Code: ";

// Whether values of the two plans lie the same way in a block.
bool sameLayout(const std::optional<ClickHouseNativeReader::Plan>& a, const ClickHouseNativeReader::Plan& b) {
    // trailingZeros is left out because it changes the text and not the bytes, and step() plans a
    // block's types without the server's text form. An empty plan, from a type that is not
    // modelled, matches nothing.
    return a && a->kind == b.kind && a->nullable == b.nullable && a->width == b.width && a->scale == b.scale;
}

} // namespace

ClickHouseNativeReader::ClickHouseNativeReader(std::int64_t rowLimit, std::vector<std::string> columns,
                                               std::vector<std::string> types, std::vector<Plan> plans)
    : rowLimit_(rowLimit), columns_(std::move(columns)), types_(std::move(types)), plans_(std::move(plans)) {
    // Names and plans run in parallel: step() looks up both by the same column number, so they
    // must have the same length and order.
    rows_.reserve(rowLimit);
}

std::optional<ClickHouseNativeReader::TextForm>
ClickHouseNativeReader::textFormOf(std::string_view version,
                                   const std::map<std::string, std::string, std::less<>>& settings) {
    // "major.minor.patch...": the first two numbers decide.
    std::uint32_t major = 0, minor = 0;
    const char* end = version.data() + version.size();
    auto [afterMajor, majorError] = std::from_chars(version.data(), end, major);
    // A dot must follow the major number, while the minor one may end the text: "21.9" is accepted
    // and "21" is not. Without a readable version no text form is given.
    if (majorError != std::errc() || afterMajor == end || *afterMajor != '.')
        return std::nullopt;
    auto [afterMinor, minorError] = std::from_chars(afterMajor + 1, end, minor);
    if (minorError != std::errc() || (afterMinor != end && *afterMinor != '.'))
        return std::nullopt;
    auto setting = [&](std::string_view name) -> std::optional<std::string_view> {
        auto found = settings.find(name);
        if (found == settings.end())
            return std::nullopt;
        return found->second;
    };
    TextForm form;
    // Only the 18.x releases are known to write days past their date table as 1970-01-01; later ones
    // also write the zero day as 1970-01-01 (from 20.7).
    form.dates = major == 18;
    std::optional<std::string_view> dateTimeFormat = setting("date_time_output_format");
    // An absent setting counts as "simple". Any other format would change the text of a DateTime,
    // so those columns then get no plan.
    form.dateTimes = form.dates && (!dateTimeFormat || *dateTimeFormat == "simple");
    // From 21.9 decimals lose their trailing zeros unless output_format_decimal_trailing_zeros is set.
    if (std::pair(major, minor) >= std::pair(21u, 9u)) {
        std::optional<std::string_view> zeros = setting("output_format_decimal_trailing_zeros");
        // From these releases on the setting must be known to be 0 or 1. Otherwise the text of
        // decimals cannot be foretold, and no form is given for the server at all.
        if (!zeros || (*zeros != "0" && *zeros != "1"))
            return std::nullopt;
        form.decimalTrailingZeros = *zeros == "1";
    }
    return form;
}

std::optional<ClickHouseNativeReader::Plan> ClickHouseNativeReader::planOf(std::string_view type,
                                                                         bool plainDateTimeIsUTC,
                                                                         const TextForm& form) {
    Plan plan;
    // One Nullable layer is taken off and remembered, and the rest is matched as the value's own
    // type. Types that match none of the cases below, such as Array or LowCardinality, reach the
    // end without a precision and get no plan.
    if (auto inner = argumentsOf(type, "Nullable")) {
        plan.nullable = true;
        type = *inner;
    }
    struct Fixed {
        std::string_view name;
        Kind kind;
        std::uint32_t width;
    };
    // The number is the bytes each value takes in a block. String has 0 because each of its values
    // brings its own length, and step() reads it on a separate path that does not use the width.
    static constexpr std::array<Fixed, 13> fixed{{
        {"Int8", Kind::int8, 1},       {"Int16", Kind::int16, 2},     {"Int32", Kind::int32, 4},
        {"Int64", Kind::int64, 8},     {"UInt8", Kind::uint8, 1},     {"UInt16", Kind::uint16, 2},
        {"UInt32", Kind::uint32, 4},   {"UInt64", Kind::uint64, 8},   {"Float32", Kind::float32, 4},
        {"Float64", Kind::float64, 8}, {"Date", Kind::date, 2},       {"DateTime", Kind::dateTime, 4},
        {"String", Kind::string, 0},
    }};
    for (const Fixed& candidate : fixed) {
        if (type == candidate.name) {
            // A DateTime without a zone is written in the server's zone, so it can be planned just
            // when the caller knows that zone to be UTC.
            if ((candidate.kind == Kind::dateTime && (!plainDateTimeIsUTC || !form.dateTimes)) ||
                (candidate.kind == Kind::date && !form.dates))
                return std::nullopt;
            plan.kind = candidate.kind;
            plan.width = candidate.width;
            return plan;
        }
    }
    if (auto zone = argumentsOf(type, "DateTime")) {
        std::string_view quoted = trimmedSpaces(*zone);
        if (quoted.size() < 2 || quoted.front() != '\'' || quoted.back() != '\'' ||
            !isUTCName(quoted.substr(1, quoted.size() - 2)) || !form.dateTimes)
            return std::nullopt;
        plan.kind = Kind::dateTime;
        plan.width = 4;
        return plan;
    }
    if (auto size = argumentsOf(type, "FixedString")) {
        std::optional<std::uint32_t> n = smallNumber(trimmedSpaces(*size));
        // A width of zero must not get through: step() divides by it to check a block's size.
        if (!n || *n == 0 || *n > maxBlockBytes)
            return std::nullopt;
        plan.kind = Kind::fixedString;
        plan.width = *n;
        return plan;
    }
    // Decimal(P, S), or Decimal32(S), Decimal64(S), Decimal128(S).
    std::optional<std::uint32_t> precision, scale;
    if (auto arguments = argumentsOf(type, "Decimal")) {
        std::size_t comma = arguments->find(',');
        if (comma == std::string_view::npos)
            return std::nullopt;
        precision = smallNumber(trimmedSpaces(arguments->substr(0, comma)));
        scale = smallNumber(trimmedSpaces(arguments->substr(comma + 1)));
    } else {
        // These names fix the precision, so the widest one of each stands in for it and the checks
        // below serve both spellings.
        for (auto [name, widest] : {std::pair<std::string_view, std::uint32_t>{"Decimal32", 9}, {"Decimal64", 18},
                                    {"Decimal128", 38}})
            if (auto arguments = argumentsOf(type, name)) {
                precision = widest;
                scale = smallNumber(trimmedSpaces(*arguments));
            }
    }
    if (!precision || !scale || *precision == 0 || *precision > 38 || *scale > *precision)
        return std::nullopt;
    // The precision alone decides the stored size: Decimal(18, 4) takes 8 bytes, and Decimal(19,
    // 4) takes 16.
    plan.kind = *precision <= 9 ? Kind::decimal32 : *precision <= 18 ? Kind::decimal64 : Kind::decimal128;
    plan.width = *precision <= 9 ? 4 : *precision <= 18 ? 8 : 16;
    plan.scale = *scale;
    plan.trailingZeros = form.decimalTrailingZeros;
    return plan;
}

bool ClickHouseNativeReader::feed(std::string_view piece) {
    if (done_)
        return false;
    try {
        // The piece is copied because a block may go on in the next one. Taken blocks are removed
        // once after the loop, not one by one, and offsets into an unfinished block stay valid
        // since they count from that block's start.
        buffer_.insert(buffer_.end(), piece.begin(), piece.end());
        while (!done_ && !serverError_ && step()) {
        }
        buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(consumed_));
        consumed_ = 0;
    } catch (const std::bad_alloc&) {
        throw outOfMemoryError();
    }
    // After a server error this is still true, so the caller goes on feeding and the whole message
    // is in the buffer when finish() throws it.
    return !done_;
}

void ClickHouseNativeReader::finish() {
    // Once a row past the limit was seen, the rest of the reply does not matter, even if it stops
    // in the middle of a block.
    if (done_)
        return;
    if (serverError_) {
        std::string_view text = buffered();
        while (!text.empty() && (text.back() == '\n' || text.back() == '\r'))
            text.remove_suffix(1);
        throw VelmError::message(std::string(text));
    }
    // A complete reply ends exactly between two blocks. An empty one passes as well, with no rows.
    if (inBlock_ || !buffered().empty())
        malformed();
}

bool ClickHouseNativeReader::startsWithServerError(bool& undecided) const {
    undecided = false;
    // A block of 67 columns also starts with "C": then the block's own header decides (a first name
    // that is not the described one is malformed, and malformed() finds the error text).
    if (columns_.size() == static_cast<std::size_t>(errorStart[0]))
        return false;
    // A block starts with its column count, so a first byte 'C' can be a count only when 67
    // columns are expected, which was ruled out above. With fewer than seven bytes that all match
    // so far, the answer waits for the digit after "Code: ".
    const std::string_view bytes = buffered();
    std::size_t common = std::min(bytes.size(), errorStart.size());
    if (bytes.substr(0, common) != errorStart.substr(0, common))
        return false;
    if (bytes.size() <= errorStart.size()) {
        undecided = true;
        return false;
    }
    return bytes[errorStart.size()] >= '0' && bytes[errorStart.size()] <= '9';
}

// Scans as far as the buffer allows. True means that a whole block was taken and another may
// follow; false means that more input is needed or that an error text begins. The members hold the
// progress, so the next call goes on at the column and phase where this one stopped.
bool ClickHouseNativeReader::step() {
    std::string_view bytes = buffered();
    if (!inBlock_) {
        if (bytes.empty())
            return false;
        bool undecided = false;
        if (startsWithServerError(undecided)) {
            serverError_ = true;
            return false;
        }
        if (undecided)
            return false;
        std::size_t at = 0;
        std::uint64_t columnCount = 0, rowCount = 0;
        // Nothing has been stored yet, so when either count is incomplete both are read again from
        // the block's start.
        if (!readVarUInt(bytes, at, columnCount) || !readVarUInt(bytes, at, rowCount))
            return false;
        // The counts are checked before anything is sized by them. A block without columns is
        // accepted only if it has no rows either.
        if (rowCount > maxBlockBytes || (columnCount == 0 && rowCount != 0) ||
            (columnCount != 0 && columnCount != columns_.size()))
            malformed();
        inBlock_ = true;
        scan_ = at;
        blockColumns_ = columnCount;
        blockRows_ = rowCount;
        column_ = 0;
        phase_ = Phase::header;
        // The list grows but does not shrink, so later blocks can reuse the memory of the string
        // lists.
        if (placed_.size() < columnCount)
            placed_.resize(columnCount);
    }
    while (column_ < blockColumns_) {
        if (phase_ == Phase::header) {
            // A local position is used until name and type have both arrived whole; scan_ moves
            // after that, so a header cut in two is read again from its start.
            std::size_t at = scan_;
            std::uint64_t nameLength = 0, typeLength = 0;
            if (!readVarUInt(bytes, at, nameLength) || nameLength > bytes.size() - at)
                return false;
            std::string_view name = bytes.substr(at, nameLength);
            at += nameLength;
            if (!readVarUInt(bytes, at, typeLength) || typeLength > bytes.size() - at)
                return false;
            std::string_view type = bytes.substr(at, typeLength);
            at += typeLength;
            // Every block repeats the described columns; a DateTime may be named without its zone.
            if (name != columns_[column_] || !sameLayout(planOf(type, true), plans_[column_]))
                malformed();
            placed_[column_].strings.clear();
            scan_ = at;
            phase_ = plans_[column_].nullable ? Phase::nullFlags : Phase::values;
            // A block without rows has headers and no data, so the next header follows at once.
            if (blockRows_ == 0) {
                ++column_;
                phase_ = Phase::header;
                continue;
            }
        }
        const Plan& plan = plans_[column_];
        Placed& placed = placed_[column_];
        if (phase_ == Phase::nullFlags) {
            // The flags of a nullable column come first, one byte for each row, and its values
            // follow for all rows, null ones included.
            if (bytes.size() - scan_ < blockRows_)
                return false;
            placed.nullFlags = scan_;
            scan_ += blockRows_;
            phase_ = Phase::values;
            placed.values = scan_;
        }
        // This sets the start for columns without null flags. After a pause in a fixed-width
        // column scan_ has not moved, so setting it again gives the same place.
        if (placed.strings.empty())
            placed.values = scan_;
        if (plan.kind == Kind::string) {
            // The strings already placed tell where to go on: scan_ lies after the last of them,
            // so a column cut in its middle does not start over.
            while (placed.strings.size() < blockRows_) {
                std::size_t at = scan_;
                std::uint64_t length = 0;
                if (!readVarUInt(bytes, at, length))
                    return false;
                if (length > maxBlockBytes)
                    malformed();
                if (length > bytes.size() - at)
                    return false;
                placed.strings.emplace_back(static_cast<std::uint32_t>(at), static_cast<std::uint32_t>(length));
                scan_ = at + length;
            }
        } else {
            // Dividing the limit avoids the product, which could overflow for a very large row
            // count. The multiplications below are therefore exact.
            if (blockRows_ > maxBlockBytes / plan.width)
                malformed();
            if (bytes.size() - scan_ < blockRows_ * plan.width)
                return false;
            scan_ += blockRows_ * plan.width;
        }
        ++column_;
        phase_ = Phase::header;
    }
    // Each column was checked by itself, so the sum over the whole block still needs its own
    // check.
    if (scan_ > maxBlockBytes)
        malformed();
    // The rows must be copied out before consumed_ moves, since the recorded offsets count from
    // the present start of the buffer.
    takeBlock();
    consumed_ += scan_;
    inBlock_ = false;
    scan_ = 0;
    return true;
}

void ClickHouseNativeReader::takeBlock() {
    const char* base = buffered().data();
    for (std::size_t row = 0; row < blockRows_; ++row) {
        // The test comes before a row is added, so a reply with exactly rowLimit_ rows is not
        // marked as having more. With a limit of 100, a block of 250 rows gives 100 and stops at
        // the next.
        if (kept_ >= rowLimit_) {
            more_ = true;
            done_ = true;
            return;
        }
        for (std::size_t column = 0; column < blockColumns_; ++column) {
            const Plan& plan = plans_[column];
            const Placed& placed = placed_[column];
            // A flag other than 0 means null. The value stored beneath it is passed over, but it
            // still takes its place, so row numbers index flags and values alike.
            if (plan.nullable && base[placed.nullFlags + row] != 0) {
                rows_.appendNull();
            } else if (plan.kind == Kind::string) {
                auto [start, length] = placed.strings[row];
                appendValue(plan, base + start, length);
            } else {
                appendValue(plan, base + placed.values + row * plan.width, plan.width);
            }
        }
        rows_.finishRow();
        ++kept_;
    }
}

// Integers that fit a signed 64-bit cell are stored as such, and strings are passed on byte for
// byte. The other kinds go through a renderer as text; UInt64 is among them because its upper
// half, up to 18446744073709551615, does not fit.
void ClickHouseNativeReader::appendValue(const Plan& plan, const char* at, std::size_t length) {
    switch (plan.kind) {
    case Kind::int8: rows_.appendInteger(readLittle<std::int8_t>(at)); return;
    case Kind::int16: rows_.appendInteger(readLittle<std::int16_t>(at)); return;
    case Kind::int32: rows_.appendInteger(readLittle<std::int32_t>(at)); return;
    case Kind::int64: rows_.appendInteger(readLittle<std::int64_t>(at)); return;
    case Kind::uint8: rows_.appendInteger(readLittle<std::uint8_t>(at)); return;
    case Kind::uint16: rows_.appendInteger(readLittle<std::uint16_t>(at)); return;
    case Kind::uint32: rows_.appendInteger(readLittle<std::uint32_t>(at)); return;
    case Kind::string:
    case Kind::fixedString: rows_.appendText(std::string_view(at, length)); return;
    default: break;
    }
    TextOut text;
    switch (plan.kind) {
    case Kind::uint64: appendUnsigned(text, readLittle<std::uint64_t>(at)); break;
    case Kind::float32: appendFloat(text, readLittle<float>(at)); break;
    case Kind::float64: appendFloat(text, readLittle<double>(at)); break;
    case Kind::decimal32: appendDecimal(text, readLittle<std::int32_t>(at), plan.scale, plan.trailingZeros); break;
    case Kind::decimal64: appendDecimal(text, readLittle<std::int64_t>(at), plan.scale, plan.trailingZeros); break;
    case Kind::decimal128: {
        // The low half comes first. The sign sits in the high half, which is read as signed and
        // widened before the shift: -1 is stored as two halves with all bits set and comes back as
        // -1.
        auto low = readLittle<std::uint64_t>(at);
        auto high = readLittle<std::int64_t>(at + 8);
        appendDecimal(text, static_cast<__int128>((static_cast<unsigned __int128>(high) << 64) | low), plan.scale,
                      plan.trailingZeros);
        break;
    }
    case Kind::date: appendDate(text, readLittle<std::uint16_t>(at)); break;
    // All DateTime columns share the one cached day. Columns with different days in the same row
    // replace it in turn, which costs time but does not change the text.
    case Kind::dateTime: appendDateTime(text, readLittle<std::uint32_t>(at), lastDay_); break;
    default: break;
    }
    rows_.appendText(text.view());
}

// Both paths throw, and callers rely on that: step() goes on using the counts it has just refused
// if this were to return.
void ClickHouseNativeReader::malformed() const {
    std::string_view rest = buffered();
    // Both markers must be present, the second after the first, because "Code: " alone may well
    // occur in a cell's text. When they are, the server's own message is reported in place of the
    // general one.
    if (std::size_t at = rest.find(errorStart); at != std::string_view::npos &&
                                                rest.find("DB::Exception", at) != std::string_view::npos) {
        rest = rest.substr(at);
        while (!rest.empty() && (rest.back() == '\n' || rest.back() == '\r'))
            rest.remove_suffix(1);
        throw VelmError::message(std::string(rest));
    }
    throw VelmError::message("The data couldn't be read because it isn't in the correct format. (a ClickHouse "
                             "block in the Native format is cut short or does not match the query's columns)");
}

} // namespace velm
