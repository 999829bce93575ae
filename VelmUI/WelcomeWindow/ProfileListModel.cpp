/*
 * Presents the controller's visible profiles as a flat table, one row per profile in the same
 * order. It keeps no copy: each query reads visible() afresh, and listChanged becomes a model
 * reset.
 */
#include "VelmUI/WelcomeWindow/ProfileListModel.h"

#include "Model/DriverCatalogue.h"
#include "VelmUI/UIHelpers.h"

#include <QColor>

namespace velm::ui {

ProfileListModel::ProfileListModel(WelcomeController& controller, QObject* parent)
    : QAbstractTableModel(parent), controller_(controller) {
    // A full reset, not row inserts or removals, so an attached view drops its selection after
    // each search or change.
    connect(&controller_, &WelcomeController::listChanged, this, [this] {
        beginResetModel();
        endResetModel();
    });
}

int ProfileListModel::rowCount(const QModelIndex& parent) const {
    // A valid parent is a cell, and cells in a flat table have no children.
    return parent.isValid() ? 0 : static_cast<int>(controller_.visible().size());
}

int ProfileListModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : columnCount_;
}

QVariant ProfileListModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.row() >= rowCount() || index.column() >= columnCount_)
        return {};
    const SavedConnection& c = controller_.visible()[static_cast<std::size_t>(index.row())];
    // The swatch travels as a QColor under UserRole, in the colour column alone.
    if (role == Qt::UserRole && index.column() == color) {
        const RGB rgb = statusColor(c.statusColor);
        return QColor::fromRgbF(float(rgb.red), float(rgb.green), float(rgb.blue));
    }
    // The tooltip repeats the cell's text, so a value elided in a narrow column can still be read.
    if (role != Qt::DisplayRole && role != Qt::ToolTipRole)
        return {};
    switch (index.column()) {
    case name:
        return QString::fromStdString(c.name);
    case driver:
        return QString::fromStdString(title(c.driver));
    case tag:
        return QString::fromStdString(c.tag);
    case target:
        return QString::fromStdString(c.endpoint());
    default:
        return {};
    }
}

QVariant ProfileListModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return QAbstractTableModel::headerData(section, orientation, role);
    switch (section) {
    case name:
        return QStringLiteral("Name");
    case driver:
        return QStringLiteral("Driver");
    case tag:
        return QStringLiteral("Tag");
    case target:
        return QStringLiteral("Target");
    default:
        return QString();
    }
}

} // namespace velm::ui
