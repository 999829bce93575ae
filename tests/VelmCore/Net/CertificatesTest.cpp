/*
 * Checks how certificates and private keys are parsed from memory, how a key is matched to a
 * certificate, and how files are read from disk. Authorities and leaf certificates are generated
 * for each test, and their PEM or DER text goes through bytesOf into the parsers. Parsed
 * certificates are compared by subject line, which shows both which blocks were accepted and in
 * what order. Unusable input is expected to give an empty list or a null key, while a missing file
 * throws.
 */
#include "Net/Certificates.h"

#include "TempFolder.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <system_error>

using namespace velm;
using velm::test::makeCertificateAuthority;
using velm::test::makeLeafCertificate;

namespace {

// The span only borrows the string's bytes, so the string must outlive its use. A temporary
// argument lasts until the end of the full expression, which covers the calls below.
std::span<const std::uint8_t> bytesOf(const std::string& text) {
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

std::vector<std::string> subjects(const std::vector<Certificate>& certificates) {
    std::vector<std::string> result;
    for (const auto& certificate : certificates) result.push_back(subjectLine(certificate));
    return result;
}

// Puts a carriage return before each line feed, so "a\nb" becomes "a\r\nb".
std::string withCRLF(const std::string& text) {
    std::string result;
    for (char c : text) {
        if (c == '\n') result += '\r';
        result += c;
    }
    return result;
}

} // namespace

TEST(Certificates, ReadsEveryDecodableBlockInFileOrder) {
    const auto a = makeCertificateAuthority("A");
    const auto b = makeCertificateAuthority("B");
    const auto c = makeLeafCertificate("C", a);
    // One character that is not Base64 spoils only its own block.
    std::string spoiled = b.certificatePEM;
    // The first line feed ends the BEGIN line, so the character lands after four characters of the
    // Base64 body and leaves the block's frame intact.
    spoiled.insert(spoiled.find('\n') + 5, "!");

    struct Case {
        const char* name;
        std::string file;
        std::vector<std::string> expected;
    };
    // Parsing must pass over keys, comments and damaged blocks and still reach the certificates
    // after them. DER has no such frame, so two extra bytes make the whole input invalid.
    const std::vector<Case> cases = {
        {"three blocks with comments and a key between them",
         "# bundle\n" + a.certificatePEM + "subject=B\n" + b.keyPEM + b.certificatePEM + "\ntrailing text\n" +
             c.certificatePEM,
         {"/CN=A", "/CN=B", "/CN=C"}},
        {"one DER certificate", a.certificateDER, {"/CN=A"}},
        {"CRLF line ends", withCRLF(a.certificatePEM + c.certificatePEM), {"/CN=A", "/CN=C"}},
        {"a block that is not Base64 is skipped", a.certificatePEM + spoiled + c.certificatePEM, {"/CN=A", "/CN=C"}},
        {"a key alone", a.keyPEM, {}},
        {"DER of a key", a.keyDER, {}},
        {"empty", "", {}},
        {"DER with trailing bytes is no certificate", a.certificateDER + "xx", {}},
    };
    for (const auto& testCase : cases) {
        SCOPED_TRACE(testCase.name);
        EXPECT_EQ(subjects(parseCertificates(bytesOf(testCase.file))), testCase.expected);
    }
}

TEST(Certificates, ReadsPrivateKeysWithoutEverAskingForAPassphrase) {
    const auto ca = makeCertificateAuthority("Keys");
    EXPECT_NE(parsePrivateKey(bytesOf(ca.keyPEM)), nullptr);
    EXPECT_NE(parsePrivateKey(bytesOf(ca.keyDER)), nullptr);
    // An encrypted key must fail at once: the default would prompt on the terminal.
    EXPECT_EQ(parsePrivateKey(bytesOf(ca.keyEncryptedPEM)), nullptr);
    // A certificate holds only a public key, so there is no private key to return.
    EXPECT_EQ(parsePrivateKey(bytesOf(ca.certificatePEM)), nullptr);
    EXPECT_EQ(parsePrivateKey(bytesOf("")), nullptr);
}

TEST(Certificates, MatchesAKeyOnlyToItsOwnCertificate) {
    const auto ca = makeCertificateAuthority("Root");
    const auto leaf = makeLeafCertificate("Leaf", ca);
    // front() refers into a temporary vector that is destroyed at the end of this statement, so
    // the certificate is moved out of it.
    const auto leafCertificate = std::move(parseCertificates(bytesOf(leaf.certificatePEM)).front());
    EXPECT_TRUE(keyMatchesCertificate(parsePrivateKey(bytesOf(leaf.keyPEM)), leafCertificate));
    // The issuer's key belongs to the leaf's signer, not to the leaf, so it must not match.
    EXPECT_FALSE(keyMatchesCertificate(parsePrivateKey(bytesOf(ca.keyPEM)), leafCertificate));
    // A failed parsePrivateKey gives null, so a null key has to be answered with false.
    EXPECT_FALSE(keyMatchesCertificate(nullptr, leafCertificate));
}

TEST(Certificates, ReadsFilesUnderTheHomeFolderAndReportsMissingOnes) {
    velm::test::ScopedXDGHome home;
    // The temporary stream closes at the end of the statement, so the contents are on disk before
    // the read.
    std::ofstream(std::filesystem::path(std::getenv("HOME")) / "ca.pem") << "contents";
    EXPECT_EQ(readWholeFile("~/ca.pem"), std::vector<std::uint8_t>({'c', 'o', 'n', 't', 'e', 'n', 't', 's'}));

    const std::string missing = (home.path() / "missing.pem").string();
    try {
        readWholeFile(missing);
        FAIL() << "a missing file was read";
    } catch (const std::system_error& error) {
        EXPECT_EQ(error.code(), std::errc::no_such_file_or_directory);
        // The message must name the path as well as carry the error code.
        EXPECT_NE(std::string(error.what()).find(missing), std::string::npos) << error.what();
    }
}
