/*
 * Checks how a saved connection turns its fields into endpoint text, how the older names reach the
 * current fields, which file paths are refused, what equality notices and how enumerations read
 * raw values. Most tests start from one profile with nearly every address field filled, so the
 * expected text shows which fields a driver uses and which it ignores. Each test builds its own
 * connections, and no state passes between tests.
 */
#include "Model/SavedConnection.h"

#include "Base/VelmError.h"
#include "Model/DriverCatalogue.h"

#include <gtest/gtest.h>

using namespace velm;
using D = DatabaseDriver;

namespace {

SavedConnection profile(D driver) {
    SavedConnection c;
    c.driver = driver;
    c.user = "ann";
    c.host = "db.example";
    c.port = 6000;
    c.databaseName = "shop";
    c.filePath = "/data/shop.db";
    c.httpURL = "https://h.example/x";
    c.cloudflareDatabaseID = "abc";
    c.gcpProjectID = "proj";
    c.awsRegion = "eu-west-1";
    return c;
}

// The change must take its argument by reference, as it edits the local copy that is then
// returned. A change taking it by value would be lost, and the case would test the plain profile.
template <class Change> SavedConnection changed(D driver, Change change) {
    SavedConnection c = profile(driver);
    change(c);
    return c;
}

} // namespace

TEST(SavedConnection, EndpointByDriver) {
    struct Case {
        const char* name;
        SavedConnection connection;
        std::string endpoint;
    };
    // In the network form an empty part takes its separator with it: no user means no "@", no
    // database no "/". Snowflake keeps the "@" even with an empty user, and puts the URL where the
    // empty host would stand. Other fallbacks are BigQuery's project from the user, DynamoDB's
    // region from the host, and MongoDB's network form when its URI is only blanks. A port is
    // printed as it stands, even -1.
    const Case cases[] = {
        {"network form", profile(D::postgresql), "ann@db.example:6000/shop"},
        {"network form without user and database",
         changed(D::postgresql, [](auto& c) { c.user = c.databaseName = ""; }), "db.example:6000"},
        {"oracle names the database once", profile(D::oracle), "ann@db.example:6000/shop"},
        {"negative port", changed(D::mysql, [](auto& c) { c.port = -1; }), "ann@db.example:-1/shop"},
        {"blank user still counts", changed(D::mysql, [](auto& c) { c.user = " "; }), " @db.example:6000/shop"},
        {"sqlite file", profile(D::sqlite), "/data/shop.db"},
        {"duckdb file", profile(D::duckdb), "/data/shop.db"},
        {"libsql url", profile(D::libsql), "https://h.example/x"},
        {"clickhouse url", profile(D::clickhouse), "https://h.example/x"},
        {"d1", profile(D::d1), "d1:abc"},
        {"d1 without database", changed(D::d1, [](auto& c) { c.cloudflareDatabaseID = ""; }), "d1:"},
        {"redis index", profile(D::valkey), "ann@db.example:6000#shop"},
        {"redis without user or index", changed(D::redis, [](auto& c) { c.user = c.databaseName = ""; }),
         "db.example:6000"},
        {"mongodb uri trimmed", changed(D::mongodb, [](auto& c) { c.httpURL = " \tmongodb://h/x\n"; }),
         "mongodb://h/x"},
        {"mongodb blank uri", changed(D::mongodb, [](auto& c) { c.httpURL = "  "; }), "ann@db.example:6000/shop"},
        {"search url", profile(D::opensearch), "https://h.example/x"},
        {"snowflake", profile(D::snowflake), "ann@db.example/shop"},
        {"snowflake account from url", changed(D::snowflake, [](auto& c) { c.user = c.host = ""; }),
         "@https://h.example/x/shop"},
        {"bigquery", profile(D::bigquery), "bigquery:proj/shop"},
        {"bigquery project from user",
         changed(D::bigquery, [](auto& c) { c.gcpProjectID = c.databaseName = ""; }), "bigquery:ann"},
        {"dynamodb", profile(D::dynamodb), "dynamodb://eu-west-1"},
        {"dynamodb region from host", changed(D::dynamodb, [](auto& c) { c.awsRegion = ""; }),
         "dynamodb://db.example"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.connection.endpoint(), c.endpoint);
    }
}

