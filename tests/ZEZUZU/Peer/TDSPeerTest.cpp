// The scripted TDS server (tests/Support/tds_peer.py) held against two independent clients, FreeTDS's
// tsql and the npm tedious driver: both log in through it with each kind of encryption and print its
// canned rows, so the tests that later script it for Velm's own client start from a peer that is right.
#include "TDSPeerLoginScenarios.h"
#include "TDSPeerProcess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace zezuzu::test {
namespace {

namespace fs = std::filesystem;

bool isCI() {
    return environmentValue("CI") == "true";
}

// A missing tool or test certificate skips the test, and fails it in CI, where setup installs them.
#define REQUIRE_OR_SKIP(condition, reason)                                                                             \
    do {                                                                                                               \
        if (!(condition)) {                                                                                            \
            if (isCI())                                                                                                \
                FAIL() << reason;                                                                                      \
            GTEST_SKIP() << reason;                                                                                    \
        }                                                                                                              \
    } while (0)

constexpr const char* peerScript = R"({
  "login": {"user": "velm", "password": "Peer-Pass-1"},
  "batches": [
    {"sql": "SELECT * FROM types", "reply": [{"result": "types"}, {"done": {"count": 3}}]},
    {"sql": "SELECT 1/0", "reply": [
      {"error": {"number": 8134, "state": 1, "class": 16, "message": "Divide by zero error encountered."}},
      {"done": {"error": true}}]}
  ]
})";

// The script with the type byte of the packets that carry the peer's TLS handshake.
std::string peerScriptWithTLSPacketType(int type) {
    return "{\"tlsPacketType\": " + std::to_string(type) + ", " + std::string(peerScript).substr(1);
}

enum class Client { tsql, tedious };

const char* clientName(Client client) {
    return client == Client::tsql ? "tsql" : "tedious";
}

fs::path tediousFolder() {
    const std::string given = environmentValue("VELM_TEDIOUS_DIR");
    return given.empty() ? fs::path("/opt/velm-deps/tedious") : fs::path(given);
}

// Why the client cannot run here, or nothing when it can.
std::optional<std::string> missingTool(Client client) {
    if (findProgram("python3").empty())
        return "python3 is not installed (it runs the scripted TDS peer)";
    if (client == Client::tsql && findProgram("tsql").empty())
        return "tsql is not installed (Debian freetds-bin; scripts/setup installs it)";
    if (client == Client::tedious) {
        if (findProgram("node").empty())
            return "node is not installed (it runs the tedious driver)";
        if (!fs::exists(tediousFolder() / "node_modules" / "tedious"))
            return "the tedious driver is not installed (scripts/setup.d/30-tedious)";
    }
    return std::nullopt;
}

struct Login {
    std::string password;
    // tsql: "off", "request" or "require"; tedious: "false" or "true".
    std::string encryption;
    std::string ca;
    std::string serverName; // tedious only: the name the certificate must carry
};

const std::vector<std::string> batches = {"SELECT * FROM types", "SELECT 1/0"};

ProgramResult runTsql(const TDSPeerProcess& peer, const Login& login, const std::string& user = "velm",
                      const std::vector<std::string>& statements = batches) {
    const fs::path config = peer.folder() / "freetds.conf";
    std::ofstream(config) << "[global]\n\ttds version = 7.4\n\tencryption = " << login.encryption
                          << "\n\tca file = " << (login.ca.empty() ? "none" : login.ca)
                          << "\n\tcheck certificate hostname = yes\n";
    std::string input;
    for (const auto& batch : statements)
        input += batch + "\ngo\n";
    input += "exit\n";
    return runProgram({"timeout", "-k", "5", "30", "tsql", "-H", "127.0.0.1", "-p", std::to_string(peer.port()), "-U",
                       user, "-P", login.password, "-D", "shop"},
                      {"FREETDSCONF=" + config.string(), "LC_ALL=C.UTF-8", "TDSDUMP="}, input);
}

