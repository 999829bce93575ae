#pragma once

#include "Model/TableColumn.h"

#include <QWidget>

#include <functional>
#include <string>
#include <vector>

class QLabel;
class QPlainTextEdit;
class QPushButton;

namespace velm::ui {

class MentionTextView;

// The assistant's side panel: the transcript of requests, a status line, the request field with
// mention completion under its placeholder, the provider and model, and "Send". The host answers
// its three callbacks.
class AssistantPane : public QWidget {
    Q_OBJECT
public:
    explicit AssistantPane(QWidget* parent = nullptr);

    std::function<std::vector<std::string>()> tableNames = [] { return std::vector<std::string>(); };
    std::function<std::vector<TableColumn>(const std::string&)> columns = [](const std::string&) {
        return std::vector<TableColumn>();
    };
    std::function<void(const std::string&)> onAsk = [](const std::string&) {};

    void send();
    void appendTranscript(const QString& text);
    void setStatus(const QString& text);
    void setModelLabel(const QString& text);
    // Shows the placeholder exactly while the request field is empty.
    void fitInput();
    // The names that complete the mention before the cursor; the providers are asked every time.
    std::vector<std::string> candidates(const std::string& textBeforeCursor) const;

    QPlainTextEdit* transcript() const { return transcript_; }
    MentionTextView* input() const { return input_; }
    QLabel* status() const { return status_; }
    QLabel* modelLabel() const { return modelLabel_; }
    QLabel* placeholder() const { return placeholder_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void inputChanged();

    QPlainTextEdit* transcript_;
    MentionTextView* input_;
    QLabel* status_;
    QLabel* modelLabel_;
    QLabel* placeholder_;
    bool completing_ = false;
};

} // namespace velm::ui
