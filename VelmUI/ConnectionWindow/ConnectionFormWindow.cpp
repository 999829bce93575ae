/*
 * Builds the connection form as a dialog and moves text between its controls and the controller's
 * values. The constructor creates the shared controls first, hidden, then turns the row
 * descriptions for the profile's driver into widgets that place and show some of them. Before a
 * button hands work to the controller, pull() copies the controls into the values; the
 * controller's valuesChanged signal runs push(), which copies them back and refreshes titles,
 * swatches and the SSH box. Controls that no row places still take part in both copies, so their
 * values survive a save.
 */
#include "VelmUI/ConnectionWindow/ConnectionFormWindow.h"

#include "VelmUI/AppActions.h"
#include "VelmUI/UIHelpers.h"

#include <QAction>
#include <QComboBox>
#include <QCompleter>
#include <QFontDatabase>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace velm::ui {

namespace {

// Reads the bytes as UTF-8. pull() goes back with toStdString(), which writes UTF-8, so non-ASCII
// names and tags make the round trip unchanged.
QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// Turns colour components in the range 0 to 1 into the "#rrggbb" text a style sheet accepts; red
// 1, green 0, blue 0 gives "#ff0000".
QString colorName(StatusColor color) {
    const RGB rgb = statusColor(color);
    return QColor::fromRgbF(float(rgb.red), float(rgb.green), float(rgb.blue)).name();
}

// Adds one entry per enum case, in the order of the cases table. The form's values store the bare
// popup index, so entry 0 stands for the first case, entry 1 for the second; sorting or filtering
// the entries here would shift the meaning of the stored numbers.
template <typename E> void fillPopup(QComboBox* popup) {
    for (const auto& [value, raw] : RawEnumTraits<E>::cases)
        popup->addItem(qs(velm::title(value)));
}

} // namespace

