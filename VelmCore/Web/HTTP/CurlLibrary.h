#pragma once

#include "Base/SharedLibrary.h"

#include <curl/curl.h>

// curl.h may wrap these two in type-checking macros, which would rewrite the table's members too.
#undef curl_easy_setopt
#undef curl_easy_getinfo

namespace velm {

// Every libcurl function the web clients call, listed once for the table and its loader.
#define VELM_CURL_FUNCTIONS(X)                                                                                         \
    X(curl_global_init)                                                                                                \
    X(curl_easy_init)                                                                                                  \
    X(curl_easy_setopt)                                                                                                \
    X(curl_easy_perform)                                                                                               \
    X(curl_easy_getinfo)                                                                                               \
    X(curl_easy_strerror)                                                                                              \
    X(curl_easy_cleanup)                                                                                               \
    X(curl_slist_append)                                                                                               \
    X(curl_slist_free_all)                                                                                             \
    X(curl_url)                                                                                                        \
    X(curl_url_set)                                                                                                    \
    X(curl_url_get)                                                                                                    \
    X(curl_url_cleanup)                                                                                                \
    X(curl_free)

// libcurl, loaded when the first web-service client needs it; it brings its TLS, HTTP/2, IDN, LDAP
// and Kerberos libraries along.
struct CurlLibrary {
    VELM_CURL_FUNCTIONS(VELM_LIBRARY_MEMBER)

    static CurlLibrary load();
};

// The loaded library; throws VelmError when it cannot be loaded.
inline const CurlLibrary& libcurl() {
    return loadedOnce<CurlLibrary>();
}

} // namespace velm