std::string jsonText(const std::string& text) {
    std::string out = "\"";
    for (char c : text) {
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + "\"";
}

ProgramResult runTedious(const TDSPeerProcess& peer, const Login& login) {
    std::string options = "{\"port\": " + std::to_string(peer.port()) +
                          ", \"user\": \"velm\", \"password\": " + jsonText(login.password) +
                          ", \"database\": \"shop\", \"encrypt\": " + login.encryption + ", \"sql\": [";
    for (std::size_t i = 0; i < batches.size(); ++i)
        options += (i ? ", " : "") + jsonText(batches[i]);
    options += "]";
    if (!login.ca.empty())
        options += ", \"ca\": " + jsonText(login.ca);
    if (!login.serverName.empty())
        options += ", \"serverName\": " + jsonText(login.serverName);
    options += "}";
    return runProgram(
        {"timeout", "-k", "5", "30", "node", VELM_TEDIOUS_CLIENT_SCRIPT, tediousFolder().string(), options},
        {"NODE_NO_WARNINGS=1"});
}

ProgramResult run(Client client, const TDSPeerProcess& peer, const Login& login) {
    return client == Client::tsql ? runTsql(peer, login) : runTedious(peer, login);
}

bool hasRecord(const TDSPeerProcess& peer, const std::string& fragment) {
    for (const auto& line : peer.records())
        if (line.find(fragment) != std::string::npos)
            return true;
    return false;
}

std::string joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const auto& line : lines)
        out += line + "\n";
    return out;
}

// What each client prints for the canned rows: ordinary values, extremes, and all NULLs. tsql shows
// date and time values in its coarse default format (local time for datetimeoffset); tedious shows them
// in UTC to the millisecond and money as a double.
std::vector<std::string> expectedRows(Client client) {
    if (client == Client::tsql)
        return {
            "42\t9007199254740993\tGrüße ✓ 𝄞\tplain ascii\t12345.678901\tFeb 29 2024 01:45PM\tFeb 29 2024 01:45PM\t"
            "Feb 29 2024 12:00AM\tJan  1 1900 11:59PM\t1\t3.5\t922337203685477.5807\t"
            "6F9619FF-8B86-D011-B42D-00C04FC964FF\tdeadbeef\n",
            "-2147483648\t-9223372036854775808\t\t\t-0.000001\tJan  1 1 12:00AM\tDec 31 9999 11:59PM\t"
            "Dec 31 9999 12:00AM\tJan  1 1900 12:00AM\t0\t-1.25e-300\t-922337203685477.5808\t"
            "00000000-0000-0000-0000-000000000000\t\n",
            "NULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\n",
            "(3 rows affected)",
            "Msg 8134 (severity 16, state 1) from VELMPEER",
            "\"Divide by zero error encountered.\"",
        };
    return {
        "connected\n",
        "42\t9007199254740993\tGrüße ✓ 𝄞\tplain ascii\t12345.678901\t2024-02-29T13:45:10.123Z\t"
        "2024-02-29T17:15:10.123Z\t2024-02-29T00:00:00.000Z\t1970-01-01T23:59:59.999Z\t1\t3.5\t922337203685477.6\t"
        "6F9619FF-8B86-D011-B42D-00C04FC964FF\tdeadbeef\n",
        "-2147483648\t-9223372036854775808\t\t\t-0.000001\t0001-01-01T00:00:00.000Z\t9999-12-31T09:59:59.999Z\t"
        "9999-12-31T00:00:00.000Z\t1970-01-01T00:00:00.000Z\t0\t-1.25e-300\t-922337203685477.6\t"
        "00000000-0000-0000-0000-000000000000\t\n",
        "NULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\tNULL\n",
        "rows 3\n",
        "error 8134 Divide by zero error encountered.\n",
    };
}

