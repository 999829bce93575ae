#pragma once

#include "VelmUI/WelcomeWindow/ProfileListModel.h"
#include "VelmUI/WelcomeWindow/WelcomeController.h"

#include <QMainWindow>

class QLineEdit;
class QTableView;

namespace velm::ui {

class AppActions;

// The list of saved connections with its search field and buttons. The logic is the controller's.
class WelcomeWindow : public QMainWindow {
    Q_OBJECT
public:
    WelcomeWindow(WelcomeController& controller, AppActions* actions, QWidget* parent = nullptr);

    WelcomeController& controller() { return controller_; }
    ProfileListModel& model() { return *model_; }
    // The selected row of the visible list, or -1.
    int selectedRow() const;

private:
    WelcomeController& controller_;
    ProfileListModel* model_;
    QLineEdit* search_;
    QTableView* table_;
};

} // namespace velm::ui
