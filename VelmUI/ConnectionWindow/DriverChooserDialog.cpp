/*
 * Asks for a database driver with a popup and Continue and Cancel buttons. The popup's rows follow
 * the driver table, and selectedDriver() turns the current row back into a driver. It answers the
 * same way after Cancel, so a caller has to look at the dialog's result first.
 */
#include "VelmUI/ConnectionWindow/DriverChooserDialog.h"

#include "Model/DriverCatalogue.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace velm::ui {

DriverChooserDialog::DriverChooserDialog(QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("driverChooser"));
    setWindowTitle(QStringLiteral("Velm"));
    auto* layout = new QVBoxLayout(this);
    auto* message = new QLabel(QStringLiteral("New connection"), this);
    QFont bold = message->font();
    bold.setBold(true);
    message->setFont(bold);
    layout->addWidget(message);
    layout->addWidget(new QLabel(QStringLiteral("Choose a database driver."), this));
    popup_ = new QComboBox(this);
    popup_->setObjectName(QStringLiteral("driverPopup"));
    popup_->setFixedWidth(280);
    popup_->setMaxVisibleItems(26);
    // Row n must stay case n, because selectedDriver() looks the driver up by position; the raw
    // name is merely attached as item data.
    for (const auto& [driver, raw] : RawEnumTraits<DatabaseDriver>::cases)
        popup_->addItem(QString::fromStdString(title(driver)), QString::fromUtf8(raw.data(), qsizetype(raw.size())));
    popup_->setCurrentIndex(0);
    layout->addWidget(popup_);
    auto* buttons = new QDialogButtonBox(this);
    auto* proceed = buttons->addButton(QStringLiteral("Continue"), QDialogButtonBox::AcceptRole);
    proceed->setObjectName(QStringLiteral("continueButton"));
    // Enter continues with the first driver, which is preselected below.
    proceed->setDefault(true);
    buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole)->setObjectName(QStringLiteral("cancelButton"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

std::optional<DatabaseDriver> DriverChooserDialog::selectedDriver() const {
    const int index = popup_->currentIndex();
    const auto& cases = RawEnumTraits<DatabaseDriver>::cases;
    // A popup without a selection reports -1. That test comes first, since -1 cast to size_t would
    // become a huge number.
    if (index < 0 || static_cast<std::size_t>(index) >= cases.size())
        return std::nullopt;
    return cases[static_cast<std::size_t>(index)].first;
}

} // namespace velm::ui
