/*
 * Answers every dialog request at once, without opening a window, so a measured run can't stall
 * waiting for a user. The overrides ignore their arguments, and the one piece of state is the
 * alert answer fixed at construction.
 */
#pragma once

#include "VelmUI/DialogService.h"

namespace velm::bench {

// Dialogs for benchmarks: every alert picks `alertAnswer`, every prompt and panel is cancelled.
class SilentDialogs : public ui::DialogService {
public:
    explicit SilentDialogs(int alertAnswer = 1) : alertAnswer_(alertAnswer) {}
    int alert(const std::string&, const std::string&, const std::vector<std::string>&) override { return alertAnswer_; }
    // An empty optional is the cancelled outcome, distinct from an empty string that was entered.
    std::optional<std::string> promptSecret(const std::string&) override { return std::nullopt; }
    std::optional<std::string> promptText(const std::string&, const std::string&, const std::string&,
                                          const std::string&) override {
        return std::nullopt;
    }
    std::optional<DatabaseDriver> chooseDriver() override { return std::nullopt; }
    std::optional<std::string> openFile(FileKind) override { return std::nullopt; }
    std::optional<std::string> saveFile(const std::string&) override { return std::nullopt; }

private:
    int alertAnswer_;
};

} // namespace velm::bench
