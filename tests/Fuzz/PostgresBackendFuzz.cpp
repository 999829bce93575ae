#include "Postgres/Protocol/PostgresMessageDecoder.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

using namespace velm;

namespace {

void decodePayload(const PostgresBackendMessage& message) {
    namespace backend = PostgresBackend;
    std::vector<std::optional<std::string_view>> fields;
    switch (message.type) {
    case 'E':
    case 'N':
        backend::errorFields(message.payload);
        backend::errorText(message.payload);
        break;
    case 'T':
        backend::columnNames(message.payload);
        break;
    case 'D':
        backend::dataRowFields(message.payload, fields);
        break;
    case 'C':
        backend::affectedRows(backend::commandTag(message.payload));
        break;
    case 'R':
        if (auto request = backend::authenticationRequest(message.payload); request.ok())
            backend::saslMechanisms(request.value().data);
        break;
    case 'S':
        backend::parameterStatus(message.payload);
        break;
    case 'K':
        backend::backendKey(message.payload);
        break;
    default:
        // Any payload under any decoder: a type letter must never be what keeps a read in bounds.
        backend::errorFields(message.payload);
        backend::columnNames(message.payload);
        backend::dataRowFields(message.payload, fields);
        backend::authenticationRequest(message.payload);
        backend::saslMechanisms(message.payload);
        backend::parameterStatus(message.payload);
        backend::backendKey(message.payload);
        break;
    }
}

} // namespace

// The first byte picks the chunk size the stream is cut into, so splits are fuzzed as well; a small
// length cap makes the over-long path reachable.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0)
        return 0;
    const std::size_t chunk = data[0] % 16 + 1;
    PostgresMessageDecoder decoder(1 << 16);
    for (std::size_t offset = 1; offset < size; offset += chunk) {
        decoder.receive({data + offset, std::min(chunk, size - offset)});
        while (auto message = decoder.next())
            decodePayload(*message);
        if (decoder.error())
            break;
    }
    return 0;
}
