#include "MySQL/MySQLLoginPlugins.h"

#include "Base/VelmError.h"
#include "MySQL/MariaDBLibrary.h"

#include <mysql/plugin_auth.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <array>
#include <cstring>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace velm::mysql_login {
namespace {

constexpr std::size_t scrambleLength = 20;

// Connector/C's authentication plug-in, as its client_plugin.h lays it out (that header includes one
// the Debian package does not ship).
struct AuthenticationPlugin {
    MYSQL_CLIENT_PLUGIN_HEADER
    int (*authenticate_user)(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql);
};
constexpr int authenticationPluginType = 2;
constexpr unsigned int authenticationInterfaceVersion = 0x0100;

thread_local LoginScope* currentLogin = nullptr;

void refuse(std::string sentence) {
    if (currentLogin && currentLogin->refusal.empty())
        currentLogin->refusal = std::move(sentence);
}

bool usesTLS(MYSQL* mysql) {
    return mariadb().mysql_get_ssl_cipher(mysql) != nullptr;
}

std::string_view password(MYSQL* mysql) {
    return mysql->passwd ? std::string_view(mysql->passwd) : std::string_view();
}

// The first packet a plug-in reads is the server's scramble: from the greeting, or from the request
// that switched to this plug-in (20 bytes and a closing NUL).
bool readScramble(MYSQL_PLUGIN_VIO* vio, std::array<unsigned char, scrambleLength>& scramble) {
    unsigned char* packet = nullptr;
    int length = vio->read_packet(vio, &packet);
    if (length < static_cast<int>(scrambleLength) || !packet)
        return false;
    std::memcpy(scramble.data(), packet, scrambleLength);
    return true;
}

std::array<unsigned char, 32> sha256(std::initializer_list<std::string_view> parts) {
    std::array<unsigned char, 32> digest{};
    std::unique_ptr<EVP_MD_CTX, void (*)(EVP_MD_CTX*)> context(EVP_MD_CTX_new(), EVP_MD_CTX_free);
    unsigned int length = 0;
    if (!context || EVP_DigestInit_ex(context.get(), EVP_sha256(), nullptr) != 1)
        return digest;
    for (auto part : parts)
        EVP_DigestUpdate(context.get(), part.data(), part.size());
    EVP_DigestFinal_ex(context.get(), digest.data(), &length);
    return digest;
}

std::string_view view(const auto& bytes) {
    return std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}

// The password, its closing NUL included, XORed with the scramble and encrypted with the RSA key
// of the file the profile names (OAEP, as the server decrypts it). Empty when that fails.
std::vector<unsigned char> encryptedPassword(MYSQL* mysql, const std::array<unsigned char, scrambleLength>& scramble) {
    const std::string& path = currentLogin->publicKeyPath;
    std::unique_ptr<BIO, decltype(&BIO_free)> file(BIO_new_file(path.c_str(), "r"), BIO_free);
    std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
        file ? PEM_read_bio_PUBKEY(file.get(), nullptr, nullptr, nullptr) : nullptr, EVP_PKEY_free);
    if (!key || EVP_PKEY_get_base_id(key.get()) != EVP_PKEY_RSA) {
        refuse("The server's public key file " + path +
               " cannot be read as an RSA public key in PEM form. Choose the file the server's administrator gave "
               "you in the connection's Server key row, or clear it and use an SSL mode that requires TLS.");
        return {};
    }
    std::string plain(password(mysql));
    plain.push_back('\0');
    for (std::size_t i = 0; i < plain.size(); ++i)
        plain[i] = static_cast<char>(plain[i] ^ scramble[i % scrambleLength]);
    std::unique_ptr<EVP_PKEY_CTX, decltype(&EVP_PKEY_CTX_free)> context(EVP_PKEY_CTX_new(key.get(), nullptr),
                                                                        EVP_PKEY_CTX_free);
    std::size_t length = 0;
    std::vector<unsigned char> out;
    if (context && EVP_PKEY_encrypt_init(context.get()) == 1 &&
        EVP_PKEY_CTX_set_rsa_padding(context.get(), RSA_PKCS1_OAEP_PADDING) == 1 &&
        EVP_PKEY_encrypt(context.get(), nullptr, &length, reinterpret_cast<const unsigned char*>(plain.data()),
                         plain.size()) == 1) {
        out.resize(length);
        if (EVP_PKEY_encrypt(context.get(), out.data(), &length, reinterpret_cast<const unsigned char*>(plain.data()),
                             plain.size()) == 1)
            out.resize(length);
        else
            out.clear();
    }
    OPENSSL_cleanse(plain.data(), plain.size());
    if (out.empty())
        refuse("The password does not fit the RSA key in the server's public key file " + path +
               ". Use an SSL mode that requires TLS.");
    return out;
}

