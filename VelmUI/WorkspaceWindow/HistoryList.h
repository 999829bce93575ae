#pragma once

#include "Store/QueryRecord.h"

#include <QAbstractListModel>
#include <QStyledItemDelegate>

#include <vector>

class QTextDocument;

namespace velm::ui {

// The history entries of the sidebar: each row's display text is its statement, and dateRole holds
// when it last ran, in the user's locale and time zone.
class HistoryListModel : public QAbstractListModel {
    Q_OBJECT
public:
    using QAbstractListModel::QAbstractListModel;

    static constexpr int dateRole = Qt::UserRole + 1;

    void setRecords(const std::vector<QueryRecord>& records);
    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

    static QString dateText(const Date& date);

private:
    struct Row {
        QString date, sql;
    };
    std::vector<Row> rows_;
};

// Draws a history row: the date above the statement, which wraps and is coloured like the editor.
// A row is as tall as its statement at the list's width, and at least 44 pixels.
class HistoryItemDelegate : public QStyledItemDelegate {
    Q_OBJECT
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override;

    // The statement laid out `width` pixels wide (at least 40), in the monospaced font with its colours.
    static void layOut(QTextDocument& document, const QString& sql, int width);
    static int rowHeight(const QString& sql, int width);
};

} // namespace velm::ui
