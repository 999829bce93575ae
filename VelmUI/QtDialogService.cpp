#include "VelmUI/QtDialogService.h"

#include "VelmUI/ConnectionWindow/DriverChooserDialog.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::ui {

namespace {
QString databaseFilter() {
    return QStringLiteral("Database files (*.sqlite *.sqlite3 *.db);;All files (*)");
}
} // namespace

int QtDialogService::alert(const std::string& message, const std::string& informative,
                           const std::vector<std::string>& buttons) {
    QMessageBox box(QApplication::activeWindow());
    box.setWindowModality(Qt::ApplicationModal);
    box.setWindowTitle(QStringLiteral("Velm"));
    box.setText(QString::fromStdString(message));
    box.setInformativeText(QString::fromStdString(informative));
    std::vector<QAbstractButton*> made;
    for (std::size_t i = 0; i < buttons.size(); ++i)
        made.push_back(box.addButton(QString::fromStdString(buttons[i]),
                                     i == 0 ? QMessageBox::AcceptRole : QMessageBox::RejectRole));
    if (made.empty())
        made.push_back(box.addButton(QMessageBox::Ok));
    box.setDefaultButton(qobject_cast<QPushButton*>(made.front()));
    box.exec();
    for (std::size_t i = 0; i < made.size(); ++i)
        if (box.clickedButton() == made[i])
            return static_cast<int>(i);
    return -1;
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
    const QString path = QFileDialog::getOpenFileName(QApplication::activeWindow(), QString(), QString(),
                                                      kind == FileKind::database ? databaseFilter() : QString());
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

std::optional<std::string> QtDialogService::saveFile(const std::string& suggestedName) {
    const QString path = QFileDialog::getSaveFileName(QApplication::activeWindow(), QString(),
                                                      QString::fromStdString(suggestedName), databaseFilter());
    if (path.isEmpty())
        return std::nullopt;
    return path.toStdString();
}

} // namespace velm::ui