TEST(SavedConnection, LegacyNamesMapOntoTheCurrentFields) {
    SavedConnection mysql = profile(D::mysql);
    EXPECT_EQ(mysql.path(), mysql.endpoint());
    // The two halves of the old name are not symmetric: path() gives the endpoint, while setPath()
    // writes filePath. For a MySQL profile the written path is therefore stored but does not show
    // in the endpoint.
    mysql.setPath("/elsewhere");
    EXPECT_EQ(mysql.filePath, "/elsewhere");
    EXPECT_EQ(mysql.endpoint(), "ann@db.example:6000/shop");
    mysql.setStartupSQL("SET x = 1");
    EXPECT_EQ(mysql.bootstrapSQL, "SET x = 1");
    EXPECT_EQ(mysql.startupSQL(), "SET x = 1");

    Date when = std::chrono::system_clock::now();
    UUID id = UUID::random();
    SavedConnection legacy = SavedConnection::legacy(id, "shop", "/data/shop.db", "PRAGMA x", when);
    EXPECT_EQ(legacy.id, id);
    EXPECT_EQ(legacy.driver, D::sqlite);
    EXPECT_EQ(legacy.endpoint(), "/data/shop.db");
    EXPECT_EQ(legacy.path(), "/data/shop.db");
    EXPECT_EQ(legacy.bootstrapSQL, "PRAGMA x");
    // Network fields hold usable values even in a file connection; the endpoint above shows that
    // SQLite ignores them.
    EXPECT_EQ(legacy.host, "127.0.0.1");
    EXPECT_EQ(legacy.port, 5432);
    EXPECT_EQ(legacy.passwordStorage, PasswordStorage::keychain);
    EXPECT_EQ(legacy.sslMode, SSLMode::prefer);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(legacy.ssh, (SSHSettings{false, "", 22, "", ""}));
    EXPECT_EQ(legacy.createdAt, when);
}

TEST(SavedConnection, AFilePathThatIsNotUTF8IsRefusedWhereItEnters) {
    const std::string refusal = "The file path is not valid UTF-8, so it cannot be kept in a connection. "
                                "Rename the file or its folder and try again.";
    // Three ways to break UTF-8: E9 opens a three-byte sequence but a period follows, FF can occur
    // nowhere, and C3 needs one more byte where the text ends.
    for (const std::string path : {"/data/caf\xE9.db", "/data/\xFF", "/data/cut\xC3"}) {
        SCOPED_TRACE(path);
        try {
            SavedConnection::legacy(UUID::random(), "x", path, "", std::chrono::system_clock::now());
            // Reached only when nothing was thrown. It records the failure and lets the loop go on
            // to the next path.
            ADD_FAILURE() << "accepted by legacy";
        } catch (const VelmError& error) {
            EXPECT_EQ(error.text(), refusal);
        }
        SavedConnection profile;
        // A known value is set first, so the check after the throw proves that a refused path
        // leaves the old one in place.
        profile.filePath = "/kept.db";
        EXPECT_THROW(profile.setPath(path), VelmError);
        EXPECT_EQ(profile.filePath, "/kept.db");
    }
    SavedConnection profile;
    // Valid multi-byte characters and a space are kept byte for byte.
    profile.setPath("/data/café ☕.db");
    EXPECT_EQ(profile.filePath, "/data/café ☕.db");
}

TEST(SavedConnection, EqualityCoversEveryField) {
    SavedConnection a = profile(D::postgresql);
    SavedConnection b = a;
    EXPECT_EQ(a, b);
    // A step this small would be missed by a comparison that rounds times to seconds or
    // milliseconds.
    b.createdAt += std::chrono::nanoseconds(1);
    EXPECT_NE(a, b);
    // Starting again from a means that each inequality rests on one changed field alone.
    b = a;
    b.disableNamedPreparedStatements = true;
    EXPECT_NE(a, b);
    b = a;
    b.ssh.identityFile = "k";
    EXPECT_NE(a, b);
    EXPECT_EQ(a.capabilities(), capabilities(D::postgresql));
    EXPECT_FALSE(profile(D::redshift).capabilities().supportsTransactions);
}

TEST(SavedConnection, EnumerationsReadOnlyTheirExactRawValues) {
    EXPECT_EQ(fromRawValue<D>("sqlite"), D::sqlite);
    EXPECT_EQ(fromRawValue<D>("oracle"), D::oracle);
    // Neither case nor surrounding blanks are forgiven, and empty text gives no value instead of a
    // default.
    for (const char* bad : {"SQLite", "PostgreSQL", " postgresql", "postgresql ", ""})
        EXPECT_EQ(fromRawValue<D>(bad), std::nullopt) << bad;
    EXPECT_EQ(fromRawValue<SSLNegotiation>("postgresql"), std::nullopt);
    // This is the title of verifyFull, not its raw value, so text shown to the user does not read
    // back.
    EXPECT_EQ(fromRawValue<SSLMode>("VERIFY-FULL"), std::nullopt);
    EXPECT_EQ(fromRawValue<SSLMode>("verifyFull"), SSLMode::verifyFull);
    EXPECT_EQ(title(SSLMode::verifyFull), "VERIFY-FULL");
    EXPECT_EQ(fromRawValue<SafeMode>("alertWrites"), SafeMode::alertWrites);
    EXPECT_EQ(shortTitle(SafeMode::safeWrites), "Password for changes");
    EXPECT_EQ(title(PasswordStorage::ask), "Ask every time");
    auto drivers = allCases<D>();
    // Stops the test on a wrong count, before the indexing below could read past the end. The
    // positions checked next pin the order of the list too.
    ASSERT_EQ(drivers.size(), 26u);
    EXPECT_EQ(drivers.front(), D::sqlite);
    EXPECT_EQ(drivers[8], D::duckdb);
    EXPECT_EQ(drivers.back(), D::oracle);
    EXPECT_EQ(allCases<StatusColor>().back(), StatusColor::pink);
}
