/*
 * Parses URLs with libcurl and turns a parsed URL into the short server name used in messages.
 */
#include "Web/HTTP/CurlURL.h"

#include "Base/OutOfMemory.h"

namespace velm::curlurl {

URLHandle parsed(const std::string& text) {
    URLHandle url(libcurl().curl_url());
    if (!url)
        throw outOfMemoryError();
    if (libcurl().curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return nullptr;
    return url;
}

std::string endpointText(const std::string& text) {
    URLHandle url = parsed(text);
    CurlText host, port;
    if (!url || libcurl().curl_url_get(url.get(), CURLUPART_HOST, &host.text, 0) != CURLUE_OK ||
        libcurl().curl_url_get(url.get(), CURLUPART_PORT, &port.text, CURLU_DEFAULT_PORT) != CURLUE_OK)
        return "the server";
    return std::string(host.text) + ":" + port.text;
}

} // namespace velm::curlurl
