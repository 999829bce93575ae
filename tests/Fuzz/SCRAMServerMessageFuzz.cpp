#include "Postgres/Protocol/SCRAM.h"

#include <cstddef>
#include <cstdint>
#include <string_view>

using namespace velm;

// The input is what a server sends during SCRAM: its first message (salt, nonce, iteration count)
// and its final message (the signature). The iteration cap is low so each run stays quick; the
// parser's own cap is what protects the application.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view message(reinterpret_cast<const char*>(data), size);
    SCRAM::attributes(message);
    SCRAM::base64Decode(message);
    const auto first = SCRAM::clientFirst("user", "rOprNGfwEbeRWgbNEkqO");
    if (auto proof = SCRAM::proof("pencil", first.bare, message, "n,,", 4096); proof.ok())
        SCRAM::serverFinalMatches(message, proof.value().serverSignature);
    SCRAM::serverFinalMatches(message, "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
    return 0;
}
