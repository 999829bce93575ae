#pragma once

#include "Web/HTTP/CurlLibrary.h"

#include <memory>
#include <string>

// libcurl's URL parser behind owning handles, for the clients that take URLs apart.
namespace velm::curlurl {

struct URLDeleter {
    void operator()(CURLU* url) const noexcept { libcurl().curl_url_cleanup(url); }
};
using URLHandle = std::unique_ptr<CURLU, URLDeleter>;

// A text libcurl allocated, freed with it.
struct CurlText {
    char* text = nullptr;
    CurlText() = default;
    CurlText(const CurlText&) = delete;
    CurlText& operator=(const CurlText&) = delete;
    ~CurlText() { libcurl().curl_free(text); }
};

// The URL, any scheme accepted; none when libcurl cannot read it. Throws only when out of memory.
URLHandle parsed(const std::string& text);

// "host:port" of a URL for messages (the scheme's port when it names none), or "the server" when
// the text is no URL.
std::string endpointText(const std::string& text);

} // namespace velm::curlurl
