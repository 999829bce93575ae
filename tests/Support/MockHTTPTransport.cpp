/*
 * Takes the handler at the front of the queue, runs it on the request and wraps its status and
 * body in a result.
 */
#include "MockHTTPTransport.h"

#include "Base/VelmError.h"

namespace velm {

HTTPResult MockHTTPTransport::perform(const HTTPRequest& request) {
    if (handlers.empty())
        throw VelmError::message("MockHTTPTransport has no handlers.");
    // Moved out first, so the handler outlives its place in the queue.
    Handler handler = std::move(handlers.front());
    handlers.pop_front();
    auto [status, body] = handler(request);
    HTTPResult result;
    result.body = std::move(body);
    result.response.statusCode = status;
    result.response.headerFields = {{"Content-Type", "application/json"}};
    result.response.url = request.url;
    return result;
}

} // namespace velm
