// One keystroke in the welcome window's search field over 10,000 saved profiles: the filter, the
// model reset and the table's repaint, offscreen.
#include "MemorySecretBackend.h"
#include "SilentDialogs.h"
#include "Store/KeychainStore.h"
#include "VelmUI/ConnectionWindow/ConnectionFormRows.h"
#include "VelmUI/DialogService.h"
#include "VelmUI/WelcomeWindow/WelcomeWindow.h"

#include <QApplication>
#include <QLineEdit>
#include <QTableView>

#include <benchmark/benchmark.h>

#include <filesystem>

using namespace velm;
using namespace velm::ui;

namespace {

void BM_SearchKeystroke(benchmark::State& state) {
    // The process id keeps concurrent runs out of each other's store.
    const auto folder = std::filesystem::temp_directory_path() / ("velm-bench-" + std::to_string(::getpid()));
    ConnectionStore store(folder);
    std::vector<SavedConnection> profiles;
    const auto& drivers = RawEnumTraits<DatabaseDriver>::cases;
    // Drivers are dealt out in rotation, and every third profile, starting with number 0, is
    // tagged staging.
    for (int i = 0; i < state.range(0); ++i) {
        auto p = newProfile(drivers[std::size_t(i) % drivers.size()].first, UUID::random(),
                            std::chrono::system_clock::now(), "mochi");
        p.name = "Connection " + std::to_string(i);
        p.tag = i % 3 ? "production" : "staging";
        p.host = "db-" + std::to_string(i) + ".internal.example";
        p.filePath = "/srv/data/file-" + std::to_string(i) + ".sqlite";
        profiles.push_back(std::move(p));
    }
    store.save(profiles);
    bench::SilentDialogs dialogs;
    WelcomeController controller(store, dialogs, [] { return std::chrono::system_clock::now(); }, "mochi");
    WelcomeWindow window(controller, nullptr);
    window.show();
    auto* field = window.findChild<QLineEdit*>("searchField");
    // Handles the events pending from show() now, so the first timed step doesn't pay for them.
    QApplication::processEvents();
    // Typing "db-12" and erasing it again: each step is one keystroke.
    const QStringList steps{"d", "db", "db-", "db-1", "db-12", "db-1", "db-", "db", "d", ""};
    std::size_t step = 0;
    for (auto _ : state) {
        // Neighbouring steps differ, even when the last, "", wraps round to "d", so each call
        // really changes the text. Setting an unchanged text would not emit textChanged.
        field->setText(steps[int(step++ % std::size_t(steps.size()))]);
        // repaint() paints before it returns, while update() would leave the painting to an event
        // loop that isn't running inside the timing loop.
        window.findChild<QTableView*>("profileTable")->viewport()->repaint();
    }
    state.SetLabel(std::to_string(controller.visible().size()) + " rows at the end");
    std::filesystem::remove_all(folder);
}
BENCHMARK(BM_SearchKeystroke)->Arg(10000)->Unit(benchmark::kMillisecond);

} // namespace

int main(int argc, char** argv) {
    // Qt picks its platform plugin while QApplication is constructed, so this has to come first.
    qputenv("QT_QPA_PLATFORM", "offscreen");
    // Installed before any benchmark creates a store, so secrets go to the in-memory backend.
    KeychainStore::setBackend(std::make_shared<MemorySecretBackend>());
    QApplication application(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
