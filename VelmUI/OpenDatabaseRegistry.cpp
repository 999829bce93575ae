/*
 * Keeps the open databases in one list and their focus handlers in a map under the same id;
 * registering and unregistering change both before the observers run.
 */
#include "VelmUI/OpenDatabaseRegistry.h"

#include <algorithm>

namespace velm::ui {

void OpenDatabaseRegistry::registerDatabase(const UUID& id, const std::string& title, std::function<void()> focus) {
    entries_.push_back({id, title});
    focusHandlers_[id] = std::move(focus);
    notify();
}

void OpenDatabaseRegistry::focus(const UUID& id) {
    auto found = focusHandlers_.find(id);
    if (found == focusHandlers_.end() || !found->second)
        return;
    auto handler = found->second; // the handler may unregister its own window
    handler();
}

void OpenDatabaseRegistry::unregister(const UUID& id) {
    std::erase_if(entries_, [&](const Entry& entry) { return entry.id == id; });
    focusHandlers_.erase(id);
    notify();
}

void OpenDatabaseRegistry::notify() {
    // An observer may add another while this runs, which could move the vector's storage, so the
    // loop walks a copy.
    const auto snapshot = observers;
    for (const auto& observer : snapshot)
        if (observer)
            observer();
}

} // namespace velm::ui
