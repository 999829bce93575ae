#pragma once

#include "VelmUI/WelcomeWindow/WelcomeController.h"

#include <QAbstractTableModel>

namespace velm::ui {

// The welcome window's table: the controller's visible profiles with a colour swatch, name, driver,
// tag and target.
class ProfileListModel : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { color, name, driver, tag, target, columnCount_ };

    explicit ProfileListModel(WelcomeController& controller, QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    WelcomeController& controller_;
};

} // namespace velm::ui
