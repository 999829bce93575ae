#pragma once

#include "VelmUI/AIEditWindow/AIEditController.h"

#include <QDialog>

class QLabel;

namespace velm::ui {

class MentionTextView;

// The "Write Query" sheet: a request field with mention completion, its status line and the
// "Settings", "Cancel" and "Write Query" buttons. It deletes itself when it ends; a reply that
// comes later changes nothing.
class AIEditWindow : public QDialog {
    Q_OBJECT
public:
    AIEditWindow(AIEditController* controller, QWidget* parent);

    void editSQL();
    void cancel();
    void showSettings();

    AIEditController* controller() const { return controller_; }
    MentionTextView* instruction() const { return instruction_; }
    QLabel* status() const { return status_; }

public slots:
    void done(int result) override;

private:
    void instructionChanged();

    AIEditController* controller_;
    MentionTextView* instruction_;
    QLabel* status_;
    bool completing_ = false;
};

} // namespace velm::ui
