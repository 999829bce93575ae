#pragma once

#include "Base/RawEnum.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace velm {

// The assistant's language-model provider. The raw value also names the provider's keychain item
// and the settings key of its chosen model.
enum class LLMProvider { claude, grok };

template <> struct RawEnumTraits<LLMProvider> {
    static constexpr std::array<std::pair<LLMProvider, std::string_view>, 2> cases{{
        {LLMProvider::claude, "claude"},
        {LLMProvider::grok, "grok"},
    }};
};

// The name shown in menus and messages: "Claude", "Grok".
std::string_view title(LLMProvider provider);
// The model asked when the user chose none.
std::string_view defaultModel(LLMProvider provider);

// Stored in JSON as the raw value; any other text fails to decode with the JSON library's error.
void to_json(nlohmann::json& json, LLMProvider provider);
void from_json(const nlohmann::json& json, LLMProvider& provider);

} // namespace velm
