/*
 * Gives the whole input to the D1 reply parser in one call and accepts a VelmError as a normal
 * outcome.
 */
#include "Web/D1/D1Client.h"

#include "FuzzInput.h"

using namespace velm;

// A Cloudflare D1 query reply.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t pages = 0;
    fuzz::refusalAllowed([&] { pages = D1Client::parseResponse(fuzz::textOf(data, size)).size(); });
    return pages == static_cast<std::size_t>(-1) ? 1 : 0;
}
