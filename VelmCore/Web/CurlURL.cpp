/*
 * Turns address text into an owned libcurl URL handle, null when libcurl does not accept it.
 */
#include "Web/CurlURL.h"

#include "Base/OutOfMemory.h"

namespace velm::curlurl {

URLHandle parsed(const std::string& text) {
    URLHandle url(curl_url());
    if (!url)
        throw outOfMemoryError();
    // The flag also admits schemes libcurl cannot transfer.
    if (curl_url_set(url.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME) != CURLUE_OK)
        return nullptr;
    return url;
}

} // namespace velm::curlurl
