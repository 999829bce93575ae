/*
 * Reads one OpenSSL error code before clearing the thread's queue, since clearing first would lose
 * it.
 */
#include "ZEZUZU/Channel/OpenSSLError.h"

#include <openssl/err.h>

namespace zezuzu::detail {

std::string takeOpenSSLError() {
    unsigned long code = ERR_get_error();
    ERR_clear_error();
    if (code == 0)
        return "";
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    return text;
}

} // namespace zezuzu::detail
