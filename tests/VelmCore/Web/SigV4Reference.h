#pragma once

#include "Web/DynamoDB/AWSSigV4.h"

#include "TempFolder.h"

#include <nlohmann/json.hpp>

#include <cstdio>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace velm::test {

// One signing as the standard-library Python reference (sigv4_reference.py) reads it.
struct ReferenceSigning {
    std::string url;
    std::string method;
    std::string service;
    std::string region;
    AWSSigV4::Credentials credentials;
    std::map<std::string, std::string> headers;
    std::string body;
    std::string target;
    std::string requestDate; // "yyyyMMdd'T'HHmmss'Z'"
};

inline std::string hexOf(std::string_view bytes) {
    std::string out;
    char pair[3];
    for (unsigned char byte : bytes) {
        std::snprintf(pair, sizeof pair, "%02x", byte);
        out += pair;
    }
    return out;
}

// The Authorization values the reference computes, one per signing, in order; fewer when python3 fails.
inline std::vector<std::string> referenceAuthorizations(const std::vector<ReferenceSigning>& signings) {
    TempFolder folder;
    nlohmann::json input = nlohmann::json::array();
    for (const auto& s : signings)
        input.push_back({{"url", s.url},
                         {"method", s.method},
                         {"service", s.service},
                         {"region", s.region},
                         {"access", s.credentials.accessKeyID},
                         {"secret", s.credentials.secretAccessKey},
                         {"token", s.credentials.sessionToken.value_or("")},
                         {"headers", s.headers},
                         {"bodyHex", hexOf(s.body)},
                         {"target", s.target},
                         {"date", s.requestDate}});
    std::ofstream(folder / "input.json") << input.dump();
    std::string command = "python3 " VELM_SIGV4_REFERENCE " < " + (folder / "input.json").string();
    std::unique_ptr<FILE, int (*)(FILE*)> pipe(::popen(command.c_str(), "r"), ::pclose);
    std::vector<std::string> lines;
    char buffer[1024];
    while (pipe && std::fgets(buffer, sizeof buffer, pipe.get())) {
        lines.emplace_back(buffer);
        if (lines.back().ends_with('\n'))
            lines.back().pop_back();
    }
    return lines;
}

} // namespace velm::test
