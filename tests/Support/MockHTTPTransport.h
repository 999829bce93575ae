#pragma once

#include "Web/HTTP/HTTPTransport.h"

#include <deque>
#include <functional>
#include <string>
#include <utility>

namespace velm {

// Answers each request with the next queued handler, first in, first out, without a network.
// Each answer carries the status the handler gave and the one field Content-Type: application/json.
// For tests on one thread.
class MockHTTPTransport : public HTTPTransport {
public:
    using Handler = std::function<std::pair<std::int64_t, std::string>(const HTTPRequest&)>;

    explicit MockHTTPTransport(std::deque<Handler> handlers = {}) : handlers(std::move(handlers)) {}

    // A handler is removed before it runs, so one that throws is used up too. With none left the
    // call throws "MockHTTPTransport has no handlers.".
    HTTPResult perform(const HTTPRequest& request) override;

    std::deque<Handler> handlers;
};

} // namespace velm
