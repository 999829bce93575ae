#include "Mongo/MongoBSON.h"

#include "FuzzInput.h"

#include <span>

using namespace velm;

// A document as the server sends it, rendered as the grid shows it and its _id as row identity.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::span<const std::uint8_t> bson(data, size);
    std::size_t seen = 0;
    fuzz::refusalAllowed([&] { seen += MongoBSON::documentText(bson).size(); });
    fuzz::refusalAllowed([&] { seen += MongoBSON::idText(bson).size(); });
    return seen == static_cast<std::size_t>(-1) ? 1 : 0;
}
