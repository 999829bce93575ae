/*
 * Converts saved connections to JSON and back. Writing emits each field under a fixed key, with
 * enumerations as their raw strings. Reading goes through ObjectReader, which checks types and
 * throws a ProfileDecodingError naming the place of the fault, such as "[2].ssh.port". On reading,
 * a profile's name is required and its other top-level keys fall back to defaults when absent or
 * null, whereas a value of the wrong type is an error. The key strings in profileJSON and
 * profileFromJSON must stay in step, or a field would be lost on reload.
 */
#include "Model/SavedConnectionJSON.h"

#include "Base/Date.h"
#include "Model/DriverCatalogue.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <limits>

namespace velm {
namespace {

using json = nlohmann::json;

const char* typeName(const json& value) {
    return value.type_name();
}

// Reads the keys of one object, naming the failing key in any error.
class ObjectReader {
public:
    // An empty path stands for the top level. A non-object is refused here, so the lookups below
    // can rely on having an object.
    ObjectReader(const json& object, std::string path) : object_(object), path_(std::move(path)) {
        if (!object_.is_object())
            throw ProfileDecodingError(path_, std::string("expected an object, found ") + typeName(object_) + ".");
    }

    // The value of `key`, or null when the key is absent or holds null.
    const json* present(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end() || it->is_null())
            return nullptr;
        // Points into the JSON object, so it is good only while that object is alive and
        // unchanged.
        return &*it;
    }

    // The strict counterpart of present(): an absent key and a null value both throw, each with
    // its own message.
    const json& required(const char* key) const {
        auto it = object_.find(key);
        if (it == object_.end())
            throw ProfileDecodingError(pathOf(key), "the key is missing.");
        if (it->is_null())
            throw ProfileDecodingError(pathOf(key), "expected a value, found null.");
        return *it;
    }

    // The key serves only the error text; the caller has already looked up the value.
    std::string textValue(const json& value, const char* key) const {
        if (!value.is_string())
            throw typeMismatch(key, "a string", value);
        return value.get<std::string>();
    }

    // The fallback covers an absent or null key only. A tag of 5 does not become empty text: it
    // throws "expected a string, found number."
    std::string text(const char* key, std::string fallback = {}) const {
        const json* value = present(key);
        return value ? textValue(*value, key) : std::move(fallback);
    }

    bool booleanValue(const json& value, const char* key) const {
        if (!value.is_boolean())
            throw typeMismatch(key, "a boolean", value);
        return value.get<bool>();
    }

    bool boolean(const char* key) const {
        const json* value = present(key);
        return value ? booleanValue(*value, key) : false;
    }