// The order of the steps matters: controls, menu actions and key buttons must exist before
// buildSection() runs, because controlFor() and trailingFor() hand out these members. push() comes
// last, since it touches the SSH toggle and the SSH box as well as the fields. The controller must
// not be null; it is used for the title at once.
ConnectionFormWindow::ConnectionFormWindow(std::unique_ptr<ConnectionFormController> controller, AppActions* actions,
                                           QWidget* parent)
    : QDialog(parent), controller_(std::move(controller)) {
    setObjectName(QStringLiteral("connectionForm"));
    // Closing destroys the window, so it has to be created with new and not on the stack.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(qs(controller_->windowTitle()));
    // Names a title bar and a close button but no minimise or maximise button; the size is fixed
    // by the layout below.
    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);

    nameField_ = field("nameField");
    fileField_ = field("fileField");
    passphraseField_ = field("passphraseField", true);
    hostField_ = field("hostField");
    portField_ = field("portField");
    portField_->setFixedWidth(80);
    userField_ = field("userField");
    passwordField_ = field("passwordField", true);
    databaseField_ = field("databaseField");
    tlsServerNameField_ = field("tlsServerNameField");
    httpURLField_ = field("httpURLField");
    accountIDField_ = field("accountIDField");
    d1DatabaseIDField_ = field("d1DatabaseIDField");
    apiTokenField_ = field("apiTokenField", true);
    warehouseField_ = field("warehouseField");
    roleField_ = field("roleField");
    regionField_ = field("regionField");
    gcpProjectField_ = field("gcpProjectField");
    schemaField_ = field("schemaField");
    privateKeyField_ = field("privateKeyField", true);
    sshHostField_ = field("sshHostField");
    sshPortField_ = field("sshPortField");
    sshPortField_->setFixedWidth(70);
    sshUserField_ = field("sshUserField");
    sshIdentityField_ = field("sshIdentityField");
    sshPasswordField_ = field("sshPasswordField", true);

    tagField_ = new QComboBox(this);
    tagField_->setObjectName(QStringLiteral("tagField"));
    // Must come before lineEdit() and completer() are used: a combo box has neither until it is
    // editable.
    tagField_->setEditable(true);
    // Pressing Enter on a new tag leaves the list alone; the typed text is still what pull() reads
    // through currentText().
    tagField_->setInsertPolicy(QComboBox::NoInsert);
    for (const auto& tag : controller_->tags())
        tagField_->addItem(qs(tag));
    tagField_->lineEdit()->setPlaceholderText(QStringLiteral("Tag"));
    tagField_->completer()->setCompletionMode(QCompleter::InlineCompletion);
    safeModePopup_ = new QComboBox(this);
    safeModePopup_->setObjectName(QStringLiteral("safeModePopup"));
    safeModePopup_->setFixedWidth(430);
    fillPopup<SafeMode>(safeModePopup_);
    passwordMode_ = new QComboBox(this);
    passwordMode_->setObjectName(QStringLiteral("passwordMode"));
    fillPopup<PasswordStorage>(passwordMode_);
    sslModePopup_ = new QComboBox(this);
    sslModePopup_->setObjectName(QStringLiteral("sslModePopup"));
    fillPopup<SSLMode>(sslModePopup_);
    negotiationPopup_ = new QComboBox(this);
    negotiationPopup_->setObjectName(QStringLiteral("negotiationPopup"));
    fillPopup<SSLNegotiation>(negotiationPopup_);
    // Shown when a row places them.
    for (QWidget* popup : {static_cast<QWidget*>(tagField_), static_cast<QWidget*>(safeModePopup_),
                           static_cast<QWidget*>(passwordMode_), static_cast<QWidget*>(sslModePopup_),
                           static_cast<QWidget*>(negotiationPopup_)})
        popup->hide();

    // The actions belong to the window and not to a menu, so pull() and push() can use their check
    // marks even for a driver whose form shows no "Other options" menu.
    auto option = [this](FormOption which, const char* name) {
        auto* item = new QAction(qs(title(which)), this);
        item->setObjectName(QString::fromLatin1(name));
        item->setCheckable(true);
        return item;
    };
    loadSchemasItem_ = option(FormOption::loadSystemSchemas, "loadSchemasItem");
    channelBindingItem_ = option(FormOption::disableChannelBinding, "channelBindingItem");
    poolerModeItem_ = option(FormOption::poolerMode, "poolerModeItem");

    // Qt::Popup makes this a top-level window although it has a parent, so showBootstrap() has to
    // position it in global coordinates.
    bootstrapPopover_ = new QFrame(this, Qt::Popup);
    bootstrapPopover_->setObjectName(QStringLiteral("bootstrapPopover"));
    bootstrapPopover_->setFrameShape(QFrame::StyledPanel);
    // What it edits above the text, and a button that closes it (as Escape and a click outside do).
    auto* popoverTitle = new QLabel(QStringLiteral("Bootstrap commands"), bootstrapPopover_);
    popoverTitle->setObjectName(QStringLiteral("bootstrapTitle"));
    auto* popoverDone = new QPushButton(QStringLiteral("Done"), bootstrapPopover_);
    popoverDone->setObjectName(QStringLiteral("bootstrapDone"));
    // Push buttons inside a dialog are auto-default unless told otherwise; this keeps Enter from
    // being tied to Done.
    popoverDone->setAutoDefault(false);
    // Hiding is enough. The text stays in the editor and goes to the controller with the next
    // pull().
    connect(popoverDone, &QPushButton::clicked, bootstrapPopover_, &QWidget::hide);
    auto* popoverHeader = new QHBoxLayout;
    popoverHeader->addWidget(popoverTitle, 1);
    popoverHeader->addWidget(popoverDone);
    auto* popoverLayout = new QVBoxLayout(bootstrapPopover_);
    popoverLayout->setContentsMargins(8, 8, 8, 8);
    popoverLayout->setSpacing(6);
    popoverLayout->addLayout(popoverHeader);
    bootstrapView_ = new QPlainTextEdit(bootstrapPopover_);
    bootstrapView_->setObjectName(QStringLiteral("bootstrapView"));
    QFont mono = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    mono.setPointSize(12);
    bootstrapView_->setFont(mono);
    bootstrapView_->setMinimumSize(340, 120);
    popoverLayout->addWidget(bootstrapView_);

    keyButton_ = button("Key...", "keyButton");
    certButton_ = button("Cert...", "certButton");
    caButton_ = button("CA Cert...", "caButton");
    for (QPushButton* b : {keyButton_, certButton_, caButton_})
        b->hide(); // shown by the "SSL keys" row of the layouts that have one
    // pull() goes first here and in the other handlers that call on the controller's values: if
    // the controller answers with valuesChanged, push() rewrites the fields, and text typed but
    // not yet pulled would be lost. The numbers 1, 2 and 3 for key, certificate and CA are the
    // same ones push() passes to sslButtonTitle().
    connect(keyButton_, &QPushButton::clicked, this, [this] { pull(); controller_->chooseSSL(1); });
    connect(certButton_, &QPushButton::clicked, this, [this] { pull(); controller_->chooseSSL(2); });
    connect(caButton_, &QPushButton::clicked, this, [this] { pull(); controller_->chooseSSL(3); });
    serverKeyButton_ = button("Public Key...", "serverKeyButton");
    serverKeyButton_->hide(); // shown by the "Server key" row of the MySQL family
    connect(serverKeyButton_, &QPushButton::clicked, this, [this] {
        pull();
        controller_->chooseServerPublicKey();
    });

    // The window: sections, SSH box and the button bar in one column 700 points wide.
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(16, 16, 16, 16);
    outer->setSpacing(12);
    // Ties the window to the layout's size hint, so it shrinks or grows by itself when push()
    // hides or shows the SSH box, and the user can't resize it.
    outer->setSizeConstraint(QLayout::SetFixedSize);
    // A dialog: no menu bar of its own, yet the application's keys (Ctrl+Q, Ctrl+0) still work here.
    if (actions) {
        // Adding an action to this window makes its shortcut work while the window is active; it
        // does not take ownership. A null `actions` just leaves the shortcuts out.
        addAction(actions->quitAction());
        addAction(actions->connectionsAction());
    }
    // The driver is read once and the rows are built once. A profile that changed its driver later
    // would keep the rows of the old one until a new window is made.
    const DatabaseDriver driver = controller_->connection().driver;
    outer->addWidget(buildSection(commonRows(), QStringLiteral("commonSection")));
    outer->addWidget(buildSection(driverRows(driver), QStringLiteral("driverSection")));
    sshBox_ = buildSection(sshRows(), QStringLiteral("sshBox"));
    outer->addWidget(sshBox_);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(8);
    sshToggle_ = button("Over SSH", "sshToggle");
    sshToggle_->setCheckable(true);
    // The click flips the button's own check mark, but pull() doesn't read it. The flag lives in
    // the controller, and push() sets the mark again from ssh.enabled.
    connect(sshToggle_, &QPushButton::clicked, this, [this] {
        pull();
        controller_->toggleSSH();
    });
    bar->addWidget(sshToggle_);
    // The stretch takes the spare width, which leaves the SSH toggle at the left edge and the four
    // other buttons at the right.
    bar->addStretch(1);
    auto* cancel = button("Cancel", "cancelButton");
    // Cancel skips pull(), so edits made since the last one do not reach the controller.
    connect(cancel, &QPushButton::clicked, this, [this] { dismissSheetOrClose(this); });
    auto* save = button("Save", "saveButton");
    connect(save, &QPushButton::clicked, this, [this] { finish(false); });
    auto* test = button("Test", "testButton");
    connect(test, &QPushButton::clicked, this, [this] {
        pull();
        controller_->testConnection();
        // Brings the controls back in line with the controller's values after the test call,
        // whether or not valuesChanged was emitted.
        push();
    });
    auto* connectButton = button("Connect", "connectButton");
    // Enter in a text field triggers this button, and so saves and connects.
    connectButton->setDefault(true);
    connect(connectButton, &QPushButton::clicked, this, [this] { finish(true); });
    for (QPushButton* b : {cancel, save, test, connectButton})
        bar->addWidget(b);
    outer->addLayout(bar);
    // Finds the three boxes by object name: commonSection, driverSection and sshBox. A new section
    // has to follow that naming to get the width. 668 plus the two outer margins of 16 makes the
    // 700 of the window.
    for (QWidget* section : findChildren<QWidget*>(QRegularExpression("Section$|^sshBox$")))
        section->setFixedWidth(668);

    // Connected before the first push(), with the window as receiver, so later changes in the
    // controller reach the controls without further calls.
    connect(controller_.get(), &ConnectionFormController::valuesChanged, this, &ConnectionFormWindow::push);
    push();
}