struct EncryptionCase {
    Client client;
    const char* peerAnswer;     // the peer's PRELOGIN ENCRYPTION answer
    const char* clientSetting;  // the client's own encryption setting
    const char* expectedMode;   // what the peer saw: none, login (LOGIN7 only) or full
    const char* expectedClient; // the client's PRELOGIN ENCRYPTION value, as the peer recorded it
    int tlsPacketType = 0x12;   // of the packets with the peer's handshake records
};

TEST(TDSPeer, IndependentClientsLogInAndReadEveryValueTypeUnderEachEncryption) {
    const EncryptionCase cases[] = {
        {Client::tsql, "not-sup", "off", "none", "2"},
        {Client::tsql, "on", "require", "full", "1"},
        // Both sides OFF: only LOGIN7 travels in TLS, the rest is plain again.
        {Client::tsql, "off", "request", "login", "0"},
        {Client::tsql, "req", "request", "full", "0"},
        // Servers may send their handshake in packets typed as a tabular response.
        {Client::tsql, "on", "require", "full", "1", 0x04},
        {Client::tedious, "not-sup", "false", "none", "2"},
        {Client::tedious, "on", "true", "full", "1"},
        {Client::tedious, "req", "true", "full", "1"},
        {Client::tedious, "on", "true", "full", "1", 0x04},
    };
    const std::string ca = environmentValue("VELM_TEST_CA");
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(clientName(c.client)) + " against " + c.peerAnswer + " with " + c.clientSetting +
                     ", handshake packets of type " + std::to_string(c.tlsPacketType));
        const auto missing = missingTool(c.client);
        REQUIRE_OR_SKIP(!missing, *missing);
        const bool tls = std::string(c.expectedMode) != "none";
        REQUIRE_OR_SKIP(!tls || (!ca.empty() && !environmentValue("VELM_TEST_SERVER_CERT").empty()),
                        "VELM_TEST_CA and VELM_TEST_SERVER_CERT/KEY are not set (scripts/test makes them)");

        TDSPeerProcess peer(peerScriptWithTLSPacketType(c.tlsPacketType), c.peerAnswer);
        const ProgramResult result =
            run(c.client, peer, {.password = "Peer-Pass-1", .encryption = c.clientSetting, .ca = ca, .serverName = ""});
        EXPECT_EQ(result.status, 0) << result.output;
        for (const auto& expected : expectedRows(c.client))
            EXPECT_NE(result.output.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n"
                                                                       << result.output;
        const auto records = joined(peer.records());
        EXPECT_TRUE(hasRecord(peer, std::string("\"clientEncryption\": ") + c.expectedClient)) << records;
        EXPECT_TRUE(hasRecord(peer, std::string("\"mode\": \"") + c.expectedMode + "\"")) << records;
        EXPECT_EQ(hasRecord(peer, "\"event\": \"tls\", \"version\": \"TLSv1.2\""), tls) << records;
        // With TLS, LOGIN7 arrived in bare TLS records after the handshake and was read whole.
        EXPECT_TRUE(hasRecord(peer, "\"accepted\": true")) << records;
        EXPECT_TRUE(hasRecord(peer, "\"database\": \"shop\"")) << records;
    }
}

TEST(TDSPeer, IndependentClientsSeeTheLoginErrorForAWrongPassword) {
    const std::pair<Client, const char*> cases[] = {{Client::tsql, "off"}, {Client::tedious, "false"}};
    for (const auto& [client, setting] : cases) {
        SCOPED_TRACE(clientName(client));
        const auto missing = missingTool(client);
        REQUIRE_OR_SKIP(!missing, *missing);
        TDSPeerProcess peer(peerScript, "not-sup");
        const ProgramResult result =
            run(client, peer, {.password = "wrong-password", .encryption = setting, .ca = "", .serverName = ""});
        EXPECT_NE(result.output.find("Login failed for user 'velm'."), std::string::npos) << result.output;
        EXPECT_EQ(result.output.find("42\t"), std::string::npos) << result.output;
        EXPECT_TRUE(hasRecord(peer, "\"accepted\": false")) << joined(peer.records());
        EXPECT_FALSE(hasRecord(peer, "\"event\": \"batch\"")) << joined(peer.records());
    }
}

