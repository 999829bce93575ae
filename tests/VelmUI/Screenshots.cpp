// Renders the welcome window, the driver chooser and the connection form of three drivers into PNG
// files for people to look at:  velm-screenshots OUTPUT-FOLDER  (run under Xvfb by CTest).
#include "ScriptedDialogs.h"
#include "Store/KeychainStore.h"
#include "Store/MemorySecretBackend.h"
#include "TempFolder.h"
#include "VelmUI/AppActions.h"
#include "VelmUI/ConnectionWindow/ConnectionFormWindow.h"
#include "VelmUI/ConnectionWindow/DriverChooserDialog.h"
#include "VelmUI/WelcomeWindow/WelcomeWindow.h"

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <QPushButton>
#include <QTableView>

#include <cstdio>

using namespace velm;
using namespace velm::ui;

namespace {

SavedConnection sample(DatabaseDriver driver, const std::string& name, StatusColor color, const std::string& tag) {
    auto p = newProfile(driver, UUID::random(), std::chrono::system_clock::now(), "mochi");
    p.name = name;
    p.statusColor = color;
    p.tag = tag;
    return p;
}

bool save(QWidget& widget, const QDir& folder, const QString& name) {
    widget.show();
    QApplication::processEvents();
    const QString path = folder.filePath(name + ".png");
    if (!widget.grab().save(path)) {
        std::fprintf(stderr, "could not write %s\n", qPrintable(path));
        return false;
    }
    std::printf("%s\n", qPrintable(path));
    return true;
}

} // namespace

int main(int argc, char** argv) {
    test::ScopedXDGHome home;
    QApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: velm-screenshots OUTPUT-FOLDER\n");
        return 2;
    }
    QDir folder(QString::fromLocal8Bit(argv[1]));
    folder.mkpath(QStringLiteral("."));
    KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
    test::ScriptedDialogs dialogs;
    OpenDatabaseRegistry registry;
    AppActions actions(registry, [] {});

    ConnectionStore store(home.path() / "profiles");
    auto orders = sample(DatabaseDriver::postgresql, "Orders", StatusColor::green, "production");
    orders.host = "db.internal.example";
    auto analytics = sample(DatabaseDriver::duckdb, "Analytics", StatusColor::blue, "reports");
    analytics.filePath = "/home/mochi/data/analytics.duckdb";
    auto cache = sample(DatabaseDriver::redis, "Session cache", StatusColor::pink, "production");
    auto local = sample(DatabaseDriver::sqlite, "Notes", StatusColor::yellow, "");
    local.filePath = "/home/mochi/notes.sqlite";
    auto shop = sample(DatabaseDriver::mysql, "Shop", StatusColor::mint, "staging");
    store.save({orders, analytics, cache, local, shop});

    bool ok = true;
    WelcomeController controller(store, dialogs, [] { return std::chrono::system_clock::now(); }, "mochi");
    WelcomeWindow welcome(controller, &actions);
    welcome.findChild<QTableView*>("profileTable")->selectRow(0);
    ok &= save(welcome, folder, "welcome");

    DriverChooserDialog chooser;
    ok &= save(chooser, folder, "driver-chooser");

    struct Form {
        SavedConnection profile;
        QString name;
        bool ssh;
    };
    auto mongo = sample(DatabaseDriver::mongodb, "Events", StatusColor::gray, "staging");
    mongo.ssh = {true, "bastion.example", 22, "ops", "/home/mochi/.ssh/id_ed25519"};
    for (const auto& form : {Form{orders, "form-postgresql", false}, Form{local, "form-sqlite", false},
                             Form{sample(DatabaseDriver::snowflake, "", StatusColor::green, ""), "form-snowflake", false},
                             Form{mongo, "form-mongodb-ssh", true}}) {
        auto formController = std::make_unique<ConnectionFormController>(form.profile, controller.knownTags(), dialogs,
                                                                         DatabaseOpener());
        ConnectionFormWindow window(std::move(formController), &actions);
        window.setAttribute(Qt::WA_DeleteOnClose, false);
        ok &= save(window, folder, form.name);
    }
    return ok ? 0 : 1;
}
