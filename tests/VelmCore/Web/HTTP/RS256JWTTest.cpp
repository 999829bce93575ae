#include "Web/HTTP/RS256JWT.h"

#include "Base/VelmError.h"
#include "TempFolder.h"
#include "WebTestSupport.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>

namespace velm {
namespace {

using test::errorText;

namespace fs = std::filesystem;

struct CommandResult {
    int status;
    std::string output;
};

CommandResult run(const std::string& command) {
    FILE* pipe = ::popen((command + " 2>&1").c_str(), "r");
    if (!pipe)
        return {-1, "popen failed"};
    std::string output;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe))
        output += buffer;
    return {::pclose(pipe), output};
}

void writeFile(const fs::path& path, std::string_view bytes) {
    std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

const std::map<std::string, std::string> header{{"alg", "RS256"}, {"typ", "JWT"}};

// One RSA key made by the openssl command line, in PKCS#8 and PKCS#1 armour, with its public key and the
// fingerprint the command line computes for it.
class RS256JWTTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        folder_ = new test::TempFolder;
        const fs::path& f = folder_->path();
        for (const std::string& command : {
                 "openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out " + (f / "key8.pem").string(),
                 "openssl rsa -in " + (f / "key8.pem").string() + " -traditional -out " + (f / "key1.pem").string(),
                 "openssl pkey -in " + (f / "key8.pem").string() + " -pubout -out " + (f / "public.pem").string(),
                 "openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out " + (f / "ec.pem").string(),
             }) {
            CommandResult result = run(command);
            ASSERT_EQ(result.status, 0) << command << ": " << result.output;
        }
        CommandResult fingerprint = run("openssl pkey -pubin -in " + (f / "public.pem").string() +
                                        " -outform DER | openssl dgst -sha256 -binary | openssl base64 -A");
        ASSERT_EQ(fingerprint.status, 0) << fingerprint.output;
        expectedFingerprint_ = "SHA256:" + fingerprint.output;
    }
    static void TearDownTestSuite() {
        delete folder_;
        folder_ = nullptr;
    }
    static std::string key(const char* name) { return test::readFile(folder_->path() / name); }

    // Whether the openssl command line accepts `signature` over `input` under the public key.
    static CommandResult verify(std::string_view input, std::string_view signature) {
        const fs::path& f = folder_->path();
        writeFile(f / "input", input);
        writeFile(f / "signature", signature);
        return run("openssl dgst -sha256 -verify " + (f / "public.pem").string() + " -signature " +
                   (f / "signature").string() + " " + (f / "input").string());
    }

    static test::TempFolder* folder_;
    static std::string expectedFingerprint_;
};

test::TempFolder* RS256JWTTest::folder_ = nullptr;
std::string RS256JWTTest::expectedFingerprint_;

TEST_F(RS256JWTTest, TokenVerifiesWithTheOpenSSLCommandLine) {
    std::map<std::string, nlohmann::json> claims{{"iss", "robot@project.iam.gserviceaccount.com"},
                                                 {"aud", "https://oauth2.googleapis.com/token"},
                                                 {"iat", 1700000000},
                                                 {"exp", std::int64_t{1700003600}}};
    std::string token = RS256JWT::encode(header, claims, key("key8.pem"));

    auto firstDot = token.find('.');
    auto lastDot = token.rfind('.');
    ASSERT_NE(firstDot, lastDot) << token;
    EXPECT_EQ(token.find('.', firstDot + 1), lastDot) << "exactly three segments";
    EXPECT_EQ(token.find_first_of("=+/"), std::string::npos) << token;

    std::string headerJSON = test::fromBase64URL(token.substr(0, firstDot));
    std::string claimsJSON = test::fromBase64URL(token.substr(firstDot + 1, lastDot - firstDot - 1));
    EXPECT_EQ(nlohmann::json::parse(headerJSON), nlohmann::json(header));
    EXPECT_EQ(headerJSON.find(' '), std::string::npos) << "compact JSON: " << headerJSON;
    EXPECT_NE(claimsJSON.find(R"("aud":"https:\/\/oauth2.googleapis.com\/token")"), std::string::npos) << claimsJSON;
    EXPECT_NE(claimsJSON.find(R"("exp":1700003600)"), std::string::npos) << claimsJSON;
    EXPECT_EQ(nlohmann::json::parse(claimsJSON)["aud"], "https://oauth2.googleapis.com/token");

    std::string signature = test::fromBase64URL(token.substr(lastDot + 1));
    EXPECT_EQ(signature.size(), 256u);
    CommandResult verified = verify(token.substr(0, lastDot), signature);
    EXPECT_EQ(verified.status, 0) << verified.output;
    EXPECT_NE(verified.output.find("Verified OK"), std::string::npos) << verified.output;

    CommandResult tampered = verify(token.substr(0, lastDot) + "x", signature);
    EXPECT_NE(tampered.status, 0) << "the check must be able to fail: " << tampered.output;
}