// The controller is destroyed with the members, before QDialog deletes the child widgets, so
// nothing that runs while the children go may call it.
ConnectionFormWindow::~ConnectionFormWindow() = default;

// Creates a line edit that belongs to the window and stays hidden until buildRow() or
// labelledPair() shows it. Without the hide(), a field that no row places would appear loose in
// the window's top left corner. A secret field shows masking characters, yet text() still returns
// what was typed.
QLineEdit* ConnectionFormWindow::field(const QString& name, bool secret) {
    auto* edit = new QLineEdit(this);
    edit->setObjectName(name);
    edit->setMinimumHeight(24);
    edit->hide(); // shown when a row places it
    if (secret)
        edit->setEchoMode(QLineEdit::Password);
    return edit;
}

QPushButton* ConnectionFormWindow::button(const QString& title, const QString& name) {
    auto* b = new QPushButton(title, this);
    b->setObjectName(name);
    // Auto-default is switched off so that a focused button does not take over Enter from Connect.
    b->setAutoDefault(false);
    return b;
}

// Puts a caption before a control and returns the two as one widget for a row. The layout moves
// the control into the pair, and show() undoes the hide() from its creation.
QWidget* ConnectionFormWindow::labelledPair(const QString& label, QWidget* control) {
    auto* pair = new QWidget(this);
    auto* layout = new QHBoxLayout(pair);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(new QLabel(label, pair));
    layout->addWidget(control);
    control->show();
    return pair;
}

