/*
 * Checks how connection profiles are read from JSON and written back. Reading fills in defaults
 * for absent keys, accepts two older key names, and reports a bad value with a
 * ProfileDecodingError whose coding path says where it is. Writing uses the current key names
 * only, so a profile read from older keys comes out in the current form. The last test sends a
 * fully populated profile through both directions.
 */
#include "Model/SavedConnectionJSON.h"

#include "Base/Date.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

using namespace velm;
using json = nlohmann::json;

TEST(SavedConnectionJSON, OnlyTheNameIsRequired) {
    // A profile without createdAt gets the time of reading, so the call is enclosed by two clock
    // readings. The checks allow equality because the clock may not advance between them.
    Date before = std::chrono::system_clock::now();
    // Null counts as missing: ssh and loadSystemSchemas take their defaults here instead of
    // failing.
    json object = json::parse(R"({"name": "x", "ssh": null, "loadSystemSchemas": null, "unknown": [1, 2]})");
    SavedConnection c = profileFromJSON(object);
    Date after = std::chrono::system_clock::now();
    EXPECT_EQ(c.name, "x");
    EXPECT_EQ(c.driver, DatabaseDriver::sqlite);
    EXPECT_EQ(c.statusColor, StatusColor::green);
    EXPECT_EQ(c.safeMode, SafeMode::silent);
    EXPECT_EQ(c.host, "127.0.0.1");
    EXPECT_EQ(c.port, 0); // sqlite's own default, not the legacy 5432
    EXPECT_EQ(c.passwordStorage, PasswordStorage::keychain);
    EXPECT_EQ(c.sslMode, SSLMode::prefer);
    EXPECT_EQ(c.sslNegotiation, SSLNegotiation::postgres);
    EXPECT_EQ(c.ssh, (SSHSettings{false, "", 22, "", ""}));
    EXPECT_FALSE(c.loadSystemSchemas);
    for (const std::string* text : {&c.tag, &c.filePath, &c.user, &c.databaseName, &c.httpURL, &c.bootstrapSQL,
                                    &c.schemaName, &c.tlsServerName, &c.serverPublicKeyPath})
        EXPECT_EQ(*text, "");
    EXPECT_GE(c.createdAt, before);
    EXPECT_LE(c.createdAt, after);
    // Without an "id" every reading makes up a new one.
    EXPECT_NE(c.id, profileFromJSON(object).id);
    EXPECT_NE(c.id, UUID());
    // Unknown keys are not written back.
    EXPECT_FALSE(profileJSON(c).contains("unknown"));
}

TEST(SavedConnectionJSON, MissingPortComesFromTheDriver) {
    struct Case {
        std::string object;
        std::int64_t port;
    };
    // A port that is given wins over the driver's default, and null counts as not given. 5432.0 is
    // accepted because it is a whole number; 1.5 is refused in the error test below.
    const Case cases[] = {
        {R"({"name": "x", "driver": "postgresql"})", 5432},
        {R"({"name": "x", "driver": "redshift"})", 5439},
        {R"({"name": "x", "driver": "mongodb", "port": null})", 27017},
        {R"({"name": "x", "driver": "redshift", "port": 15439})", 15439},
        {R"({"name": "x", "port": 7})", 7},
        {R"({"name": "x", "port": 5432.0})", 5432},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        EXPECT_EQ(profileFromJSON(json::parse(c.object)).port, c.port);
    }
}

