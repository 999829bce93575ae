#pragma once

#include "Base/RawEnum.h"

namespace velm {

// The assistant's language-model provider.
enum class LLMProvider { claude, grok };

template <> struct RawEnumTraits<LLMProvider> {
    static constexpr std::array<std::pair<LLMProvider, std::string_view>, 2> cases{{
        {LLMProvider::claude, "claude"},
        {LLMProvider::grok, "grok"},
    }};
};

} // namespace velm
