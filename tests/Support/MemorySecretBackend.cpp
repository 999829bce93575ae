/*
 * Keeps secrets in a map behind one mutex, which each method holds for its whole run, so threads
 * may share a backend. Store, lookup and remove count their call first, then meet any failure set
 * by the test hooks, so a call that throws is counted too.
 */
#include "MemorySecretBackend.h"

#include "Base/Unicode.h"
#include "Base/VelmError.h"

namespace velm {

void MemorySecretBackend::store(const std::string& account, const std::string& secret) {
    std::lock_guard guard(lock_);
    ++calls_;
    // The check comes before the write, so a failed store leaves the old secret in place.
    if (!storeFailure_.empty())
        throw VelmError::message(storeFailure_);
    items_[account] = secret;
}

std::optional<std::string> MemorySecretBackend::lookup(const std::string& account) {
    std::lock_guard guard(lock_);
    ++calls_;
    auto found = items_.find(account);
    // The bad bytes stay in the map, and items() still shows them.
    if (found == items_.end() || !unicode::isValidUTF8(found->second))
        return std::nullopt;
    return found->second;
}

void MemorySecretBackend::remove(const std::string& account) {
    std::lock_guard guard(lock_);
    ++calls_;
    if (!removeFailure_.empty())
        throw VelmError::message(removeFailure_);
    // Removing an unknown account does nothing.
    items_.erase(account);
}

std::map<std::string, std::string> MemorySecretBackend::items() const {
    std::lock_guard guard(lock_);
    return items_;
}

int MemorySecretBackend::callCount() const {
    std::lock_guard guard(lock_);
    return calls_;
}

void MemorySecretBackend::failStores(std::string text) {
    std::lock_guard guard(lock_);
    storeFailure_ = std::move(text);
}

void MemorySecretBackend::failRemovals(std::string text) {
    std::lock_guard guard(lock_);
    removeFailure_ = std::move(text);
}

} // namespace velm
