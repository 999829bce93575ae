/*
 * Fills a table with libcurl's functions by resolving each listed name in the shared library it
 * opens.
 */
#include "Web/HTTP/CurlLibrary.h"

namespace velm {

CurlLibrary CurlLibrary::load() {
    const SharedLibrary opened(VELM_CURL_SONAME, SharedLibrary::Source::debianPackage("libcurl4"));
    CurlLibrary table;
#define VELM_RESOLVE(name) opened.resolve(table.name, #name);
    VELM_CURL_FUNCTIONS(VELM_RESOLVE)
#undef VELM_RESOLVE
    return table;
}

} // namespace velm
