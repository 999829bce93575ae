#include "Mongo/MongoWireCheck.h"

#include "FuzzInput.h"

#include <span>

using namespace velm;

// A whole message as a MongoDB server sends it, header included, checked before the client library
// parses it. The check names a problem or lets the message through; it never throws.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::optional<std::string> problem = MongoWireCheck::problem(std::span<const std::uint8_t>(data, size));
    return problem && problem->empty() ? 1 : 0;
}
