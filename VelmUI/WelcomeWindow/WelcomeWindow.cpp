/*
 * Lays out the welcome window: a search field, the profile table and a row of command buttons with
 * one-key shortcuts. Typing goes to the controller's setSearchText(), whose listChanged signal
 * makes the model reset and the table redraw. Buttons, keys and double-clicks end in controller
 * calls that take a row number. That number fits the controller's visible list directly, because
 * the table shows the model without a sorting or filtering layer between them.
 */
#include "VelmUI/WelcomeWindow/WelcomeWindow.h"

#include "VelmUI/AppActions.h"

#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QVBoxLayout>

namespace velm::ui {

namespace {

// Paints the status colour of a row as a round swatch.
class SwatchDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        // The base class goes first, so that the row's background and selection lie under the
        // swatch and not over it.
        QStyledItemDelegate::paint(painter, option, index);
        const QColor color = index.data(Qt::UserRole).value<QColor>();
        if (!color.isValid())
            return;
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing);
        painter->setPen(Qt::NoPen);
        painter->setBrush(color);
        const QRect r = option.rect;
        // A circle 14 across, 10 in from the left and centred on the row: in a row 30 high
        // starting at 0, center().y() is 14, so it spans 7 to 21.
        painter->drawEllipse(QRectF(r.left() + 10, r.center().y() - 7, 14, 14));
        painter->restore();
    }
};

// A table that leaves the window's one-key commands (n, e, d, Delete) to the window instead of
// using them for its own type-ahead search.
class ProfileTableView : public QTableView {
public:
    using QTableView::QTableView;

protected:
    bool event(QEvent* event) override {
        // Qt asks the focused widget with this event before it runs a shortcut. An accepted event
        // would claim the key as ordinary input; ignoring it, and returning before the base class
        // sees it, lets the window's shortcut fire.
        if (event->type() == QEvent::ShortcutOverride) {
            auto* key = static_cast<QKeyEvent*>(event);
            // The keypad flag is masked out, so Delete on the keypad counts as plain; with Shift,
            // Ctrl or the like the key takes the base class's usual path.
            const bool plain = (key->modifiers() & ~Qt::KeypadModifier) == Qt::NoModifier;
            if (plain && (key->key() == Qt::Key_N || key->key() == Qt::Key_E || key->key() == Qt::Key_D ||
                          key->key() == Qt::Key_Backspace || key->key() == Qt::Key_Delete)) {
                event->ignore();
                return true;
            }
        }
        return QTableView::event(event);
    }
};

} // namespace

WelcomeWindow::WelcomeWindow(WelcomeController& controller, AppActions* actions, QWidget* parent)
    : QMainWindow(parent), controller_(controller) {
    setObjectName(QStringLiteral("welcomeWindow"));
    setWindowTitle(QStringLiteral("Velm"));
    resize(760, 480);
    setMinimumSize(640, 360);
    // Without actions the window simply gets no menu bar from here.
    if (actions)
        setMenuBar(actions->menuBarFor(this));

    auto* content = new QWidget(this);
    auto* layout = new QVBoxLayout(content);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(12);

    search_ = new QLineEdit(content);
    search_->setObjectName(QStringLiteral("searchField"));
    search_->setPlaceholderText(QStringLiteral("Search connections"));
    connect(search_, &QLineEdit::textChanged, this, [this](const QString& text) {
        // The clear button shows only over text, and finding its icon costs the start some 10 ms:
        // it comes with the first text typed.
        if (!text.isEmpty() && !search_->isClearButtonEnabled())
            search_->setClearButtonEnabled(true);
        controller_.setSearchText(text.toStdString());
    });
    layout->addWidget(search_);

    model_ = new ProfileListModel(controller_, this);
    table_ = new ProfileTableView(content);
    table_->setObjectName(QStringLiteral("profileTable"));
    table_->setModel(model_);
    table_->setAlternatingRowColors(true);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    // With no edit triggers, a double-click is free to open the row.
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setShowGrid(false);
    table_->setWordWrap(false);
    table_->setTextElideMode(Qt::ElideMiddle);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    table_->setItemDelegateForColumn(ProfileListModel::color, new SwatchDelegate(table_));
    // One width for each column, in the order of the Column enum. A column added there needs a
    // width here too, or the loop reads past the end of the array. The last column stretches, so
    // its 280 gives way to the space left.
    const int widths[] = {36, 180, 110, 100, 280};
    for (int column = 0; column < ProfileListModel::columnCount_; ++column)
        table_->setColumnWidth(column, widths[column]);
    // A double-click opens the row; Return does through the Open button's key. The view's own
    // `activated` also follows a double-click, so it is not used: one gesture opens one window.
    connect(table_, &QTableView::doubleClicked, this, [this](const QModelIndex& index) { controller_.openRow(index.row()); });
    layout->addWidget(table_, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(8);
    // Makes a button and a shortcut that share one action. The key works by clicking the button,
    // so a disabled button would also silence its key.
    auto add = [&](const QString& title, const QString& name, const QKeySequence& key, auto action) {
        auto* button = new QPushButton(title, content);
        button->setObjectName(name);
        button->setAutoDefault(false);
        connect(button, &QPushButton::clicked, this, action);
        buttons->addWidget(button);
        // Keys without modifiers: a text field that has the focus keeps its typing.
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, button, &QPushButton::click);
        return button;
    };
    add(QStringLiteral("New\u2026"), QStringLiteral("newButton"), QKeySequence(Qt::Key_N),
        [this] { controller_.createConnection(); });
    add(QStringLiteral("Edit\u2026"), QStringLiteral("editButton"), QKeySequence(Qt::Key_E),
        [this] { controller_.editRow(selectedRow()); });
    add(QStringLiteral("Duplicate"), QStringLiteral("duplicateButton"), QKeySequence(Qt::Key_D),
        [this] { controller_.duplicateRow(selectedRow()); });
    auto* remove = add(QStringLiteral("Delete"), QStringLiteral("deleteButton"), QKeySequence(Qt::Key_Backspace),
                       [this] { controller_.deleteRow(selectedRow()); });
    // add() binds a single key, so Delete joins Backspace here as a second way to click the same
    // button.
    connect(new QShortcut(QKeySequence(Qt::Key_Delete), table_), &QShortcut::activated, remove, &QPushButton::click);
    buttons->addStretch(1);
    auto* open = add(QStringLiteral("Open"), QStringLiteral("openButton"), QKeySequence(Qt::Key_Return),
                     [this] { controller_.openRow(selectedRow()); });
    // Qt reports the keypad's Enter as a different key from Return, so Open needs both.
    connect(new QShortcut(QKeySequence(Qt::Key_Enter), this), &QShortcut::activated, open, &QPushButton::click);
    layout->addLayout(buttons);
    setCentralWidget(content);
}

// With nothing selected the result is -1, which the controller's row actions ignore; that is why
// the buttons can stay enabled without a selection.
int WelcomeWindow::selectedRow() const {
    const auto rows = table_->selectionModel()->selectedRows();
    if (rows.isEmpty())
        return -1;
    return rows.front().row();
}

} // namespace velm::ui
