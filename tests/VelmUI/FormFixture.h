#pragma once

#include "Base/VelmError.h"
#include "MemorySecretBackend.h"
#include "RecordingDatabase.h"
#include "ScriptedDialogs.h"
#include "Store/KeychainStore.h"
#include "VelmUI/AppDelegate/AppController.h"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

namespace velm::test {

// Scripted dialogs, an in-memory keychain and an opener that records what it was given.
class UIFixture : public ::testing::Test {
protected:
    void SetUp() override {
        keychain = std::make_shared<MemorySecretBackend>();
        KeychainStore::setBackend(keychain);
    }
    void TearDown() override { KeychainStore::setBackend(nullptr); }

    struct OpenCall {
        SavedConnection connection;
        std::array<std::string, 5> secrets; // password, passphrase, SSH password, API token, key
    };

    // Opens a recording adapter, or throws `openFailure` when it is set.
    ui::DatabaseOpener recordingOpener() {
        return [this](const SavedConnection& connection, const std::string& password, const std::string& passphrase,
                      const std::string& sshPassword, const std::string& apiToken,
                      const std::string& privateKeyPEM) -> std::shared_ptr<OpenedDatabase> {
            opens.push_back({connection, {password, passphrase, sshPassword, apiToken, privateKeyPEM}});
            if (!openFailure.empty())
                throw VelmError::message(openFailure);
            return std::make_shared<OpenedDatabase>(adapter, nullptr);
        };
    }

    std::shared_ptr<MemorySecretBackend> keychain;
    ScriptedDialogs dialogs;
    std::shared_ptr<RecordingDatabase> adapter = std::make_shared<RecordingDatabase>();
    std::vector<OpenCall> opens;
    std::string openFailure;
};

} // namespace velm::test