TEST_F(RS256JWTTest, ArmourAndLineEndsDoNotChangeTheResult) {
    std::map<std::string, nlohmann::json> claims{{"sub", "user"}, {"n", 7}};
    std::string pkcs8 = key("key8.pem");
    std::string pkcs1 = key("key1.pem");
    ASSERT_NE(pkcs8, pkcs1);
    ASSERT_NE(pkcs1.find("BEGIN RSA PRIVATE KEY"), std::string::npos);
    std::string crlf;
    for (char c : pkcs1)
        crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);

    // PKCS#1 v1.5 signatures are deterministic, so the same key gives the same token.
    std::string token = RS256JWT::encode(header, claims, pkcs8);
    for (const std::string& pem : {pkcs1, crlf, "\n\n" + pkcs8 + "\n\n"}) {
        EXPECT_EQ(RS256JWT::encode(header, claims, pem), token);
        EXPECT_EQ(RS256JWT::snowflakePublicKeyFingerprint(pem), expectedFingerprint_);
    }
}

TEST_F(RS256JWTTest, FingerprintIsTheDigestOfTheSubjectPublicKeyInfo) {
    std::string fingerprint = RS256JWT::snowflakePublicKeyFingerprint(key("key8.pem"));
    EXPECT_EQ(fingerprint, expectedFingerprint_);
    EXPECT_EQ(fingerprint.size(), 7u + 44u);
}

TEST_F(RS256JWTTest, RefusesKeysItCannotUse) {
    std::string pkcs1 = key("key1.pem");
    std::string trailingBlank = pkcs1;
    trailingBlank.insert(trailingBlank.find('\n', trailingBlank.find('\n') + 1), " ");
    std::string encrypted = "-----BEGIN RSA PRIVATE KEY-----\nProc-Type: 4,ENCRYPTED\n"
                            "DEK-Info: AES-128-CBC,0123456789ABCDEF0123456789ABCDEF\n\n" +
                            pkcs1.substr(pkcs1.find('\n') + 1);
    std::string notAKey = "-----BEGIN PRIVATE KEY-----\nTm90IGEga2V5IGF0IGFsbA==\n-----END PRIVATE KEY-----\n";
    struct Case {
        const char* name;
        std::string pem;
        std::string encodeError;
        std::string fingerprintError;
    };
    const std::string base64Error = "The PEM private key is not valid Base64.";
    const std::string loadError = "Unable to load the RSA private key.";
    const std::string fingerprintError = "Unable to derive the Snowflake public key fingerprint.";
    for (const Case& c : std::vector<Case>{
             {"blank after a body line", trailingBlank, base64Error, base64Error},
             {"encrypted PEM headers", encrypted, base64Error, base64Error},
             {"empty text", "", loadError, fingerprintError},
             {"only armour", "-----BEGIN PRIVATE KEY-----\r\n-----END PRIVATE KEY-----\r\n", loadError,
              fingerprintError},
             {"Base64 that is no key", notAKey, loadError, fingerprintError},
             {"an EC key", key("ec.pem"), loadError, fingerprintError},
         }) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(errorText([&] { RS256JWT::encode(header, {{"sub", "x"}}, c.pem); }), c.encodeError);
        EXPECT_EQ(errorText([&] { RS256JWT::snowflakePublicKeyFingerprint(c.pem); }), c.fingerprintError);
    }
}

TEST(RS256JWT, SerialiserErrorsPassThroughBeforeTheKeyIsRead) {
    std::map<std::string, nlohmann::json> claims{{"sub", std::string("\xff\xfe")}};
    EXPECT_THROW(RS256JWT::encode(header, claims, "not a key"), nlohmann::json::type_error);
}

TEST(RS256JWT, Base64URLHasNoPaddingOrStandardSymbols) {
    for (const auto& [bytes, expected] : std::vector<std::pair<std::string, std::string>>{
             {"", ""}, {"f", "Zg"}, {"fo", "Zm8"}, {"foo", "Zm9v"}, {"\xfb\xff\xbf", "-_-_"}}) {
        EXPECT_EQ(RS256JWT::detail::base64URL(bytes), expected);
    }
}

} // namespace
} // namespace velm
