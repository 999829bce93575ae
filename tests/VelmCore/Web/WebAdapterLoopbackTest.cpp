// DynamoDB and search clusters played by scripted HTTPS peers on 127.0.0.1, reached through the
// real libcurl transport with certificate and host-name verification.
#include "Model/DriverCatalogue.h"
#include "Opening/DatabaseFactory.h"
#include "Web/HTTP/CurlHTTPTransport.h"
#include "Web/DynamoDB/DynamoDBDatabase.h"
#include "Web/Search/SearchDatabase.h"

#include "Failure.h"
#include "LoopbackHTTPServer.h"
#include "SQLValuePrinter.h"
#include "TempFolder.h"
#include "TestCertificates.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace velm {
namespace {

using nlohmann::json;
using test::failureOf;
using test::LoopbackHTTPServer;
using test::RecordedRequest;
using test::ScriptedReply;

// The eu-west-1 in this name, the region given to DynamoDBDatabase and the scope dynamoReply looks
// for must agree. The tests also issue the peer's certificate for this name and compare the Host
// header with it.
const std::string dynamoHost = "dynamodb.eu-west-1.amazonaws.com";
const std::string secret = "wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY";

// Sends every request to the loopback peer while the URL keeps naming the real service, so TLS
// checks the peer's certificate against the service's host name.
class LoopbackRoute : public HTTPTransport {
public:
    // trustedPEM becomes the trust store of the real transport, so a test chooses between
    // acceptance and refusal by passing the CA that issued the peer's certificate or another one.
    LoopbackRoute(std::uint16_t port, std::string trustedPEM) : port_(port), inner_(std::move(trustedPEM)) {}
    HTTPResult perform(const HTTPRequest& request) override {
        // The caller's request is const, so a copy takes the new endpoint. Only connectTo changes:
        // the URL keeps the host that the signature and the certificate check depend on.
        HTTPRequest routed = request;
        routed.connectTo = HTTPEndpoint{"127.0.0.1", port_};
        return inner_.perform(routed);
    }

private:
    std::uint16_t port_;
    CurlHTTPTransport inner_;
};

// The DynamoDB peer: lists two tables, pages a statement with NextToken and rejects bad PartiQL.
ScriptedReply dynamoReply(const RecordedRequest& request) {
    std::string target = request.header("X-Amz-Target").value_or("");
    std::string authorization = request.header("Authorization").value_or("");
    // Checks the form of the signature, not its value. The date between the key ID and the region
    // changes daily, so the text is matched in two parts around it; the signed header names must
    // appear in exactly this order.
    if (request.method != "POST" || request.target != "/" ||
        request.header("Content-Type") != "application/x-amz-json-1.0" ||
        !authorization.starts_with("AWS4-HMAC-SHA256 Credential=AKIDEXAMPLE/") ||
        authorization.find("/eu-west-1/dynamodb/aws4_request, SignedHeaders=content-type;host;x-amz-content-sha256;"
                           "x-amz-date;x-amz-target, Signature=") == std::string::npos)
        return {400, R"({"__type":"#IncompleteSignatureException","message":"unsigned"})", {}};
    if (target == "DynamoDB_20120810.ListTables")
        return {200, R"({"TableNames":["Orders","Users"]})", {}};
    json body = json::parse(request.body);
    std::string statement = body.value("Statement", "");
    if (statement.starts_with("SELEKT"))
        return {
            400,
            R"({"__type":"com.amazonaws.dynamodb.v20120810#ValidationException","message":"Statement wasn't well formed"})",
            {}};
    // Two pages of one item each: the first hands out a token, and a request with any token gets
    // the second, which has none and so ends the paging. The items share only id, so the adapter
    // has to merge the columns of both pages.
    if (statement == "SELECT * FROM \"Orders\"") {
        if (!body.contains("NextToken"))
            return {200, R"({"Items":[{"id":{"S":"o-1"},"total":{"N":"12.5"}}],"NextToken":"page-2"})", {}};
        return {200, R"({"Items":[{"id":{"S":"o-2"},"paid":{"BOOL":true}}]})", {}};
    }
    // The JSON stops short under a 200 status, so the failure can come only from reading the body.
    if (statement == "SELECT * FROM \"Broken\"")
        return {200, R"({"Items":[{"id":{"S":"o-1"})", {}};
    return {200, R"({"Items":[]})", {}};
}

TEST(DynamoDBOverHTTPS, ListsQueriesAndPagesThroughAVerifiedConnection) {
    test::TestIdentity ca = test::makeCertificateAuthority("Loopback AWS CA");
    test::TestIdentity service = test::makeServerCertificate(dynamoHost, ca, "DNS:" + dynamoHost);
    LoopbackHTTPServer peer(dynamoReply, LoopbackHTTPServer::Identity{service.certificatePEM, service.keyPEM});
    DynamoDBDatabase database("eu-west-1", "AKIDEXAMPLE", secret,
                              std::make_shared<LoopbackRoute>(peer.port(), ca.certificatePEM));

    std::vector<SchemaObject> objects = database.schemaObjects();
    ASSERT_EQ(objects.size(), 2u);
    EXPECT_EQ(objects[0].id(), "default.table:Orders");

    // The prefix "default." is dropped on the way to the statement, as the peer knows only
    // "Orders". Columns come out in name order, not in order of arrival (id, total, paid); an
    // attribute an item lacks becomes null, and the boolean becomes the text "true".
    TablePage page = database.fetchTable("default.Orders", 100, 0, std::vector<RowPredicate>{});
    EXPECT_EQ(page.columns, (std::vector<std::string>{"id", "paid", "total"}));
    EXPECT_EQ(page.rows, (std::vector<SQLRow>{{SQLValue::text("o-1"), SQLValue::null(), SQLValue::real(12.5)},
                                              {SQLValue::text("o-2"), SQLValue::text("true"), SQLValue::null()}}));
    EXPECT_FALSE(page.totalCount) << "DynamoDB gives no count";
    // Past the items before it, which are read and passed over.
    const TablePage second = database.fetchTable("default.Orders", 1, 1, std::vector<RowPredicate>{});
    EXPECT_EQ(second.rows, (std::vector<SQLRow>{{SQLValue::text("o-2"), SQLValue::text("true"), SQLValue::null()}}));

    // The first statement succeeds, but the failure of the second is thrown for the whole call, so
    // no partial result is returned. The text is the peer's body, character for character.
    EXPECT_EQ(
        failureOf([&] { database.execute("SELECT * FROM \"Orders\"; SELEKT x", 10); }),
        R"({"__type":"com.amazonaws.dynamodb.v20120810#ValidationException","message":"Statement wasn't well formed"})");
    EXPECT_NE(failureOf([&] {
                  database.fetchTable("Broken", 10, 0, std::vector<RowPredicate>{});
              }).find("The data couldn't be read"),
              std::string::npos);

    std::vector<RecordedRequest> seen = peer.requests();
    // One listing, two pages for each of the two Orders fetches, two pages plus the rejected
    // statement for execute, and one broken reply: 1 + 2 + 2 + 3 + 1 = 9. An ASSERT, because
    // seen[2] is read below.
    ASSERT_EQ(seen.size(), 9u);
    for (const RecordedRequest& request : seen) {
        EXPECT_EQ(request.header("Host"), dynamoHost);
        for (const auto& [name, value] : request.headers)
            EXPECT_EQ(value.find(secret), std::string::npos) << name;
        EXPECT_EQ(request.body.find(secret), std::string::npos);
    }
    // Index 2 is the second page of the first fetch: of 100 rows wanted one has arrived, so the
    // limit sent along with the token is 100 - 1 = 99.
    EXPECT_EQ(json::parse(seen[2].body),
              (json{{"Statement", "SELECT * FROM \"Orders\""}, {"Limit", 99}, {"NextToken", "page-2"}}));
}

TEST(DynamoDBOverHTTPS, RefusesAnUntrustedOrMisnamedPeer) {
    test::TestIdentity ca = test::makeCertificateAuthority("Loopback AWS CA");
    test::TestIdentity otherCA = test::makeCertificateAuthority("Other CA");
    test::TestIdentity service = test::makeServerCertificate(dynamoHost, ca, "DNS:" + dynamoHost);
    // Issued by the trusted CA and valid for the address the socket really connects to, so the
    // only ground for refusing it is that it lacks the host in the URL.
    test::TestIdentity misnamed = test::makeServerCertificate("127.0.0.1", ca, "DNS:localhost,IP:127.0.0.1");
    LoopbackHTTPServer trustedPeer(dynamoReply, LoopbackHTTPServer::Identity{service.certificatePEM, service.keyPEM});
    LoopbackHTTPServer misnamedPeer(dynamoReply,
                                    LoopbackHTTPServer::Identity{misnamed.certificatePEM, misnamed.keyPEM});

    DynamoDBDatabase otherTrust("eu-west-1", "AKIDEXAMPLE", secret,
                                std::make_shared<LoopbackRoute>(trustedPeer.port(), otherCA.certificatePEM));
    EXPECT_THROW(otherTrust.schemaObjects(), HTTPTransportError);
    DynamoDBDatabase wrongName("eu-west-1", "AKIDEXAMPLE", secret,
                               std::make_shared<LoopbackRoute>(misnamedPeer.port(), ca.certificatePEM));
    EXPECT_THROW(wrongName.schemaObjects(), HTTPTransportError);
    // Neither peer recorded a request, so no signed header was sent before the certificate check
    // had failed.
    EXPECT_TRUE(trustedPeer.requests().empty());
    EXPECT_TRUE(misnamedPeer.requests().empty());
}

// The search peer: Elasticsearch or OpenSearch by the path asked for.
ScriptedReply searchReply(const RecordedRequest& request) {
    // The whole header is compared, so changing the user in searchProfile or the password in the
    // tests calls for a new value here. The login with "guess" ends at this 401.
    if (request.header("Authorization") != "Basic ZWxhc3RpYzpzM2NyZXQ=")
        return {401, R"({"error":{"reason":"missing authentication credentials"},"status":401})", {}};
    // The second index has no docs.count, so the listing must manage without it.
    if (request.method == "GET" && request.target == "/_cat/indices?format=json")
        return {200, R"([{"index":"logs","docs.count":"3"},{"index":".security"}])", {}};
    // The path alone decides the flavor. Both get the same data; only the names of the column and
    // row lists differ.
    bool open = request.target == "/_plugins/_sql";
    if (!open && request.target != "/_sql?format=json")
        return {404, "no handler", {}};
    if (request.header("Content-Type") != "application/json")
        return {406, "wrong content type", {}};
    json body = json::parse(request.body);
    const char* columns = open ? "schema" : "columns";
    const char* rows = open ? "datarows" : "rows";
    // Tested before the query, since a follow-up page is asked for by cursor. Its reply has
    // neither columns nor a new cursor: the adapter must keep the columns of the first page, and
    // paging ends.
    if (body.contains("cursor"))
        return {200, json{{rows, {{"warn"}}}}.dump(), {}};
    std::string query = body.value("query", "");
    if (query.find("nosuch") != std::string::npos)
        return {
            400, R"({"error":{"reason":"Unknown index [nosuch]","type":"verification_exception"},"status":400})", {}};
    // nlohmann turns a braced list of pairs that start with a string into an object. The one-cell
    // rows stay arrays, but rows of two cells, such as {"info", "x"}, would become an object's
    // keys and values, so a second column needs json::array here.
    if (query == "SELECT level FROM logs")
        return {200,
                json{{columns, {{{"name", "level"}, {"type", "keyword"}}}},
                     {rows, {{"info"}, {"error"}}},
                     {"cursor", "cursor-1"}}
                    .dump(),
                {}};
    // Reached by "SELECT broken": cut-off JSON where only a parse can tell that something is
    // wrong.
    return {200, "{\"rows\":", {}};
}

SavedConnection searchProfile(DatabaseDriver driver, std::string host, std::int64_t port) {
    SavedConnection connection;
    connection.driver = driver;
    connection.host = std::move(host);
    connection.port = port;
    connection.user = "elastic";
    connection.sslMode = SSLMode::verifyFull;
    return connection;
}

TEST(SearchOverHTTPS, ListsAndQueriesBothFlavorsThroughAVerifiedConnection) {
    VELM_REQUIRE_ENV(caFile, "VELM_TEST_CA", "the shared test CA is made by scripts/test");
    VELM_REQUIRE_ENV(certificateFile, "VELM_TEST_SERVER_CERT", "the shared test CA is made by scripts/test");
    VELM_REQUIRE_ENV(keyFile, "VELM_TEST_SERVER_KEY", "the shared test CA is made by scripts/test");
    LoopbackHTTPServer peer(searchReply,
                            LoopbackHTTPServer::Identity{test::readFile(certificateFile), test::readFile(keyFile)});
    // One transport serves the databases of both rounds, so the credentials have to belong to each
    // database: "guess" is refused although the same transport has just carried the right
    // password.
    auto transport = std::make_shared<CurlHTTPTransport>(test::readFile(caFile));
    for (DatabaseDriver driver : {DatabaseDriver::elasticsearch, DatabaseDriver::opensearch}) {
        SCOPED_TRACE(title(driver));
        SearchDatabase database(searchProfile(driver, "localhost", peer.port()), "s3cret", transport);
        EXPECT_EQ(database.baseURL(), "https://localhost:" + std::to_string(peer.port()));
        std::vector<SchemaObject> objects = database.schemaObjects();
        ASSERT_EQ(objects.size(), 2u);
        // The peer lists logs first, so finding it at index 1 shows that the names are sorted and
        // that .security is not hidden.
        EXPECT_EQ(objects[1].id(), "indices.table:logs");

        // Two rows from the first page and one from the cursor page fill the limit of 3 exactly.
        // That already counts as truncated, although the last reply offers no further cursor.
        QueryPage page = database.execute("SELECT level FROM logs", 3).at(0);
        EXPECT_EQ(page.columns, std::vector<std::string>{"level"});
        EXPECT_EQ(page.rows,
                  (std::vector<SQLRow>{{SQLValue::text("info")}, {SQLValue::text("error")}, {SQLValue::text("warn")}}));
        EXPECT_TRUE(page.truncated);

        EXPECT_EQ(failureOf([&] { database.execute("SELECT * FROM nosuch", 10); }),
                  R"({"error":{"reason":"Unknown index [nosuch]","type":"verification_exception"},"status":400})");
        EXPECT_NE(failureOf([&] { database.execute("SELECT broken", 10); }).find("The data couldn't be read"),
                  std::string::npos);
        SearchDatabase wrongPassword(searchProfile(driver, "127.0.0.1", peer.port()), "guess", transport);
        EXPECT_EQ(failureOf([&] { wrongPassword.schemaObjects(); }),
                  title(driver) + " index listing failed (401) at 127.0.0.1:" + std::to_string(peer.port()) +
                      ". Check the user name and password.");
    }
}

TEST(SearchOverHTTPS, RefusesAnUntrustedOrMisnamedCluster) {
    VELM_REQUIRE_ENV(caFile, "VELM_TEST_CA", "the shared test CA is made by scripts/test");
    VELM_REQUIRE_ENV(otherCAFile, "VELM_TEST_OTHER_CA", "the shared test CA is made by scripts/test");
    VELM_REQUIRE_ENV(certificateFile, "VELM_TEST_SERVER_CERT", "the shared test CA is made by scripts/test");
    VELM_REQUIRE_ENV(keyFile, "VELM_TEST_SERVER_KEY", "the shared test CA is made by scripts/test");
    LoopbackHTTPServer peer(searchReply,
                            LoopbackHTTPServer::Identity{test::readFile(certificateFile), test::readFile(keyFile)});
    // The test above reaches this address with the same certificate, so the foreign trust store is
    // the only reason left for the refusal.
    SearchDatabase otherTrust(searchProfile(DatabaseDriver::elasticsearch, "127.0.0.1", peer.port()), "s3cret",
                              std::make_shared<CurlHTTPTransport>(test::readFile(otherCAFile)));
    EXPECT_THROW(otherTrust.schemaObjects(), HTTPTransportError);
    // Through a tunnel the cluster's own name is checked, not the tunnel's address.
    SearchDatabase tunnelled(searchProfile(DatabaseDriver::elasticsearch, "search.example", 9200), "s3cret",
                             std::make_shared<CurlHTTPTransport>(test::readFile(caFile)),
                             HTTPEndpoint{"127.0.0.1", peer.port()});
    EXPECT_THROW(tunnelled.schemaObjects(), HTTPTransportError);
    EXPECT_TRUE(peer.requests().empty());
}

TEST(SearchOverHTTPS, ATunnelledClusterIsReachedAtTheTunnelUnderItsOwnName) {
    test::TestIdentity ca = test::makeCertificateAuthority("Cluster CA");
    test::TestIdentity node = test::makeServerCertificate("search.example", ca, "DNS:search.example");
    LoopbackHTTPServer peer(searchReply, LoopbackHTTPServer::Identity{node.certificatePEM, node.keyPEM});
    // The profile's host and port name the cluster for the Host header and the certificate check;
    // the endpoint given last says only where the socket connects.
    SearchDatabase database(searchProfile(DatabaseDriver::opensearch, "search.example", 9200), "s3cret",
                            std::make_shared<CurlHTTPTransport>(ca.certificatePEM),
                            HTTPEndpoint{"127.0.0.1", peer.port()});
    EXPECT_EQ(database.schemaObjects().size(), 2u);
    ASSERT_EQ(peer.requests().size(), 1u);
    EXPECT_EQ(peer.requests()[0].header("Host"), "search.example:9200");
}

TEST(DatabaseFactory, OpensDynamoDBAndSearchProfiles) {
    SavedConnection dynamo;
    dynamo.driver = DatabaseDriver::dynamodb;
    dynamo.awsRegion = " us-east-2 ";
    dynamo.user = "AKIDEXAMPLE";
    auto opened = DatabaseFactory::openDatabase(dynamo, secret, "", "token", "", "db.example", 1);
    auto* dynamoDB = dynamic_cast<DynamoDBDatabase*>(opened.get());
    ASSERT_NE(dynamoDB, nullptr);
    EXPECT_EQ(dynamoDB->region(), "us-east-2");
    // The "token" passed above is not taken into the credentials: their third field stays empty.
    EXPECT_EQ(dynamoDB->credentials(), (AWSSigV4::Credentials{"AKIDEXAMPLE", secret, std::nullopt}));
    dynamo.user.clear();
    EXPECT_EQ(failureOf([&] { DatabaseFactory::openDatabase(dynamo, secret, "", "", "", "h", 1); }),
              "Enter an AWS access key ID.");
    // The user is still empty from the step before, so this message also shows that the region is
    // checked first. A lone line break counts as no region.
    dynamo.awsRegion = "\n";
    EXPECT_EQ(failureOf([&] { DatabaseFactory::openDatabase(dynamo, secret, "", "", "", "h", 1); }),
              "Enter an AWS region.");

    SavedConnection search = searchProfile(DatabaseDriver::opensearch, "search.example", 9200);
    search.sslMode = SSLMode::disable;
    opened = DatabaseFactory::openDatabase(search, "s3cret", "", "", "", "search.example", 9200);
    auto* cluster = dynamic_cast<SearchDatabase*>(opened.get());
    ASSERT_NE(cluster, nullptr);
    EXPECT_EQ(cluster->flavor(), SearchHTTPClient::Flavor::opensearch);
    EXPECT_EQ(cluster->baseURL(), "http://search.example:9200");
    search.host = " ";
    EXPECT_EQ(failureOf([&] { DatabaseFactory::openDatabase(search, "", "", "", "", "", 9200); }),
              "Enter a search cluster host.");

    // With SSH on, the cluster is reached at the host and port opening passes: the tunnel's end.
    LoopbackHTTPServer tunnelEnd(searchReply);
    // tunnelEnd is given no certificate and speaks plain HTTP, hence the disabled SSL mode. The
    // Host header must still name the cluster with its own port, not the tunnel's.
    SavedConnection tunnelled = searchProfile(DatabaseDriver::elasticsearch, "search.example", 9200);
    tunnelled.sslMode = SSLMode::disable;
    tunnelled.ssh.enabled = true;
    opened = DatabaseFactory::openDatabase(tunnelled, "s3cret", "", "", "", "127.0.0.1", tunnelEnd.port());
    EXPECT_EQ(opened->schemaObjects().size(), 2u);
    ASSERT_EQ(tunnelEnd.requests().size(), 1u);
    EXPECT_EQ(tunnelEnd.requests()[0].header("Host"), "search.example:9200");
}

} // namespace
} // namespace velm
