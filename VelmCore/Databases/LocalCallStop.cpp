/*
 * Lets one thread stop the engine call that another runs; a single mutex guards the call depth,
 * the statement count and the asked flag, so an interrupt is sent only while a statement is
 * counted.
 */
#include "Databases/LocalCallStop.h"

namespace velm {

LocalCallStop::Call::Call(LocalCallStop& stop) : stop_(stop) {
    std::lock_guard lock(stop_.mutex_);
    if (stop_.callDepth_++ == 0)
        stop_.asked_ = false;
}

LocalCallStop::Call::~Call() {
    std::lock_guard lock(stop_.mutex_);
    if (--stop_.callDepth_ == 0)
        stop_.asked_ = false;
}

LocalCallStop::Statement::Statement(LocalCallStop& stop) : stop_(stop), call_(stop) {
    // The call_ member has already taken and released this non-recursive mutex.
    std::lock_guard lock(stop_.mutex_);
    // The engines forget an interrupt once nothing runs, so the statement after an interrupted one
    // would start.
    if (stop_.asked_)
        stop_.failStopped_();
    // Raised after the check, because a throw there skips this destructor; call_ is still
    // destroyed and lowers the depth.
    ++stop_.statementsRunning_;
}

LocalCallStop::Statement::~Statement() {
    std::lock_guard lock(stop_.mutex_);
    --stop_.statementsRunning_;
}

void LocalCallStop::stop() noexcept {
    std::lock_guard lock(mutex_);
    if (callDepth_ == 0)
        return;
    asked_ = true;
    if (statementsRunning_ > 0)
        interrupt_();
}

bool LocalCallStop::asked() const {
    std::lock_guard lock(mutex_);
    return asked_;
}

bool LocalCallStop::runsCall() const noexcept {
    std::lock_guard lock(mutex_);
    return callDepth_ > 0;
}

void LocalCallStop::excluding(const std::function<void()>& work) {
    std::lock_guard lock(mutex_);
    work();
}

} // namespace velm
