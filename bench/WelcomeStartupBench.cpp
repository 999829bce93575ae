// The application's start as velm does it, up to the welcome window shown on the screen. Prints
// the milliseconds since VELM_BENCH_START_NS (the CLOCK_REALTIME nanoseconds the caller noted just
// before starting this program), then the same at each step: main entered (the libraries loaded),
// the application object made, the welcome window built and shown. Run by bench/run-startup.sh
// under Xvfb.
#include "VelmUI/AppDelegate/AppDelegate.h"
#include "VelmUI/QtDialogService.h"
#include "VelmUI/UIHelpers.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <chrono>
#include <cstdio>
#include <cstdlib>

namespace {

double millisecondsSinceStart() {
    const auto now =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const char* start = std::getenv("VELM_BENCH_START_NS");
    return start ? double(now - std::atoll(start)) / 1e6 : -1.0;
}

} // namespace

int main(int argc, char** argv) {
    const double entered = millisecondsSinceStart();
    QApplication application(argc, argv);
    const double made = millisecondsSinceStart();
    velm::ui::QtDialogService dialogs;
    velm::ui::AppDelegate delegate(velm::ui::AppController::makeStore(), dialogs, velm::ui::defaultOpener(),
                                   [] { return std::chrono::system_clock::now(); }, velm::ui::currentUserName());
    delegate.launch({});
    const double built = millisecondsSinceStart();
    QWindow* window = delegate.welcomeWindow()->windowHandle();
    auto report = [&] {
        std::printf("%.1f main %.1f application %.1f window %.1f\n", millisecondsSinceStart(), entered, made, built);
        QApplication::exit(0);
    };
    // Shown means exposed: the window is mapped and its first frame can be drawn.
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (window->isExposed()) {
            poll.stop();
            QApplication::processEvents(); // the first paint
            report();
        }
    });
    poll.start(0);
    return QApplication::exec();
}