// Sends the password itself: in clear text inside TLS, else encrypted with the profile's key file.
// Without either, nothing is sent and the login is refused.
int sendWholePassword(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql, const std::array<unsigned char, scrambleLength>& scramble) {
    if (usesTLS(mysql)) {
        std::string plain(password(mysql));
        plain.push_back('\0');
        int failed = vio->write_packet(vio, reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int>(plain.size()));
        OPENSSL_cleanse(plain.data(), plain.size());
        return failed ? CR_ERROR : CR_OK;
    }
    if (!currentLogin || currentLogin->publicKeyPath.empty()) {
        if (currentLogin)
            currentLogin->wholePasswordRefused = true;
        return CR_ERROR;
    }
    auto encrypted = encryptedPassword(mysql, scramble);
    if (encrypted.empty())
        return CR_ERROR;
    return vio->write_packet(vio, encrypted.data(), static_cast<int>(encrypted.size())) ? CR_ERROR : CR_OK;
}

int sendEmptyPassword(MYSQL_PLUGIN_VIO* vio) {
    static const unsigned char nul = 0;
    return vio->write_packet(vio, &nul, 1) ? CR_ERROR : CR_OK;
}

// What both plug-ins begin with: the scramble is read, and an empty password is sent as one NUL byte.
// The plug-in's result when its part ends there; none when it goes on to prove the password.
std::optional<int> beginLogin(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql, std::array<unsigned char, scrambleLength>& scramble) {
    if (!readScramble(vio, scramble))
        return CR_ERROR;
    if (password(mysql).empty())
        return sendEmptyPassword(vio);
    return std::nullopt;
}

int cachingSHA2Login(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
    std::array<unsigned char, scrambleLength> scramble{};
    if (auto ended = beginLogin(vio, mysql, scramble))
        return *ended;

    // SHA256(password) XOR SHA256(SHA256(SHA256(password)) + scramble): proves the password without it.
    auto stage1 = sha256({password(mysql)});
    auto stage2 = sha256({view(stage1)});
    auto mixed = sha256({view(stage2), view(scramble)});
    for (std::size_t i = 0; i < mixed.size(); ++i)
        mixed[i] ^= stage1[i];
    OPENSSL_cleanse(stage1.data(), stage1.size());
    if (vio->write_packet(vio, mixed.data(), static_cast<int>(mixed.size())))
        return CR_ERROR;

    // The library strips the 0x01 that marks more login data: 3 is the fast path's success, 4 asks for
    // the whole password. Anything else (OK, an error, a switch) ends this plug-in's part.
    unsigned char* packet = nullptr;
    int length = vio->read_packet(vio, &packet);
    if (length < 0 || !packet)
        return CR_ERROR;
    if (length == 1 && packet[0] == 3)
        return CR_OK;
    if (length == 1 && packet[0] == 4)
        return sendWholePassword(vio, mysql, scramble);
    return CR_OK_HANDSHAKE_COMPLETE;
}

int sha256Login(MYSQL_PLUGIN_VIO* vio, MYSQL* mysql) {
    std::array<unsigned char, scrambleLength> scramble{};
    if (auto ended = beginLogin(vio, mysql, scramble))
        return *ended;
    return sendWholePassword(vio, mysql, scramble);
}

constexpr AuthenticationPlugin plugin(const char* name, const char* description,
                                     int (*login)(MYSQL_PLUGIN_VIO*, MYSQL*)) {
    return {authenticationPluginType, authenticationInterfaceVersion, name, "Velm", description, {1, 0, 0}, "LGPL",
            nullptr, nullptr, nullptr, nullptr, login};
}

AuthenticationPlugin cachingSHA2Plugin = plugin(
    "caching_sha2_password", "SHA-256 scramble; the whole password only over TLS or to a key from a named file",
    cachingSHA2Login);
AuthenticationPlugin sha256Plugin =
    plugin("sha256_password", "The password only over TLS or to a key from a named file", sha256Login);

} // namespace

void registerPlugins() {
    static std::once_flag once;
    static bool registered = false;
    std::call_once(once, [] {
        std::unique_ptr<MYSQL, decltype(&mysql_close)> handle(mariadb().mysql_init(nullptr), mariadb().mysql_close);
        if (!handle)
            return;
        registered = mariadb().mysql_client_register_plugin(
                         handle.get(), reinterpret_cast<st_mysql_client_plugin*>(&cachingSHA2Plugin)) &&
                     mariadb().mysql_client_register_plugin(handle.get(),
                                                            reinterpret_cast<st_mysql_client_plugin*>(&sha256Plugin));
    });
    if (!registered)
        throw VelmError::message("The MySQL client library did not accept Velm's login methods, so no login is "
                                 "attempted. Check the installed libmariadb.");
}

LoginScope::LoginScope(std::string serverPublicKeyPath) : publicKeyPath(std::move(serverPublicKeyPath)) {
    currentLogin = this;
}

LoginScope::~LoginScope() {
    currentLogin = nullptr;
}

} // namespace velm::mysql_login
