#pragma once

#include "VelmUI/DialogService.h"

#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace velm::test {

// A dialog service that answers from a script and records what was asked. An alert without a
// scripted answer picks its first button; a prompt or panel without one is cancelled.
class ScriptedDialogs : public ui::DialogService {
public:
    struct Alert {
        std::string message, informative;
        std::vector<std::string> buttons;
    };

    std::vector<Alert> alerts;
    std::vector<std::string> prompts;
    std::deque<int> alertAnswers;
    std::deque<std::optional<std::string>> promptAnswers;
    std::deque<std::optional<DatabaseDriver>> driverAnswers;
    std::deque<std::optional<std::string>> fileAnswers;
    std::vector<std::string> panels; // "open" or "save:<suggested name>"

    int alert(const std::string& message, const std::string& informative,
              const std::vector<std::string>& buttons) override {
        alerts.push_back({message, informative, buttons});
        if (alertAnswers.empty())
            return 0;
        int answer = alertAnswers.front();
        alertAnswers.pop_front();
        return answer;
    }
    std::optional<std::string> promptSecret(const std::string& message) override {
        prompts.push_back(message);
        return next(promptAnswers);
    }
    // A text prompt is recorded as "<message>|<informative>|<placeholder>|<accept>" in `textPrompts`
    // and answered from `promptAnswers` like a secret prompt.
    std::vector<std::string> textPrompts;
    std::optional<std::string> promptText(const std::string& message, const std::string& informative,
                                          const std::string& placeholder, const std::string& accept) override {
        textPrompts.push_back(message + "|" + informative + "|" + placeholder + "|" + accept);
        return next(promptAnswers);
    }
    std::optional<DatabaseDriver> chooseDriver() override {
        if (driverAnswers.empty())
            return std::nullopt;
        auto answer = driverAnswers.front();
        driverAnswers.pop_front();
        return answer;
    }
    std::optional<std::string> openFile(FileKind) override {
        panels.push_back("open");
        return next(fileAnswers);
    }
    std::optional<std::string> saveFile(const std::string& suggestedName) override {
        panels.push_back("save:" + suggestedName);
        return next(fileAnswers);
    }

    // The informative texts of the alerts titled "Velm" (the errors shown).
    std::vector<std::string> errors() const {
        std::vector<std::string> out;
        for (const auto& a : alerts)
            if (a.message == "Velm")
                out.push_back(a.informative);
        return out;
    }

private:
    static std::optional<std::string> next(std::deque<std::optional<std::string>>& answers) {
        if (answers.empty())
            return std::nullopt;
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

} // namespace velm::test
