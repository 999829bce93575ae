#pragma once

#include "Base/UUID.h"

#include <functional>
#include <map>
#include <string>
#include <vector>

namespace velm::ui {

// The databases open in workspace windows, in the order they were opened, with what brings each
// window to the front. Observers run after every change. Main thread only.
class OpenDatabaseRegistry {
public:
    struct Entry {
        UUID id; // the window's own identifier
        std::string title;
        friend bool operator==(const Entry&, const Entry&) = default;
    };

    void registerDatabase(const UUID& id, const std::string& title, std::function<void()> focus);
    void focus(const UUID& id);
    void unregister(const UUID& id);

    const std::vector<Entry>& entries() const { return entries_; }
    // Observers are never removed; each holds its owner weakly and does nothing once it is gone.
    std::vector<std::function<void()>> observers;

private:
    void notify();

    std::vector<Entry> entries_;
    std::map<UUID, std::function<void()>> focusHandlers_;
};

} // namespace velm::ui
