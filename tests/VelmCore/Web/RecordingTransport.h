#pragma once

#include "MockHTTPTransport.h"

#include <nlohmann/json.hpp>

#include <memory>
#include <string>
#include <vector>

namespace velm::test {

// A mock transport answering from queued replies, keeping each request a reply answered.
struct RecordingTransport {
    std::shared_ptr<MockHTTPTransport> transport = std::make_shared<MockHTTPTransport>();
    std::vector<HTTPRequest> requests;

    void reply(std::int64_t status, std::string body) {
        transport->handlers.push_back([this, status, body](const HTTPRequest& request) {
            requests.push_back(request);
            return std::pair{status, body};
        });
    }
    // The JSON body of the request at `index`.
    nlohmann::json body(std::size_t index) const {
        return nlohmann::json::parse(requests.at(index).body.value_or("null"));
    }
};

} // namespace velm::test
