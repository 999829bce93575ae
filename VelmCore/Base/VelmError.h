#pragma once

#include <exception>
#include <string>

namespace velm {

// The application's own error. `message` carries a complete English sentence that is shown to the
// user unchanged; `cancelled` marks a prompt the user cancelled and is shown as nothing. The errors of
// servers and libraries derive from it (keeping their codes as members), so one handler of VelmError
// sees every failure of an adapter.
class VelmError : public std::exception {
public:
    enum class Case { message, cancelled };

    static VelmError message(std::string text) { return VelmError(Case::message, std::move(text)); }
    static VelmError cancelled() { return VelmError(Case::cancelled, "Cancelled"); }

    Case errorCase() const noexcept { return case_; }
    bool isCancelled() const noexcept { return case_ == Case::cancelled; }
    // The text: the message itself, or "Cancelled".
    const std::string& text() const noexcept { return text_; }
    const char* what() const noexcept override { return text_.c_str(); }

    friend bool operator==(const VelmError& a, const VelmError& b) noexcept {
        return a.case_ == b.case_ && a.text_ == b.text_;
    }

protected:
    // A `message` error with the text of a server or library, unchanged.
    explicit VelmError(std::string text) : VelmError(Case::message, std::move(text)) {}

private:
    VelmError(Case c, std::string text) : case_(c), text_(std::move(text)) {}

    Case case_;
    std::string text_;
};

} // namespace velm