QWidget* ConnectionFormWindow::buildSection(const std::vector<FormRow>& rows, const QString& name) {
    auto* box = new QFrame(this);
    box->setObjectName(name);
    // The selector names the box by id because QLabel is itself a QFrame: a plain QFrame rule
    // would draw the border and background around the labels inside as well.
    box->setStyleSheet(QStringLiteral("QFrame#%1 { border: 1px solid palette(mid); border-radius: 10px;"
                                      " background: palette(base); }")
                           .arg(name));
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);
    for (const auto& row : rows)
        layout->addWidget(buildRow(row));
    return box;
}

// Lays out one line: a 90-wide label, the main control, then the trailing widgets in the order the
// row lists them. The controls are single shared widgets, so two rows naming the same one would
// not get two copies; the later row would take it from the earlier.
QWidget* ConnectionFormWindow::buildRow(const FormRow& row) {
    auto* line = new QWidget(this);
    auto* layout = new QHBoxLayout(line);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);
    auto* label = new QLabel(qs(row.label), line);
    label->setObjectName(QStringLiteral("rowLabel"));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setFixedWidth(90);
    label->setWordWrap(true);
    layout->addWidget(label);
    QWidget* control = controlFor(row.control);
    // Just line edits take the placeholder; for a popup, a label or a group of buttons the row's
    // text is ignored.
    if (auto* edit = qobject_cast<QLineEdit*>(control))
        edit->setPlaceholderText(qs(row.placeholder));
    // Needed because the shared controls were hidden explicitly, and adding a widget to a layout
    // does not undo that.
    control->show();
    const bool narrow = control == safeModePopup_;
    layout->addWidget(control, narrow ? 0 : 1);
    for (FormTrailing trailing : row.trailing)
        layout->addWidget(trailingFor(row, trailing));
    // The fixed-width popup and the groups of small buttons do not fill a line, so a stretch at
    // the end takes up spare width and keeps them towards the left.
    if (narrow || control->objectName() == QLatin1String("swatchRow") ||
        control->objectName() == QLatin1String("sslKeys") || control->objectName() == QLatin1String("serverPublicKey"))
        layout->addStretch(1);
    return line;
}

