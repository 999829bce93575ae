#pragma once

#include "Model/SavedConnection.h"

#include <QDialog>

#include <optional>

class QComboBox;

namespace velm::ui {

// "New connection": one pop-up of every driver, "Continue" and "Cancel".
class DriverChooserDialog : public QDialog {
    Q_OBJECT
public:
    explicit DriverChooserDialog(QWidget* parent = nullptr);

    // The driver at the selected entry; none when nothing valid is selected.
    std::optional<DatabaseDriver> selectedDriver() const;
    QComboBox* popup() const { return popup_; }

private:
    QComboBox* popup_;
};

} // namespace velm::ui
