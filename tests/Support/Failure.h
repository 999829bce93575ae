#pragma once

#include <exception>
#include <functional>
#include <string>

namespace velm::test {

// Runs `call` and returns the text of what it threw, or "(no failure)" when it returned.
inline std::string failureOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const std::exception& error) {
        return error.what();
    }
    return "(no failure)";
}

} // namespace velm::test
