#pragma once

#include "Base/Bytes.h"

#include <iosfwd>
#include <map>
#include <string>

namespace velm {

// One prepared HTTP request to a model provider, always sent as POST. The headers carry the API
// key: a draft must never be logged or printed whole.
struct LLMDraft {
    std::string url;
    std::map<std::string, std::string> headers;
    Bytes body; // JSON

    friend bool operator==(const LLMDraft&, const LLMDraft&) = default;
};

// Prints the URL and the header names only, never their values (GoogleTest uses this in failure
// messages instead of dumping the object's bytes).
void PrintTo(const LLMDraft& draft, std::ostream* out);

} // namespace velm
