#include "Failure.h"
#include "HostilePeer.h"
#include "Web/ClickHouse/ClickHouseDatabase.h"
#include "Web/HTTP/CurlHTTPTransport.h"
#include "Web/Search/SearchDatabase.h"

#include <gtest/gtest.h>

#include <functional>

using namespace velm;

namespace {

const std::string password = "s3cret-pass";

struct Profile {
    std::string name;
    std::function<void(int port)> open; // opens the adapter and lists its tables
    std::string failure;                // the exact failure, or empty when any failure will do
};

void listTables(SQLDatabase& database) {
    database.schemaObjects();
}

std::function<void(int)> search(DatabaseDriver driver, SSLMode mode, std::string url) {
    return [=](int port) {
        SavedConnection connection;
        connection.driver = driver;
        connection.host = "127.0.0.1";
        connection.port = port;
        connection.user = "elastic";
        connection.sslMode = mode;
        connection.httpURL = url.empty() ? "" : url + ":" + std::to_string(port);
        SearchDatabase database(connection, password, CurlHTTPTransport::shared());
        listTables(database);
    };
}

std::function<void(int)> clickHouse(SSLMode mode, std::string url) {
    return [=](int port) {
        ClickHouseDatabase database(url + ":" + std::to_string(port), "default", password, "",
                                    CurlHTTPTransport::shared(), mode);
        listTables(database);
    };
}

} // namespace

// A plain HTTP server that logs every request it gets: with an SSL mode that requires TLS, the
// password never reaches it, whether the URL names no scheme (TLS is tried and fails) or names
// http (refused before any request).
TEST(WebSSLMode, CredentialsNeverReachAPlainServerWhenTheModeRequiresTLS) {
    const std::string refused = "The URL uses http, but the SSL mode requires TLS.";
    const std::vector<Profile> profiles = {
        {"Elasticsearch host, verify-full", search(DatabaseDriver::elasticsearch, SSLMode::verifyFull, ""), ""},
        {"Elasticsearch URL without scheme, require", search(DatabaseDriver::elasticsearch, SSLMode::require,
                                                             "127.0.0.1"),
         ""},
        {"Elasticsearch http URL, require", search(DatabaseDriver::elasticsearch, SSLMode::require, "http://127.0.0.1"),
         refused},
        {"OpenSearch http URL, verify-ca", search(DatabaseDriver::opensearch, SSLMode::verifyCA, "HTTP://127.0.0.1"),
         refused},
        {"ClickHouse local host name, require", clickHouse(SSLMode::require, "localhost"), ""},
        {"ClickHouse http URL, verify-full", clickHouse(SSLMode::verifyFull, "http://127.0.0.1"), refused},
    };
    for (const Profile& profile : profiles) {
        SCOPED_TRACE(profile.name);
        test::HostilePeer peer("http_peer.py", {"--mode", "json"});
        const std::string failure = test::failureOf([&] { profile.open(peer.port()); });
        if (profile.failure.empty())
            EXPECT_NE(failure, "(no failure)");
        else
            EXPECT_EQ(failure, profile.failure);
        const std::string seen = peer.log();
        EXPECT_EQ(seen.find("Authorization"), std::string::npos) << seen;
        EXPECT_EQ(seen.find("GET "), std::string::npos) << seen;
        EXPECT_EQ(seen.find("POST "), std::string::npos) << seen;
    }
}

// With a mode that allows plain connections the same server is reached: the refusals above come
// from the mode, not from the server.
TEST(WebSSLMode, APlainURLWorksWhereTheModeAllowsIt) {
    test::HostilePeer peer("http_peer.py", {"--mode", "json"});
    search(DatabaseDriver::elasticsearch, SSLMode::prefer, "http://127.0.0.1")(peer.port());
    search(DatabaseDriver::opensearch, SSLMode::disable, "")(peer.port());
    EXPECT_NE(peer.log().find("GET /_cat/indices?format=json"), std::string::npos) << peer.log();
}

// A redirect is not followed, and its error says where it pointed instead of nothing.
TEST(WebSSLMode, ARedirectIsReportedAsASentence) {
    test::HostilePeer peer("http_peer.py", {"--mode", "redirect"});
    const std::string server = "127.0.0.1:" + std::to_string(peer.port());
    ClickHouseDatabase database("http://" + server, "default", password, "", CurlHTTPTransport::shared(),
                                SSLMode::disable);
    EXPECT_EQ(test::failureOf([&] { database.execute("SELECT 1", 10); }),
              "The server at " + server +
                  " answered HTTP 307, a redirect to https://elsewhere.example/, which Velm does not follow. Put that "
                  "address into the connection's URL.");
}