TEST(TDSPeer, IndependentClientsRefuseItsCertificateFromAnotherCAOrForAnotherName) {
    struct Case {
        Client client;
        const char* caVariable;
        const char* serverName;
    };
    const Case cases[] = {
        {Client::tsql, "VELM_TEST_OTHER_CA", ""},
        {Client::tedious, "VELM_TEST_OTHER_CA", ""},
        {Client::tedious, "VELM_TEST_CA", "wrong.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(clientName(c.client)) + " with " + c.caVariable + " " + c.serverName);
        const auto missing = missingTool(c.client);
        REQUIRE_OR_SKIP(!missing, *missing);
        const std::string ca = environmentValue(c.caVariable);
        REQUIRE_OR_SKIP(!ca.empty() && !environmentValue("VELM_TEST_SERVER_CERT").empty(),
                        std::string(c.caVariable) + " and VELM_TEST_SERVER_CERT/KEY are not set (scripts/test)");
        TDSPeerProcess peer(peerScript, "on");
        const std::string setting = c.client == Client::tsql ? "require" : "true";
        const ProgramResult result = run(
            c.client, peer, {.password = "Peer-Pass-1", .encryption = setting, .ca = ca, .serverName = c.serverName});
        EXPECT_NE(result.status, 0) << result.output;
        EXPECT_EQ(result.output.find("42\t"), std::string::npos) << result.output;
        // The peer may finish its side of the handshake before the client checks the certificate, but
        // no LOGIN7 (with its password) may follow.
        EXPECT_FALSE(hasRecord(peer, "\"event\": \"login\"")) << joined(peer.records());
    }
}

// tsql reads the rows the peer makes from their number, and sees the login errors a retrying client
// must tell apart: 40613 for the first two attempts of one login name, then a login; 18456 for a
// user whose own password is wrong.
TEST(TDSPeer, TsqlReadsGeneratedRowsAndSeesRetryableAndFinalLoginErrors) {
    const auto missing = missingTool(Client::tsql);
    REQUIRE_OR_SKIP(!missing, *missing);
    TDSPeerProcess peer(std::string(R"({"login": {"user": "velm", "password": "Peer-Pass-1"}, "users": )") +
                            busyAndPoolUsers + R"(,
      "batches": [{"sql": "SELECT * FROM generated", "reply": [
        {"result": {"columns": [{"name": "i", "type": "int"}, {"name": "b", "type": "bigint"},
                                {"name": "t", "type": "nvarchar", "length": 30},
                                {"name": "d", "type": "decimal", "precision": 18, "scale": 2},
                                {"name": "w", "type": "date"}], "generate": 1000}},
        {"done": {"count": 1000}}]}]
    })",
                        "not-sup");
    struct Case {
        const char* user;
        const char* password;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {"velm",
         "Peer-Pass-1",
         {"1\t4294967296\trow 1\t0.01\tJan  2 2000 12:00AM\n", "999\t4290672328704\trow 999\t9.99\t",
          "1000\t4294967296000\trow 1000\t10.00\tSep 27 2002 12:00AM\n(1000 rows affected)"}},
        {"busy", "any", {"Msg 40613 (severity 17, state 1)", "\"Database 'shop' is not currently available.\""}},
        {"busy", "any", {"Msg 40613 (severity 17, state 1)"}},
        {"busy", "any", {"1\t4294967296\trow 1\t"}},
        {"pool", "Peer-Pass-1", {"Msg 18456 (severity 14, state 1)", "\"Login failed for user 'pool'.\""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.user) + " / " + c.password);
        const ProgramResult result =
            runTsql(peer, {.password = c.password, .encryption = "off", .ca = "", .serverName = ""}, c.user,
                    {"SELECT * FROM generated"});
        for (const auto& expected : c.expected)
            EXPECT_NE(result.output.find(expected), std::string::npos) << "missing: " << expected << "\nin:\n"
                                                                       << result.output;
        const bool refused = c.expected.front().rfind("Msg ", 0) == 0;
        EXPECT_EQ(result.output.find("row 1\t") == std::string::npos, refused) << result.output;
    }
}

