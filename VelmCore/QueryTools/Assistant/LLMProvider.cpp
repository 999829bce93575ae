/*
 * Maps each provider to its display name and default model, and converts it to and from its raw
 * value in JSON.
 */
#include "QueryTools/Assistant/LLMProvider.h"

namespace velm {

std::string_view title(LLMProvider provider) {
    switch (provider) {
    case LLMProvider::claude:
        return "Claude";
    case LLMProvider::grok:
        return "Grok";
    }
    // Reached only by a value outside the enumeration.
    return {};
}

std::string_view defaultModel(LLMProvider provider) {
    switch (provider) {
    case LLMProvider::claude:
        return "claude-sonnet-4-5";
    case LLMProvider::grok:
        return "grok-4";
    }
    return {};
}

void to_json(nlohmann::json& json, LLMProvider provider) {
    json = std::string(rawValue(provider));
}

void from_json(const nlohmann::json& json, LLMProvider& provider) {
    // A JSON value that is not a string throws here; unknown text throws the same exception type
    // below, before `provider` is changed.
    const auto& text = json.get_ref<const std::string&>();
    auto parsed = fromRawValue<LLMProvider>(text);
    if (!parsed)
        throw nlohmann::json::type_error::create(302, "unknown model provider \"" + text + "\"", &json);
    provider = *parsed;
}

} // namespace velm
