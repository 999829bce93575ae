#pragma once

#include <string>

namespace zezuzu::detail {

// The reason of the oldest error in this thread's OpenSSL error queue, which it then empties; empty
// when there is none.
std::string takeOpenSSLError();

} // namespace zezuzu::detail