// The peer watches for an ATTENTION while it writes rows, inside TLS too: tedious cancels a long
// result after three rows, the peer cuts the reply with DONE(ATTN), and the next batch is answered.
TEST(TDSPeer, TediousCancelsALongResultInsideTLS) {
    const auto missing = missingTool(Client::tedious);
    REQUIRE_OR_SKIP(!missing, *missing);
    const std::string ca = environmentValue("VELM_TEST_CA");
    REQUIRE_OR_SKIP(!ca.empty() && !environmentValue("VELM_TEST_SERVER_CERT").empty(),
                    "VELM_TEST_CA and VELM_TEST_SERVER_CERT/KEY are not set (scripts/test makes them)");
    TDSPeerProcess peer(R"({"batches": [{"sql": "SELECT * FROM generated", "reply": [
        {"result": {"columns": [{"name": "i", "type": "int"}, {"name": "t", "type": "nvarchar", "length": 30}],
                    "generate": 2000000}},
        {"done": {"count": 2000000}}]}]})",
                        "on");
    const std::string options =
        "{\"port\": " + std::to_string(peer.port()) +
        ", \"user\": \"velm\", \"password\": \"x\", \"database\": \"shop\", \"encrypt\": true, "
        "\"ca\": " +
        jsonText(ca) + ", \"sql\": [{\"sql\": \"SELECT * FROM generated\", \"cancelAfterRows\": 3}, \"SELECT 1\"]}";
    const ProgramResult result =
        runProgram({"timeout", "-k", "5", "30", "node", VELM_TEDIOUS_CLIENT_SCRIPT, tediousFolder().string(), options},
                   {"NODE_NO_WARNINGS=1"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("connected\n1\trow 1\n2\trow 2\n3\trow 3\ncancelled\nrows 0\n"), std::string::npos)
        << result.output;
    EXPECT_TRUE(hasRecord(peer, "\"event\": \"tls\"")) << joined(peer.records());
    EXPECT_TRUE(hasRecord(peer, "\"event\": \"attention\", \"whileReplying\": true")) << joined(peer.records());
}

