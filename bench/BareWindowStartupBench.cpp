// The floor for bench/run-startup.sh: a bare Qt Widgets window with one label, built with the same
// compiler and flags as velm but linked to Qt alone, from process start to the window shown on the
// screen. Prints the milliseconds since VELM_BENCH_START_NS and at each step, as WelcomeStartupBench does.
#include <QApplication>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>
#include <QWidget>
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
    QWidget window;
    auto* layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Welcome"), &window));
    window.resize(800, 520);
    window.show();
    const double built = millisecondsSinceStart();
    QWindow* handle = window.windowHandle();
    auto report = [&] {
        std::printf("%.1f main %.1f application %.1f window %.1f\n", millisecondsSinceStart(), entered, made, built);
        QApplication::exit(0);
    };
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        if (handle->isExposed()) {
            poll.stop();
            QApplication::processEvents(); // the first paint
            report();
        }
    });
    poll.start(0);
    return QApplication::exec();
}
