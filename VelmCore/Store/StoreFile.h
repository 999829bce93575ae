#pragma once

#include "Base/Date.h"
#include "Base/UUID.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

// What the JSON-file stores share: whole-file reads and atomic writes, and the stored forms of
// dates and identifiers.
namespace velm::storefile {

// The whole file, or none when nothing exists at `path`. A file that exists but cannot be read
// (a folder in its place, no permission) throws std::system_error.
std::optional<std::string> readIfPresent(const std::filesystem::path& path);

// Creates the containing folder (and its parents) and replaces the file atomically with the
// compact JSON text of `document`, readable by the owner only: the files hold query texts.
void write(const std::filesystem::path& path, const nlohmann::json& document);

// Dates are stored as seconds, with fraction, since 2001-01-01 00:00:00 UTC.
double referenceSeconds(Date date);
Date dateFromReferenceSeconds(double seconds);
// A time as it reads back from the file (microsecond steps), so that a record kept in memory
// equals the same record loaded again; storableNow() is the current time so rounded.
Date storable(Date date);
Date storableNow();

// Decoding helpers. A top level that is not an array, a missing key, a value of the wrong JSON type
// or a text that is no UUID throws the JSON library's own errors (nlohmann::json::type_error,
// out_of_range), so a damaged file fails like one that does not parse.
void requireArray(const nlohmann::json& document);
UUID requireUUID(const nlohmann::json& object, std::string_view key);
std::optional<UUID> optionalUUID(const nlohmann::json& object, std::string_view key);
Date requireDate(const nlohmann::json& object, std::string_view key);

} // namespace velm::storefile
