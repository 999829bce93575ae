/*
 * Checks the client side of SCRAM-SHA-256 against fixed inputs, so each result can be compared
 * exactly. The exchange runs in order: clientFirst() produces the opening message and its bare
 * part, proof() combines that bare part with the server's challenge and the channel binding
 * header, and serverFinalMatches() compares the server's last message with the signature that
 * proof() returned. The remaining tests cover the pieces beneath this: nonce, attribute parsing
 * and Base64.
 */
#include "Postgres/Protocol/SCRAM.h"

#include <gtest/gtest.h>

namespace velm {
namespace {

// The SCRAM-SHA-256 example exchange published with the mechanism's definition.
constexpr std::string_view exampleNonce = "rOprNGfwEbeRWgbNEkqO";
constexpr std::string_view exampleServerFirst =
    "r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,s=W22ZaJ0SNY7soEsUEjb6gQ==,i=4096";

TEST(SCRAM, ReproducesThePublishedExample) {
    // message is the bare part with the "n,," header in front. Only the bare part goes into the
    // proof, where the header is passed separately.
    auto first = SCRAM::clientFirst("user", exampleNonce);
    EXPECT_EQ(first.message, "n,,n=user,r=rOprNGfwEbeRWgbNEkqO");
    auto proof = SCRAM::proof("pencil", first.bare, exampleServerFirst, "n,,");
    ASSERT_TRUE(proof) << proof.error().message;
    EXPECT_EQ(proof.value().clientFinal, "c=biws,r=rOprNGfwEbeRWgbNEkqO%hvYDpWUa2RaTCAfuxFIlj)hNlF$k0,"
                                         "p=dHzbZapWIk4jUhN+Ute9ytag9zjfMHgsqmmiz7AndVQ=");
    EXPECT_EQ(proof.value().serverSignature, "6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=");
    EXPECT_TRUE(SCRAM::serverFinalMatches("v=6rriTRBi23WpRR/wtup+mMhUZUn/dB5nLTJRsjl95G4=",
                                          proof.value().serverSignature));
    EXPECT_FALSE(SCRAM::serverFinalMatches("v=AAAA", proof.value().serverSignature));
    EXPECT_FALSE(SCRAM::serverFinalMatches("e=invalid-proof", proof.value().serverSignature));
    EXPECT_FALSE(SCRAM::serverFinalMatches("v=", "")) << "an empty expectation never matches";
}

TEST(SCRAM, HeaderGoesIntoTheChannelBindingAttribute) {
    auto bare = SCRAM::clientFirst("u", "abc").bare;
    // Base64 of "n,," is "biws" and of "y,," is "eSws".
    auto plain = SCRAM::proof("pw", bare, "r=abcxyz,s=QUJD,i=4096", "n,,");
    auto yes = SCRAM::proof("pw", bare, "r=abcxyz,s=QUJD,i=4096", "y,,");
    ASSERT_TRUE(plain);
    ASSERT_TRUE(yes);
    EXPECT_TRUE(plain.value().clientFinal.starts_with("c=biws,r=abcxyz,p="));
    // The proof is 32 bytes long, as SHA-256 output is, and Base64 turns that into 44 characters.
    EXPECT_EQ(plain.value().clientFinal.size(), std::string("c=biws,r=abcxyz,p=").size() + 44);
    EXPECT_TRUE(yes.value().clientFinal.starts_with("c=eSws,r=abcxyz,p="));
    // The header is part of what both sides sign, so changing it alters the server signature as
    // well as the c= attribute.
    EXPECT_NE(plain.value().serverSignature, yes.value().serverSignature);
}

TEST(SCRAM, UserNameEscapesEqualsBeforeComma) {
    // Escaping the comma first would give "=2C", whose equals sign would then be escaped again
    // into "=3D2C".
    EXPECT_EQ(SCRAM::clientFirst("a=b,c", "N").bare, "n=a=3Db=2Cc,r=N");
}

TEST(SCRAM, NonceIsLettersAndDigitsOfTheRandomBytes) {
    // 18 bytes make exactly 24 Base64 characters with no padding. Those that are not letters or
    // digits are dropped, so a nonce can be shorter than 24.
    std::array<std::uint8_t, 18> allOnes;
    allOnes.fill(0xFF); // Base64 "////..." : every character dropped
    EXPECT_EQ(SCRAM::clientNonce(allOnes), "");
    std::array<std::uint8_t, 18> zeros{};
    EXPECT_EQ(SCRAM::clientNonce(zeros), std::string(24, 'A'));
}

TEST(SCRAM, AttributesDropEmptyPiecesAndKeepInnerEquals) {
    // Pieces without a name, a value or an equals sign are left out: the empty one, "x", "=y" and
    // "z=". The split is at the first equals sign, so s keeps "b=", and of two r attributes the
    // last one wins.
    auto map = SCRAM::attributes("r=a,,s=b=,x,=y,z=,r=c");
    EXPECT_EQ(map, (std::map<std::string, std::string>{{"r", "c"}, {"s", "b="}}));
}

TEST(SCRAM, UnusableChallengesFailWithTheirMessage) {
    // The client nonce is "abc", so the server's r must begin with it; "zzzabc" merely contains it
    // and is refused.
    auto bare = SCRAM::clientFirst("u", "abc").bare;
    struct Case {
        std::string serverFirst;
        std::string message;
    };
    const std::string incomplete = "PostgreSQL sent an incomplete SCRAM challenge.";
    // An empty "i=" counts as missing. Counts of 0 and -5 parse as numbers and fail only at key
    // derivation. 4294967296 is 2 to the power of 32, which would wrap to 0 in a 32-bit count, so
    // the limit has to be checked on the wider value.
    std::vector<Case> cases{
        {"r=abcx,s=QUJD,i=abc", incomplete},
        {"r=abcx,i=4096", incomplete},
        {"s=QUJD,i=4096", incomplete},
        {"r=abcx,s=QUJD,i=", incomplete},
        {"r=abcx,s=QUJD", incomplete},
        {"r=abcx,s=***,i=4096", "PostgreSQL sent an invalid SCRAM salt."},
        {"r=abcx,s=QUJD,i=0", "Unable to derive the PostgreSQL password key."},
        {"r=abcx,s=QUJD,i=-5", "Unable to derive the PostgreSQL password key."},
        {"r=zzzabc,s=QUJD,i=4096", "PostgreSQL sent a SCRAM nonce that does not continue the client's nonce."},
        // A nonce mismatch is reported before anything else is looked at, even an absurd count.
        {"r=zzz,s=***,i=99999999999", "PostgreSQL sent a SCRAM nonce that does not continue the client's nonce."},
        {"r=abcx,s=QUJD,i=4294967296",
         "PostgreSQL asked for 4294967296 SCRAM iterations, more than the client allows (1000000)."},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.serverFirst);
        auto proof = SCRAM::proof("pw", bare, c.serverFirst, "n,,");
        ASSERT_FALSE(proof);
        EXPECT_EQ(proof.error().message, c.message);
    }
    EXPECT_TRUE(SCRAM::proof("pw", bare, "r=abcx,s=QUJD,i=+2", "n,,")) << "a signed count is still a count";
}

TEST(SCRAM, Base64IsStrictBothWays) {
    struct Case {
        std::string text;
        std::optional<std::string> decoded;
    };
    // An empty optional means that the text must be rejected: missing padding, whitespace, too
    // much padding, data after or before it, and '-' from the URL-safe alphabet.
    std::vector<Case> cases{
        {"", ""},         {"QQ==", "A"},     {"QUI=", "AB"},   {"QUJD", "ABC"},     {"QUJDRA==", "ABCD"},
        {"QUJ", {}},      {"QU JD", {}},     {"QUJD\n", {}},   {"Q===", {}},        {"QQ==QUJD", {}},
        {"=QUJ", {}},     {"QU-D", {}},
    };
    for (auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto decoded = SCRAM::base64Decode(c.text);
        // Compares success before content. Empty text decodes to zero bytes, which is a success
        // and not a rejection.
        ASSERT_EQ(decoded.has_value(), c.decoded.has_value());
        if (decoded) {
            EXPECT_EQ(std::string(decoded->begin(), decoded->end()), *c.decoded);
            // Accepted text must also encode back to itself, padding included.
            EXPECT_EQ(SCRAM::base64Encode(*decoded), c.text);
        }
    }
}

} // namespace
} // namespace velm
