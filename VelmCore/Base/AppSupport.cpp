#include "Base/AppSupport.h"

#include <cstdlib>
#include <system_error>

namespace velm {
namespace {

bool ensureFolder(const std::filesystem::path& folder) {
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error || !std::filesystem::is_directory(folder, error))
        return false;
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all, error);
    return true;
}

} // namespace

std::filesystem::path applicationSupportFolder() {
    std::filesystem::path base;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg && std::filesystem::path(xdg).is_absolute())
        base = xdg;
    else if (const char* home = std::getenv("HOME"); home && *home)
        base = std::filesystem::path(home) / ".local" / "share";
    if (!base.empty() && ensureFolder(base / "Velm"))
        return base / "Velm";
    auto fallback = std::filesystem::temp_directory_path() / "Velm";
    ensureFolder(fallback);
    return fallback;
}

} // namespace velm
