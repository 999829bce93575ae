#pragma once

#include "Store/SecretBackend.h"

namespace velm {

// The freedesktop Secret Service through libsecret. Items go to the default collection ("login" on
// most desktops) with the attributes "service" = "local.velm.database" and "account".
class LibsecretBackend : public SecretBackend {
public:
    void store(const std::string& account, const std::string& secret) override;
    std::optional<std::string> lookup(const std::string& account) override;
    void remove(const std::string& account) override;
};

} // namespace velm