TEST(SavedConnectionJSON, OlderKeysStandInOnlyWhenTheCurrentOnesAreMissing) {
    struct Case {
        std::string object;
        std::string filePath;
        std::string bootstrapSQL;
    };
    // Presence decides, not content: an empty filePath still wins over path, while a null one lets
    // path stand in.
    const Case cases[] = {
        {R"({"name": "x", "path": "/old.db", "startupSQL": "PRAGMA a"})", "/old.db", "PRAGMA a"},
        {R"({"name": "x", "path": "/old.db", "filePath": "", "startupSQL": "PRAGMA a", "bootstrapSQL": ""})", "",
         ""},
        {R"({"name": "x", "path": "/old.db", "filePath": null, "startupSQL": "a", "bootstrapSQL": null})", "/old.db",
         "a"},
        // The older key is not even looked at when the current one is there.
        {R"({"name": "x", "path": 5, "filePath": "/new.db", "startupSQL": false, "bootstrapSQL": "b"})", "/new.db",
         "b"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        SavedConnection read = profileFromJSON(json::parse(c.object));
        EXPECT_EQ(read.filePath, c.filePath);
        EXPECT_EQ(read.bootstrapSQL, c.bootstrapSQL);
        // Values taken from the older keys are written under the current names and the older names
        // disappear, so the next reading no longer needs the fallback.
        json written = profileJSON(read);
        EXPECT_EQ(written["filePath"], c.filePath);
        EXPECT_EQ(written["bootstrapSQL"], c.bootstrapSQL);
        EXPECT_FALSE(written.contains("path"));
        EXPECT_FALSE(written.contains("startupSQL"));
    }
}

TEST(SavedConnectionJSON, BadValuesFailTheReadingWithTheirPath) {
    struct Case {
        std::string object;
        std::string path;
    };
    // Enum names must match exactly: "PostgreSQL" and "postgres" fail where "postgresql" is read.
    // 18446744073709551615 is 2^64 - 1, too large for a signed 64-bit port. A null ssh means
    // defaults, but an ssh object must bring its own fields, so an empty one fails at ssh.enabled.
    // createdAt takes neither fractions of a second nor numbers.
    const Case cases[] = {
        {R"({"driver": "postgresql"})", "name"},
        {R"({"name": null})", "name"},
        {R"({"name": 5})", "name"},
        {R"({"name": "x", "driver": "PostgreSQL"})", "driver"},
        {R"({"name": "x", "driver": "postgres"})", "driver"},
        {R"({"name": "x", "statusColor": "Green"})", "statusColor"},
        {R"({"name": "x", "sslMode": "VERIFY-FULL"})", "sslMode"},
        {R"({"name": "x", "id": "not-a-uuid"})", "id"},
        {R"({"name": "x", "port": "5432"})", "port"},
        {R"({"name": "x", "port": 1.5})", "port"},
        {R"({"name": "x", "port": 18446744073709551615})", "port"},
        {R"({"name": "x", "loadSystemSchemas": "true"})", "loadSystemSchemas"},
        {R"({"name": "x", "tag": 1})", "tag"},
        {R"({"name": "x", "ssh": "on"})", "ssh"},
        {R"({"name": "x", "ssh": {}})", "ssh.enabled"},
        {R"({"name": "x", "ssh": {"enabled": true, "host": "h", "port": 22, "user": "u"}})", "ssh.identityFile"},
        {R"({"name": "x", "ssh": {"enabled": true, "host": "h", "port": "22", "user": "u", "identityFile": ""}})",
         "ssh.port"},
        {R"({"name": "x", "createdAt": "yesterday"})", "createdAt"},
        {R"({"name": "x", "createdAt": "2024-05-01T12:00:00.250Z"})", "createdAt"},
        {R"({"name": "x", "createdAt": 7})", "createdAt"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.object);
        try {
            // ADD_FAILURE records the failure without throwing, so a reading that wrongly succeeds
            // is reported and the loop goes on to the next case.
            profileFromJSON(json::parse(c.object));
            ADD_FAILURE() << "read without error";
        } catch (const ProfileDecodingError& e) {
            EXPECT_EQ(e.codingPath(), c.path) << e.what();
        }
    }
    // One bad profile fails the whole array, and the error says which one.
    try {
        // Indexes count from zero, so the bad driver of the second profile is reported under [1].
        profilesFromJSON(json::parse(R"([{"name": "a"}, {"name": "b", "driver": "nosql"}])"));
        ADD_FAILURE() << "read without error";
    } catch (const ProfileDecodingError& e) {
        EXPECT_EQ(e.codingPath(), "[1].driver");
    }
    // A single profile object is not accepted in place of an array.
    EXPECT_THROW(profilesFromJSON(json::parse(R"({"name": "a"})")), ProfileDecodingError);
}

TEST(SavedConnectionJSON, WritesEveryFieldAndReadsItBack) {
    // Nearly all fields get a value other than their default, so one that is dropped in either
    // direction shows up in the final comparison.
    SavedConnection c;
    c.id = UUID::random();
    c.name = "Prod / eu";
    c.driver = DatabaseDriver::cockroachdb;
    c.statusColor = StatusColor::pink;
    c.tag = "prod";
    c.safeMode = SafeMode::safeWrites;
    c.filePath = "";
    c.host = "db";
    c.port = 26257;
    c.user = "root";
    c.databaseName = "defaultdb";
    c.passwordStorage = PasswordStorage::ask;
    c.sslMode = SSLMode::verifyFull;
    c.sslNegotiation = SSLNegotiation::direct;
    c.sslKeyPath = "/k";
    c.sslCertPath = "/c";
    c.sslCAPath = "/ca";
    c.serverPublicKeyPath = "/server-key.pem";
    c.loadSystemSchemas = true;
    c.disableChannelBinding = true;
    c.tlsServerName = "tls";
    c.disableNamedPreparedStatements = true;
    c.httpURL = "u";
    c.cloudflareAccountID = "a";
    c.cloudflareDatabaseID = "d";
    c.snowflakeWarehouse = "w";
    c.snowflakeRole = "r";
    c.awsRegion = "eu";
    c.gcpProjectID = "g";
    c.schemaName = "s";
    c.ssh = SSHSettings{true, "bastion", 2222, "me", "~/.ssh/id"};
    c.bootstrapSQL = "SET x = 1";
    // The 999 ms show that writing cuts the fraction off: rounding would give 12:00:01.
    c.createdAt = std::chrono::sys_days{std::chrono::year{2024} / 5 / 1} + std::chrono::hours{12} +
                  std::chrono::milliseconds{999};

    json written = profileJSON(c);
    // The count covers top-level keys, with ssh as one. A new field in the written profile has to
    // raise this number.
    EXPECT_EQ(written.size(), 33u);
    EXPECT_EQ(written["serverPublicKeyPath"], "/server-key.pem");
    EXPECT_EQ(written["id"], c.id.uuidString());
    EXPECT_EQ(written["driver"], "cockroachdb");
    EXPECT_EQ(written["createdAt"], "2024-05-01T12:00:00Z");
    EXPECT_EQ(written["ssh"], json::parse(R"({"enabled": true, "host": "bastion", "port": 2222, "user": "me",
                                              "identityFile": "~/.ssh/id"})"));

    SavedConnection read = profileFromJSON(written);
    EXPECT_NE(read, c); // the date kept whole seconds only
    // Cutting the original to whole seconds removes the one expected difference, so whatever still
    // differs was lost on the way.
    c.createdAt = std::chrono::floor<std::chrono::seconds>(c.createdAt);
    EXPECT_EQ(read, c);
}
