#include "Web/ClickHouse/ClickHouseNativeReader.h"

#include "FuzzInput.h"

using namespace velm;

// A ClickHouse reply in the Native format read as it streams in. The first byte picks the piece
// size, the row limit and whether a DateTime without a zone is UTC; the rest is the reply. A value
// left to the text format (NotExact) is an expected outcome, like a refusal.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] % 32 + 1;
    const std::int64_t rowLimit = data[0] & 0x80 ? 3 : 1000;
    std::string_view body = fuzz::textOf(data + 1, size - 1);
    std::size_t seen = 0;
    fuzz::refusalAllowed([&] {
        try {
            ClickHouseNativeReader reader(rowLimit, (data[0] & 0x40) != 0);
            for (std::size_t at = 0; at < body.size(); at += chunk)
                if (!reader.feed(body.substr(at, chunk)))
                    break;
            reader.finish();
            seen += reader.columns().size();
            for (RowView row : reader.rows())
                for (std::size_t column = 0; column < row.size(); ++column)
                    seen += row[column].displayText().size();
        } catch (const ClickHouseNativeReader::NotExact&) {
        }
    });
    return seen == static_cast<std::size_t>(-1) ? 1 : 0;
}
