#pragma once

// Scripts of the scripted TDS peer (tests/Support/tds_peer.py) for the SQL Server adapter's tests:
// replies to the adapter's catalogue queries, pages and edits, matched by their exact text.
#include "TDSPeerProcess.h"

#include "Model/SavedConnection.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <initializer_list>
#include <string>
#include <vector>

namespace velm::test {

using Json = nlohmann::json;

inline constexpr const char* peerUser = "velm";
inline constexpr const char* peerPassword = "Peer-Pass-1";

// One COLMETADATA and its ROWs, ended by a DONE with the row count. (Vectors, not Json: a braced
// list of one element would otherwise be read as that element.)
inline Json resultReply(const std::vector<Json>& columns, const std::vector<std::vector<Json>>& rows) {
    Json rowList = Json::array();
    for (const auto& row : rows)
        rowList.push_back(Json(row));
    return Json::array(
        {{{"result", {{"columns", Json(columns)}, {"rows", rowList}}}}, {{"done", {{"count", rows.size()}}}}});
}

inline Json column(const std::string& name, const std::string& type, int length = 0) {
    Json described = {{"name", name}, {"type", type}};
    if (length > 0)
        described["length"] = length;
    return described;
}

// A peer script: the login the adapter uses and `batches` (each {"sql": ..., "reply": ...}).
inline std::string peerScript(const Json& batches) {
    return Json{{"login", {{"user", peerUser}, {"password", peerPassword}}}, {"batches", batches}}.dump();
}

// A profile that dials the peer without TLS (the peer answers PRELOGIN with "not supported").
inline SavedConnection peerProfile(DatabaseDriver driver = DatabaseDriver::sqlserver) {
    SavedConnection profile;
    profile.driver = driver;
    profile.host = "127.0.0.1";
    profile.user = peerUser;
    profile.databaseName = "shop";
    profile.sslMode = SSLMode::disable;
    return profile;
}

// The SQL texts of the batches the peer received, in order, without the session's own set-up.
inline std::vector<std::string> batchesReceived(const zezuzu::test::TDSPeerProcess& peer) {
    std::vector<std::string> batches;
    for (const auto& line : peer.records()) {
        auto record = Json::parse(line, nullptr, false);
        if (!record.is_object() || record.value("event", "") != "batch")
            continue;
        auto sql = record.value("sql", "");
        if (sql.rfind("set textsize", 0) == 0)
            continue;
        batches.push_back(sql);
    }
    return batches;
}

inline bool isCI() {
    const char* value = std::getenv("CI");
    return value && std::string(value) == "true";
}

} // namespace velm::test

#define VELM_REQUIRE_PYTHON()                                                                                          \
    do {                                                                                                               \
        if (zezuzu::test::findProgram("python3").empty()) {                                                            \
            if (velm::test::isCI())                                                                                    \
                FAIL() << "python3 is not installed (it runs the scripted TDS peer)";                                  \
            GTEST_SKIP() << "python3 is not installed (it runs the scripted TDS peer)";                                \
        }                                                                                                              \
    } while (0)