// Returns the shared member for most values, but builds a fresh container for the swatches, the
// empty label and the two key rows. The result is never null, which buildRow() relies on when it
// calls show() on it.
QWidget* ConnectionFormWindow::controlFor(FormControl control) {
    using C = FormControl;
    switch (control) {
    case C::name:
        return nameField_;
    case C::statusColor: {
        auto* row = new QWidget(this);
        row->setObjectName(QStringLiteral("swatchRow"));
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        for (const auto& [color, raw] : RawEnumTraits<StatusColor>::cases) {
            auto* swatch = new QToolButton(row);
            // The raw text is passed with its length, so it need not end in a null character.
            swatch->setObjectName(QStringLiteral("swatch-") + QString::fromLatin1(raw.data(), qsizetype(raw.size())));
            swatch->setFixedSize(18, 18);
            swatch->setAutoRaise(true);
            // A plain copy, because a lambda can't capture a structured binding before C++20.
            const StatusColor picked = color;
            connect(swatch, &QToolButton::clicked, this, [this, picked] {
                // The status colour is not among the values pull() copies, so it goes to the
                // controller directly and the swatches are redrawn to move the ring.
                controller_->pickColor(picked);
                refreshSwatches();
            });
            // Remembered for refreshSwatches(). A second swatch row would replace these entries,
            // and the first row would no longer be repainted.
            swatches_[color] = swatch;
            layout->addWidget(swatch);
        }
        return row;
    }
    case C::safeMode:
        return safeModePopup_;
    case C::filePath:
        return fileField_;
    case C::passphrase:
        return passphraseField_;
    case C::emptyLabel:
        return new QLabel(this);
    case C::host:
        return hostField_;
    case C::user:
        return userField_;
    case C::password:
        return passwordField_;
    case C::database:
        return databaseField_;
    case C::tlsServerName:
        return tlsServerNameField_;
    case C::sslMode:
        return sslModePopup_;
    case C::sslKeys: {
        auto* keys = new QWidget(this);
        keys->setObjectName(QStringLiteral("sslKeys"));
        auto* layout = new QHBoxLayout(keys);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* clear = button(QStringLiteral("\u2013"), "clearSSLButton");
        clear->setFixedWidth(32);
        connect(clear, &QPushButton::clicked, this, [this] {
            pull();
            controller_->clearSSL();
        });
        // The three file buttons are shared members hidden at creation, so they are shown here;
        // the clear button is made with the row.
        for (QPushButton* b : {keyButton_, certButton_, caButton_, clear}) {
            layout->addWidget(b);
            b->show();
        }
        return keys;
    }
    case C::serverPublicKey: {
        auto* key = new QWidget(this);
        key->setObjectName(QStringLiteral("serverPublicKey"));
        auto* layout = new QHBoxLayout(key);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* clear = button(QStringLiteral("\u2013"), "clearServerKeyButton");
        clear->setFixedWidth(32);
        connect(clear, &QPushButton::clicked, this, [this] {
            pull();
            controller_->clearServerPublicKey();
        });
        for (QPushButton* b : {serverKeyButton_, clear}) {
            layout->addWidget(b);
            b->show();
        }
        return key;
    }
    case C::httpURL:
        return httpURLField_;
    case C::accountID:
        return accountIDField_;
    case C::d1DatabaseID:
        return d1DatabaseIDField_;
    case C::apiToken:
        return apiTokenField_;
    case C::privateKey:
        return privateKeyField_;
    case C::warehouse:
        return warehouseField_;
    case C::region:
        return regionField_;
    case C::gcpProject:
        return gcpProjectField_;
    case C::sshHost:
        return sshHostField_;
    case C::sshUser:
        return sshUserField_;
    case C::sshIdentity:
        return sshIdentityField_;
    case C::sshPassword:
        return sshPasswordField_;
    }
    // Reached just for a value outside the enum; an empty widget keeps the row intact.
    return new QWidget(this);
}

