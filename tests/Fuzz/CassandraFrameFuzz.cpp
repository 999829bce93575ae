#include "Cassandra/Protocol/CassandraFrame.h"
#include "Cassandra/Protocol/CassandraResponses.h"
#include "Cassandra/Protocol/CassandraValueText.h"

#include <cstddef>
#include <cstdint>
#include <string>

using namespace velm;

namespace {

void decodeRows(const CassandraResult& result) {
    CassandraRowReader reader(result.rows);
    std::vector<std::optional<std::span<const std::uint8_t>>> values;
    std::string scratch, text;
    while (reader.hasRow() && reader.readRow(values))
        for (std::size_t i = 0; i < values.size(); ++i) {
            cassandraCell(result.rows.columns[i].type, values[i], scratch);
            // The same bytes under every column's type: a type must never be what keeps a read in bounds.
            if (values[i])
                for (const auto& column : result.rows.columns)
                    appendCassandraValueText(column.type, *values[i], text), text.clear();
        }
}

void decodeBody(const CassandraFrame& frame) {
    // Any body under every decoder, whatever its opcode.
    CassandraResponse::error(frame.body);
    CassandraResponse::authenticate(frame.body);
    auto parsed = CassandraResponse::result(frame.body);
    if (auto* result = std::get_if<CassandraResult>(&parsed); result && result->kind == CassandraResult::Kind::rows)
        decodeRows(*result);
}

} // namespace

// The first byte picks the chunk size the stream is cut into, so splits are fuzzed as well; a small
// length cap makes the over-long path reachable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] % 16 + 1;
    CassandraFrameDecoder decoder(1 << 16);
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        decoder.receive({data + offset, std::min(chunk, size - offset)});
        while (auto frame = decoder.next())
            decodeBody(*frame);
        if (decoder.error())
            break;
    }
    return 0;
}
