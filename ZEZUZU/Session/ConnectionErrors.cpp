/*
 * Names the PRELOGIN encryption settings and builds the negotiation error's text from them.
 */
#include "ZEZUZU/Session/ConnectionErrors.h"

namespace zezuzu {

namespace {

// For client encryptOn and no server value the text ends in "client=encryptOn, server=nil"; a
// server value is wrapped in "Optional(...)" with its qualified case name.
std::string negotiationText(PreloginEncryption client, std::optional<PreloginEncryption> server) {
    std::string text = "Incompatible PRELOGIN encryption negotiation. client=" + caseName(client) + ", server=";
    if (!server) {
        return text + "nil";
    }
    return text + "Optional(ZEZUZU.TDSFrontendMessageEncoder.PreloginEncryption." + caseName(*server) + ")";
}

} // namespace

std::string caseName(PreloginEncryption encryption) {
    switch (encryption) {
    case PreloginEncryption::encryptOff:
        return "encryptOff";
    case PreloginEncryption::encryptOn:
        return "encryptOn";
    case PreloginEncryption::encryptNotSup:
        return "encryptNotSup";
    case PreloginEncryption::encryptReq:
        return "encryptReq";
    case PreloginEncryption::encryptClientCertOff:
        return "encryptClientCertOff";
    case PreloginEncryption::encryptClientCertOn:
        return "encryptClientCertOn";
    case PreloginEncryption::encryptClientCertReq:
        return "encryptClientCertReq";
    }
    // Reached only by a value outside the named cases, which an enum can hold after a cast from a
    // number.
    return "unknown";
}

// The base is initialized before the members, so negotiationText is given the parameters, not the
// fields of the same names.
PreloginEncryptionNegotiationError::PreloginEncryptionNegotiationError(PreloginEncryption client,
                                                                       std::optional<PreloginEncryption> server)
    : FixedTextError(negotiationText(client, server)), client(client), server(server) {}

} // namespace zezuzu
