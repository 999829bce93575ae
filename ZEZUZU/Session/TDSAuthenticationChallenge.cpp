/*
 * Copies the server's federated-login options into a challenge and reads two of them back as text.
 * Building the challenge keeps ids and raw bytes without checking them, so malformed data only
 * shows up as an absent value when stsURL or spn is called. Both calls share one lookup, which
 * scans and decodes the options again each time.
 */
#include "ZEZUZU/Session/TDSAuthenticationChallenge.h"

#include "ZEZUZU/Base/UnicodeText.h"

namespace zezuzu::TDSAuthenticationChallengeCase {

namespace {

constexpr std::uint8_t stsURLID = 1;
constexpr std::uint8_t spnID = 2;

// Even length and every surrogate paired.
bool isWellFormedUTF16LE(const Bytes& bytes) {
    if (bytes.size() % 2 != 0) {
        return false;
    }
    bool expectsLowSurrogate = false;
    for (std::size_t i = 0; i < bytes.size(); i += 2) {
        const unsigned unit = bytes[i] | (unsigned{bytes[i + 1]} << 8);
        const bool isHigh = unit >= 0xD800 && unit <= 0xDBFF;
        const bool isLow = unit >= 0xDC00 && unit <= 0xDFFF;
        // A unit must be a low surrogate exactly when the one before was a high one, so this
        // single comparison rejects both a lone low and an unfollowed high. D83D DE00 passes; D83D
        // 0041 fails at its second unit.
        if (expectsLowSurrogate != isLow) {
            return false;
        }
        expectsLowSurrogate = isHigh;
    }
    return !expectsLowSurrogate;
}

std::optional<std::string> firstText(const std::vector<FederatedInfo::Option>& options, std::uint8_t id) {
    for (const auto& option : options) {
        if (option.id == id) {
            // The first option with the id decides: if it is malformed, a later valid one with the
            // same id is not tried.
            if (!isWellFormedUTF16LE(option.data)) {
                return std::nullopt;
            }
            return textFromUTF16LE(option.data);
        }
    }
    return std::nullopt;
}

} // namespace

FederatedInfo FederatedInfo::from(const TDSBackendMessage::FedAuthInfo& token) {
    FederatedInfo info;
    info.options.reserve(token.options.size());
    for (const auto& option : token.options) {
        info.options.push_back(Option{option.id, option.data});
    }
    return info;
}

std::optional<std::string> FederatedInfo::stsURL() const {
    return firstText(options, stsURLID);
}

std::optional<std::string> FederatedInfo::spn() const {
    return firstText(options, spnID);
}

} // namespace zezuzu::TDSAuthenticationChallengeCase