// Builds what stands after the main control. The port, role, schema and SSH port fields get their
// placeholder from trailingPlaceholder, as row.placeholder belongs to the main control. Like
// controlFor(), it returns a widget in every case, since the caller adds it to the layout
// unchecked.
QWidget* ConnectionFormWindow::trailingFor(const FormRow& row, FormTrailing trailing) {
    using T = FormTrailing;
    switch (trailing) {
    case T::fileButtons: {
        auto* pair = new QWidget(this);
        auto* layout = new QHBoxLayout(pair);
        layout->setContentsMargins(0, 0, 0, 0);
        layout->setSpacing(8);
        auto* select = button("Select file...", "selectFileButton");
        connect(select, &QPushButton::clicked, this, [this] {
            pull();
            controller_->chooseFile(false);
        });
        auto* create = button("New File...", "newFileButton");
        connect(create, &QPushButton::clicked, this, [this] {
            pull();
            controller_->chooseFile(true);
        });
        layout->addWidget(select);
        layout->addWidget(create);
        return pair;
    }
    case T::bootstrap: {
        auto* b = button("Bootstrap commands", "bootstrapButton");
        connect(b, &QPushButton::clicked, this, [this, b] { showBootstrap(b); });
        return b;
    }
    case T::port:
        portField_->setPlaceholderText(qs(row.trailingPlaceholder));
        return labelledPair(QStringLiteral("Port"), portField_);
    case T::otherOptions: {
        auto* menuButton = new QToolButton(this);
        menuButton->setObjectName(QStringLiteral("otherOptions"));
        menuButton->setText(QStringLiteral("Other options"));
        menuButton->setPopupMode(QToolButton::InstantPopup);
        // The button is made the parent because setMenu() does not take ownership of the menu.
        auto* menu = new QMenu(menuButton);
        // Shows the driver's options in the order otherOptions() gives. The last branch catches
        // whatever is not one of the first two, so a further FormOption needs a branch of its own
        // or it would show the pooler item.
        for (FormOption option : otherOptions(controller_->connection().driver))
            menu->addAction(option == FormOption::loadSystemSchemas       ? loadSchemasItem_
                            : option == FormOption::disableChannelBinding ? channelBindingItem_
                                                                          : poolerModeItem_);
        menuButton->setMenu(menu);
        return menuButton;
    }
    case T::passwordMode:
        passwordMode_->show();
        return passwordMode_;
    case T::negotiation:
        return labelledPair(QStringLiteral("Negotiation"), negotiationPopup_);
    case T::tag:
        tagField_->setMinimumWidth(200);
        return labelledPair(QStringLiteral("Tag"), tagField_);
    case T::role:
        roleField_->setPlaceholderText(qs(row.trailingPlaceholder));
        return labelledPair(QStringLiteral("Role"), roleField_);
    case T::schema:
        schemaField_->setPlaceholderText(qs(row.trailingPlaceholder));
        return labelledPair(QStringLiteral("Schema"), schemaField_);
    case T::chooseIdentity: {
        auto* b = button("Choose...", "chooseIdentityButton");
        connect(b, &QPushButton::clicked, this, [this] {
            pull();
            controller_->chooseIdentity();
        });
        return b;
    }
    case T::sshPort:
        sshPortField_->setPlaceholderText(qs(row.trailingPlaceholder));
        return labelledPair(QStringLiteral("Port"), sshPortField_);
    }
    return new QWidget(this);
}

