#pragma once

#include <QWidget>

#include <string>
#include <vector>

class QCheckBox;
class QPlainTextEdit;

namespace velm::ui {

class SQLHighlighter;

// The time-stamped log at the bottom of a query or table tab, highlighted or plain.
class QueryConsole : public QWidget {
    Q_OBJECT
public:
    explicit QueryConsole(QWidget* parent = nullptr);

    void log(const std::string& sql);
    void render();

    const std::vector<std::string>& entries() const { return entries_; }
    QPlainTextEdit* text() const { return text_; }
    QCheckBox* toggle() const { return toggle_; }

private:
    QPlainTextEdit* text_;
    QCheckBox* toggle_;
    SQLHighlighter* highlighter_ = nullptr;
    std::vector<std::string> entries_;
};

} // namespace velm::ui
