/*
 * Collects named parameter values in order and writes them out as declarations for sp_executesql
 * or as text for display.
 */
#include "ZEZUZU/Requests/TDSBindings.h"

#include "ZEZUZU/Requests/TDSTypeDeclaration.h"
#include "ZEZUZU/Values/TDSDisplayText.h"

namespace zezuzu {

std::string TDSBindings::append(TDSData value, std::optional<std::string> name) {
    // The count is taken before the push: after "@p0" and a named "@id", the next unnamed value
    // becomes "@p2".
    std::string used = name ? std::move(*name) : "@p" + std::to_string(parameters_.size());
    parameters_.push_back(TDSRPC::Parameter{used, std::move(value), false});
    return used;
}

std::string TDSBindings::parameterDeclarations() const {
    std::string text;
    for (const auto& parameter : parameters_) {
        if (!text.empty()) text += ", ";
        text += parameter.name + " " + sqlTypeDeclaration(parameter.value);
    }
    return text;
}

std::string TDSBindings::description() const {
    std::string text = "[";
    for (const auto& parameter : parameters_) {
        // The opening bracket is already there, so only a longer text needs a comma.
        if (text.size() > 1) text += ", ";
        text += parameter.name + (parameter.isOutput ? " (output): " : ": ") + displayText(parameter.value);
    }
    return text + "]";
}

std::string TDSBindings::debugDescription() const { return "TDSBindings(parameters: " + description() + ")"; }

} // namespace zezuzu
