/*
 * Loads certificate and key files and turns their bytes into owned OpenSSL objects. Bytes from
 * readWholeFile go to parseCertificates or parsePrivateKey, which find out by trying whether they
 * hold PEM or DER; keyMatchesCertificate then tells whether the two results belong together. A
 * failed read throws, whereas bytes that do not parse give an empty list or null. Copies share one
 * object through OpenSSL's reference count, which the deleters lower again.
 */
#include "Net/Certificates.h"

#include "Base/TildePath.h"

#include <openssl/bio.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <string_view>
#include <system_error>
#include <unistd.h>

namespace velm {

void X509Deleter::operator()(x509_st* certificate) const noexcept { X509_free(certificate); }
void PrivateKeyDeleter::operator()(evp_pkey_st* key) const noexcept { EVP_PKEY_free(key); }

namespace {

Certificate certificateFromDER(std::span<const std::uint8_t> der) {
    // d2i_X509 moves this pointer past the bytes it consumed, which the check for trailing bytes
    // relies on.
    const unsigned char* cursor = der.data();
    Certificate certificate(d2i_X509(nullptr, &cursor, static_cast<long>(der.size())));
    // Trailing bytes mean this was not one DER certificate.
    if (certificate && cursor != der.data() + der.size())
        return nullptr;
    return certificate;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

// Strict Base64: groups of four, "=" padding only at the very end, nothing else.
bool decodeBase64(std::string_view text, std::vector<std::uint8_t>& out) {
    if (text.empty() || text.size() % 4 != 0)
        return false;
    std::size_t padding = 0;
    // The length is at least 4 here, so size() - 2 stays in range.
    if (text.back() == '=') padding = text[text.size() - 2] == '=' ? 2 : 1;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    for (std::size_t i = 0; i < text.size(); i += 4) {
        const bool last = i + 4 == text.size();
        int v[4];
        for (int k = 0; k < 4; ++k) {
            const char c = text[i + k];
            // With one padding mark only k = 3 may be "=", with two also k = 2. Anywhere else "="
            // reaches base64Value, gets -1 and fails the whole text.
            if (c == '=' && last && k >= 4 - static_cast<int>(padding)) {
                v[k] = 0;
                continue;
            }
            v[k] = base64Value(c);
            if (v[k] < 0)
                return false;
        }
        // Four 6-bit values make three bytes: "TWE=" gives 19, 22, 4 and 0, hence 77, 97 and a
        // third byte that the padding drops.
        const std::uint32_t group = (v[0] << 18) | (v[1] << 12) | (v[2] << 6) | v[3];
        out.push_back(static_cast<std::uint8_t>(group >> 16));
        if (!(last && padding == 2)) out.push_back(static_cast<std::uint8_t>(group >> 8));
        if (!(last && padding >= 1)) out.push_back(static_cast<std::uint8_t>(group));
    }
    return true;
}

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Given to the PEM reader because OpenSSL's default callback would prompt on the terminal; -1
// makes an encrypted key fail instead.
int refusePassphrase(char*, int, int, void*) { return -1; }

} // namespace

std::vector<std::uint8_t> readWholeFile(const std::string& path) {
    const std::string expanded = expandingTilde(path);
    const int fd = ::open(expanded.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw std::system_error(errno, std::generic_category(), expanded);
    std::vector<std::uint8_t> bytes;
    std::uint8_t chunk[16384];
    for (;;) {
        const ssize_t n = ::read(fd, chunk, sizeof chunk);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved first, as close may overwrite errno.
            const int error = errno;
            ::close(fd);
            throw std::system_error(error, std::generic_category(), expanded);
        }
        if (n == 0) break;
        bytes.insert(bytes.end(), chunk, chunk + n);
    }
    ::close(fd);
    return bytes;
}

std::vector<Certificate> parseCertificates(std::span<const std::uint8_t> bytes) {
    std::vector<Certificate> certificates;
    // DER goes first because it must fill the whole input; PEM text fails here and falls through
    // to the block search.
    if (auto der = certificateFromDER(bytes)) {
        certificates.push_back(std::move(der));
        return certificates;
    }
    constexpr std::string_view begin = "-----BEGIN CERTIFICATE-----";
    constexpr std::string_view end = "-----END CERTIFICATE-----";
    const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    std::size_t pieceStart = 0;
    std::vector<std::uint8_t> der;
    while (pieceStart < text.size()) {
        const std::size_t endAt = text.find(end, pieceStart);
        const std::string_view piece = text.substr(pieceStart, endAt == std::string_view::npos ? std::string_view::npos : endAt - pieceStart);
        // Moved on before any continue, so a bad block cannot stall the loop.
        pieceStart = endAt == std::string_view::npos ? text.size() : endAt + end.size();
        // Skips whatever precedes the BEGIN line in this piece, such as a key block.
        const std::size_t beginAt = piece.find(begin);
        if (beginAt == std::string_view::npos)
            continue;
        std::string base64;
        for (char c : piece.substr(beginAt + begin.size()))
            if (!isSpace(c)) base64.push_back(c);
        if (!decodeBase64(base64, der))
            continue;
        if (auto certificate = certificateFromDER(der))
            certificates.push_back(std::move(certificate));
    }
    return certificates;
}

PrivateKey parsePrivateKey(std::span<const std::uint8_t> bytes) {
    if (bytes.empty())
        return nullptr;
    {
        std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(bytes.data(), static_cast<int>(bytes.size())), &BIO_free);
        if (PrivateKey key{PEM_read_bio_PrivateKey(bio.get(), nullptr, refusePassphrase, nullptr)})
            return key;
    }
    // The failed PEM attempt leaves entries in the thread's OpenSSL error queue, where a later TLS
    // call could take them for its own.
    ERR_clear_error();
    const unsigned char* cursor = bytes.data();
    PrivateKey key(d2i_AutoPrivateKey(nullptr, &cursor, static_cast<long>(bytes.size())));
    ERR_clear_error();
    return key;
}

bool keyMatchesCertificate(const PrivateKey& key, const Certificate& certificate) {
    // A null key or certificate counts as no match. A mismatch also queues an error, hence the
    // clearing below.
    const bool matches = key && certificate && X509_check_private_key(certificate.get(), key.get()) == 1;
    ERR_clear_error();
    return matches;
}

Certificate copyCertificate(const Certificate& certificate) {
    // Each owner's deleter gives up one reference, so the count must rise before a second owner
    // takes the same pointer; otherwise the first to go would free it under the other. Null copies
    // to null.
    if (certificate) X509_up_ref(certificate.get());
    return Certificate(certificate.get());
}

PrivateKey copyPrivateKey(const PrivateKey& key) {
    if (key) EVP_PKEY_up_ref(key.get());
    return PrivateKey(key.get());
}

std::string subjectLine(const Certificate& certificate) {
    if (!certificate) return {};
    // Without a buffer OpenSSL allocates the line itself, so it is copied and then released with
    // OPENSSL_free.
    char* line = X509_NAME_oneline(X509_get_subject_name(certificate.get()), nullptr, 0);
    std::string result = line ? line : "";
    OPENSSL_free(line);
    return result;
}

} // namespace velm
