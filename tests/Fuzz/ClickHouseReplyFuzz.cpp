#include "Web/ClickHouse/ClickHouseClient.h"
#include "Web/ClickHouse/ClickHouseJSONReader.h"
#include "Web/ClickHouse/ClickHouseTSVReader.h"

#include "FuzzInput.h"

using namespace velm;

namespace {

// Feeds the reply in pieces of `chunk` bytes, as the transport hands them over, until the reader
// needs no more.
template <class Reader>
std::size_t readInPieces(Reader& reader, std::string_view body, std::size_t chunk) {
    for (std::size_t at = 0; at < body.size(); at += chunk)
        if (!reader.feed(body.substr(at, chunk)))
            break;
    reader.finish();
    std::size_t cells = reader.columns().size();
    for (RowView row : reader.rows())
        for (std::size_t column = 0; column < row.size(); ++column)
            cells += row[column].displayText().size();
    return cells;
}

} // namespace

// A ClickHouse reply read as it streams in: the tab-separated form with names and types, the JSON
// forms and another format line by line. The first byte picks the piece size and the row limit; the
// rest is also read as a statement for its FORMAT clause.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] % 16 + 1;
    const std::int64_t rowLimit = data[0] & 0x80 ? 3 : 1000;
    std::string_view body = fuzz::textOf(data + 1, size - 1);
    std::size_t seen = 0;
    fuzz::refusalAllowed([&] {
        ClickHouseTSVReader reader(rowLimit);
        seen += readInPieces(reader, body, chunk);
    });
    fuzz::refusalAllowed([&] {
        ClickHouseTSVReader reader(rowLimit, false, "CSV");
        seen += readInPieces(reader, body, chunk);
    });
    fuzz::refusalAllowed([&] {
        ClickHouseJSONReader reader(rowLimit);
        seen += readInPieces(reader, body, chunk);
    });
    seen += ClickHouseClient::namedFormat(body).value_or("").size();
    return seen == static_cast<std::size_t>(-1) ? 1 : 0;
}