    std::int64_t integerValue(const json& value, const char* key) const {
        if (value.is_number_integer()) {
            // The library reports unsigned numbers as integers too. 9223372036854775808 is one
            // more than int64 can hold and would turn negative in the conversion, so it is refused
            // first.
            if (value.is_number_unsigned() &&
                value.get<std::uint64_t>() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
                throw ProfileDecodingError(pathOf(key), "the number does not fit a 64-bit integer.");
            return value.get<std::int64_t>();
        }
        if (value.is_number_float()) {
            // 5432.0 is still the integer 5432; 5432.5 or 1e30 is not an integer at all.
            double d = value.get<double>();
            // The upper bound is exclusive because 2^63 itself does not fit, while -2^63 does. The
            // range test must come before the cast, which is undefined for values out of range.
            if (std::trunc(d) == d && d >= -9223372036854775808.0 && d < 9223372036854775808.0)
                return static_cast<std::int64_t>(d);
            throw ProfileDecodingError(pathOf(key), "the number is not a 64-bit integer.");
        }
        throw typeMismatch(key, "an integer", value);
    }

    // An unknown string throws and does not fall back, so a misspelt driver is reported and not
    // read as sqlite.
    template <class E> E enumeration(const char* key, E fallback) const {
        const json* value = present(key);
        if (!value)
            return fallback;
        std::string raw = textValue(*value, key);
        if (std::optional<E> e = fromRawValue<E>(raw))
            return *e;
        throw ProfileDecodingError(pathOf(key), "\"" + raw + "\" is not a valid value.");
    }

    // With path "[2].ssh" the key "port" gives "[2].ssh.port"; at the top level it is just "port".
    std::string pathOf(const char* key) const { return path_.empty() ? key : path_ + "." + key; }

private:
    // Returns the exception for the caller to throw, which keeps the throw visible as the end of
    // that branch.
    ProfileDecodingError typeMismatch(const char* key, const char* expected, const json& found) const {
        return ProfileDecodingError(pathOf(key), std::string("expected ") + expected + ", found " + typeName(found) + ".");
    }

    // Held by reference: the JSON must outlive the reader, so a temporary must not be passed and
    // kept.
    const json& object_;
    std::string path_;
};

// Once an ssh object is present, all five of its keys are required; the member defaults of
// SSHSettings do not fill gaps here.
SSHSettings sshFromJSON(const json& object, const std::string& path) {
    ObjectReader reader(object, path);
    SSHSettings ssh;
    ssh.enabled = reader.booleanValue(reader.required("enabled"), "enabled");
    ssh.host = reader.textValue(reader.required("host"), "host");
    ssh.port = reader.integerValue(reader.required("port"), "port");
    ssh.user = reader.textValue(reader.required("user"), "user");
    ssh.identityFile = reader.textValue(reader.required("identityFile"), "identityFile");
    return ssh;
}

} // namespace

// The base class is initialised before codingPath_, so the message is built while the parameter
// still holds its text; only then is it moved.
ProfileDecodingError::ProfileDecodingError(std::string codingPath, const std::string& problem)
    : std::runtime_error("A saved connection could not be read at " + (codingPath.empty() ? "the top" : codingPath) +
                         ": " + problem),
      codingPath_(std::move(codingPath)) {}

// Writes the current key names only: an older "path" or "startupSQL" comes back out as "filePath"
// or "bootstrapSQL". Secrets are not in the record, so none are written.
json profileJSON(const SavedConnection& c) {
    json o = json::object();
    o["id"] = c.id.uuidString();
    o["name"] = c.name;
    o["driver"] = rawValue(c.driver);
    o["statusColor"] = rawValue(c.statusColor);
    o["tag"] = c.tag;
    o["safeMode"] = rawValue(c.safeMode);
    o["filePath"] = c.filePath;
    o["host"] = c.host;
    o["port"] = c.port;
    o["user"] = c.user;
    o["databaseName"] = c.databaseName;
    o["passwordStorage"] = rawValue(c.passwordStorage);
    o["sslMode"] = rawValue(c.sslMode);
    o["sslNegotiation"] = rawValue(c.sslNegotiation);
    o["sslKeyPath"] = c.sslKeyPath;
    o["sslCertPath"] = c.sslCertPath;
    o["sslCAPath"] = c.sslCAPath;
    o["serverPublicKeyPath"] = c.serverPublicKeyPath;
    o["loadSystemSchemas"] = c.loadSystemSchemas;
    o["disableChannelBinding"] = c.disableChannelBinding;
    o["tlsServerName"] = c.tlsServerName;
    o["disableNamedPreparedStatements"] = c.disableNamedPreparedStatements;
    o["httpURL"] = c.httpURL;
    o["cloudflareAccountID"] = c.cloudflareAccountID;
    o["cloudflareDatabaseID"] = c.cloudflareDatabaseID;
    o["snowflakeWarehouse"] = c.snowflakeWarehouse;
    o["snowflakeRole"] = c.snowflakeRole;
    o["awsRegion"] = c.awsRegion;
    o["gcpProjectID"] = c.gcpProjectID;
    o["schemaName"] = c.schemaName;
    // The library turns a braced list into an object when each element is a pair starting with a
    // string, as here.
    o["ssh"] = {{"enabled", c.ssh.enabled},
                {"host", c.ssh.host},
                {"port", c.ssh.port},
                {"user", c.ssh.user},
                {"identityFile", c.ssh.identityFile}};
    o["bootstrapSQL"] = c.bootstrapSQL;
    o["createdAt"] = iso8601String(c.createdAt);
    return o;
}

// Any error leaves by exception, so no half-filled profile is returned.
SavedConnection profileFromJSON(const json& object, const std::string& codingPath) {
    ObjectReader r(object, codingPath);
    SavedConnection c;
    if (const json* id = r.present("id")) {
        std::string text = r.textValue(*id, "id");
        std::optional<UUID> uuid = UUID::parse(text);
        if (!uuid)
            throw ProfileDecodingError(r.pathOf("id"), "\"" + text + "\" is not a UUID.");
        c.id = *uuid;
    } else {
        // A profile without an id gets a new one on each read. Since secrets are kept under the
        // id, the result must be saved for the id to stay the same.
        c.id = UUID::random();
    }
    c.name = r.textValue(r.required("name"), "name");
    // Must be read before the port, whose default depends on it.
    c.driver = r.enumeration("driver", DatabaseDriver::sqlite);
    c.statusColor = r.enumeration("statusColor", StatusColor::green);
    c.tag = r.text("tag");
    c.safeMode = r.enumeration("safeMode", SafeMode::silent);
    // "path" is the older name; it is not looked at when "filePath" is there.
    c.filePath = r.present("filePath") ? r.text("filePath") : r.text("path");
    c.host = r.text("host", "127.0.0.1");
    const json* port = r.present("port");
    // The catalogue's port for this driver replaces the member default of 5432, which would suit
    // only some drivers.
    c.port = port ? r.integerValue(*port, "port") : defaultPort(c.driver);
    c.user = r.text("user");
    c.databaseName = r.text("databaseName");
    c.passwordStorage = r.enumeration("passwordStorage", PasswordStorage::keychain);
    c.sslMode = r.enumeration("sslMode", SSLMode::prefer);
    c.sslNegotiation = r.enumeration("sslNegotiation", SSLNegotiation::postgres);
    c.sslKeyPath = r.text("sslKeyPath");
    c.sslCertPath = r.text("sslCertPath");
    c.sslCAPath = r.text("sslCAPath");
    c.serverPublicKeyPath = r.text("serverPublicKeyPath");
    c.loadSystemSchemas = r.boolean("loadSystemSchemas");
    c.disableChannelBinding = r.boolean("disableChannelBinding");
    c.tlsServerName = r.text("tlsServerName");
    c.disableNamedPreparedStatements = r.boolean("disableNamedPreparedStatements");
    c.httpURL = r.text("httpURL");
    c.cloudflareAccountID = r.text("cloudflareAccountID");
    c.cloudflareDatabaseID = r.text("cloudflareDatabaseID");
    c.snowflakeWarehouse = r.text("snowflakeWarehouse");
    c.snowflakeRole = r.text("snowflakeRole");
    c.awsRegion = r.text("awsRegion");
    c.gcpProjectID = r.text("gcpProjectID");
    c.schemaName = r.text("schemaName");
    // Without an ssh object the tunnel is off, with port 22 and empty texts. The extended path
    // makes nested errors read like "[0].ssh.host".
    if (const json* ssh = r.present("ssh"))
        c.ssh = sshFromJSON(*ssh, r.pathOf("ssh"));
    else
        c.ssh = SSHSettings{};
    // "startupSQL" is the fallback key. An empty "bootstrapSQL" still counts as present and wins
    // over it.
    c.bootstrapSQL = r.present("bootstrapSQL") ? r.text("bootstrapSQL") : r.text("startupSQL");
    if (const json* created = r.present("createdAt")) {
        std::string text = r.textValue(*created, "createdAt");
        std::optional<Date> date = parseISO8601(text);
        if (!date)
            throw ProfileDecodingError(r.pathOf("createdAt"), "\"" + text + "\" is not an ISO 8601 date.");
        c.createdAt = *date;
    } else {
        // The time of reading stands in for an absent date; a date that is there but cannot be
        // parsed throws above.
        c.createdAt = std::chrono::system_clock::now();
    }
    return c;
}

json profilesJSON(const std::vector<SavedConnection>& connections) {
    // Starting from an explicit array makes an empty list "[]"; a default json value would be
    // null.
    json array = json::array();
    for (const SavedConnection& c : connections)
        array.push_back(profileJSON(c));
    return array;
}

// All or nothing: one bad profile throws and none are returned. Order is kept, and the zero-based
// index in the path tells which one failed, so "[1].name" is the second profile's name.
std::vector<SavedConnection> profilesFromJSON(const json& array) {
    if (!array.is_array())
        throw ProfileDecodingError("", std::string("expected an array, found ") + array.type_name() + ".");
    std::vector<SavedConnection> out;
    out.reserve(array.size());
    for (std::size_t i = 0; i < array.size(); ++i)
        out.push_back(profileFromJSON(array[i], "[" + std::to_string(i) + "]"));
    return out;
}

} // namespace velm
