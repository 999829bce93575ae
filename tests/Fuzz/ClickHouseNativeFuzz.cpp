#include "Web/ClickHouse/ClickHouseNativeReader.h"

#include "FuzzInput.h"

#include <string>
#include <utility>
#include <vector>

using namespace velm;

// A ClickHouse reply in the Native format read as it streams in. The first byte picks the piece
// size, the row limit and the described columns (one of every kind, or a single String); the rest is
// the reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] % 32 + 1;
    const std::int64_t rowLimit = data[0] & 0x80 ? 3 : 1000;
    std::string_view body = fuzz::textOf(data + 1, size - 1);
    std::size_t seen = 0;
    static const std::vector<std::pair<std::string, std::string>> everyKind{
        {"i", "Int8"},  {"u", "UInt64"},        {"f", "Float64"},          {"g", "Float32"},        {"d", "Decimal(18, 2)"},
        {"w", "Decimal(38, 3)"}, {"day", "Date"}, {"at", "DateTime"}, {"s", "Nullable(String)"}, {"x", "FixedString(2)"}};
    static const std::vector<std::pair<std::string, std::string>> oneString{{"s", "String"}};
    const auto& described = data[0] & 0x40 ? everyKind : oneString;
    std::vector<std::string> names, types;
    std::vector<ClickHouseNativeReader::Plan> plans;
    for (const auto& [name, type] : described) {
        names.push_back(name);
        types.push_back(type);
        plans.push_back(*ClickHouseNativeReader::planOf(type, true, {true, true, (data[0] & 0x20) != 0}));
    }
    fuzz::refusalAllowed([&] {
        ClickHouseNativeReader reader(rowLimit, names, types, plans);
        for (std::size_t at = 0; at < body.size(); at += chunk)
            if (!reader.feed(body.substr(at, chunk)))
                break;
        reader.finish();
        seen += reader.columns().size();
        for (RowView row : reader.rows())
            for (std::size_t column = 0; column < row.size(); ++column)
                seen += row[column].displayText().size();
    });
    return seen == static_cast<std::size_t>(-1) ? 1 : 0;
}
