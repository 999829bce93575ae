#pragma once

#include "Store/SecretBackend.h"

#include <map>
#include <mutex>

namespace velm {

// A backend that keeps its items in memory, for tests. Bytes that are not UTF-8 read as none, as
// they do from the Secret Service.
class MemorySecretBackend : public SecretBackend {
public:
    void store(const std::string& account, const std::string& secret) override;
    std::optional<std::string> lookup(const std::string& account) override;
    void remove(const std::string& account) override;

    // Test hooks: the stored items as they are, and how many calls reached the backend.
    std::map<std::string, std::string> items() const;
    int callCount() const;
    // Makes every following store, or every following remove, throw VelmError with `text` (empty:
    // succeed again).
    void failStores(std::string text);
    void failRemovals(std::string text);

private:
    mutable std::mutex lock_;
    std::map<std::string, std::string> items_;
    int calls_ = 0;
    std::string storeFailure_;
    std::string removeFailure_;
};

} // namespace velm
