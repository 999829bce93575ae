#pragma once

#include <optional>
#include <string>

namespace velm {

// Where the keychain store keeps its items: one secret text per account name, all under the service
// "local.velm.database". Implementations are safe to call from any thread.
class SecretBackend {
public:
    virtual ~SecretBackend() = default;

    // Stores `secret` under `account`, replacing an existing item in place, so that a failed store
    // leaves the old secret as it was. Throws VelmError when the item cannot be written.
    virtual void store(const std::string& account, const std::string& secret) = 0;
    // The secret, or none when there is no item, it cannot be read, or its bytes are not UTF-8.
    virtual std::optional<std::string> lookup(const std::string& account) = 0;
    // Removes the account's item; a missing item is no failure. Throws VelmError otherwise.
    virtual void remove(const std::string& account) = 0;
};

} // namespace velm
