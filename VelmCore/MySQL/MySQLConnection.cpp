#include "MySQL/MySQLConnection.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"
#include "MySQL/MariaDBLibrary.h"
#include "MySQL/MySQLCellText.h"
#include "MySQL/MySQLError.h"
#include "MySQL/MySQLLoginPlugins.h"
#include "Net/ConnectionFailure.h"
#include "Net/StreamSocket.h"

#include <errmsg.h>
#include <mysqld_error.h>
#include <sys/socket.h>

#include <errmsg.h>
#include <openssl/x509.h>

#include <filesystem>
#include <mutex>

namespace velm {
namespace {

// Connector/C's global set-up is not thread-safe; the first connection of the process does it once.
void initialiseLibrary() {
    static std::once_flag once;
    std::call_once(once, [] { mariadb().mysql_server_init(0, nullptr, nullptr); });
    mysql_login::registerPlugins();
}

// The login methods a connection without TLS may use. mysql_native_password and client_ed25519 prove
// the password without sending it. caching_sha2_password and sha256_password are Velm's own (see
// MySQLLoginPlugins.h): they send the whole password only encrypted with the key of a file the profile
// names, never with a key the server sends. mysql_clear_password and the PAM dialog would hand it to
// whoever answers, so they are left out.
constexpr const char* plainTextLogins = "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password";

// The client library's errors about the connection itself, whose texts name no server (or no port).
bool isConnectionError(unsigned int code) {
    switch (code) {
    case CR_CONNECTION_ERROR:
    case CR_CONN_HOST_ERROR:
    case CR_IPSOCK_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_HANDSHAKE_ERR:
    case CR_SERVER_LOST:
    case CR_SSL_CONNECTION_ERROR:
    case CR_SERVER_LOST_EXTENDED:
    case CR_ERR_NET_READ:
    case CR_ERR_NET_WRITE:
        return true;
    default:
        return false;
    }
}

// The client library's TLS failures read "TLS/SSL error: " and the TLS library's own words, the
// certificate check's result when that failed.
constexpr std::string_view tlsErrorPrefix = "TLS/SSL error: ";

// The largest packet (one row, or one reply) the library assembles from a server's 16 MB pieces.
// 64 MiB is the default max_allowed_packet of MySQL 8 servers (MariaDB's is 16 MiB), so every row a
// server with default settings can send fits, and a server that keeps sending continuation pieces
// is stopped there instead of growing the row until memory runs out.
constexpr unsigned long maximumPacketBytes = 64UL * 1024 * 1024;

template <class Value> void setOption(MYSQL* handle, mysql_option option, const Value& value) {
    if (mariadb().mysql_optionsv(handle, option, value) != 0)
        throw VelmError::message("The MySQL client library refused a connection setting.");
}

void setTLSOptions(MYSQL* handle, const MySQLLogin& login) {
    my_bool on = 1;
    // Enforced: a server that offers no TLS ends the connection instead of carrying on in plain text.
    setOption(handle, MYSQL_OPT_SSL_ENFORCE, &on);
    setOption(handle, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &on);
    if (!login.caPath.empty()) {
        setOption(handle, MYSQL_OPT_SSL_CA, login.caPath.c_str());
        return;
    }
    // The system's trust roots, named explicitly so the library never verifies against nothing.
    const char* file = std::getenv(X509_get_default_cert_file_env());
    const char* folder = std::getenv(X509_get_default_cert_dir_env());
    if (!file || !*file)
        file = X509_get_default_cert_file();
    if (!folder || !*folder)
        folder = X509_get_default_cert_dir();
    std::error_code error;
    if (std::filesystem::exists(file, error))
        setOption(handle, MYSQL_OPT_SSL_CA, file);
    if (std::filesystem::is_directory(folder, error))
        setOption(handle, MYSQL_OPT_SSL_CAPATH, folder);
}

} // namespace

void MySQLConnection::CloseHandle::operator()(st_mysql* handle) const noexcept {
    mariadb().mysql_close(handle);
}

MySQLConnection::MySQLConnection(const MySQLLogin& login) : login_(login) {
    auto serverName = unicode::trimmed(login.tlsServerName);
    if (login.sslMode != SSLMode::disable && !serverName.empty() &&
        unicode::lowercased(serverName) != unicode::lowercased(login.host))
        throw VelmError::message("The MySQL client can check the server's certificate only against the host it "
                                 "connects to. Clear the TLS server name, or connect to that name directly.");
    endpoint_ = endpointText(login.host, login.port);
    initialiseLibrary();
    handle_.reset(mariadb().mysql_init(nullptr));
    if (!handle_)
        throw VelmError::message("There is not enough memory to open a MySQL connection.");
    MYSQL* handle = handle_.get();

    // Always TCP: the library would take "localhost" for its local socket.
    unsigned int protocol = MYSQL_PROTOCOL_TCP;
    setOption(handle, MYSQL_OPT_PROTOCOL, &protocol);
    unsigned int timeout = static_cast<unsigned int>(login.connectTimeout.count());
    setOption(handle, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
    if (login.readTimeout.count() > 0) {
        unsigned int seconds = static_cast<unsigned int>(login.readTimeout.count());
        setOption(handle, MYSQL_OPT_READ_TIMEOUT, &seconds);
        setOption(handle, MYSQL_OPT_WRITE_TIMEOUT, &seconds);
    }
    // A server, or whoever answers in its place, could otherwise ask for any file of the user's.
    unsigned int localFiles = 0;
    setOption(handle, MYSQL_OPT_LOCAL_INFILE, &localFiles);
    setOption(handle, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    unsigned long maximumPacket = maximumPacketBytes;
    setOption(handle, MYSQL_OPT_MAX_ALLOWED_PACKET, &maximumPacket);
    if (login.sslMode == SSLMode::disable)
        setOption(handle, MARIADB_OPT_RESTRICTED_AUTH, plainTextLogins);
    else
        setTLSOptions(handle, login);
    if (!login.serverPublicKeyPath.empty())
        setOption(handle, MYSQL_SERVER_PUBLIC_KEY, login.serverPublicKeyPath.c_str());

    // Statements are sent one at a time: no multi-statement texts, but a CALL may answer with several results.
    const char* password = login.password ? login.password->c_str() : nullptr;
    mysql_login::LoginScope scope(login.serverPublicKeyPath);
    if (!mariadb().mysql_real_connect(handle, login.host.c_str(), login.user.c_str(), password, login.database.c_str(),
                                      static_cast<unsigned int>(login.port), nullptr, CLIENT_MULTI_RESULTS))
        failLogin(scope);
    if (login.sslMode != SSLMode::disable && !usesTLS())
        throw VelmError::message("The MySQL server at " + endpoint_ + " did not start TLS.");
    threadID_ = mariadb().mysql_thread_id(handle);
    const my_socket fd = mariadb().mysql_get_socket(handle);
    if (fd >= 0) {
        enableKeepAlive(fd);
        std::lock_guard lock(socketMutex_);
        socket_ = fd;
    }
}

void MySQLConnection::failLogin(const mysql_login::LoginScope& scope) const {
    if (scope.wholePasswordRefused)
        throw VelmError::message(
            "The MySQL server at " + endpoint_ +
            " asked for the password itself on a connection without TLS, where whoever answers could read it. "
            "Use an SSL mode that requires TLS, or choose the server's public key file in the connection's "
            "Server key row.");
    if (!scope.refusal.empty())
        throw VelmError::message(scope.refusal);
    unsigned int code = mariadb().mysql_errno(handle_.get());
    if (code == CR_PLUGIN_NOT_ALLOWED || code == CR_AUTH_PLUGIN_CANNOT_LOAD)
        throw VelmError::message("The MySQL server at " + endpoint_ +
                                 " asked for a login method that sends the password in clear text, on a connection "
                                 "without TLS. Use an SSL mode that requires TLS.");
    fail();
}

MySQLConnection::~MySQLConnection() {
    close();
}

void MySQLConnection::close() noexcept {
    std::lock_guard lock(socketMutex_);
    socket_ = -1;
    handle_.reset();
}

void MySQLConnection::interrupt() noexcept {
    std::lock_guard lock(socketMutex_);
    if (socket_ >= 0)
        ::shutdown(socket_, SHUT_RDWR);
}

bool MySQLConnection::isLost() const noexcept {
    if (!handle_ || lost_)
        return true;
    std::lock_guard lock(socketMutex_);
    return socketPeerHasClosed(socket_);
}

void MySQLConnection::cancel() noexcept {
    std::lock_guard lock(killerMutex_);
    // Between statements a kill would land on whatever this connection sends next.
    if (cancellableInFlight_)
        killQuery();
}

MySQLConnection& MySQLConnection::killer() {
    if (!killer_ || killer_->isLost()) {
        killer_.reset();
        MySQLLogin login = login_;
        login.connectTimeout = cancelWait;
        // The wait for each answer is bounded too: a server that stopped answering holds nobody.
        login.readTimeout = cancelWait;
        killer_ = std::make_unique<MySQLConnection>(login);
    }
    return *killer_;
}

bool MySQLConnection::killQuery() noexcept {
    if (threadID_ == 0)
        return false;
    // A kept connection the server has ended since gets one more try on a new one.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            killer().query("KILL QUERY " + std::to_string(threadID_), 1);
            return true;
        } catch (...) {
            // A server that cannot take the second connection goes on; the caller may cut the stream.
            killer_.reset();
        }
    }
    return false;
}

MySQLResult MySQLConnection::askAside(std::string_view sql, std::int64_t limit) {
    std::lock_guard lock(killerMutex_);
    try {
        return killer().query(sql, limit);
    } catch (...) {
        killer_.reset();
        throw;
    }
}

void MySQLConnection::fail(bool readingRows) const {
    if (!handle_)
        throw VelmError::message("The MySQL connection is closed.");
    MYSQL* handle = handle_.get();
    unsigned int code = mariadb().mysql_errno(handle);
    if (code == CR_SERVER_GONE_ERROR || code == CR_SERVER_LOST)
        lost_ = true;
    std::string text = mariadb().mysql_error(handle);
    // Past the packet limit the library closes the connection and, while reading rows, reports only a
    // lost connection: the sentence names both causes.
    if (code == CR_NET_PACKET_TOO_LARGE || (code == CR_SERVER_LOST && readingRows))
        text = "The MySQL server at " + endpoint_ +
               " ended the connection while sending a result, or sent a row larger than 64 MiB, the most Velm reads "
               "in one piece. Reconnect; for a row that large, select fewer or shorter columns (for example with "
               "LEFT or SUBSTRING).";
    else if (code == CR_MALFORMED_PACKET || text.empty())
        text = "The MySQL server at " + endpoint_ + " sent a reply that does not follow the MySQL protocol (error " +
               std::to_string(code) + "). Check that the host and port name a MySQL or MariaDB server.";
    else if (code == CR_SSL_CONNECTION_ERROR && text.starts_with(tlsErrorPrefix) &&
             isUntrustedChainReason(std::string_view(text).substr(tlsErrorPrefix.size())))
        text = untrustedCertificateText(endpoint_, std::string_view(text).substr(tlsErrorPrefix.size()));
    else if (isConnectionError(code))
        text = failedConnectionText("MySQL", endpoint_, text);
    throw MySQLError(std::move(text), code, mariadb().mysql_sqlstate(handle));
}

bool MySQLConnection::usesTLS() const {
    return handle_ && mariadb().mysql_get_ssl_cipher(handle_.get()) != nullptr;
}

void MySQLConnection::followServerStatus() noexcept {
    if (!handle_ || lost_)
        return;
    unsigned int status = 0;
    if (mariadb().mariadb_get_infov(handle_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status) == 0)
        inTransaction_ = (status & SERVER_STATUS_IN_TRANS) != 0;
}

bool MySQLConnection::backslashEscapes() const {
    unsigned int status = 0;
    if (handle_)
        mariadb().mariadb_get_infov(handle_.get(), MARIADB_CONNECTION_SERVER_STATUS, &status);
    return (status & SERVER_STATUS_NO_BACKSLASH_ESCAPES) == 0;
}

MySQLResult MySQLConnection::query(std::string_view sql, std::int64_t limit, const LimitStop& mayStopAtLimit) {
    return send(sql, limit, mayStopAtLimit, true);
}

void MySQLConnection::runUncancellable(std::string_view sql) {
    send(sql, 1, {}, false);
}

MySQLResult MySQLConnection::send(std::string_view sql, std::int64_t limit, const LimitStop& mayStopAtLimit,
                                  bool cancellable) {
    if (!handle_)
        fail();
    {
        // Waits for a kill still on its way for the statement before: its answer means the server has
        // acted on it, so it cannot reach this statement.
        std::lock_guard lock(killerMutex_);
        cancellableInFlight_ = cancellable;
    }
    struct Landed {
        MySQLConnection& connection;
        ~Landed() {
            std::lock_guard lock(connection.killerMutex_);
            connection.cancellableInFlight_ = false;
        }
    } landed{*this};
    MYSQL* handle = handle_.get();
    if (mariadb().mysql_real_query(handle, sql.data(), sql.size()) != 0)
        fail();
    MySQLResult result;
    try {
        readResult(result, limit, mayStopAtLimit);
    } catch (const VelmError& error) {
        // The rest of the reply is read, so the next statement meets a connection in step.
        drainResults();
        // A server's error leaves the session as its status says; a lost one keeps the last status.
        if (error.connectionSurvived())
            followServerStatus();
        throw;
    } catch (...) {
        drainResults();
        throw;
    }
    followServerStatus();
    return result;
}

void MySQLConnection::readResult(MySQLResult& result, std::int64_t limit, const LimitStop& mayStopAtLimit) {
    MYSQL* handle = handle_.get();
    bool kept = false;
    bool asked = false;
    bool killed = false;
    for (;;) {
        std::unique_ptr<MYSQL_RES, void (*)(MYSQL_RES*)> set(mariadb().mysql_use_result(handle),
                                                             mariadb().mysql_free_result);
        if (set) {
            unsigned int count = mariadb().mysql_num_fields(set.get());
            MYSQL_FIELD* fields = mariadb().mysql_fetch_fields(set.get());
            std::vector<MySQLCellKind> kinds;
            kinds.reserve(count);
            for (unsigned int i = 0; i < count; ++i)
                kinds.push_back(mySQLCellKind(fields[i].type, fields[i].flags, fields[i].charsetnr));
            std::int64_t received = 0;
            if (!kept && limit > 0)
                result.rows.reserve(limit);
            while (MYSQL_ROW row = mariadb().mysql_fetch_row(set.get())) {
                ++received;
                if (kept || received > limit) {
                    // Rows past the limit are only read and dropped: a statement that surely does nothing
                    // else is stopped on the server instead.
                    if (!kept && !asked) {
                        asked = true;
                        if (mayStopAtLimit && mayStopAtLimit()) {
                            std::lock_guard lock(killerMutex_);
                            killed = killQuery();
                        }
                    }
                    continue;
                }
                unsigned long* lengths = mariadb().mysql_fetch_lengths(set.get());
                for (unsigned int i = 0; i < count; ++i) {
                    if (row[i])
                        appendMySQLCell(result.rows, kinds[i], std::string_view(row[i], lengths[i]));
                    else
                        result.rows.appendNull();
                }
                result.rows.finishRow();
            }
            if (killed && mariadb().mysql_errno(handle) == ER_QUERY_INTERRUPTED) {
                // Stopped at the limit: the kept rows are the result, and the statement has ended.
                result.truncated = true;
                if (received > 0 && result.columns.empty()) {
                    for (unsigned int i = 0; i < count; ++i)
                        result.columns.emplace_back(fields[i].name, fields[i].name_length);
                }
                return;
            }
            if (mariadb().mysql_errno(handle) != 0)
                fail(true);
            if (!kept) {
                kept = true;
                // Rows past the limit are still read, so a result of exactly `limit` rows is whole.
                result.truncated = received > limit;
                if (received > 0) {
                    for (unsigned int i = 0; i < count; ++i)
                        result.columns.emplace_back(fields[i].name, fields[i].name_length);
                }
            }
        } else if (mariadb().mysql_field_count(handle) != 0) {
            fail();
        } else if (auto affected = mariadb().mysql_affected_rows(handle); affected != static_cast<my_ulonglong>(-1)) {
            result.changes += static_cast<std::int64_t>(affected);
        }
        int next = mariadb().mysql_next_result(handle);
        if (next > 0)
            fail();
        if (next < 0)
            return;
    }
}

void MySQLConnection::drainResults() noexcept {
    MYSQL* handle = handle_.get();
    if (!handle)
        return;
    // A result being read is drained by mysql_free_result, which ran as the exception left its scope.
    while (mariadb().mysql_next_result(handle) == 0) {
        if (MYSQL_RES* set = mariadb().mysql_use_result(handle))
            mariadb().mysql_free_result(set);
    }
}

} // namespace velm
