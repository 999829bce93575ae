#include "SQLServerDatabase/SQLServerCell.h"

#include "ZEZUZU/Results/TDSRow.h"
#include "ZEZUZU/Values/TDSData.h"
#include "ZEZUZU/Values/TDSDisplayText.h"

#include <charconv>
#include <string>

namespace velm {
namespace {

using Kind = zezuzu::TDSData::Kind;

// A real (4 bytes) as the double of its shortest text: 0.1f reads 0.1, not 0.100000001490116.
double widened(float value) {
    char buffer[32];
    auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
    double wide = value;
    if (written.ec == std::errc())
        std::from_chars(buffer, written.ptr, wide);
    return wide;
}

// One buffer for the texts of every cell the thread appends: a row costs no allocations here.
std::string& textBuffer() {
    thread_local std::string text;
    text.clear();
    return text;
}

} // namespace

void SQLServerCell::append(ResultRows& rows, const zezuzu::TDSRow& row, std::int64_t column) {
    std::string& text = textBuffer();
    if (row.appendText(column, text)) {
        rows.appendText(text);
        // A long value's room is not kept for the cells after it.
        if (text.capacity() > (std::size_t{1} << 20))
            std::string().swap(text);
        return;
    }
    append(rows, row[column]);
}

void SQLServerCell::append(ResultRows& rows, const zezuzu::TDSData& data) {
    switch (data.kind()) {
    case Kind::null:
    case Kind::typedNull:
        rows.appendNull();
        return;
    case Kind::tinyInt:
        rows.appendInteger(data.asTinyInt());
        return;
    case Kind::smallInt:
        rows.appendInteger(data.asSmallInt());
        return;
    case Kind::int32:
        rows.appendInteger(data.asInt32());
        return;
    case Kind::int_:
        rows.appendInteger(data.asInt());
        return;
    case Kind::float_:
        rows.appendReal(widened(data.asFloat()));
        return;
    case Kind::double_:
        rows.appendReal(data.asDouble());
        return;
    case Kind::decimal:
    case Kind::money:
    case Kind::string:
        rows.appendText(data.asText());
        return;
    default: {
        std::string& text = textBuffer();
        zezuzu::appendDisplayText(text, data);
        rows.appendText(text);
        return;
    }
    }
}

} // namespace velm
