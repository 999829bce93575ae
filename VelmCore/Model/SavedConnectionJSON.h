#pragma once

#include "Model/SavedConnection.h"

#include <nlohmann/json_fwd.hpp>

#include <stdexcept>
#include <string>
#include <vector>

namespace velm {

// A profile object that could not be read: a missing "name", a value of the wrong JSON type, an
// enumeration text outside its raw values, a malformed UUID or date, an incomplete "ssh" object.
// `codingPath` says where, for example "[2].ssh.port".
class ProfileDecodingError : public std::runtime_error {
public:
    ProfileDecodingError(std::string codingPath, const std::string& problem);
    const std::string& codingPath() const noexcept { return codingPath_; }

private:
    std::string codingPath_;
};

// The JSON object of one profile: all thirty-two fields, every time, under their own names (never
// the older "path" and "startupSQL"); enumerations as raw values, the date as ISO 8601 text.
nlohmann::json profileJSON(const SavedConnection& connection);

// Reads one profile object. Only "name" is required; every other key that is absent or null takes
// its default, "path" and "startupSQL" stand in for a missing "filePath" and "bootstrapSQL", and
// unknown keys are ignored. `codingPath` prefixes the path of any error.
SavedConnection profileFromJSON(const nlohmann::json& object, const std::string& codingPath = "");

// The array form of connections.json. One bad profile fails the whole array.
nlohmann::json profilesJSON(const std::vector<SavedConnection>& connections);
std::vector<SavedConnection> profilesFromJSON(const nlohmann::json& array);

} // namespace velm
