/*
 * Checks the values exchanged during authentication: the tokens a client sends and the challenges
 * a server raises. Tokens must have a valid nonce length, compare and hash by kind and content,
 * and print without revealing their bytes. Challenges must keep the server's options as received,
 * with the named texts looked up by option id.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "ZEZUZU/Session/TDSAuthenticationChallenge.h"
#include "ZEZUZU/Base/UnicodeText.h"
#include "ZEZUZU/Session/TDSAuthenticationToken.h"

namespace zezuzu {
namespace {

using Token = TDSAuthenticationToken;
using SSPIToken = TDSAuthenticationTokenCase::SSPI;
using FederatedToken = TDSAuthenticationTokenCase::Federated;
using Info = TDSAuthenticationChallengeCase::FederatedInfo;

TEST(TDSAuthenticationToken, NonceMustBeAbsentOrThirtyTwoBytes) {
    struct Case {
        std::optional<std::size_t> nonceLength;
        bool valid;
    };
    // An absent nonce is valid but an empty one is not, so length 0 is a separate row from
    // nullopt. 31 and 33 sit on either side of the one accepted length.
    const Case cases[] = {{std::nullopt, true}, {32, true}, {31, false}, {33, false}, {0, false}};
    for (const auto& c : cases) {
        FederatedToken token{Bytes{1, 2, 3}, std::nullopt};
        if (c.nonceLength) {
            token.nonce = Bytes(*c.nonceLength, 0xAB);
        }
        // 999 merely marks the row without a nonce in a failure message.
        EXPECT_EQ(token.hasValidNonce(), c.valid) << (c.nonceLength ? *c.nonceLength : 999);
    }
    EXPECT_STREQ(InvalidFederatedAuthenticationNonceLength(31).what(),
                 "Federated authentication nonce must be 32 bytes long, not 31.");
}

TEST(TDSAuthenticationToken, DescriptionsMaskTheSecretBytes) {
    // "SECRET" in ASCII and its bytes as printed hex must appear nowhere.
    const Bytes secret{'S', 'E', 'C', 'R', 'E', 'T'};
    // The nonce is filled with 'N' so that a leak of it shows up as "NNNN", apart from a leak of
    // the token bytes.
    const Token tokens[] = {
        SSPIToken{secret},
        FederatedToken{secret, std::nullopt},
        FederatedToken{secret, Bytes(32, 'N')},
    };
    const std::string expected[] = {
        "sspi(<6 bytes masked>)",
        "federated(token: <6 bytes masked>, nonce: none)",
        "federated(token: <6 bytes masked>, nonce: <32 bytes masked>)",
    };
    for (std::size_t i = 0; i < std::size(tokens); ++i) {
        const std::string text = description(tokens[i]);
        EXPECT_EQ(text, expected[i]);
        // GoogleTest prints a value by itself when an assertion fails, and may fall back to
        // listing bytes or container elements. This path needs masking as much as description()
        // does, or a failing test would write the secret to its log.
        const std::string printed = testing::PrintToString(tokens[i]);
        for (const std::string& leak : {std::string("SECRET"), std::string("NNNN"), std::string("53 45"),
                                        std::string("0x53"), std::string("'S'")}) {
            EXPECT_EQ(printed.find(leak), std::string::npos) << printed;
        }
        // Without this, an empty or unrelated printout would pass the leak checks above.
        EXPECT_NE(printed.find("masked"), std::string::npos) << printed;
    }
}

TEST(TDSAuthenticationToken, ValuesCompareByCaseThenFields) {
    EXPECT_EQ(Token(SSPIToken{Bytes{1}}), Token(SSPIToken{Bytes{1}}));
    // Both hold the same single byte, so the kind of token alone has to make them differ.
    EXPECT_NE(Token(SSPIToken{Bytes{1}}), Token(FederatedToken{Bytes{1}, std::nullopt}));
    EXPECT_NE(Token(FederatedToken{Bytes{1}, std::nullopt}), Token(FederatedToken{Bytes{1}, Bytes(32, 0)}));
    EXPECT_NE(Token(FederatedToken{Bytes{1}, Bytes(32, 0)}), Token(FederatedToken{Bytes{1}, Bytes(32, 1)}));
    EXPECT_EQ(hashValue(Token(SSPIToken{Bytes{1}})), hashValue(Token(SSPIToken{Bytes{1}})));
    // Unequal values may share a hash in general; these checks pin that the kind of token, and
    // below that an absent versus an empty nonce, enter the hash for these inputs.
    EXPECT_NE(hashValue(Token(SSPIToken{Bytes{1}})), hashValue(Token(FederatedToken{Bytes{1}, std::nullopt})));
    EXPECT_NE(hashValue(Token(FederatedToken{Bytes{1}, std::nullopt})),
              hashValue(Token(FederatedToken{Bytes{1}, Bytes{}})));
}

TEST(TDSAuthenticationChallenge, KeepsTheServersBytesAndOrder) {
    TDSBackendMessage::FedAuthInfo token;
    // The ids 2, 7, 1 are deliberately unsorted, and 7 carries a byte that is not a whole UTF-16
    // unit. Both must survive the conversion unchanged.
    token.options = {{2, utf16LEBytes("spn")}, {7, Bytes{0xFF}}, {1, utf16LEBytes("u")}};
    const Info info = Info::from(token);
    ASSERT_EQ(info.options.size(), 3u);
    EXPECT_EQ(info.options[0].id, 2);
    EXPECT_EQ(info.options[1], (Info::Option{7, Bytes{0xFF}}));
    EXPECT_EQ(info.options[2].id, 1);
    // Found by id, not by position: id 1 is the last option here and id 2 the first.
    EXPECT_EQ(info.stsURL(), "u");
    EXPECT_EQ(info.spn(), "spn");
    // A challenge built without data equals one with empty data, so the two cannot be told apart
    // by comparison.
    EXPECT_EQ(TDSAuthenticationChallenge(TDSAuthenticationChallengeCase::SSPI{}),
              TDSAuthenticationChallenge(TDSAuthenticationChallengeCase::SSPI{Bytes{}}));
}

} // namespace
} // namespace zezuzu
