/*
 * Decodes SQL Server values one at a time from a token reader into TDSData, guided by the column's
 * type information. decodeValue builds a short-lived ValueDecoder, whose value() reads the length
 * prefix the type uses and hands the payload to smaller readers and formatters; a sql_variant
 * names its own type and is decoded by a second decoder confined to its bytes. AltRow and
 * ReturnValue read their headers first, then go through decodeValue. The reader is the shared
 * state: it holds both the position and the failure. An empty TDSData stands for SQL null and for
 * a failed read alike, so callers must ask the reader which one it was.
 */
#include "ZEZUZU/Protocol/TDSBackendMessage.h"
#include "ZEZUZU/Base/Hex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <iterator>
#include <string_view>

#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Protocol/TDSCollation.h"
#include "ZEZUZU/Protocol/TDSPLPChunks.h"
#include "ZEZUZU/Protocol/TDSTokenReader.h"

namespace zezuzu {

namespace {

using TypeInfo = TDSBackendMessage::ColMetadata::TypeInfo;
using detail::readPLPChunks;
using detail::readPLPStart;

// Days from 0001-01-01 to 1900-01-01, the epoch of DATETIME and SMALLDATETIME.
constexpr std::int64_t days1900 = 693595;
constexpr std::int64_t nanosecondsPerDay = 86'400'000'000'000;

// Goes from the last byte to the first, so the last becomes the most significant: 39 30 (hex)
// gives 0x3039, which is 12345. No bytes give 0. More than eight bytes would shift the high ones
// out, so callers keep to eight or fewer.
std::uint64_t readUnsignedLE(std::span<const std::uint8_t> bytes) {
    std::uint64_t value = 0;
    for (std::size_t i = bytes.size(); i-- > 0;)
        value = value << 8 | bytes[i];
    return value;
}

// Turns a day count, with day 0 as 0001-01-01, into a Gregorian date by peeling off 400-year
// cycles, centuries, four-year groups and years. The count must not be negative. For 693595: 4
// cycles leave 109207, 2 centuries leave 36159, 24 groups leave 1095 and 3 years leave 0, so the
// year is 1600 + 200 + 96 + 3 + 1 = 1900 and the date January 1.
TDSDate civilDate(std::int64_t dayNumber) {
    std::int64_t cycles = dayNumber / 146097;
    std::int64_t rest = dayNumber % 146097;
    // The fourth century of a cycle is one day longer than the others. On the cycle's last day
    // rest is 146096 and the division gives 4, so without the cap the date would slip into a fifth
    // century. The cap on years below does the same for the last day of a leap year.
    std::int64_t centuries = std::min<std::int64_t>(rest / 36524, 3);
    rest -= centuries * 36524;
    std::int64_t quads = rest / 1461;
    rest %= 1461;
    std::int64_t years = std::min<std::int64_t>(rest / 365, 3);
    rest -= years * 365;
    std::int64_t year = 400 * cycles + 100 * centuries + 4 * quads + years + 1;
    bool isLeap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    static constexpr int lengths[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    std::int64_t month = 1;
    // Takes off whole months until the remainder falls inside one. The remainder is zero-based,
    // hence the + 1 in the returned day.
    for (int length : lengths) {
        int days = length + (month == 2 && isLeap ? 1 : 0);
        if (rest < days)
            break;
        rest -= days;
        ++month;
    }
    return TDSDate(year, month, rest + 1);
}

// Splits nanoseconds since midnight into clock fields. The hour is not wrapped at 24, so a caller
// that may cross midnight has to bring the count back into one day first, as dateTimeOffset does.
TDSTime timeFromNanoseconds(std::int64_t n, std::uint8_t scale) {
    return TDSTime(n / 3'600'000'000'000, (n / 60'000'000'000) % 60, (n / 1'000'000'000) % 60, n % 1'000'000'000,
                   scale);
}

// Money arrives as a count of ten-thousandths, so the last four digits are the fraction: 12345
// becomes "1.2345", and 5 becomes "0.0005" through the zero padding.
std::string formatMoney(std::int64_t count) {
    // Negating in unsigned arithmetic keeps the smallest 64-bit value defined; negating it as a
    // signed number would overflow.
    std::uint64_t magnitude = count < 0 ? ~static_cast<std::uint64_t>(count) + 1 : static_cast<std::uint64_t>(count);
    std::string fraction = std::to_string(magnitude % 10000);
    std::string text = std::to_string(magnitude / 10000) + "." + std::string(4 - fraction.size(), '0') + fraction;
    if (count < 0 && text != "0.0000")
        text.insert(text.begin(), '-');
    return text;
}

// Writes the digits of `value` (at least one) backwards, ending just before `end`; returns the first.
char* writeDigitsBackwards(std::uint64_t value, char* end) {
    // Holds the two digits of each number from 0 to 99, so the entry for n starts at 2 * n. Taking
    // two digits per step halves the number of divisions.
    static constexpr char pairs[] = "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
                                    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
                                    "8081828384858687888990919293949596979899";
    // Ends with a value below 100, which leaves one or two digits to write. For 1234 the loop
    // writes "34", and the branch below puts "12" in front of it.
    while (value >= 100) {
        const char* pair = pairs + 2 * (value % 100);
        value /= 100;
        *--end = pair[1];
        *--end = pair[0];
    }
    if (value >= 10) {
        *--end = pairs[2 * value + 1];
        *--end = pairs[2 * value];
    } else {
        *--end = static_cast<char>('0' + value);
    }
    return end;
}

// The decimal digits of an unsigned little-endian integer of at most 128 bits, without leading zeros
// ("0" for zero), written at the end of `buffer`.
std::string_view digitsOf128(std::span<const std::uint8_t> magnitude, char (&buffer)[40]) {
    char* start = std::end(buffer);
    if (magnitude.size() <= 8) {
        start = writeDigitsBackwards(readUnsignedLE(magnitude), start);
    } else {
        // The loop drops nothing as long as the input has at most 16 bytes. The largest such value
        // has 39 digits, which the 40-character buffer holds.
        unsigned __int128 value = 0;
        for (std::size_t i = magnitude.size(); i-- > 0;)
            value = value << 8 | magnitude[i];
        // Nineteen digits at a time while the value needs more than 64 bits.
        constexpr std::uint64_t nineteenDigits = 10'000'000'000'000'000'000ull;
        // Ten to the nineteenth is the largest power of ten that fits 64 bits, so each remainder
        // can be written with 64-bit arithmetic, which is cheaper than dividing 128-bit numbers
        // for each pair of digits.
        while (value > UINT64_MAX) {
            auto rest = static_cast<std::uint64_t>(value % nineteenDigits);
            value /= nineteenDigits;
            // A remainder may have fewer than nineteen digits, but more digits will stand before
            // it, so the gap is filled with zeros. Without them the digits in front would move to
            // the wrong place.
            char* chunk = start - 19;
            std::fill(chunk, writeDigitsBackwards(rest, start), '0');
            start = chunk;
        }
        start = writeDigitsBackwards(static_cast<std::uint64_t>(value), start);
    }
    return std::string_view(start, static_cast<std::size_t>(std::end(buffer) - start));
}

// The same for an integer of any length (a legacy decimal may announce up to 254 bytes).
std::string digitsOfAnyLength(std::span<const std::uint8_t> magnitude) {
    // Long multiplication in base ten: for each byte, from the most significant down, the number
    // so far is multiplied by 256 and the byte added. With 2C 01 (hex), the byte 1 gives the digit
    // 1; then 1 * 256 + 44 = 300 leaves digit 0 and carry 30, which appends 0 and 3, and the text
    // reads "300".
    std::vector<std::uint8_t> digits{0}; // least significant first
    for (std::size_t i = magnitude.size(); i-- > 0;) {
        unsigned carry = magnitude[i];
        for (auto& digit : digits) {
            unsigned value = digit * 256u + carry;
            digit = static_cast<std::uint8_t>(value % 10);
            carry = value / 10;
        }
        // What is left of the carry becomes new leading digits. The carry never exceeds 255,
        // because (9 * 256 + 255) / 10 is 255, so at most three digits are added per byte.
        while (carry > 0) {
            digits.push_back(static_cast<std::uint8_t>(carry % 10));
            carry /= 10;
        }
    }
    while (digits.size() > 1 && digits.back() == 0)
        digits.pop_back();
    std::string text;
    for (std::size_t i = digits.size(); i-- > 0;)
        text.push_back(static_cast<char>('0' + digits[i]));
    return text;
}

// "-" for a negative number other than zero, the integer digits (at least one), then "." and exactly
// `scale` digits when the scale is above zero. Built in place: one allocation at most.
std::string decimalText(bool isNegative, std::span<const std::uint8_t> magnitude, std::uint8_t scale) {
    // The view below points into either this buffer or the string after it, so both have to live
    // until the text is built.
    char buffer[40];
    std::string wide;
    std::string_view digits;
    if (magnitude.size() <= 16) {
        digits = digitsOf128(magnitude, buffer);
    } else {
        wide = digitsOfAnyLength(magnitude);
        digits = wide;
    }
    const bool hasSign = isNegative && digits != "0";
    // The size is worked out first and must match exactly what the backward writes below produce.
    // Digits "12345" at scale 2 give 3 integer digits and a size of 6 for "123.45"; digits "5" at
    // scale 2 give 1 integer digit and a size of 4 for "0.05".
    const std::size_t integerDigits = digits.size() > scale ? digits.size() - scale : 1;
    std::string text(std::size_t{hasSign} + integerDigits + (scale > 0 ? 1u + scale : 0u), '0');
    char* out = text.data() + text.size();
    const char* digit = digits.data() + digits.size();
    for (std::size_t i = 0; i < scale; ++i)
        *--out = digit > digits.data() ? *--digit : '0';
    if (scale > 0)
        *--out = '.';
    // The fraction has used up all the digits, so the integer part is the single zero counted in
    // integerDigits.
    if (digit == digits.data())
        *--out = '0';
    while (digit > digits.data())
        *--out = *--digit;
    if (hasSign)
        *--out = '-';
    return text;
}

// The types read without a length byte, in their fixed form.
bool isFixedLength(TDSDataType type) {
    // Both value() and variant() use this to decide whether to call fixed(). Each type listed here
    // needs a case there, or it would come back empty with its bytes unread.
    switch (type) {
    case TDSDataType::int1:
    case TDSDataType::bit:
    case TDSDataType::int2:
    case TDSDataType::int4:
    case TDSDataType::int8:
    case TDSDataType::float4:
    case TDSDataType::float8:
    case TDSDataType::money:
    case TDSDataType::money4:
    case TDSDataType::datetime:
    case TDSDataType::datetime4:
        return true;
    default:
        return false;
    }
}

// The byte length of a time of fractional-second scale 0 to 9.
std::size_t timeLength(std::uint8_t scale) {
    // Each length has room for a full day of units at the common scales. Scale 2 counts up to
    // 8,640,000, which fits 3 bytes; scale 3 counts up to 86,400,000 and needs 4; scale 7 counts
    // up to 864,000,000,000 and needs 5.
    return scale <= 2 ? 3 : scale <= 4 ? 4 : 5;
}

// The first three groups are stored little-endian and the last two in reading order, so the table
// lists the byte to print at each place, with -1 for a hyphen. Bytes 00, 01, 02 and so on print as
// 03020100-0504-0706-0809 and then the last six in order. The span must hold 16 bytes; callers
// check the read before coming here.
TDSGUID decodeGUID(std::span<const std::uint8_t> b) {
    static constexpr int order[] = {3, 2, 1, 0, -1, 5, 4, -1, 7, 6, -1, 8, 9, -1, 10, 11, 12, 13, 14, 15};
    std::string text;
    for (int at : order) {
        if (at < 0) {
            text.push_back('-');
            continue;
        }
        appendHexByte(text, b[static_cast<std::size_t>(at)]);
    }
    TDSGUID guid;
    guid.stringValue = text;
    return guid;
}

// Its methods consume bytes strictly in wire order, so calls cannot be swapped or repeated. The
// helpers that return an optional leave it empty when their read fails, and the caller then
// returns an empty value without reporting a second error.
class ValueDecoder {
public:
    explicit ValueDecoder(TDSTokenReader& reader) : reader_(reader) {}

    TDSData value(const TypeInfo& info);
    TDSData variant();

private:
    TDSData fixed(TDSDataType type);
    std::optional<TDSTime> time(std::uint8_t scale);
    std::optional<std::int64_t> dayNumber();
    std::optional<TDSDateTime> dateTime();
    std::optional<TDSDateTime> smallDateTime();
    TDSData decimal(std::uint8_t scale);
    TDSData dateTimeOffset(std::uint8_t scale);
    std::optional<Bytes> plp();
    // An nvarchar(max) value as text, converted chunk by chunk instead of gathered first.
    TDSData plpUTF16();
    std::optional<Bytes> textPointer();
    // Text that is not valid UTF-16 fails the reader, and with it the decoding in progress,
    // instead of being replaced by substitute characters.
    TDSData utf16(std::span<const std::uint8_t> bytes) {
        auto text = validUTF16LEText(bytes);
        if (!text) {
            reader_.fail("String");
            return {};
        }
        return TDSData::string(std::move(*text));
    }
    static TDSData utf8(std::span<const std::uint8_t> bytes) {
        return TDSData::string(textFromUTF8(Bytes(bytes.begin(), bytes.end())));
    }
    // Single-byte text in the code page its collation names (UTF-8 without one).
    static TDSData collated(std::span<const std::uint8_t> bytes, const Bytes& collation) {
        if (collation.empty())
            return utf8(bytes);
        return TDSData::string(TDSCollation::text(bytes, collation));
    }

    // Held by reference, so the reader must outlive the decoder, and each read moves the caller's
    // own position.
    TDSTokenReader& reader_;
};

// Reads a payload whose size follows from the type alone. It serves the plain fixed types, the
// nullable ones once their length byte has picked a size, and variants. The numeric cases do not
// test the reader, so a failed read shows only in its failed state.
TDSData ValueDecoder::fixed(TDSDataType type) {
    switch (type) {
    case TDSDataType::int1:
        return TDSData::tinyInt(reader_.readByte());
    case TDSDataType::bit:
        return TDSData::bool_(reader_.readByte() != 0);
    case TDSDataType::int2:
        return TDSData::smallInt(reader_.readInteger<std::int16_t>("Int16"));
    case TDSDataType::int4:
        return TDSData::int32(reader_.readInteger<std::int32_t>("Int32"));
    case TDSDataType::int8:
        return TDSData::int_(reader_.readInteger<std::int64_t>("Int64"));
    case TDSDataType::float4:
        // The bits are read as an integer of the same width and then reinterpreted, so no numeric
        // conversion touches them.
        return TDSData::float_(std::bit_cast<float>(reader_.readInteger<std::uint32_t>("UInt32")));
    case TDSDataType::float8:
        return TDSData::double_(std::bit_cast<double>(reader_.readInteger<std::uint64_t>("UInt64")));
    // The eight bytes come as two 32-bit halves with the high half first, unlike int8, so they
    // cannot be read as one 64-bit integer. The halves are joined unsigned, and the sign appears
    // with the final cast.
    case TDSDataType::money: {
        auto high = reader_.readInteger<std::uint32_t>("Int64");
        auto low = reader_.readInteger<std::uint32_t>("Int64");
        return TDSData::money(formatMoney(static_cast<std::int64_t>(std::uint64_t{high} << 32 | low)));
    }
    case TDSDataType::money4:
        return TDSData::money(formatMoney(reader_.readInteger<std::int32_t>("Int32")));
    case TDSDataType::datetime: {
        auto value = dateTime();
        return value ? TDSData::datetime(*value) : TDSData();
    }
    case TDSDataType::datetime4: {
        auto value = smallDateTime();
        return value ? TDSData::datetime(*value) : TDSData();
    }
    default:
        return {};
    }
}

// The day count is signed and relative to 1900, so earlier dates are negative on the wire; adding
// days1900 moves it to the scale civilDate expects. Both fields are read before the one failure
// check.
std::optional<TDSDateTime> ValueDecoder::dateTime() {
    std::int64_t days = reader_.readInteger<std::int32_t>("Int32") + days1900;
    std::uint64_t ticks = reader_.readInteger<std::uint32_t>("UInt32");
    if (reader_.failed())
        return std::nullopt;
    // A date before 0001-01-01 is malformed: civilDate cannot take a negative count.
    if (days < 0) {
        reader_.fail("TDSDateTime");
        return std::nullopt;
    }
    // Ticks are 1/300 s; the server shows them as milliseconds rounded to the nearest (.000, .003,
    // .007, ... .997), and so does this.
    std::int64_t milliseconds = static_cast<std::int64_t>(((ticks % 300) * 1'000 + 150) / 300);
    // An hour has 1,080,000 ticks and a minute 18,000. Ticks of 12,960,001 give 12:00:00 with one
    // tick left, and (1000 + 150) / 300 makes that 3 milliseconds. The largest remainder, 299,
    // gives 997, so the rounding never carries into the next second.
    TDSTime time(static_cast<std::int64_t>(ticks / 1'080'000), static_cast<std::int64_t>((ticks / 18'000) % 60),
                 static_cast<std::int64_t>((ticks / 300) % 60), milliseconds * 1'000'000, 3);
    return TDSDateTime(civilDate(days), time);
}

// The day count is unsigned here, so the date cannot fall before 1900 and needs no range check.
// The time is in whole minutes: 750 becomes 12:30.
std::optional<TDSDateTime> ValueDecoder::smallDateTime() {
    std::int64_t days = reader_.readInteger<std::uint16_t>("UInt16") + days1900;
    std::int64_t minutes = reader_.readInteger<std::uint16_t>("UInt16");
    if (reader_.failed())
        return std::nullopt;
    return TDSDateTime(civilDate(days), TDSTime(minutes / 60, minutes % 60, 0, 0, 0));
}

std::optional<TDSTime> ValueDecoder::time(std::uint8_t scale) {
    // A time of scale above 9 has no whole number of nanoseconds per unit.
    if (scale > 9) {
        reader_.fail("TDSTime");
        return std::nullopt;
    }
    std::size_t length = timeLength(scale);
    auto bytes = reader_.readSpan(length);
    if (reader_.failed())
        return std::nullopt;
    std::int64_t units = static_cast<std::int64_t>(readUnsignedLE(bytes));
    // Scales the units up to nanoseconds. At scale 3 the multiplier is 1,000,000, so 1500 units
    // become 1,500,000,000 ns, or 1.5 seconds. The product fits 64 bits even with all length bytes
    // at their maximum.
    std::int64_t multiplier = 1;
    for (int i = scale; i < 9; ++i)
        multiplier *= 10;
    return timeFromNanoseconds(units * multiplier, scale);
}

// Three unsigned bytes counted from 0001-01-01, so the result can go to civilDate without a shift
// or a sign check.
std::optional<std::int64_t> ValueDecoder::dayNumber() {
    auto bytes = reader_.readSpan(3);
    if (reader_.failed())
        return std::nullopt;
    return static_cast<std::int64_t>(readUnsignedLE(bytes));
}

// The wire holds the time and day in UTC followed by the offset in minutes, while the result
// carries local fields, so the offset is added here. All three parts are read before the check,
// since a failure in one makes the whole value empty.
TDSData ValueDecoder::dateTimeOffset(std::uint8_t scale) {
    auto utcTime = time(scale);
    auto days = dayNumber();
    std::int16_t offset = reader_.readInteger<std::int16_t>("Int16");
    if (!utcTime || !days || reader_.failed())
        return {};
    std::int64_t nanoseconds = (utcTime->hour * 3600 + utcTime->minute * 60 + utcTime->second) * 1'000'000'000 +
                               utcTime->nanosecond + std::int64_t{offset} * 60'000'000'000;
    std::int64_t day = *days;
    // Adding the offset may cross midnight, and the day has to move with it. 23:30 UTC at +60
    // minutes makes 24:30, which becomes 00:30 on the next day; 00:30 at -60 becomes 23:30 on the
    // day before.
    if (nanoseconds < 0) {
        nanoseconds += nanosecondsPerDay;
        --day;
    } else if (nanoseconds >= nanosecondsPerDay) {
        nanoseconds -= nanosecondsPerDay;
        ++day;
    }
    // A local time before 0001-01-01 has no date; the UTC fields stay as they are.
    TDSDateTime local = day < 0 ? TDSDateTime(civilDate(*days), *utcTime)
                                : TDSDateTime(civilDate(day), timeFromNanoseconds(nanoseconds, scale));
    return TDSData::datetimeOffset(TDSDateTimeOffset(local, offset));
}

// The length byte counts the sign byte as well as the magnitude, and zero means null, so the zero
// test must come before the subtraction. At scale 2, the bytes 03 01 39 30 (hex) mean length 3,
// positive, magnitude 12345, and give "123.45".
TDSData ValueDecoder::decimal(std::uint8_t scale) {
    std::uint8_t length = reader_.readByte();
    if (reader_.failed() || length == 0)
        return {};
    // A sign byte of 0 means negative; other values count as positive.
    bool isNegative = reader_.readByte() == 0;
    auto magnitude = reader_.readSpan(length - 1u);
    if (reader_.failed())
        return {};
    return TDSData::decimal(decimalText(isNegative, magnitude, scale));
}

// Gathers a chunked value into one buffer. No result means either that there is no value or that
// reading failed, and the reader tells the two apart.
std::optional<Bytes> ValueDecoder::plp() {
    auto start = readPLPStart(reader_);
    if (!start)
        return std::nullopt;
    Bytes value;
    // A value of announced length is stored once at its size, not grown chunk by chunk; only what
    // has arrived is reserved, so a false announcement costs nothing.
    if (start->total)
        value.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(*start->total, reader_.unreadBytes().size())));
    if (!readPLPChunks(reader_, [&](std::span<const std::uint8_t> chunk) {
            value.insert(value.end(), chunk.begin(), chunk.end());
        }))
        return std::nullopt;
    return value;
}

TDSData ValueDecoder::plpUTF16() {
    auto start = readPLPStart(reader_);
    if (!start)
        return {};
    std::string text;
    // Plain ASCII takes half the bytes; other text grows from there.
    if (start->total)
        text.reserve(
            static_cast<std::size_t>(std::min<std::uint64_t>(*start->total, reader_.unreadBytes().size()) / 2));
    // Kept across all chunks, because a chunk boundary may split a code unit or a surrogate pair.
    // For the same reason, whether the text is complete can be asked only after the last chunk.
    UTF16LEPieces pieces;
    bool valid = true;
    // Once a chunk proves invalid, the later ones are still read but no longer converted. A
    // failure of the chunk reading itself returns at once and keeps the reader's own error.
    if (!readPLPChunks(reader_,
                       [&](std::span<const std::uint8_t> chunk) { valid = valid && pieces.append(chunk, &text); }))
        return {};
    if (!valid || !pieces.isWhole()) {
        reader_.fail("String");
        return {};
    }
    return TDSData::string(std::move(text));
}

// A pointer length of zero means null. Otherwise the pointer and the eight bytes after it are
// skipped, and a 32-bit length precedes the data. The reads after the first are not checked here,
// so callers must test the reader as well as the optional.
std::optional<Bytes> ValueDecoder::textPointer() {
    std::uint8_t pointerLength = reader_.readByte();
    if (reader_.failed() || pointerLength == 0)
        return std::nullopt;
    reader_.readSpan(pointerLength);
    reader_.readSpan(8);
    std::uint32_t length = reader_.readInteger<std::uint32_t>("UInt32");
    return reader_.readBytes(length);
}

// A variant is a 32-bit total length, a type byte, a property count, the properties and then the
// value, with no length of its own. A total of zero means null. The outer reader takes all the
// bytes at once, so it stands at the next value however much of them the type's case consumes.
TDSData ValueDecoder::variant() {
    std::uint32_t total = reader_.readInteger<std::uint32_t>("UInt32");
    if (reader_.failed() || total == 0)
        return {};
    auto bytes = reader_.readSpan(total, "TDSData");
    if (reader_.failed())
        return {};
    // Inside the value's own length: missing bytes are malformed, not short.
    TDSTokenReader inner(bytes, true, "ZEZUZU/TDSBackendMessage");
    // The caller sees only the outer reader, so a failure inside the variant has to be carried
    // over to it.
    auto fail = [&](const TDSPartialDecodingError& error) {
        reader_.fail(error);
        return TDSData();
    };
    // The type byte and the property count are the least a variant can hold. An unknown type byte
    // fails the same way as a value that is too short.
    auto type = bytes.size() >= 2 ? tdsDataType(bytes[0]) : std::nullopt;
    if (!type) {
        reader_.fail("TDSData");
        return {};
    }
    inner.readByte();
    std::uint8_t propertyCount = inner.readByte();
    auto properties = inner.readSpan(propertyCount);
    TDSData result;
    // Lets the cases below reuse the ordinary helpers while the inner reader keeps them within
    // this variant's bytes.
    ValueDecoder decoder(inner);
    switch (*type) {
    case TDSDataType::null:
        break;
    case TDSDataType::decimalN:
    case TDSDataType::numericN: {
        // Leaves through the common check at the end, so that a failed property read is not judged
        // by its size.
        if (inner.failed())
            break;
        if (properties.size() != 2) {
            inner.fail("TDSData");
            break;
        }
        // Unlike a decimal column, there is no length byte here: the sign byte comes first and the
        // remaining bytes are the magnitude. The scale is the second property.
        bool isNegative = inner.readByte() == 0;
        auto magnitude = inner.readRest();
        if (!inner.failed())
            result = TDSData::decimal(decimalText(isNegative, magnitude, properties[1]));
        break;
    }
    case TDSDataType::dateN:
        if (auto days = decoder.dayNumber())
            result = TDSData::date(civilDate(*days));
        break;
    case TDSDataType::timeN:
    case TDSDataType::datetime2N:
    case TDSDataType::datetimeOffsetN: {
        if (inner.failed())
            break;
        if (properties.size() != 1) {
            inner.fail("TDSData");
            break;
        }
        if (*type == TDSDataType::timeN) {
            if (auto t = decoder.time(properties[0]))
                result = TDSData::time(*t);
        } else if (*type == TDSDataType::datetime2N) {
            // The time comes before the day on the wire, so these two reads cannot change places.
            auto t = decoder.time(properties[0]);
            auto days = decoder.dayNumber();
            if (t && days)
                result = TDSData::datetime2(TDSDateTime(civilDate(*days), *t));
        } else {
            result = decoder.dateTimeOffset(properties[0]);
        }
        break;
    }
    case TDSDataType::guid: {
        auto b = inner.readSpan(16);
        if (!inner.failed())
            result = TDSData::guid(decodeGUID(b));
        break;
    }
    case TDSDataType::bigVarChar:
    case TDSDataType::bigChar:
        // The properties are the collation and the maximum length.
        result = properties.size() >= 5 ? collated(inner.readRest(), Bytes(properties.begin(), properties.begin() + 5))
                                        : utf8(inner.readRest());
        break;
    case TDSDataType::nVarChar:
    case TDSDataType::nChar:
        result = decoder.utf16(inner.readRest());
        break;
    default: {
        // Fixed types keep their ordinary form inside a variant. Other types, such as the binary
        // ones, are handed over as raw bytes.
        if (isFixedLength(*type)) {
            result = decoder.fixed(*type);
            break;
        }
        auto rest = inner.readRest();
        result = TDSData::bytes(Bytes(rest.begin(), rest.end()));
        break;
    }
    }
    // The one exit for failures in the cases above. It drops a result that was built from an
    // incomplete read.
    if (inner.failed())
        return fail(inner.failure()->error);
    return result;
}

// Reads one column value in the form its type uses: no prefix, a one-byte or two-byte length,
// chunks, or a text pointer. The length is checked before the payload is read, because a wrong
// size would shift every later value in the stream.
TDSData ValueDecoder::value(const TypeInfo& info) {
    const std::uint8_t scale = info.scale.value_or(0);
    auto lengthByte = [this] { return reader_.readByte(); };
    auto failWith = [this](const char* label) {
        reader_.fail(label);
        return TDSData();
    };
    if (isFixedLength(info.dataType))
        return fixed(info.dataType);
    switch (info.dataType) {
    case TDSDataType::null:
        return {};
    case TDSDataType::intN:
        // The nullable types reuse the fixed forms: the length byte picks the width, and zero
        // means null.
        switch (lengthByte()) {
        case 0:
            return {};
        case 1:
            return fixed(TDSDataType::int1);
        case 2:
            return fixed(TDSDataType::int2);
        case 4:
            return fixed(TDSDataType::int4);
        case 8:
            return fixed(TDSDataType::int8);
        default:
            // If the length byte itself could not be read, the reader already holds the reason.
            // Only a byte that was read but fits no width is reported as malformed.
            return reader_.failed() ? TDSData() : failWith("TDSData");
        }
    case TDSDataType::bitN:
        return lengthByte() == 0 ? TDSData() : fixed(TDSDataType::bit);
    case TDSDataType::floatN:
        switch (lengthByte()) {
        case 0:
            return {};
        case 4:
            return fixed(TDSDataType::float4);
        case 8:
            return fixed(TDSDataType::float8);
        default:
            return reader_.failed() ? TDSData() : failWith("TDSData");
        }
    case TDSDataType::moneyN:
        switch (lengthByte()) {
        case 0:
            return {};
        case 4:
            return fixed(TDSDataType::money4);
        case 8:
            return fixed(TDSDataType::money);
        default:
            return reader_.failed() ? TDSData() : failWith("TDSData");
        }
    case TDSDataType::datetimeN:
        switch (lengthByte()) {
        case 0:
            return {};
        case 4:
            return fixed(TDSDataType::datetime4);
        case 8:
            return fixed(TDSDataType::datetime);
        default:
            return reader_.failed() ? TDSData() : failWith("TDSData");
        }
    case TDSDataType::guid:
        switch (lengthByte()) {
        case 0:
            return {};
        case 16: {
            auto bytes = reader_.readSpan(16);
            return reader_.failed() ? TDSData() : TDSData::guid(decodeGUID(bytes));
        }
        default:
            return reader_.failed() ? TDSData() : failWith("TDSGUID");
        }
    case TDSDataType::decimalN:
    case TDSDataType::numericN:
    case TDSDataType::legacyDecimal:
    case TDSDataType::legacyNumeric:
        return decimal(scale);
    case TDSDataType::dateN:
        switch (lengthByte()) {
        case 0:
            return {};
        case 3: {
            auto days = dayNumber();
            return days ? TDSData::date(civilDate(*days)) : TDSData();
        }
        default:
            return reader_.failed() ? TDSData() : failWith("TDSDate");
        }
    case TDSDataType::timeN: {
        std::uint8_t length = lengthByte();
        if (reader_.failed() || length == 0)
            return {};
        // time() takes its size from the scale, not from this byte, so the two must agree. At
        // scale 7 the length has to be 5; the same scale needs 8 for datetime2, with three day
        // bytes, and 10 for datetimeoffset, with two more for the offset.
        if (scale > 9 || length != timeLength(scale))
            return failWith("TDSTime");
        auto t = time(scale);
        return t ? TDSData::time(*t) : TDSData();
    }
    case TDSDataType::datetime2N: {
        std::uint8_t length = lengthByte();
        if (reader_.failed() || length == 0)
            return {};
        if (scale > 9 || length != timeLength(scale) + 3)
            return failWith("TDSDateTime");
        auto t = time(scale);
        auto days = dayNumber();
        return t && days ? TDSData::datetime2(TDSDateTime(civilDate(*days), *t)) : TDSData();
    }
    case TDSDataType::datetimeOffsetN: {
        std::uint8_t length = lengthByte();
        if (reader_.failed() || length == 0)
            return {};
        if (scale > 9 || length != timeLength(scale) + 5)
            return failWith("TDSDateTimeOffset");
        return dateTimeOffset(scale);
    }
    case TDSDataType::legacyVarBin:
    case TDSDataType::legacyBinary:
    case TDSDataType::legacyVarChar:
    case TDSDataType::legacyChar: {
        std::uint8_t length = lengthByte();
        // Null is marked by 0xFF here, so a length of zero is an empty value and not null.
        if (reader_.failed() || length == 0xFF)
            return {};
        auto bytes = reader_.readSpan(length);
        if (reader_.failed())
            return {};
        bool isText = info.dataType == TDSDataType::legacyVarChar || info.dataType == TDSDataType::legacyChar;
        return isText ? collated(bytes, info.collation) : TDSData::bytes(Bytes(bytes.begin(), bytes.end()));
    }
    case TDSDataType::bigVarBin:
    case TDSDataType::bigBinary:
    case TDSDataType::bigVarChar:
    case TDSDataType::bigChar:
    case TDSDataType::nVarChar:
    case TDSDataType::nChar: {
        // Owns the bytes of a chunked value while the span below points at them, so it must stay
        // in scope until the value has been converted.
        std::optional<Bytes> owned;
        std::span<const std::uint8_t> bytes;
        // A declared length of 0xFFFF marks a "max" column, sent in chunks. Only the
        // variable-length types have that form.
        bool isPLP = info.length == 0xFFFF &&
                     (info.dataType == TDSDataType::bigVarBin || info.dataType == TDSDataType::bigVarChar ||
                      info.dataType == TDSDataType::nVarChar);
        if (isPLP && info.dataType == TDSDataType::nVarChar)
            return plpUTF16();
        if (isPLP) {
            owned = plp();
            if (!owned || reader_.failed())
                return {};
            bytes = *owned;
        } else {
            std::uint16_t length = reader_.readInteger<std::uint16_t>("UInt16");
            // For a single value 0xFFFF means null, and zero again means an empty value.
            if (reader_.failed() || length == 0xFFFF)
                return {};
            bytes = reader_.readSpan(length);
            if (reader_.failed())
                return {};
        }
        switch (info.dataType) {
        case TDSDataType::bigVarChar:
        case TDSDataType::bigChar:
            return collated(bytes, info.collation);
        case TDSDataType::nVarChar:
        case TDSDataType::nChar:
            return utf16(bytes);
        default:
            return TDSData::bytes(Bytes(bytes.begin(), bytes.end()));
        }
    }
    case TDSDataType::image:
    case TDSDataType::text:
    case TDSDataType::nText: {
        auto data = textPointer();
        if (!data || reader_.failed())
            return {};
        if (info.dataType == TDSDataType::image)
            return TDSData::bytes(std::move(*data));
        return info.dataType == TDSDataType::text ? collated(*data, info.collation) : utf16(*data);
    }
    // These types are chunked whatever the declared length, so info.length is not consulted. A udt
    // stays as raw bytes.
    case TDSDataType::udt:
    case TDSDataType::xml:
    case TDSDataType::json: {
        auto data = plp();
        if (!data || reader_.failed())
            return {};
        if (info.dataType == TDSDataType::xml)
            return TDSData::xml(std::move(*data));
        if (info.dataType == TDSDataType::json)
            return TDSData::json(std::move(*data));
        return TDSData::bytes(std::move(*data));
    }
    case TDSDataType::sqlVariant:
        return variant();
    default:
        break;
    }
    return {};
}

} // namespace

// The decoder holds just a reference, so making one per value costs nothing, and the position
// carries on in the caller's reader.
TDSData TDSBackendMessage::decodeValue(TDSTokenReader& reader, const ColMetadata::TypeInfo& typeInfo) {
    return ValueDecoder(reader).value(typeInfo);
}

// The row names its column layout by id, and the layouts come from the caller. On failure the row
// is returned as far as it got, possibly ending with the value whose read failed, so it counts
// only if the reader has not failed.
TDSBackendMessage::AltRow
TDSBackendMessage::AltRow::decode(TDSTokenReader& reader,
                                  const std::map<std::uint16_t, std::vector<AltMetadata::Column>>& altColumns) {
    AltRow row;
    row.id = reader.readInteger<std::uint16_t>("UInt16");
    if (reader.failed())
        return row;
    auto found = altColumns.find(row.id);
    // Without the layout the sizes of the values are unknown and the stream cannot be followed
    // further, so an unknown id is an error and not an empty row.
    if (found == altColumns.end()) {
        reader.fail("AltRow");
        return row;
    }
    for (const auto& column : found->second) {
        if (reader.failed())
            break;
        row.values.push_back(decodeValue(reader, column.typeInfo));
    }
    return row;
}

// Reads the header fields in wire order, then the type information, which must come before the
// value because it says how to read it. After a failure the fields that follow keep their
// defaults.
TDSBackendMessage::ReturnValue TDSBackendMessage::ReturnValue::decode(TDSTokenReader& reader) {
    ReturnValue value;
    value.ordinal = reader.readInteger<std::uint16_t>("ReturnValue");
    value.name = reader.readBVarchar("ReturnValue");
    value.status = reader.readInteger<std::uint8_t>("ReturnValue");
    value.userType = reader.readInteger<std::uint32_t>("ReturnValue");
    value.flags = reader.readInteger<std::uint16_t>("ReturnValue");
    if (reader.failed())
        return value;
    // Drops the marker in front of a parameter name, so "@total" becomes "total". Only the first
    // character goes, and a name without the marker stays as it is.
    if (!value.name.empty() && value.name[0] == '@')
        value.name.erase(0, 1);
    value.typeInfo = ColMetadata::TypeInfo::decode(reader);
    if (!reader.failed())
        value.value = decodeValue(reader, value.typeInfo);
    return value;
}

} // namespace zezuzu