void ConnectionFormWindow::showBootstrap(QWidget* anchor) {
    // Under its button, kept on the button's screen.
    bootstrapPopover_->adjustSize();
    // adjustSize() has to run first: before the popover has been shown, its size would not yet
    // reflect its contents.
    QRect placed(anchor->mapToGlobal(QPoint(0, anchor->height())), bootstrapPopover_->size());
    if (QScreen* screen = anchor->screen()) {
        const QRect area = screen->availableGeometry();
        // Keeps the popover within the screen's width. With an area from 0 to 1919 and a popover
        // 360 wide, a button at 1800 gives a left edge of 1559. The max() covers a popover wider
        // than the screen: std::clamp needs its upper bound not to be below the lower one.
        placed.moveLeft(std::clamp(placed.left(), area.left(), std::max(area.left(), area.right() - placed.width())));
        // With no room below, the popover's bottom edge goes to the top of the button, so it opens
        // upwards.
        if (placed.bottom() > area.bottom())
            placed.moveBottom(anchor->mapToGlobal(QPoint(0, 0)).y());
    }
    bootstrapPopover_->move(placed.topLeft());
    bootstrapPopover_->show();
    bootstrapView_->setFocus();
}

// Repaints the swatches from the connection's current colour, with a ring around the chosen one.
// The radius of 9 is half the fixed size of 18, which makes them round.
void ConnectionFormWindow::refreshSwatches() {
    const StatusColor selected = controller_->connection().statusColor;
    for (const auto& [color, swatch] : swatches_)
        swatch->setStyleSheet(QStringLiteral("QToolButton { background: %1; border-radius: 9px; border: %2; }")
                                  .arg(colorName(color),
                                       color == selected ? QStringLiteral("2px solid palette(highlight)")
                                                         : QStringLiteral("none")));
}

// Overwrites the controller's values in place with what the controls hold, placed in a row or not.
// A hidden field still holds what push() gave it, so settings the driver doesn't show are carried
// along. Text is copied as typed, with no trimming or checking here; the port stays a string.
void ConnectionFormWindow::pull() {
    FormValues& v = controller_->values();
    auto text = [](QLineEdit* edit) { return edit->text().toStdString(); };
    v.name = text(nameField_);
    v.tag = tagField_->currentText().toStdString();
    // The popups are stored as positions in the enum's cases table, which is how fillPopup()
    // filled them.
    v.safeMode = safeModePopup_->currentIndex();
    v.filePath = text(fileField_);
    v.passphrase = text(passphraseField_);
    v.host = text(hostField_);
    v.port = text(portField_);
    v.user = text(userField_);
    v.password = text(passwordField_);
    v.passwordMode = passwordMode_->currentIndex();
    v.database = text(databaseField_);
    v.sslMode = sslModePopup_->currentIndex();
    v.negotiation = negotiationPopup_->currentIndex();
    v.loadSystemSchemas = loadSchemasItem_->isChecked();
    v.disableChannelBinding = channelBindingItem_->isChecked();
    v.poolerMode = poolerModeItem_->isChecked();
    v.bootstrap = bootstrapView_->toPlainText().toStdString();
    v.sshHost = text(sshHostField_);
    v.sshPort = text(sshPortField_);
    v.sshUser = text(sshUserField_);
    v.sshIdentity = text(sshIdentityField_);
    v.sshPassword = text(sshPasswordField_);
    v.httpURL = text(httpURLField_);
    v.accountID = text(accountIDField_);
    v.d1DatabaseID = text(d1DatabaseIDField_);
    v.apiToken = text(apiTokenField_);
    v.warehouse = text(warehouseField_);
    v.role = text(roleField_);
    v.region = text(regionField_);
    v.gcpProject = text(gcpProjectField_);
    v.schema = text(schemaField_);
    v.privateKey = text(privateKeyField_);
    v.tlsServerName = text(tlsServerNameField_);
}

