/*
 * Runs the application's dialogs as blocking calls: each opens over the active window, waits for
 * the user and turns the outcome into a plain value. Cancelling a prompt, a chooser or a file
 * panel gives an empty optional, while alert() gives the position of the clicked button in the
 * caller's list. Both text prompts share one helper that builds and runs the dialog, and alert()
 * leaves the building of its box to makeAlert(), which shows nothing itself.
 */
#include "VelmUI/QtDialogService.h"

#include "VelmUI/ConnectionWindow/DriverChooserDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QFontMetrics>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velm::ui {

namespace {
QString databaseFilter() {
    return QStringLiteral("Database files (*.sqlite *.sqlite3 *.db);;All files (*)");
}
} // namespace

// The caller owns the box and runs it. The first button gets the accept role and the rest the
// reject role, so with two buttons, such as "Delete" and "Cancel", Escape counts as the second,
// the box's only reject button.
std::unique_ptr<QMessageBox> QtDialogService::makeAlert(QWidget* parent, const std::string& message,
                                                        const std::string& informative,
                                                        const std::vector<std::string>& buttons) {
    auto box = std::make_unique<QMessageBox>(parent);
    box->setWindowModality(Qt::ApplicationModal);
    box->setWindowTitle(QStringLiteral("Velm"));
    box->setText(QString::fromStdString(message));
    box->setInformativeText(QString::fromStdString(informative));
    // Each button knows its place in `buttons`, whatever order the box lays them out in.
    for (std::size_t i = 0; i < buttons.size(); ++i)
        box->addButton(QString::fromStdString(buttons[i]), i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole)
            ->setProperty("alertIndex", static_cast<int>(i));
    // An empty list still needs a way out: one OK button stands at index 0, so alert() returns 0
    // for it.
    if (buttons.empty())
        box->addButton(QMessageBox::Ok)->setProperty("alertIndex", 0);
    // The default is found by its stored index, as buttons() need not list the buttons in the
    // order they were added.
    for (QAbstractButton* button : box->buttons())
        if (button->property("alertIndex").toInt() == 0)
            box->setDefaultButton(qobject_cast<QPushButton*>(button));
    // The box sizes itself by its title line, which wraps a long informative sentence into a narrow
    // column; a spacer under the text asks for the width the sentence needs, up to 560 points.
    if (auto* grid = qobject_cast<QGridLayout*>(box->layout()); grid && !informative.empty()) {
        const QFontMetrics metrics(box->font());
        int widest = 0;
        for (const QString& line : QString::fromStdString(informative).split(QLatin1Char('\n')))
            widest = std::max(widest, metrics.horizontalAdvance(line));
        // The widest line plus 24, held between 360 and 560: a line of 400 asks for 424, one of
        // 200 for 360, and one of 900 for 560, where it wraps.
        const int width = std::clamp(widest + 24, 360, 560);
        // The spacer has no height and spans every column of a new last row, so it only widens the
        // box; the grid takes ownership of it.
        grid->addItem(new QSpacerItem(width, 0, QSizePolicy::Minimum, QSizePolicy::Fixed), grid->rowCount(), 0, 1,
                      grid->columnCount());
    }
    return box;
}

int QtDialogService::alert(const std::string& message, const std::string& informative,
                           const std::vector<std::string>& buttons) {
    const std::unique_ptr<QMessageBox> box = makeAlert(QApplication::activeWindow(), message, informative, buttons);
    box->exec();
    QAbstractButton* clicked = box->clickedButton();
    // -1 means the box closed without one of its indexed buttons being chosen, so a caller must
    // check before using the result as an index.
    return clicked && clicked->property("alertIndex").isValid() ? clicked->property("alertIndex").toInt() : -1;
}

namespace {

// A modal dialog of a message, an optional line below it and one text field, accepted or cancelled.
std::optional<std::string> askForText(const std::string& message, const std::string& informative,
                                      const std::string& placeholder, const std::string& accept, bool masked) {
    QDialog dialog(QApplication::activeWindow());
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setWindowTitle(QStringLiteral("Velm"));
    auto* layout = new QVBoxLayout(&dialog);
    auto* title = new QLabel(QString::fromStdString(message), &dialog);
    // The message is bold only when a second line follows, to stand out from it as a heading.
    if (!informative.empty()) {
        QFont bold = title->font();
        bold.setBold(true);
        title->setFont(bold);
    }
    layout->addWidget(title);
    if (!informative.empty())
        layout->addWidget(new QLabel(QString::fromStdString(informative), &dialog));
    auto* field = new QLineEdit(&dialog);
    if (masked)
        field->setEchoMode(QLineEdit::Password);
    field->setPlaceholderText(QString::fromStdString(placeholder));
    field->setMinimumWidth(masked ? 260 : 240);
    layout->addWidget(field);
    auto* buttons = new QDialogButtonBox(&dialog);
    buttons->addButton(QString::fromStdString(accept), QDialogButtonBox::AcceptRole)->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    // Cancel, Escape and closing the window all end here. Accepting an empty field returns an
    // empty string instead, so callers can tell the two apart.
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return field->text().toStdString();
}

} // namespace

std::optional<std::string> QtDialogService::promptSecret(const std::string& message) {
    return askForText(message, "", "", "Continue", true);
}

std::optional<std::string> QtDialogService::promptText(const std::string& message, const std::string& informative,
                                                       const std::string& placeholder, const std::string& accept) {
    return askForText(message, informative, placeholder, accept, false);
}

std::optional<DatabaseDriver> QtDialogService::chooseDriver() {
    DriverChooserDialog dialog(QApplication::activeWindow());
    dialog.setWindowModality(Qt::ApplicationModal);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return dialog.selectedDriver();
}

std::optional<std::string> QtDialogService::openFile(FileKind kind) {
    // Only the database kind narrows the list to database extensions; for other kinds the empty
    // filter shows every file. A cancelled panel gives an empty path.
    const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), QString(),
                                                      kind == FileKind::database ? databaseFilter() : QString());
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> QtDialogService::saveFile(const std::string& suggestedName) {
    // The suggested name goes in as the starting path, so the panel opens with it filled in; the
    // panel itself asks before replacing an existing file.
    const QString path = QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(),
                                                      QString::fromStdString(suggestedName), databaseFilter());
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

} // namespace velm::ui