// A parameterised request reaches the peer as an sp_executesql RPC: the peer matches its statement
// against the script, answers as a procedure does, and records every parameter as it arrived, a long
// text (sent in chunks, length unknown up front) and a NULL included.
TEST(TDSPeer, TediousParameterisedQueryIsAnsweredAsAnRPCWithItsParametersRecorded) {
    const auto missing = missingTool(Client::tedious);
    REQUIRE_OR_SKIP(!missing, *missing);
    TDSPeerProcess peer(R"({
      "login": {"user": "velm", "password": "Peer-Pass-1"},
      "batches": [{"sqlRegex": "SELECT id, name FROM items WHERE id = @id.*", "reply": [
        {"result": {"columns": [{"name": "id", "type": "int"}, {"name": "name", "type": "nvarchar", "length": 20}],
                    "rows": [[7, "lamp ✓"], [8, null]]}},
        {"done": {"count": 2}}]}]
    })",
                        "not-sup");
    const std::string statement = "SELECT id, name FROM items WHERE id = @id AND label = @label OR note = @note "
                                  "OR body = @body";
    const std::string longText(5000, 'x');
    const std::string options =
        "{\"port\": " + std::to_string(peer.port()) +
        ", \"user\": \"velm\", \"password\": \"Peer-Pass-1\", \"database\": \"shop\", \"encrypt\": false, "
        "\"sql\": [{\"sql\": " +
        jsonText(statement) +
        ", \"params\": [{\"name\": \"id\", \"type\": \"Int\", \"value\": -2147483648}, "
        "{\"name\": \"label\", \"type\": \"NVarChar\", \"value\": \"Grüße 𝄞\"}, "
        "{\"name\": \"note\", \"type\": \"NVarChar\", \"value\": null}, "
        "{\"name\": \"body\", \"type\": \"NVarChar\", \"value\": \"" +
        longText + "\"}]}, {\"sql\": \"SELECT 2\", \"params\": []}]}";
    const ProgramResult result =
        runProgram({"timeout", "-k", "5", "30", "node", VELM_TEDIOUS_CLIENT_SCRIPT, tediousFolder().string(), options},
                   {"NODE_NO_WARNINGS=1"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_NE(result.output.find("connected\n7\tlamp ✓\n8\tNULL\nrows 2\n"), std::string::npos) << result.output;

    const auto records = joined(peer.records());
    EXPECT_TRUE(
        hasRecord(peer, "\"event\": \"rpc\", \"procedure\": \"sp_executesql\", \"sql\": " + jsonText(statement)))
        << records;
    const std::string expectedParameters[] = {
        "{\"name\": \"@statement\", \"output\": false, \"type\": \"nvarchar\", \"value\": " + jsonText(statement) + "}",
        "{\"name\": \"@id\", \"output\": false, \"type\": \"int\", \"value\": -2147483648}",
        // Records are JSON with non-ASCII characters escaped (𝄞 as its surrogate pair).
        "{\"name\": \"@label\", \"output\": false, \"type\": \"nvarchar\", "
        "\"value\": \"Gr\\u00fc\\u00dfe \\ud834\\udd1e\"}",
        "{\"name\": \"@note\", \"output\": false, \"type\": \"nvarchar\", \"value\": null}",
        "{\"name\": \"@body\", \"output\": false, \"type\": \"nvarchar\", \"value\": \"" + longText + "\"}",
    };
    for (const auto& expected : expectedParameters)
        EXPECT_TRUE(hasRecord(peer, expected)) << "missing: " << expected << "\nin:\n" << records;
    // The declarations name each parameter with its type.
    EXPECT_TRUE(hasRecord(peer,
                          "\"name\": \"@params\", \"output\": false, \"type\": \"nvarchar\", \"value\": \"@id int, "
                          "@label nvarchar("))
        << records;
    // An unscripted statement gets the default reply, and the connection still serves the next request.
    EXPECT_NE(result.output.find("rows 0\n"), std::string::npos) << result.output;
}

// An xml column travels as a partially length-prefixed UTF-16 value; an independent driver reads back
// the document, an empty one and a NULL. (tedious knows no json columns, so those are checked only by
// the library's own decoder.)
TEST(TDSPeer, TediousReadsXmlColumns) {
    const auto missing = missingTool(Client::tedious);
    REQUIRE_OR_SKIP(!missing, *missing);
    TDSPeerProcess peer(R"({
      "login": {"user": "velm", "password": "Peer-Pass-1"},
      "batches": [{"sql": "SELECT x", "reply": [
        {"result": {"columns": [{"name": "x", "type": "xml"}], "rows": [["<a k=\"v\">Grüße 𝄞</a>"], [""], [null]]}},
        {"done": {"count": 3}}]}]
    })",
                        "not-sup");
    const std::string options = "{\"port\": " + std::to_string(peer.port()) +
                                ", \"user\": \"velm\", \"password\": \"Peer-Pass-1\", \"database\": \"shop\", "
                                "\"encrypt\": false, \"sql\": [\"SELECT x\"]}";
    const ProgramResult result =
        runProgram({"timeout", "-k", "5", "30", "node", VELM_TEDIOUS_CLIENT_SCRIPT, tediousFolder().string(), options},
                   {"NODE_NO_WARNINGS=1"});
    EXPECT_EQ(result.status, 0) << result.output;
    EXPECT_EQ(result.output, "connected\n<a k=\"v\">Grüße 𝄞</a>\n\nNULL\nrows 3\n");
}

} // namespace
} // namespace zezuzu::test
