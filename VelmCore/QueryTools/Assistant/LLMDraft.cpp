/*
 * Prints a draft as its URL, header names and body size, leaving out header values and body text.
 */
#include "QueryTools/Assistant/LLMDraft.h"

#include <ostream>

namespace velm {

void PrintTo(const LLMDraft& draft, std::ostream* out) {
    *out << "LLMDraft{url: " << draft.url << ", headers:";
    for (const auto& [name, value] : draft.headers)
        *out << ' ' << name;
    *out << ", body: " << draft.body.size() << " bytes}";
}

} // namespace velm
