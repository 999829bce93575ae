#pragma once

#include "Model/TableColumn.h"
#include "VelmUI/Assistant/AssistantRequest.h"

#include <QObject>

#include <functional>
#include <string>
#include <vector>

namespace velm::ui {

// The assistant pane's requests, without widgets: the workspace window answers the callbacks
// (its current SQL, the database's columns, where the SQL goes) and shows what comes back. Each
// reply is handled when it arrives; none arrives once the flow (and its window) is gone.
class AssistantFlow : public QObject {
    Q_OBJECT
public:
    explicit AssistantFlow(QObject* parent = nullptr) : QObject(parent) {}

    std::function<std::string()> currentSQL = [] { return std::string(); };
    std::function<std::vector<TableColumn>(const std::string&)> columns = [](const std::string&) {
        return std::vector<TableColumn>();
    };
    std::function<void(const std::string&)> putSQL = [](const std::string&) {};
    std::function<void(const std::string&)> appendTranscript = [](const std::string&) {};
    std::function<void(const std::string&)> setStatus = [](const std::string&) {};
    std::function<void(const std::string&)> setModelLabel = [](const std::string&) {};

    // Sends a trimmed, non-empty request with the settings read afresh.
    void ask(const std::string& request);
    void handleReply(const AssistantReply& reply);
};

} // namespace velm::ui