// The reverse of pull(); a new form value has to be added to both, or edits to it are lost on one
// of the two ways. No change signal of the controls is connected in this window, so setting them
// does not lead back into pull().
void ConnectionFormWindow::push() {
    const FormValues& v = controller_->values();
    auto set = [](QLineEdit* edit, const std::string& value) {
        // Leaves an equal field alone, because setText() moves the cursor to the end and drops the
        // selection and the undo history.
        if (edit->text() != qs(value))
            edit->setText(qs(value));
    };
    set(nameField_, v.name);
    // The box is editable, so a tag missing from the list is still shown as text.
    tagField_->setCurrentText(qs(v.tag));
    safeModePopup_->setCurrentIndex(v.safeMode);
    set(fileField_, v.filePath);
    set(passphraseField_, v.passphrase);
    set(hostField_, v.host);
    set(portField_, v.port);
    set(userField_, v.user);
    set(passwordField_, v.password);
    passwordMode_->setCurrentIndex(v.passwordMode);
    set(databaseField_, v.database);
    sslModePopup_->setCurrentIndex(v.sslMode);
    negotiationPopup_->setCurrentIndex(v.negotiation);
    loadSchemasItem_->setChecked(v.loadSystemSchemas);
    channelBindingItem_->setChecked(v.disableChannelBinding);
    poolerModeItem_->setChecked(v.poolerMode);
    // The same guard as for the fields: setPlainText() would reset the cursor and the undo
    // history.
    if (bootstrapView_->toPlainText() != qs(v.bootstrap))
        bootstrapView_->setPlainText(qs(v.bootstrap));
    set(sshHostField_, v.sshHost);
    set(sshPortField_, v.sshPort);
    set(sshUserField_, v.sshUser);
    set(sshIdentityField_, v.sshIdentity);
    set(sshPasswordField_, v.sshPassword);
    set(httpURLField_, v.httpURL);
    set(accountIDField_, v.accountID);
    set(d1DatabaseIDField_, v.d1DatabaseID);
    set(apiTokenField_, v.apiToken);
    set(warehouseField_, v.warehouse);
    set(roleField_, v.role);
    set(regionField_, v.region);
    set(gcpProjectField_, v.gcpProject);
    set(schemaField_, v.schema);
    set(privateKeyField_, v.privateKey);
    set(tlsServerNameField_, v.tlsServerName);
    // Replaces the captions given at creation, so that the buttons follow the controller after a
    // file is chosen or cleared.
    keyButton_->setText(qs(controller_->sslButtonTitle(1)));
    certButton_->setText(qs(controller_->sslButtonTitle(2)));
    caButton_->setText(qs(controller_->sslButtonTitle(3)));
    serverKeyButton_->setText(qs(controller_->serverPublicKeyButtonTitle()));
    sshToggle_->setVisible(controller_->sshAvailable());
    sshToggle_->setChecked(controller_->connection().ssh.enabled);
    // Hiding the box also makes the window shorter, through the layout's fixed-size constraint.
    sshBox_->setVisible(controller_->sshBoxVisible());
    refreshSwatches();
}

// Shared by Save (false) and Connect (true). When save() returns false the window stays open with
// its contents, so the user can correct them and try again.
void ConnectionFormWindow::finish(bool connect) {
    pull();
    if (controller_->save(connect))
        dismissSheetOrClose(this);
}

// Makes sure that cancelling also gets rid of the window. deleteLater() waits for the event loop,
// so handlers still running on this object can return first; asking for deletion twice does no
// harm.
void ConnectionFormWindow::reject() {
    QDialog::reject();
    if (testAttribute(Qt::WA_DeleteOnClose))
        deleteLater();
}

} // namespace velm::ui
