/*
 * Feeds a list view with past statements and draws each as a small date line above wrapped,
 * coloured SQL. The model converts the records to display strings once, in setRecords, and hands
 * them out by role. The delegate measures and paints through the same layOut and textWidth, so the
 * height reserved by sizeHint matches the wrapping that paint produces. Changing fonts, margins or
 * wrapping in only one of the two paths would cut rows off or leave gaps.
 */
#include "VelmUI/WorkspaceWindow/HistoryList.h"

#include "QueryTools/SQLHighlight.h"
#include "VelmUI/Editor/SQLHighlighter.h"

#include <QAbstractItemView>
#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QDateTime>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QLocale>
#include <QPainter>
#include <QStyle>
#include <QTextCursor>
#include <QTextDocument>

#include <algorithm>
#include <cmath>

namespace velm::ui {

namespace {

constexpr int minimumHeight = 44;
constexpr int margin = 4;

QFont sqlFont() {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPointSize(11);
    return font;
}

QFont dateFont(const QFont& base) {
    QFont font = base;
    font.setPointSizeF(base.pointSizeF() * 0.85);
    return font;
}

// A row 300 pixels wide leaves 292 for text. The floor of 40 keeps very narrow or not yet sized
// lists from wrapping at a zero or negative width.
int textWidth(int rowWidth) {
    return std::max(rowWidth - 2 * margin, 40);
}

} // namespace

void HistoryListModel::setRecords(const std::vector<QueryRecord>& records) {
    // The reset bracket tells attached views to drop their indexes and sizes; changing rows_
    // outside it would leave them pointing at old rows.
    beginResetModel();
    rows_.clear();
    for (const QueryRecord& record : records)
        rows_.push_back({dateText(record.updatedAt), QString::fromStdString(record.sql)});
    endResetModel();
}

int HistoryListModel::rowCount(const QModelIndex& parent) const {
    // The list is flat: only the invalid root index has rows, and an entry has no children.
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

QVariant HistoryListModel::data(const QModelIndex& index, int role) const {
    // Also rejects rows past the end and indexes of other models, so the vector access below stays
    // in range.
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    const Row& row = rows_[static_cast<std::size_t>(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case Qt::ToolTipRole:
        return row.sql;
    case dateRole:
        return row.date;
    default:
        return {};
    }
}

QString HistoryListModel::dateText(const Date& date) {
    const auto milliseconds = std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch());
    const QDateTime local = QDateTime::fromMSecsSinceEpoch(milliseconds.count()).toLocalTime();
    const QLocale locale;
    // The order of day, month and year is fixed; the month's name and the form of the time come
    // from the user's locale.
    return locale.toString(local.date(), QStringLiteral("MMM d, yyyy")) + QStringLiteral(", ") +
           locale.toString(local.time(), QLocale::ShortFormat);
}

void HistoryItemDelegate::layOut(QTextDocument& document, const QString& sql, int width) {
    document.setDocumentMargin(0);
    document.setDefaultFont(sqlFont());
    // The text goes in before the colouring, because setPlainText replaces the content along with
    // its character formats.
    document.setPlainText(sql);
    document.setTextWidth(width);
    QTextOption wrapping = document.defaultTextOption();
    wrapping.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    document.setDefaultTextOption(wrapping);
    const std::int64_t length = sql.size();
    QTextCursor cursor(&document);
    for (const SQLSpan& span : SQLHighlight::spans(sql.toStdString())) {
        // setPosition refuses a position beyond the text and leaves the cursor where it was, which
        // would colour the wrong stretch.
        if (span.end() > length)
            continue;
        cursor.setPosition(static_cast<int>(span.location));
        cursor.setPosition(static_cast<int>(span.end()), QTextCursor::KeepAnchor);
        QTextCharFormat format;
        format.setForeground(SQLHighlighter::colour(span.kind));
        // Merging changes the foreground only and keeps the other character properties.
        cursor.mergeCharFormat(format);
    }
}

int HistoryItemDelegate::rowHeight(const QString& sql, int width) {
    QTextDocument document;
    layOut(document, sql, textWidth(width));
    // A fractional height is rounded up so that the last line is not clipped. A text height of
    // 30.2 gives 31 + 28 = 59, while 13 gives 41 and is raised to 44.
    return std::max(minimumHeight, static_cast<int>(std::ceil(document.size().height())) + 28);
}

QSize HistoryItemDelegate::sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const {
    // A list asks for sizes without a row rectangle; the row is as wide as the list's viewport.
    int width = option.rect.width();
    if (const auto* view = qobject_cast<const QAbstractItemView*>(option.widget))
        width = view->viewport()->width();
    if (!index.isValid())
        return {width, minimumHeight};
    return {width, rowHeight(index.data().toString(), width)};
}

void HistoryItemDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const {
    QStyleOptionViewItem background = option;
    initStyleOption(&background, index);
    // initStyleOption filled in the statement as the item's text. Emptying it leaves the style to
    // draw just the row's background and selection, with the text drawn separately below.
    background.text.clear();
    const QWidget* widget = option.widget;
    QStyle* style = widget ? widget->style() : QApplication::style();
    style->drawControl(QStyle::CE_ItemViewItem, &background, painter, widget);

    // The view paints its rows with one painter, so the font, pen, translation and clip set here
    // must be undone before the next row.
    painter->save();
    const QRect area = option.rect.adjusted(margin, margin, -margin, -margin);
    const QFont small = dateFont(option.font);
    painter->setFont(small);
    painter->setPen(option.palette.color(QPalette::PlaceholderText));
    const int dateHeight = QFontMetrics(small).height();
    painter->drawText(QRect(area.left(), area.top(), area.width(), dateHeight), Qt::AlignLeft | Qt::AlignVCenter,
                      index.data(HistoryListModel::dateRole).toString());
    QTextDocument document;
    layOut(document, index.data().toString(), textWidth(option.rect.width()));
    painter->translate(area.left(), area.top() + dateHeight + 2);
    // The origin now lies at the statement's top left corner, hence a clip starting at 0, 0. It
    // keeps a long statement from running into the next row.
    painter->setClipRect(QRect(0, 0, area.width(), area.bottom() - area.top() - dateHeight - 2));
    QAbstractTextDocumentLayout::PaintContext context;
    context.palette = option.palette;
    document.documentLayout()->draw(painter, context);
    painter->restore();
}

} // namespace velm::ui
